// The footer bar: the filter field and its presets, the view switch, the detail and tile
// toggles, the folder's path, the selection's actions, and the sort control with its menu.

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "ui/files/file_labels.h"
#include "ui/files/files_view.h"
#include "ui/files/files_view_parts.h"
#include "ui/workspace_view/icons.h"

namespace halvo::ui::files {

using namespace view_parts;

namespace footer_detail {

// One shape for three tables, in which glyph means something different each time: an icon name in
// kViews, the visible text in kDetails, and the shortcut letter in kSorts. The id serves as both
// element id and command name, while key and label go to published.
struct Control {
  std::string_view key, label, id, glyph;
};
// The label is the short text on the button, while name is the fuller wording given to published.
// The extension is what the filter text is compared with.
struct Preset {
  std::string_view key, label, name, id, extension;
};

// Extensions must be lower case, because preset_active lowers only the filter text; "PDF" in the
// last column would never match.
constexpr Preset kPresets[] = {{"file.finder.filter.preset.pdf", "PDF", "Filter PDF files", "files-filter-pdf", "pdf"},
                               {"file.finder.filter.preset.png", "PNG", "Filter PNG files", "files-filter-png", "png"},
                               {"file.finder.filter.preset.jpg", "JPG", "Filter JPG files", "files-filter-jpg", "jpg"}};
// The order must follow the ViewMode values, since render_footer compares an entry's index with
// the current mode to find the active button.
constexpr Control kViews[] = {{"file.finder.view.columns", "Column view", "files-view-columns", "columns-3"},
                              {"file.finder.view.list", "List view", "files-view-list", "list"},
                              {"file.finder.view.gallery", "Gallery view", "files-view-gallery", "layout-grid"}};
// The order must match the flags array in render_footer, which pairs kind, size and modified with
// these entries by index.
constexpr Control kDetails[] = {{"file.finder.details.kind", "Show kind", "files-details-kind", "Kind"},
                                {"file.finder.details.size", "Show size", "files-details-size", "Size"},
                                {"file.finder.details.modified", "Show date modified", "files-details-modified", "Date"}};
// The order must follow the SortKey values, since render_footer casts an entry's index to the key.
// An entry out of place would put the check mark beside the wrong sort.
constexpr Control kSorts[] = {{"file.finder.sort.name", "Name", "files-sort-name", "N"},
                              {"file.finder.sort.modified", "Date modified", "files-sort-modified", "M"},
                              {"file.finder.sort.size", "Size", "files-sort-size", "S"}};

// The filter text, trimmed, equals the extension with ASCII letters compared without case.
bool preset_active(std::string_view filter, std::string_view extension) {
  const std::string_view trimmed = trim_query(filter);
  // Beyond ruling out longer or shorter text, this keeps extension[i] within bounds in the loop
  // below.
  if (trimmed.size() != extension.size()) return false;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    char c = trimmed[i];
    // Upper and lower case ASCII letters are 32 apart, so 'P' (80) becomes 'p' (112). A filter of
    // " PDF " is trimmed to three characters and matches "pdf", while "pdfs" has already failed on
    // length. Other bytes are compared unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != extension[i]) return false;
  }
  return true;
}

// Each result must begin with the six characters "Sort: ", because render_footer cuts them off to
// get the button's text. A key that is neither modified nor size reads as Name.
std::string_view sort_label(SortKey key) {
  if (key == halvo::files::kSortByModified) return "Sort: Modified";
  if (key == halvo::files::kSortBySize) return "Sort: Size";
  return "Sort: Name";
}

}  // namespace footer_detail

using namespace footer_detail;

