/*
 * Draws a folder column as a list of rows and routes presses, clicks and assistive actions back to
 * `panel_`, which holds the columns, the selection and the filter. render_column picks a message
 * or a list, and the list's callback looks the column up again and calls render_row for the
 * requested range. Handlers keep a weak reference to the view and leave it alone once it is gone.
 * An assistive click travels as text: render_row writes column, generation, position and path hash
 * into it, and activate_row parses them for the panel. Row clicks and assistive actions both end
 * in settle.
 */
#include "ui/files/files_view.h"

#include <charconv>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/text_element.h"
#include "glaze/window/color.h"
#include "ui/files/file_labels.h"
#include "ui/files/files_view_parts.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/folder_icons.h"

// The Finder's columns: each folder's rows as the list draws them, the row a press or an
// assistive action selects, and the column's resize handle.
namespace halvo::ui::files {

using namespace view_parts;

std::optional<glaze::AnyElement> FilesView::folder_icon(const FolderEntry& entry, float size,
                                                        const glaze::WeakEntity<FilesView>& weak, glaze::App& app) {
  if (!entry.is_dir) return std::nullopt;
  // The answer comes from the shared cache at once; a check it starts redraws the panel.
  auto icon = icons::FolderIconCache::shared().request(entry.path, app, [weak, &app] {
    if (auto me = weak.upgrade()) (void)me->update(app, [](FilesView&, Cx& vcx) { vcx.notify(); });
  });
  // None here covers a folder without an icon from the cache; render_row then draws its icon box
  // empty.
  if (!icon) return std::nullopt;
  return glaze::into_any_element(glaze::img(glaze::Resource{glaze::ResourcePath{*icon}}).w(Length::px(size)).h(Length::px(size)));
}

// `opened` marks the folder whose contents fill the next column, and `position` counts among the
// visible entries, going only into the assistive action. `column_index` must be a current column,
// since the semantic part indexes with it unchecked.
glaze::AnyElement FilesView::render_row(std::size_t column_index, const FolderEntry& entry, std::size_t position,
                                        bool selected, bool opened, bool active, Cx& cx) {
  const bool highlighted = selected && active;
  // A selected row takes the strong fill in the active column and the raised surface in the
  // others; an unselected row is transparent.
  glaze::Hsla fill = selected ? (active ? selected_fill() : raised_surface(dark_, palette_))
                              : glaze::Hsla{0, 0, 0, 0};
  const glaze::Hsla name_colour = highlighted ? glaze::to_hsla(glaze::rgb(0xFFFFFF)) : theme::text(dark_);
  auto row = glaze::div()
                 .id(glaze::ElementId::name("file.finder.entry." + entry.path))
                 .h(Length::px(30))
                 .flex_row()
                 .items_center()
                 .gap(DefiniteLength::px(6))
                 .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                 .bg(fill);
  row = refine(std::move(row), [](glaze::StyleRefinement& s) {
    s.padding.left = s.padding.right = DefiniteLength::px(8);
  });
  // A highlighted row gets no hover style, since the hover background would replace its selection
  // fill while the name stays white.
  if (!highlighted) {
    const auto hover = raised_surface(dark_, palette_);
    (void)std::move(row).hover([hover](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(hover)}; });
  }
  // The box has a fixed width even when it stays empty, so names line up whether or not an icon
  // was found.
  auto icon = glaze::div().w(Length::px(18)).h(Length::px(18)).flex_shrink(0).flex_row().items_center().justify_center();
  if (auto themed = folder_icon(entry, 18, cx.weak_entity(), cx.app())) (void)std::move(icon).child(std::move(*themed));
  else if (!entry.is_dir) (void)std::move(icon).text_size(AbsoluteLength::px(12)).child(glaze::SharedString("\U0001F4C4"));
  // The zero minimum width lets the name shrink below its text's natural width; without it a long
  // name would push the row wider instead of ending in an ellipsis.
  auto name = refine(glaze::div().flex_grow(1).min_w(Length::px(0)).overflow_hidden().text_size(AbsoluteLength::px(13))
                              .text_color(name_colour),
                          [](glaze::StyleRefinement& s) {
                            s.text_style().white_space = glaze::WhiteSpace::Nowrap;
                            s.text_style().text_overflow = glaze::TextOverflow{glaze::SharedString("…")};
                            s.text_style().font_weight = glaze::FontWeight(500);
                          })
                  .child(glaze::SharedString(shown_name(entry.name)));
  (void)std::move(row).child(std::move(icon)).child(std::move(name));
  if (opened)
    (void)std::move(row).child(glaze::div()
                                   .text_color(highlighted ? glaze::to_hsla(glaze::rgb(0xFFFFFF)) : muted_icon(dark_, palette_))
                                   .child(glaze::SharedString("\u203A")));

