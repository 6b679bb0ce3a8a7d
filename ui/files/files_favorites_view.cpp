// The favourites sidebar: one row per saved folder with its glyph and label, a right-click
// menu that removes it, and the Add folder button for the folder shown.

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "ui/files/files_view.h"
#include "ui/files/files_view_parts.h"
#include "ui/workspace_view/folder_icons.h"

namespace halvo::ui::files {

using namespace view_parts;

// Picks a glyph and label from the last part of the path, wherever the folder lies: "/srv/Music"
// gets the Music glyph. The third value is true only for folders with no glyph of their own, which
// tells the caller it may look for a themed icon. The well-known names are tested before home, so
// a home folder called "Documents" is shown as Documents.
FavoriteLook favorite_look(const std::string& path, const std::optional<std::string>& home) {
  const bool is_home = home && *home == path;
  // Trailing slashes would leave an empty last part, so "/data/Music//" is cut to "/data/Music".
  // The size test keeps one character, so "/" stays "/" and doesn't become empty.
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  // For "/data/Music" the last slash is at 5 and the name is "Music". For "/" it is at 0, which
  // leaves an empty name.
  const auto slash = trimmed.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // A name that the UTF-8 conversion would alter is treated as having no name, so it can't be used
  // as a label directly. The check on empty keeps "/" out of the same branch.
  const bool named = !name.empty() && halvo::files::lossy_utf8(name) == name;
  // The comparison is exact, including case: "documents" is drawn as a plain folder.
  if (named) {
    if (name == "Desktop") return {"\u25A4", "Desktop", false};
    if (name == "Documents") return {"\u25A7", "Documents", false};
    if (name == "Downloads") return {"\u2193", "Downloads", false};
    if (name == "Applications") return {"\u25C7", "Applications", false};
    if (name == "Music") return {"\u266B", "Music", false};
    if (name == ".Trash" || name == "Trash") return {"\U0001F5D1", "Trash", false};
  }
  // Comes after the names but does not need one, so a home folder of "/" still gets the Home
  // glyph.
  if (is_home) return {"\u2302", "Home", false};
  if (named) return {"\U0001F4C1", std::string(name), true};
  // Reached by "/" and by names that are not valid UTF-8. The label is the whole converted path,
  // so the row is never blank for a path that has text.
  return {"\U0001F4C1", halvo::files::lossy_utf8(path), true};
}

glaze::AnyElement FilesView::render_favorites(Cx& cx) {
  auto weak = cx.weak_entity();
  const auto muted = muted_icon(dark_, palette_);
  // The last two hex digits are the alpha: 0x16 is 22 of 255, about 9%, and the hover fill's 0x0D
  // is 13, about 5%. Hover is therefore fainter than selection in both themes, and the sidebar's
  // own colour shows through.
  const auto selected_fill = dark_ ? glaze::to_hsla(glaze::rgba(0xFFFFFF16)) : glaze::to_hsla(glaze::rgba(0x00000014));
  const auto hover_fill = dark_ ? glaze::to_hsla(glaze::rgba(0xFFFFFF0D)) : glaze::to_hsla(glaze::rgba(0x0000000C));
  auto sidebar = glaze::div().id(glaze::ElementId::name("files-favorites")).size_full().relative().flex_col()
                     .p(DefiniteLength::px(8)).gap(DefiniteLength::px(4));
  (void)std::move(sidebar).child(padded(weight(glaze::div().text_size(AbsoluteLength::px(11)).text_color(muted), 600), 6, 4)
                                     .child(glaze::SharedString("Favorites")));
  auto list = glaze::div().id(glaze::ElementId::name("files-favorites-list")).flex_col().gap(DefiniteLength::px(2));
  for (const auto& path : panel_.favorites()) {
    const FavoriteLook look = favorite_look(path, panel_.home_folder());
    // An exact match of the strings. With no location open, no row is selected.
    const bool selected = panel_.location() == path;
    // The id is built from the path and not from the row's position, so a row keeps its identity
    // when a favourite above it is removed.
    auto row = padded(glaze::div().id(glaze::ElementId::name("file.finder.sidebar.favorite." + halvo::files::lossy_utf8(path)))
                          .h(Length::px(26))
                          .flex_row()
                          .items_center()
                          .gap(DefiniteLength::px(8))
                          .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                          .cursor(glaze::CursorStyle::PointingHand),
                      6, 0);
    // The selected row gets no hover fill, so its stronger fill does not change under the pointer.
    if (selected) (void)std::move(row).bg(selected_fill);
    else (void)std::move(row).hover([hover_fill](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(hover_fill)}; });
    // A fixed box that can't shrink keeps the labels aligned whether it holds an image or a glyph.
    auto icon_box = glaze::div().w(Length::px(16)).h(Length::px(16)).flex_shrink(0).flex_row().items_center().justify_center();
    // A plain folder shows its themed icon once a file view had it resolved; the sidebar only reads.
    std::optional<std::string> themed;
    // Folders with a glyph of their own, such as Downloads or Home, skip the lookup and keep that
    // glyph. A plain folder with nothing resolved falls back to its folder glyph.
    if (look.plain) themed = icons::FolderIconCache::shared().resolved(path);
    if (themed)
      (void)std::move(icon_box).child(
          glaze::img(glaze::Resource{glaze::ResourcePath{*themed}}).w(Length::px(16)).h(Length::px(16)));
    else
      (void)std::move(icon_box).text_size(AbsoluteLength::px(12)).child(glaze::SharedString(look.glyph));
    (void)std::move(row)
        .child(std::move(icon_box))
        .child(one_line(weight(glaze::div().flex_grow(1).min_w(Length::px(0)).overflow_hidden().text_size(AbsoluteLength::px(11)), 500))
                   .child(glaze::SharedString(look.label)))
        .on_click([weak, path](const glaze::ClickEvent&, glaze::Window& w, glaze::App& a) {
          if (auto me = weak.upgrade())
            (void)me->update(a, [&](FilesView& v, Cx& vcx) {
              // While a favourite's menu is open, a left click on any row goes nowhere: the return
              // skips navigation, focus and settle alike.
              if (v.panel_.favorite_menu()) return;
              v.panel_.navigate_superseding(path);
              v.focus_panel(w);
              v.settle(vcx);
            });
        })
        .on_mouse_down(glaze::MouseButton::Right, [weak, path](const glaze::MouseDownEvent&, glaze::Window& w, glaze::App& a) {
          if (auto me = weak.upgrade())
            (void)me->update(a, [&](FilesView& v, Cx& vcx) {
              // Only the menu's path is set; a right click does not navigate to the folder.
              v.panel_.open_favorite_menu(path);
              v.focus_panel(w);
              v.settle(vcx);
            });
          // Stands outside the upgrade check, so the press ends at this row even when the view is
          // gone, and elements around the row don't handle it as well.
          a.stop_propagation();
        });
    // The panel holds the path whose menu is open, and the menu is drawn as a child of that row.
    // Its absolute offsets count from the row, which is why the row is made relative below: with a
    // top of 24 px and a row 26 px high, it overlaps the row's lower edge by 2 px.
    if (panel_.favorite_menu() == path) {
      auto menu = glaze::div()
                      .id(glaze::ElementId::name("files.favorite.menu"))
                      .absolute()
                      .left(Length::px(24))
                      .top(Length::px(24))
                      .w(Length::px(170))
                      .p(DefiniteLength::px(4))
                      .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                      .border_color(theme::overlay(dark_))
                      .bg(raised_surface(dark_, palette_))
                      .occlusion(glaze::HitboxOcclusion::Opaque);
      menu = refine(std::move(menu), [](glaze::StyleRefinement& s) {
        s.border_widths.left = s.border_widths.right = s.border_widths.top = s.border_widths.bottom = AbsoluteLength::px(1);
      });
      (void)std::move(menu)
          .on_mouse_down(glaze::MouseButton::Left, [](const glaze::MouseDownEvent&, glaze::Window&, glaze::App& a) {
            // The menu sits inside the row, so without this a left press in it would go on to the
            // row and the elements around it.
            a.stop_propagation();
          })
          .child(padded(glaze::div().id(glaze::ElementId::name("files.favorite.menu.remove")).h(Length::px(26)).flex_row()
                            .items_center().rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                            .cursor(glaze::CursorStyle::PointingHand),
                        8, 0)
                     .hover([hover_fill](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(hover_fill)}; })
                     .child(glaze::SharedString("Remove from Favorites"))
                     .on_click([weak, path](const glaze::ClickEvent&, glaze::Window&, glaze::App& a) {
                       if (auto me = weak.upgrade())
                         (void)me->update(a, [&](FilesView& v, Cx& vcx) {
                           // The menu is drawn only within a favourite's row, so it disappears
                           // with the row once the path has left the list.
                           v.panel_.remove_favorite(path);
                           v.settle(vcx);
                         });
                     }));
      (void)std::move(row).relative().child(std::move(menu));
    }
    (void)std::move(list).child(std::move(row));
  }
  (void)std::move(sidebar).child(std::move(list));
  // The panel decides whether the shown folder can be added; otherwise there is no button at all,
  // not a disabled one.
  if (panel_.can_add_current_folder()) {
    (void)std::move(sidebar).child(
        padded(glaze::div().id(glaze::ElementId::name("file.finder.sidebar.add")).h(Length::px(26)).flex_row().items_center()
                   .gap(DefiniteLength::px(8)).rounded(AbsoluteLength::px(theme::shape_pick(6, 2))).text_color(muted)
                   .cursor(glaze::CursorStyle::PointingHand),
               6, 0)
            .hover([hover_fill](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(hover_fill)}; })
            .child(glaze::div().w(Length::px(16)).flex_shrink(0).flex_row().justify_center().child(glaze::SharedString("+")))
            .child(glaze::div().text_size(AbsoluteLength::px(11)).child(glaze::SharedString("Add folder")))
            .on_click([weak](const glaze::ClickEvent&, glaze::Window&, glaze::App& a) {
              if (auto me = weak.upgrade())
                (void)me->update(a, [&](FilesView& v, Cx& vcx) {
                  // No path is captured here, unlike in the rows: the folder added is the one
                  // current when the click arrives.
                  v.panel_.add_current_folder_to_favorites();
                  v.settle(vcx);
                });
            }));
  }
  return glaze::into_any_element(std::move(sidebar));
}

}  // namespace halvo::ui::files