// Rebuilds the bar from the panel's state on each render and keeps nothing of its own. Most
// buttons send their id through control_click; the sort button has its own handler, because it
// must take focus and toggle the menu.
glaze::AnyElement FilesView::render_footer(Cx& cx) {
  const auto muted = muted_icon(dark_, palette_);
  const auto primary = theme::text(dark_);
  const auto icon = [&](std::string_view name, bool active, float size) {
    return icons::svg(name, active ? primary : muted).w(Length::px(size)).h(Length::px(size));
  };
  // The bar may wrap, so 46 px is a minimum height and a narrow pane gives it more rows. It is
  // made relative so that the sort menu, placed absolutely, is measured from the bar.
  auto bar = glaze::div()
                 .id(glaze::ElementId::name("files-footer-bar"))
                 .relative()
                 .w(Length::full())
                 .min_h(Length::px(46))
                 .flex_shrink(0)
                 .border_color(theme::overlay(dark_))
                 .p(DefiniteLength::px(6))
                 .flex_row()
                 .flex_wrap()
                 .items_center()
                 .gap(DefiniteLength::px(6));
  bar = refine(std::move(bar), [](glaze::StyleRefinement& s) { s.border_widths.top = AbsoluteLength::px(1); });

  auto field = glaze::div()
                   .id(glaze::ElementId::name("file.finder.filter"))
                   .h(Length::px(34))
                   .w(Length::px(220))
                   .min_w(Length::px(94))
                   .flex_row()
                   .items_center()
                   .gap(DefiniteLength::px(6))
                   .rounded(AbsoluteLength::px(theme::shape_pick(10, 2)))
                   .border_color(theme::overlay(dark_));
  field = refine(std::move(field), [](glaze::StyleRefinement& s) {
    s.padding.left = s.padding.right = DefiniteLength::px(10);
    s.border_widths.left = s.border_widths.right = s.border_widths.top = s.border_widths.bottom = AbsoluteLength::px(1);
  });
  // The icon is optional: if the icon set lacks it, the field is drawn without it.
  if (icons::has("magnifyingglass")) (void)std::move(field).child(icon("magnifyingglass", false, 12));
  // A zero basis and zero minimum width let the input take whatever the field has left and shrink
  // with it. Otherwise long filter text could force the field wider.
  auto holder = glaze::div().flex_grow(1).flex_shrink(1).flex_basis(Length::px(0)).min_w(Length::px(0));
  // The field's frame is drawn even when the input has not been created, so the bar's layout stays
  // the same.
  if (filter_) (void)std::move(holder).child(glaze::into_any_element(*filter_));
  (void)std::move(bar).child(std::move(field).child(std::move(holder)));

  for (const auto& preset : kPresets) {
    // The highlight comes from the filter text and not from a remembered click, so typing "png" by
    // hand lights the PNG button, and editing the text turns it off.
    const bool active = preset_active(panel_.filter_text(), preset.extension);
    (void)std::move(bar).child(published(weight(control_box(std::string(preset.id), active, dark_, palette_), 500)
                                             .text_size(AbsoluteLength::px(11))
                                             .text_color(active ? primary : theme::secondary_text(dark_, palette_))
                                             .child(glaze::SharedString(std::string(preset.label)))
                                             .on_click(control_click(std::string(preset.id), false, cx)),
                                         preset.key, preset.name, preset.id));
  }

  auto views = glaze::div().flex_row().items_center().gap(DefiniteLength::px(6)).flex_shrink(0);
  for (std::size_t i = 0; i < std::size(kViews); ++i) {
    // Relies on the first ViewMode value being 0 and the others following in the order of kViews.
    const bool active = static_cast<std::size_t>(panel_.view_mode()) == i;
    (void)std::move(views).child(published(files_footer_icon_button(std::string(kViews[i].id), kViews[i].glyph, active, 12,
                                                                    std::string(kViews[i].id), cx),
                                           kViews[i].key, kViews[i].label, kViews[i].id));
  }
  (void)std::move(bar).child(std::move(views));

  // Kind, size and date apply to the list and gallery only, so column view leaves the toggles out.
  if (panel_.view_mode() != ViewMode::columns) {
    // Read in the order of kDetails; a toggle added there needs its flag here at the same index,
    // or the loop reads past the end of this array.
    const bool flags[] = {panel_.show_kind(), panel_.show_size(), panel_.show_modified()};
    for (std::size_t i = 0; i < std::size(kDetails); ++i)
      (void)std::move(bar).child(published(files_footer_text_button(std::string(kDetails[i].id), kDetails[i].glyph, flags[i],
                                                                    std::string(kDetails[i].id), cx),
                                           kDetails[i].key, kDetails[i].label, kDetails[i].id));
  }
  if (panel_.view_mode() == ViewMode::gallery) {
    (void)std::move(bar)
        .child(published(files_footer_icon_button("files-gallery-smaller", "minus", false, 12, "files-gallery-smaller", cx),
                         "file.finder.gallery.smaller", "Smaller tiles", "files-gallery-smaller"))
        .child(published(files_footer_icon_button("files-gallery-larger", "plus", false, 12, "files-gallery-larger", cx),
                         "file.finder.gallery.larger", "Larger tiles", "files-gallery-larger"));
  }

  (void)std::move(bar).child(one_line(glaze::div().id(glaze::ElementId::name("files-path")).flex_grow(1).flex_shrink(1)
                                          .flex_basis(Length::px(0)).min_w(Length::px(0)).overflow_hidden()
                                          .text_size(AbsoluteLength::px(12)).text_color(muted))
                                 .child(glaze::SharedString(footer_path_text(panel_.location().value_or(""), panel_.home_folder()))));

  // An expanded preview affects three things below: the preview toggle's label and icon, the sort
  // button, and the sort menu.
  const bool expanded = panel_.expanded_preview_active();
  // A shown preview pane is not enough by itself. There must also be a previewed path, or details
  // shown or held, so an empty pane doesn't get an empty group of actions.
  if (panel_.preview_shown() && (panel_.preview_path() || panel_.details_shown() || panel_.details())) {
    const auto& preview = panel_.preview();
    // False both for a preview of another type and for no preview at all, so the Open action below
    // has to test preview as well.
    const bool is_text = preview && std::holds_alternative<TextPreview>(*preview);
    auto actions = glaze::div().id(glaze::ElementId::name("file.finder.selection-actions")).flex_row().items_center()
                       .gap(DefiniteLength::px(6)).flex_shrink(0);
    // Passes id twice, as the element id and as the command, so a new action needs an id that
    // control_click's handler knows.
    const auto action = [&](std::string_view key, std::string_view label, std::string_view id, std::string_view glyph) {
      (void)std::move(actions).child(
          published(files_footer_icon_button(std::string(id), glyph, false, 13, std::string(id), cx), key, label, id));
    };
    // The path can be set while no preview content is held. Copy and expand need only the path,
    // whereas edit and open wait for the content to tell which of the two fits.
    const bool previewed = panel_.preview_path().has_value();
    if (previewed) action("file.finder.copy", "Copy file", "files-preview-copy", "copy");
    if (is_text) action("file.finder.edit", "Edit file", "files-preview-edit", "pencil");
    if (preview && !is_text)
      action("file.finder.open", "Open file in its default application", "files-preview-open", "external-link");
    // The button is offered while details are shown even if none are held, so the user can still
    // reach the toggle when they are absent.
    if (panel_.details() || panel_.details_shown())
      action("file.finder.preview.metadata", "File details", "files-preview-metadata", "info");
    // One button for both directions: the id stays the same, and only the label and icon tell
    // which way the click will go.
    if (previewed)
      action("file.finder.preview.expand", expanded ? "Back to columns" : "Expand preview", "files-preview-toggle",
             expanded ? "columns-3" : "maximize-2");
    (void)std::move(bar).child(std::move(actions));
  }

  // With no active column the pointer is null and the key falls back to name. files_sort_menu_item
  // uses the same fallback, so the button and the check mark agree.
  const FolderColumn* column = panel_.active();
  const SortKey key = column ? column->sort_key : halvo::files::kSortByName;
  if (!expanded && !panel_.columns().empty()) {
    // Drops the "Sort: " prefix: "Sort: Modified" becomes "Modified" on the button, while
    // published below still gets the full wording.
    const std::string label(sort_label(key).substr(6));
    auto weak = cx.weak_entity();
    (void)std::move(bar).child(published(weight(control_box("files-sort-menu", panel_.sort_menu_open(), dark_, palette_), 500)
                                   .text_size(AbsoluteLength::px(11))
                                   .text_color(primary)
                                   .child(glaze::SharedString(label))
                                   .child(icon("arrow-down-up", true, 13))
                                   .on_click([weak](const glaze::ClickEvent&, glaze::Window& w, glaze::App& a) {
                                     if (auto me = weak.upgrade())
                                       (void)me->update(a, [&](FilesView& v, Cx& vcx) {
                                         // Focus moves to the panel before the menu is toggled,
                                         // and settle comes last so that it runs on the new menu
                                         // state.
                                         v.focus_panel(w);
                                         v.panel_.toggle_sort_menu();
                                         v.settle(vcx);
                                       });
                                   }),
                                         "file.finder.sort", sort_label(key), "files-sort-menu"));
  }
  // Tests expanded again, so that a menu left open when the preview expands isn't drawn without
  // its button. A bottom offset of the bar's full height puts the menu's lower edge at the bar's
  // top, so it opens upwards.
  if (panel_.sort_menu_open() && !expanded) {
    auto menu = glaze::div()
                    .id(glaze::ElementId::name("file.finder.sort.menu"))
                    .absolute()
                    .bottom(Length::relative(1.0f))
                    .right(Length::px(14))
                    .w(Length::px(164))
                    .p(DefiniteLength::px(4))
                    .flex_col()
                    .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                    .border_color(theme::overlay(dark_))
                    .bg(raised_surface(dark_, palette_))
                    .occlusion(glaze::HitboxOcclusion::Opaque);
    menu = refine(std::move(menu), [](glaze::StyleRefinement& s) {
      s.border_widths.left = s.border_widths.right = s.border_widths.top = s.border_widths.bottom = AbsoluteLength::px(1);
    });
    // The index doubles as the sort key, so the name entry at 0 is compared with SortKey 0, and so
    // on down kSorts.
    for (std::size_t i = 0; i < std::size(kSorts); ++i) {
      (void)std::move(menu).child(published(
          files_sort_menu_item(std::string(kSorts[i].id), kSorts[i].label, kSorts[i].glyph, static_cast<SortKey>(i), cx),
          kSorts[i].key, kSorts[i].label, kSorts[i].id));
    }
    (void)std::move(bar).child(std::move(menu));
  }
  return glaze::into_any_element(std::move(bar));
}