  // A press on a file may become a drag out of the window; the panel is not redrawn for it.
  const bool is_file = !entry.is_dir;
  (void)std::move(row).on_mouse_down(
      glaze::MouseButton::Left, [weak = cx.weak_entity(), path = entry.path, is_file](const glaze::MouseDownEvent& event,
                                                                                       glaze::Window&, glaze::App& app) {
        if (auto me = weak.upgrade())
          (void)me->update(app, [&](FilesView& v, Cx&) {
            // The press position is kept because drag_out_move measures the distance from it. A
            // press on a folder clears whatever an earlier press on a file left pending.
            if (is_file) v.pressed_entry_ = PendingDrag{path, event.position};
            else v.pressed_entry_.reset();
          });
      });

  // A click selects the row (and a double click opens it).
  (void)std::move(row).on_click([weak = cx.weak_entity(), column_index, path = entry.path](
                                    const glaze::ClickEvent& event, glaze::Window& w, glaze::App& a) {
    const auto* mouse = std::get_if<glaze::MouseClickEvent>(&event);
    // A click event that did not come from the mouse carries no count and is taken as one, so it
    // selects without opening.
    const std::uint64_t clicks = mouse ? mouse->up.click_count : 1;
    if (auto strong = weak.upgrade())
      (void)strong->update(a, [&](FilesView& fv, Cx& fcx) {
        fv.panel_.select_row(column_index, path);
        fv.focus_panel(w);
        const FolderEntry* now = fv.panel_.selected_entry();
        // The selection is read back after select_row, and a double click opens only if this row
        // really became the selected one. Comparing with exactly 2 keeps the third click of a fast
        // series from opening again.
        if (clicks == 2 && now && now->path == path) fv.panel_.open_selected();
        fv.settle(fcx);
      });
  });
  // Without `semantics_` the row is complete as it stands; everything below only describes it to
  // assistive tools.
  if (!semantics_) return glaze::into_any_element(std::move(row));

  const FolderColumn& column = panel_.columns()[column_index];
  const std::uint64_t hash = row_path_hash(entry.path);
  // The key holds the column id and the path hash but not the position, so it stays the same when
  // entries above are added or removed.
  const std::string key = fmt::format("file.finder.row.{}.{:x}", column.id, hash);
  semantic::PaintedSemantics node;
  node.author_key = key;
  node.role = semantic::Role::Button;
  node.label = shown_name(entry.name);
  node.description = entry.is_dir ? "Folder" : "File";
  node.selected = selected;
  // Set for folders alone, so a file is not announced as something that can expand.
  if (entry.is_dir) node.expanded = opened;
  // The row offers no assistive action while its column loads, or while a filter is engaged in the
  // active column. The mouse handlers above do not depend on this.
  const bool enabled = !column.loading && !(column_index == panel_.active_column() && panel_.filter_engaged());
  node.disabled = !enabled;
  // Column 3, generation 7, position 12 and hash ab1f append 3:7:12:ab1f to the prefix. The order
  // and the hexadecimal hash must match what activate_row parses.
  if (enabled)
    node.actions.push_back({semantic::ActionKind::Click, fmt::format("{}{}:{}:{}:{:x}", kFinderRowAction, column.id,
                                                                      column.listing_generation, position, hash)});
  return glaze::into_any_element(
      semantic::SemanticElement(key, semantics_, glaze::into_any_element(std::move(row))).snapshot(std::move(node)));
}

