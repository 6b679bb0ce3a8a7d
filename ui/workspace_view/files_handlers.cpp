/*
 * Decides what the Files browser should do next from plain state, and builds the footer and sort
 * menu controls. The decision functions change nothing: they return a step, a flag or a folder
 * list for the caller to carry out. The controls hand a click to the callback they were given, and
 * FilesViewport keeps the last cleaned size so that it can report changes.
 */
#include "ui/workspace_view/files_handlers.h"

#include <algorithm>
#include <cmath>

#include "glaze/elements/text_element.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/chrome.h"

namespace halvo::workspace_view {

namespace fs = std::filesystem;

// Gives one step per call, in a fixed order. With the sort menu open and a filter set, the first
// call closes the menu; once that is done, the next removes the filter.
std::optional<ClearStep> clear_filter_step(const FilesState& s) {
  if (s.sort_menu_open) return ClearStep::CloseSortMenu;
  if (s.filter_set) return ClearStep::RemoveFilter;
  // An expanded preview that cannot be toggled, for instance while search results are shown, is
  // passed over so that the query can still be cleared.
  if (s.preview_expanded && can_toggle_expanded_preview(s)) return ClearStep::CollapsePreview;
  if (!s.search_query.empty()) return ClearStep::ClearQuery;
  return std::nullopt;
}

bool can_toggle_expanded_preview(const FilesState& s) {
  return !s.filter_set && !s.search_results_shown && s.preview_shown && s.has_selection && s.selected_is_file;
}

bool can_open_next_column(const FilesState& s) { return !s.filter_set && !s.search_results_shown; }

std::optional<LeftStep> left_step(const FilesState& s, const std::optional<fs::path>& first_folder) {
  if (s.filter_set) return std::nullopt;
  if (s.column_count > 0 && s.selected_column > 0) return LeftStep::SelectPrevious;
  // A root such as "/" is its own parent, so it falls through to Reload, while "/srv" leads to
  // PrependParent.
  if (first_folder && first_folder->has_parent_path() && first_folder->parent_path() != *first_folder)
    return LeftStep::PrependParent;
  return LeftStep::Reload;
}

bool row_click_opens(std::optional<std::size_t> selected_before, std::size_t clicked, std::uint32_t click_count) {
  // An empty optional never equals an index, so without an earlier selection even a double click
  // opens nothing. A click count of 3 does not open either.
  return click_count == 2 && selected_before == clicked;
}

bool can_toggle_sort_menu(const FilesState& s) {
  return !(s.preview_expanded && s.preview_shown && s.selected_is_file) && s.column_count > 0;
}

std::vector<fs::path> files_breadcrumb_folders(const std::optional<fs::path>& selected) {
  std::vector<fs::path> folders;
  if (!selected) return folders;
  // Walks upwards and is reversed afterwards: "/srv/a/b" collects itself, "/srv/a", "/srv" and
  // "/", then comes back with "/" first. The loop ends at a root, which is its own parent, or at a
  // relative path with no parent left.
  for (fs::path at = *selected;; at = at.parent_path()) {
    folders.push_back(at);
    if (!at.has_parent_path() || at.parent_path() == at) break;
  }
  std::reverse(folders.begin(), folders.end());
  return folders;
}

BreadcrumbStep breadcrumb_step(const std::vector<fs::path>& columns, std::optional<std::size_t> selected,
                               const fs::path& clicked) {
  BreadcrumbStep step;
  // An open column wins over prepending, so a folder already in the chain is not added twice.
  if (auto open = std::find(columns.begin(), columns.end(), clicked); open != columns.end()) {
    step.kind = BreadcrumbStep::Kind::SelectColumn;
    step.column = static_cast<std::size_t>(open - columns.begin());
    return step;
  }
  // From here on, each early return hands back the default step, Reload.
  if (columns.empty() || !selected || *selected >= columns.size()) return step;
  const auto crumbs = files_breadcrumb_folders(columns[*selected]);
  // The clicked folder must be an ancestor of the selected column, or that column itself.
  if (std::find(crumbs.begin(), crumbs.end(), clicked) == crumbs.end()) return step;
  // Above the first column: its parents up to the clicked folder go in front, top first.
  std::vector<fs::path> added;
  // With "/srv/a/b" as the first column and "/srv" clicked, this collects "/srv/a" then "/srv";
  // reversed, the clicked folder leads the new chain.
  for (fs::path at = columns.front(); at != clicked && at.has_parent_path() && at.parent_path() != at;) {
    at = at.parent_path();
    added.push_back(at);
  }
  // Reaching the top without meeting the clicked folder means it is not above the first column.
  if (added.empty() || added.back() != clicked) return step;
  std::reverse(added.begin(), added.end());
  step.kind = BreadcrumbStep::Kind::Prepend;
  step.prepend = std::move(added);
  return step;
}

bool FilesViewport::set(double w, double h) {
  // Cleaning comes before the comparison because NaN never equals itself and would otherwise count
  // as a change on every call.
  auto clean = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
  w = clean(w);
  h = clean(h);
  if (w == width && h == height) return false;
  width = w;
  height = h;
  return true;
}

glaze::Div files_footer_text_button(const ViewState& state, const std::string& id, const std::string& label,
                                    bool selected, const std::string& command, FilesCommand run) {
  const bool dark = state.appearance.dark;
  auto label_box = glaze::div()
                       .text_size(glaze::AbsoluteLength::px(11))
                       .text_color(selected ? theme::text(dark) : theme::muted_text(dark, state.appearance.palette));
  label_box.base_style().text_style().font_weight = glaze::FontWeight(500);
  auto button = button_frame(id, true, selected, state);
  button.base_style().padding.left = button.base_style().padding.right = glaze::DefiniteLength::px(6);
  return std::move(button)
      .child(std::move(label_box).child(glaze::text(glaze::SharedString(label))))
      .on_click([run = std::move(run), command](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
        // Calling an empty std::function throws, so a button without a callback ignores the click.
        if (run) run(command, app);
      });
}

glaze::Div files_footer_icon_button(const ViewState& state, const std::string& id, std::string_view icon, bool enabled,
                                    const std::string& command, FilesCommand run) {
  return icon_button(id, icon, enabled, state)
      .on_click([run = std::move(run), command](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
        if (run) run(command, app);
      });
}

glaze::Div files_sort_menu_item(const ViewState& state, const std::string& id, const std::string& label, bool current,
                                std::function<void(glaze::App& app)> choose) {
  const bool dark = state.appearance.dark;
  const auto muted = theme::muted_text(dark, state.appearance.palette);
  const auto highlight = theme::overlay(dark);
  auto row = glaze::div()
                 .id(glaze::ElementId::name(glaze::SharedString(id)))
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .rounded(glaze::AbsoluteLength::px(theme::shape_pick(4, 2)))
                 .cursor(glaze::CursorStyle::PointingHand)
                 .hover([highlight](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(highlight)}; })
                 .text_color(muted)
                 .child(glaze::text(glaze::SharedString(label)));
  row.base_style().padding.left = row.base_style().padding.right = glaze::DefiniteLength::px(9);
  row.base_style().padding.top = row.base_style().padding.bottom = glaze::DefiniteLength::px(6);
  // The mark is a second child, so `justify_between` sets it at the far end from the label.
  if (current) (void)std::move(row).child(glaze::text("\xE2\x9C\x93"));
  return std::move(row).on_click([choose = std::move(choose)](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
    if (choose) choose(app);
  });
}

}  // namespace halvo::workspace_view