glaze::Stateful<glaze::Div> FilesView::files_footer_text_button(const std::string& id, std::string_view label,
                                                                bool selected, const std::string& command, Cx& cx) {
  auto button = weight(control_box(id, selected, dark_, palette_), 500)
                    .text_size(AbsoluteLength::px(11))
                    .text_color(selected ? theme::text(dark_) : theme::muted_text(dark_, palette_))
                    .child(glaze::SharedString(std::string(label)))
                    .on_click(control_click(command, true, cx));
  // Replaces the side padding that control_box set, so it has to come after the box is built. Only
  // left and right change.
  button.base_style().padding.left = button.base_style().padding.right = DefiniteLength::px(6);
  return button;
}

// The active state is shown twice, by control_box and by the icon's colour: full text colour when
// active, muted otherwise.
glaze::Stateful<glaze::Div> FilesView::files_footer_icon_button(const std::string& id, std::string_view icon, bool active,
                                                                float size, const std::string& command, Cx& cx) {
  return control_box(id, active, dark_, palette_)
      .child(icons::svg(icon, active ? theme::text(dark_) : muted_icon(dark_, palette_)).w(Length::px(size)).h(Length::px(size)))
      .on_click(control_click(command, true, cx));
}

// The key only decides where the check mark goes. A click sends the id as the command, so id and
// key must name the same sort.
glaze::Stateful<glaze::Div> FilesView::files_sort_menu_item(const std::string& id, std::string_view label,
                                                            std::string_view shortcut, SortKey key, Cx& cx) {
  const FolderColumn* column = panel_.active();
  // Without an active column, Name is marked as current. The check mark takes the place of the
  // shortcut letter, so the current row does not show its letter.
  const bool current = (column ? column->sort_key : halvo::files::kSortByName) == key;
  return padded(glaze::div().id(glaze::ElementId::name(id)).flex_row().items_center().justify_between()
                    .rounded(AbsoluteLength::px(theme::shape_pick(4, 2))).cursor(glaze::CursorStyle::PointingHand),
                9, 6)
      .hover([hover = raised_surface(dark_, palette_)](glaze::StyleRefinement& s) {
        // The surface colour is forced to full alpha, so the hover fill hides whatever lies
        // beneath the row.
        s.background = glaze::Fill{glaze::solid_background(theme::with_alpha(hover, 1.0f))};
      })
      .text_color(theme::muted_text(dark_, palette_))
      .child(glaze::SharedString(std::string(label)))
      .child(glaze::div().child(glaze::SharedString(current ? std::string("\u2713") : std::string(shortcut))))
      .on_click(control_click(id, false, cx));
}

