#pragma once
// The Files browser's handlers as the workspace view decides them: which of its operations an
// action, a row click, a breadcrumb or the viewport size calls, and the footer's controls. The
// panel's own operations (open folder, refresh, sort, preview) carry the decisions out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "glaze/elements/div.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace_view {

// What the Files panel's state says to the handlers.
struct FilesState {
  bool sort_menu_open = false;
  bool filter_set = false;
  bool search_results_shown = false;
  std::string search_query;
  bool preview_shown = false;
  bool preview_expanded = false;
  bool selected_is_file = false;
  bool has_selection = false;
  std::size_t column_count = 0;
  std::size_t selected_column = 0;
};

// `file_finder::ClearFilter`: the first thing there is to clear, or none (the action goes on).
enum class ClearStep : std::uint8_t { CloseSortMenu, RemoveFilter, CollapsePreview, ClearQuery };
std::optional<ClearStep> clear_filter_step(const FilesState& state);
// `file_finder::ExpandPreview` flips the expanded preview only for a shown file preview.
bool can_toggle_expanded_preview(const FilesState& state);
// `file_finder::Right` opens the selected folder only without a filter or shown search results.
bool can_open_next_column(const FilesState& state);
// `file_finder::Left`: none while a filter is set.
enum class LeftStep : std::uint8_t { SelectPrevious, PrependParent, Reload };
std::optional<LeftStep> left_step(const FilesState& state, const std::optional<std::filesystem::path>& first_folder);
// A row click opens the entry only as a double click on the entry that was already selected.
bool row_click_opens(std::optional<std::size_t> selected_before, std::size_t clicked, std::uint32_t click_count);
// The sort menu toggles only without an expanded file preview and with a column open.
bool can_toggle_sort_menu(const FilesState& state);

// The breadcrumbs: from the top folder down to `selected` (its folder and every parent).
std::vector<std::filesystem::path> files_breadcrumb_folders(const std::optional<std::filesystem::path>& selected);
// A breadcrumb click: select an open column, or put the folders above the first column (down
// from the clicked one) in front of the chain, or only reload.
struct BreadcrumbStep {
  enum class Kind : std::uint8_t { SelectColumn, Prepend, Reload };
  Kind kind = Kind::Reload;
  std::size_t column = 0;
  std::vector<std::filesystem::path> prepend;  // in chain order, the clicked folder first
  friend bool operator==(const BreadcrumbStep&, const BreadcrumbStep&) = default;
};
BreadcrumbStep breadcrumb_step(const std::vector<std::filesystem::path>& columns, std::optional<std::size_t> selected,
                               const std::filesystem::path& clicked);

// The panel's viewport: a non-finite or negative value counts as 0; true when it changed.
struct FilesViewport {
  double width = 0, height = 0;
  bool set(double w, double h);
};

// The footer's controls; each click focuses the panel and runs the command through `run`.
using FilesCommand = std::function<void(const std::string& command, glaze::App& app)>;
glaze::Div files_footer_text_button(const ViewState& state, const std::string& id, const std::string& label,
                                    bool selected, const std::string& command, FilesCommand run);
glaze::Div files_footer_icon_button(const ViewState& state, const std::string& id, std::string_view icon, bool enabled,
                                    const std::string& command, FilesCommand run);
// A sort menu row: its label, and "✓" when it is the selected column's sort key.
glaze::Div files_sort_menu_item(const ViewState& state, const std::string& id, const std::string& label, bool current,
                                std::function<void(glaze::App& app)> choose);

}  // namespace halvo::workspace_view