std::optional<std::string> FilesView::activate_row(std::string_view verb, Cx& cx) {
  // "files-row:{column}:{generation}:{position}:{hash}"
  std::uint64_t parts[4] = {};
  // The verb must be at least as long as this prefix, since substr throws beyond the end. The
  // prefix is skipped here, not compared; select_finder_row checks its own before calling.
  std::string_view rest = verb.substr(std::string_view("files-row:").size());
  for (int i = 0; i < 4; ++i) {
    const auto colon = rest.find(':');
    const auto field = rest.substr(0, colon);
    const char* end = field.data() + field.size();
    // Base 16 applies to the hash alone. from_chars stops at the first character that is no digit,
    // so comparing its end pointer with the field's end rejects a value such as 12x.
    const auto parsed = std::from_chars(field.data(), end, parts[i], i == 3 ? 16 : 10);
    // The last test demands a colon after each of the first three fields and none after the
    // fourth. So 1:2:3 fails at the third field and 1:2:3:4:5 at the fourth, both answered as a
    // stale row.
    if (field.empty() || parsed.ec != std::errc() || parsed.ptr != end || (i < 3) == (colon == std::string_view::npos))
      return std::string(kStaleRow);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  // The panel gets the generation and hash along with the position, and its answer is passed on: a
  // text when it refused, none when it accepted. settle runs in both cases.
  auto refused = panel_.activate_row(parts[0], parts[1], static_cast<std::size_t>(parts[2]), parts[3]);
  settle(cx);
  return refused;
}

std::optional<std::string> FilesView::select_finder_row(std::string_view verb, glaze::Window& window, Cx& cx) {
  if (!verb.starts_with(kFinderRowAction)) return std::string(kStaleRow);
  auto refused = activate_row(verb, cx);
  // Focus moves only after an accepted action, so a stale one leaves it where it was.
  if (!refused) focus_panel(window);
  return refused;
}

glaze::AnyElement FilesView::render_column(std::size_t index, double width, Cx& cx) {
  const FolderColumn& column = panel_.columns()[index];
  const std::size_t active = panel_.active_column();
  auto box = glaze::div()
                 .id(glaze::ElementId::name(fmt::format("files.column.{}", column.id)))
                 .relative()
                 .w(Length::px(static_cast<float>(width)))
                 .h(Length::full())
                 .flex_shrink(0)
                 .flex_col()
                 // The columns left of the active one are dimmed, yet still read: at 0.75 their
                 // names keep 4.5:1 on every palette's ground (0.55 gave about 4:1).
                 .opacity(index < active ? 0.75f : 1.0f);
  // A single column has no neighbour to be set apart from, so the right border appears only from
  // two columns on.
  const bool several = panel_.columns().size() > 1;
  const auto border = theme::overlay(dark_);
  box = refine(std::move(box), [several](glaze::StyleRefinement& s) {
    s.padding.top = DefiniteLength::px(6);
    s.padding.bottom = DefiniteLength::px(20);
    if (several) s.border_widths.right = AbsoluteLength::px(1);
  });
  if (several) (void)std::move(box).border_color(border);
  // The right edge's handle starts a drag that sets this folder's column width.
  auto resize_handle =
      glaze::div()
          .id(glaze::ElementId::name(fmt::format("files.column.{}.resize", column.id)))
          .absolute()
          .right(Length::px(0))
          .top(Length::px(0))
          .w(Length::px(6))
          .h(Length::full())
          .cursor(glaze::CursorStyle::ResizeLeftRight)
          .on_mouse_down(glaze::MouseButton::Left,
                         [weak = cx.weak_entity(), folder = column.path, width](const glaze::MouseDownEvent& event,
                                                                                glaze::Window&, glaze::App& app) {
                           // The drag records the pointer's x and the column's width at the press,
                           // the two values a later move needs to work out a new width. It names
                           // the folder by path, not by column index.
                           if (auto me = weak.upgrade())
                             (void)me->update(app, [&](FilesView& v, Cx&) { v.drag_ = ColumnDrag{folder, event.position.x, width}; });
                           // Ends the press at the handle, so handlers further out do not also act
                           // on it.
                           app.stop_propagation();
                         });
  // Moves the box and the handle into the result, so it may run once per render; each path below
  // returns straight after calling it.
  const auto finish = [&](auto content) {
    return glaze::into_any_element(std::move(box).child(std::move(content)).child(std::move(resize_handle)));
  };
  const auto muted = muted_icon(dark_, palette_);
  // The order matters: an error hides any rows, and the loading text appears only while there are
  // none, so a column that reloads keeps showing its earlier rows.
  if (column.error) return finish(message_block(*column.error, 12, muted));
  if (column.loading && column.rows->empty())
    return finish(message_block(kLoading, 14, muted));
  if (column.visible_count() == 0) {
    // The filter text counts for the active column alone; an empty column elsewhere is reported as
    // an empty folder.
    const bool no_matches = index == active && !panel_.filter_text().empty();
    return finish(message_block(no_matches ? kNoMatches : kEmptyFolder, 20, muted));
  }
  // Kept in the view under the column's id, so the scroll position outlives this render; the first
  // use of an id creates the handle.
  auto& handle = scroll_handles_[column.id];
  const std::string next_folder = index + 1 < panel_.columns().size() ? panel_.columns()[index + 1].path : std::string();
  auto weak = cx.weak_entity();
  auto list = glaze::uniform_list(
      glaze::ElementId::name(fmt::format("files.column.{}.rows", column.id)), column.visible_count(),
      [weak, index](glaze::RowRange range, glaze::Window&, glaze::App& app) {
        std::vector<glaze::AnyElement> rows;
        auto me = weak.upgrade();
        if (!me) return rows;
        (void)me->update(app, [&](FilesView& v, Cx& vcx) {
          // The callback captured an index and not the column itself, so the index is checked
          // against the columns as they are now. The loop below likewise stops at the current
          // visible count, even if the requested range reaches further.
          if (index >= v.panel_.columns().size()) return;
          const FolderColumn& c = v.panel_.columns()[index];
          const bool is_active = index == v.panel_.active_column();
          const std::string next = index + 1 < v.panel_.columns().size() ? v.panel_.columns()[index + 1].path : "";
          for (std::size_t i = range.start; i < range.end && i < c.visible_count(); ++i) {
            const FolderEntry& entry = c.visible_entry(i);
            const bool selected = c.selection == entry.path;
            // A folder counts as opened when its path is the one the next column shows.
            auto row = v.render_row(index, entry, i, selected, entry.is_dir && entry.path == next, is_active, vcx);
            // The 32 pixels are the row's 30 plus 2 of space below. A uniform list relies on equal
            // heights, so a change to the row's height must be matched here.
            auto slot = refine(glaze::div().h(Length::px(32)), [](glaze::StyleRefinement& s) {
              s.padding.left = s.padding.right = DefiniteLength::px(6);
              s.padding.bottom = DefiniteLength::px(2);
            });
            rows.push_back(glaze::into_any_element(std::move(slot).child(std::move(row))));
          }
        });
        return rows;
      });
  (void)next_folder;
  (void)std::move(list).track_scroll(handle);
  // Growing with a zero minimum height makes the list fill what the column leaves and scroll
  // inside it, instead of stretching to the height of its rows.
  list.base_style().flex_grow = 1;
  list.base_style().min_size.height = Length::px(0);
  return finish(std::move(list));
}

}  // namespace halvo::ui::files