// Draws a fixed home crumb, which is not clickable, then one clickable crumb for each folder, with
// a separator before each. The row hides its overflow, so a deep path doesn't widen the footer.
glaze::AnyElement FilesView::render_breadcrumbs(Cx& cx) {
  const auto muted = muted_icon(dark_, palette_);
  auto row = glaze::div()
                 .id(glaze::ElementId::name("files-footer-breadcrumbs"))
                 .flex_grow(1)
                 .min_w(Length::px(0))
                 .overflow_hidden()
                 .flex_row()
                 .items_center()
                 .gap(DefiniteLength::px(4));
  (void)std::move(row).child(one_line(glaze::div().text_color(muted)).child(glaze::SharedString(std::string(kHomeFolderCrumb))));
  const auto folders = files_breadcrumb_folders(panel_);
  for (std::size_t level = 0; level < folders.size(); ++level) {
    const std::string& folder = folders[level];
    const auto slash = folder.find_last_of('/');
    // The root needs its own case: its last slash is at 0, and cutting after it would leave an
    // empty crumb. "/srv/data" has its last slash at 4 and gives "data", and a folder without a
    // slash is shown whole.
    std::string name = folder == "/" || slash == std::string::npos ? folder : folder.substr(slash + 1);
    (void)std::move(row).child(glaze::div().text_color(muted).child(glaze::SharedString(std::string("\u203A"))));
    // The last crumb is the folder being shown and gets the full text colour. With three folders,
    // level 2 is the one where level + 1 equals the size.
    auto crumb = glaze::div()
                     .id(glaze::ElementId::name(fmt::format("files.breadcrumb.{}", level)))
                     .flex_shrink(1)
                     .min_w(Length::px(0))
                     .overflow_hidden()
                     .text_color(level + 1 == folders.size() ? theme::text(dark_) : muted)
                     .cursor(glaze::CursorStyle::PointingHand);
    // Together with the crumb's zero minimum width and hidden overflow, this lets a long name
    // shrink on one line; wrapped text would make the row taller.
    crumb.base_style().text_style().white_space = glaze::WhiteSpace::Nowrap;
    // Marks a cut name with an ellipsis, so it can't be taken for the whole name.
    crumb.base_style().text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
    (void)std::move(crumb)
        .child(glaze::SharedString(shown_name(name)))
        .on_click([weak = cx.weak_entity(), folder](const glaze::ClickEvent&, glaze::Window& w, glaze::App& a) {
          if (auto me = weak.upgrade())
            (void)me->update(a, [&](FilesView& v, Cx& vcx) {
              // Uses the full path and not the shown name. The handler holds its own copy, because
              // the folders list is local to the render and is gone by the time of the click.
              v.panel_.open_breadcrumb(folder);
              v.focus_panel(w);
              v.settle(vcx);
            });
        });
    (void)std::move(row).child(std::move(crumb));
  }
  return glaze::into_any_element(std::move(row));
}

}  // namespace halvo::ui::files
