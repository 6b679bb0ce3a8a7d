// The list and gallery views of the active folder: a header with sortable cells over uniform
// rows, and rows of square tiles with thumbnails.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/image_element.h"
#include "ui/files/file_labels.h"
#include "ui/files/files_layout.h"
#include "ui/files/files_view.h"
#include "ui/files/files_view_parts.h"

namespace halvo::ui::files {

using namespace view_parts;

namespace list_detail {

// A click selects the entry and focuses the panel; a double click opens what is selected.
std::function<void(const glaze::ClickEvent&, glaze::Window&, glaze::App&)> entry_click(
    glaze::WeakEntity<FilesView> weak, std::size_t column, std::string path,
    std::function<void(FilesView&, glaze::Window&)> focus) {
  // The closure holds a weak handle, so a click that arrives after the view is gone does nothing
  // and the callback does not keep the view alive. The path is held by value because the row's
  // entry may have been replaced by a new listing before the click.
  return [weak, column, path = std::move(path), focus](const glaze::ClickEvent& event, glaze::Window& w, glaze::App& a) {
    const auto* mouse = std::get_if<glaze::MouseClickEvent>(&event);
    const std::uint64_t clicks = mouse ? mouse->up.click_count : 1;
    if (auto strong = weak.upgrade())
      (void)strong->update(a, [&](FilesView& v, FilesView::Cx& vcx) {
        // Selection goes first because open_selected is given no path and acts on the panel's
        // current state. The count must equal 2, so the third click of a quick series does not
        // open a second time. A click event that did not come from the mouse counts as one. settle
        // follows once the panel has changed.
        v.panel().select_row(column, path);
        focus(v, w);
        if (clicks == 2) v.panel().open_selected();
        v.settle(vcx);
      });
  };
}

}  // namespace list_detail

// Builds the header at once and leaves the rows to a callback that uniform_list calls with a range
// of row numbers. That callback reads the view afresh through the weak handle, so it draws the
// panel's state at the time it runs, not at the time of this call. With no active column the
// result is an empty div.
glaze::AnyElement FilesView::render_list(Cx& cx) {
  const FolderColumn* column = panel_.active();
  if (!column) return glaze::into_any_element(glaze::div());
  const auto muted = muted_icon(dark_, palette_);
  const auto primary = theme::text(dark_);
  const SortKey key = column->sort_key;
  auto weak = cx.weak_entity();
  // One header cell. An empty id_key marks a column that cannot be sorted: the label then serves
  // in the element id, and no pointer cursor or click handler is attached. A cell without a width
  // takes the space the fixed ones leave.
  const auto cell = [&](std::string_view id_key, std::string_view label, bool active, std::optional<float> width,
                        bool right) {
    auto box = glaze::div()
                   .id(glaze::ElementId::name(fmt::format("file.finder.list.header.{}", id_key.empty() ? label : id_key)))
                   .h(Length::full())
                   .flex_row()
                   .items_center()
                   .text_color(active ? primary : muted);
    box = weight(std::move(box), active ? 600 : 500);
    if (right) box = refine(std::move(box), [](glaze::StyleRefinement& s) { s.justify_content = glaze::AlignContent::FlexEnd; });
    // The builder calls change box in place, so their returned value is dropped and box is used
    // again below. A basis and minimum width of 0 let the Name cell shrink below its text's width
    // instead of pushing the fixed cells out.
    if (width) (void)std::move(box).w(Length::px(*width)).flex_shrink(0);
    else (void)std::move(box).flex_grow(1).flex_shrink(1).flex_basis(Length::px(0)).min_w(Length::px(0));
    (void)std::move(box).child(glaze::SharedString(std::string(label)));
    if (!id_key.empty())
      (void)std::move(box).cursor(glaze::CursorStyle::PointingHand).on_click(control_click(std::string(id_key), false, cx));
    return box;
  };
  // The side padding of 14 matches the rows below, where the slot adds 6 and the row 8. The
  // leading div, 18 wide, stands over the row's icon, and the gap of 10 is the row's gap too, so
  // headings sit over their values.
  auto header = padded(glaze::div().h(Length::px(26)).flex_shrink(0).flex_row().items_center().gap(DefiniteLength::px(10))
                           .text_size(AbsoluteLength::px(11)).border_color(theme::overlay(dark_)),
                       14, 0);
  header = refine(std::move(header), [](glaze::StyleRefinement& s) { s.border_widths.bottom = AbsoluteLength::px(1); });
  (void)std::move(header).child(glaze::div().w(Length::px(18)).flex_shrink(0));
  (void)std::move(header).child(cell("files-sort-name", "Name", key == halvo::files::kSortByName, std::nullopt, false));
  // The widths 96, 76 and 92 appear again in the row's detail cells, under the same three show
  // flags in the same order. Change both places together or headings and values drift apart.
  if (panel_.show_kind()) (void)std::move(header).child(cell("", "Kind", false, 96.0f, false));
  if (panel_.show_size())
    (void)std::move(header).child(cell("files-sort-size", "Size", key == halvo::files::kSortBySize, 76.0f, true));
  if (panel_.show_modified())
    (void)std::move(header).child(cell("files-sort-modified", "Modified", key == halvo::files::kSortByModified, 92.0f, true));

  const std::size_t index = panel_.active_column();
  // The callback captures the column's index and not the column pointer, which could dangle once
  // columns_ is changed; the index is checked against the current columns before use. The element
  // id carries the column's id, so another folder's list is a different element.
  auto list = glaze::uniform_list(
      glaze::ElementId::name(fmt::format("files.list.{}", column->id)), column->visible_count(),
      [weak, index](glaze::RowRange range, glaze::Window&, glaze::App& app) {
        std::vector<glaze::AnyElement> rows;
        auto me = weak.upgrade();
        if (!me) return rows;
        const FilesView& v = me->read(app);
        if (index >= v.panel_.columns().size()) return rows;
        const FolderColumn& c = v.panel_.columns()[index];
        const bool dark = v.dark_;
        const std::uint8_t palette = v.palette_;
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
        // The row count given to uniform_list was taken at render time. A filter or listing
        // applied since may have left fewer rows, so the loop stops at the current count too.
        for (std::size_t i = range.start; i < range.end && i < c.visible_count(); ++i) {
          const FolderEntry& entry = c.visible_entry(i);
          const bool selected = c.selection == entry.path;
          const FileKind kind = kind_of_entry(entry);
          const auto detail_colour = selected ? white() : muted_icon(dark, palette);
          // The id comes from the path and not the row number, so an entry keeps its identity when
          // sorting or filtering moves it. The border is present but transparent from the start;
          // hover changes only its colour, so nothing shifts by a pixel.
          auto row = glaze::div()
                         .id(glaze::ElementId::name("file.finder.list.entry." + entry.path))
                         .w(Length::full())
                         .h(Length::px(30))
                         .flex_row()
                         .items_center()
                         .gap(DefiniteLength::px(10))
                         .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                         .bg(selected ? selected_fill() : base_colour(dark, palette))
                         .border_color(glaze::transparent_black());
          row = refine(std::move(row), [](glaze::StyleRefinement& s) {
            s.padding.left = s.padding.right = DefiniteLength::px(8);
            s.border_widths.left = s.border_widths.right = s.border_widths.top = s.border_widths.bottom = AbsoluteLength::px(1);
          });
          const auto accent = theme::accent(dark, palette);
          (void)std::move(row).hover([accent](glaze::StyleRefinement& s) { s.border_color = accent; });
          auto icon = glaze::div().w(Length::px(18)).h(Length::px(18)).flex_shrink(0).flex_row().items_center().justify_center();
          if (auto themed = folder_icon(entry, 18, weak, app)) (void)std::move(icon).child(std::move(*themed));
          else (void)std::move(icon).child(kind_glyph(kind, dark, palette, 15));
          auto name = one_line(weight(glaze::div().flex_grow(1).flex_shrink(1).flex_basis(Length::px(0)).min_w(Length::px(0))
                                          .overflow_hidden().text_size(AbsoluteLength::px(13))
                                          .text_color(selected ? white() : theme::text(dark)),
                                      500))
                          .child(glaze::SharedString(shown_name(entry.name)));
          (void)std::move(row).child(std::move(icon)).child(std::move(name));
          const auto detail = [&](float width, std::string value, bool right) {
            auto d = one_line(glaze::div().w(Length::px(width)).flex_shrink(0).overflow_hidden().text_size(AbsoluteLength::px(12))
                                  .text_color(detail_colour));
            if (right) d = refine(std::move(d), [](glaze::StyleRefinement& s) { s.justify_content = glaze::AlignContent::FlexEnd; });
            return std::move(d).flex_row().child(glaze::SharedString(std::move(value)));
          };
          if (v.panel_.show_kind()) (void)std::move(row).child(detail(96, std::string(kind_label(kind)), false));
          if (v.panel_.show_size()) (void)std::move(row).child(detail(76, entry.is_dir ? "—" : size_label(entry.size), true));
          if (v.panel_.show_modified()) (void)std::move(row).child(detail(92, modified_label(entry.modified, now), true));
          // The slot is 32 high: 30 for the row and 2 of bottom padding as the gap between rows.
          // The list expects equal heights, so the gap is part of each slot. The click handler is
          // on the row, so clicks in the gap or the side padding do not select.
          auto slot = refine(glaze::div().h(Length::px(32)), [](glaze::StyleRefinement& s) {
            s.padding.left = s.padding.right = DefiniteLength::px(6);
            s.padding.bottom = DefiniteLength::px(2);
          });
          rows.push_back(glaze::into_any_element(std::move(slot).child(std::move(row).on_click(list_detail::entry_click(
              weak, index, entry.path, [](FilesView& fv, glaze::Window& w) { fv.focus_panel(w); })))));
        }
        return rows;
      });
  (void)std::move(list).track_scroll(list_scroll_);
  // The list takes the height left under the header. The minimum height of 0 lets it become
  // shorter than its rows, so that it scrolls rather than overflows.
  list.base_style().flex_grow = 1;
  list.base_style().flex_shrink = 1;
  list.base_style().min_size.height = Length::px(0);
  return glaze::into_any_element(glaze::div().id(glaze::ElementId::name("files-list")).size_full().flex_col()
                                     .child(std::move(header)).child(std::move(list)));
}

// Works like render_list, but each item of the uniform list is a line of tiles. The grid is
// computed once here and captured by value, so the line count given to uniform_list and the tiles
// placed in each line use the same per_row.
glaze::AnyElement FilesView::render_gallery(double width, Cx& cx) {
  const FolderColumn* column = panel_.active();
  if (!column) return glaze::into_any_element(glaze::div());
  // any_detail comes from the same three flags that fill the meta line below. If they differed,
  // the row height would not fit the text.
  const GalleryGrid grid = gallery_grid(width, panel_.tile_size(), column->visible_count(),
                                        panel_.show_kind() || panel_.show_size() || panel_.show_modified());
  auto weak = cx.weak_entity();
  const std::size_t index = panel_.active_column();
  auto list = glaze::uniform_list(
      glaze::ElementId::name(fmt::format("files.gallery.{}", column->id)), grid.rows,
      [weak, index, grid](glaze::RowRange range, glaze::Window&, glaze::App& app) {
        std::vector<glaze::AnyElement> rows;
        auto me = weak.upgrade();
        if (!me) return rows;
        const FilesView& v = me->read(app);
        if (index >= v.panel_.columns().size()) return rows;
        const FolderColumn& c = v.panel_.columns()[index];
        const bool dark = v.dark_;
        const std::uint8_t palette = v.palette_;
        const float t = grid.tile;
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
        for (std::size_t r = range.start; r < range.end && r < grid.rows; ++r) {
          // The side padding of 16 and the gap of 12 are the 32 and 12 that gallery_grid reckons
          // with; a change here needs the same change there or the tiles no longer fit the width.
          auto line = refine(glaze::div().h(Length::px(grid.row_height)).flex_row().gap(DefiniteLength::px(12)),
                             [r](glaze::StyleRefinement& s) {
                               s.padding.left = s.padding.right = DefiniteLength::px(16);
                               if (r == 0) s.padding.top = DefiniteLength::px(12);
                             });
          for (std::size_t i = r * grid.per_row; i < (r + 1) * grid.per_row && i < c.visible_count(); ++i) {
            const FolderEntry& entry = c.visible_entry(i);
            const bool selected = c.selection == entry.path;
            const FileKind kind = kind_of_entry(entry);
            auto box = glaze::div()
                           .w(Length::px(t))
                           .h(Length::px(t))
                           .flex_shrink(0)
                           .flex_row()
                           .items_center()
                           .justify_center()
                           .overflow_hidden()
                           .rounded(AbsoluteLength::px(theme::shape_pick(10, 2)))
                           .bg(raised_surface(dark, palette))
                           .border_color(selected ? selected_fill() : glaze::transparent_black());
            box = refine(std::move(box), [](glaze::StyleRefinement& s) {
              s.border_widths.left = s.border_widths.right = s.border_widths.top = s.border_widths.bottom = AbsoluteLength::px(1);
            });
            const auto accent = theme::accent(dark, palette);
            (void)std::move(box).hover([accent](glaze::StyleRefinement& s) { s.border_color = accent; });
            // A thumbnail is loaded by path and cropped to fill the square. The icon and the glyph
            // scale with the tile, so a tile of 144 gets a glyph of about 49.
            if (thumbnail_eligible(entry, kind)) {
              (void)std::move(box).child(glaze::img(glaze::Resource{glaze::ResourcePath{entry.path}})
                                             .w(Length::full())
                                             .h(Length::full())
                                             .object_fit(glaze::ObjectFit::Cover));
            } else if (auto themed = folder_icon(entry, 0.46f * t, weak, app)) {
              (void)std::move(box).child(std::move(*themed));
            } else {
              (void)std::move(box).child(kind_glyph(kind, dark, palette, 0.34f * t));
            }
            auto tile = glaze::div()
                            .id(glaze::ElementId::name("file.finder.gallery.entry." + entry.path))
                            .w(Length::px(t))
                            .flex_shrink(0)
                            .flex_col()
                            .items_center()
                            .gap(DefiniteLength::px(6))
                            .cursor(glaze::CursorStyle::PointingHand)
                            .child(std::move(box))
                            .child(one_line(weight(glaze::div().w(Length::full()).overflow_hidden().flex_row().justify_center()
                                                       .text_size(AbsoluteLength::px(12)).text_color(theme::text(dark)),
                                                   500))
                                       .child(glaze::SharedString(shown_name(entry.name))));
            // Parts are collected first so the separator stands only between them. A folder with
            // only the size shown has none and gets no meta line, though its row keeps the height
            // gallery_grid set for details.
            std::vector<std::string> parts;
            if (v.panel_.show_kind()) parts.emplace_back(kind_label(kind));
            if (v.panel_.show_size() && !entry.is_dir) parts.push_back(size_label(entry.size));
            if (v.panel_.show_modified()) parts.push_back(modified_label(entry.modified, now));
            if (!parts.empty()) {
              std::string meta;
              for (const auto& part : parts) meta += (meta.empty() ? "" : " \u00B7 ") + part;
              (void)std::move(tile).child(one_line(glaze::div().w(Length::full()).overflow_hidden().flex_row().justify_center()
                                                       .text_size(AbsoluteLength::px(10.5f)).text_color(muted_icon(dark, palette)))
                                              .child(glaze::SharedString(std::move(meta))));
            }
            (void)std::move(line).child(std::move(tile).on_click(list_detail::entry_click(
                weak, index, entry.path, [](FilesView& fv, glaze::Window& w) { fv.focus_panel(w); })));
          }
          rows.push_back(glaze::into_any_element(std::move(line)));
        }
        return rows;
      });
  (void)std::move(list).track_scroll(gallery_scroll_);
  list.base_style().size.width = Length::full();
  list.base_style().size.height = Length::full();
  return glaze::into_any_element(glaze::div().id(glaze::ElementId::name("files-gallery")).size_full().child(std::move(list)));
}

}  // namespace halvo::ui::files
