// The Files browser's handler decisions: Escape's order of things to clear, the column moves,
// row clicks, breadcrumbs and the viewport size.

#include "ui/workspace_view/files_handlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace halvo::workspace_view {
namespace {

namespace fs = std::filesystem;

// A state with an expanded preview of a selected file and two columns. The tests below switch
// single fields off to see which rule gives way.
FilesState file_preview() {
  FilesState s;
  s.preview_shown = true;
  s.preview_expanded = true;
  s.has_selection = true;
  s.selected_is_file = true;
  s.column_count = 2;
  return s;
}

// One press clears one thing, in the order sort menu, filter, expanded preview, query. No value
// means that nothing was left to clear and the key goes on to others.
TEST(FilesHandlers, ClearFilterClearsTheFirstThingInOrderOrPropagates) {
  struct Case {
    const char* what;
    std::function<void(FilesState&)> change;
    std::optional<ClearStep> step;
  };
  // The base state always has its preview expanded, so the first two cases also rank the menu and
  // the filter above it. With a folder selected the preview flags are still set but do not count,
  // and the query is next.
  const std::vector<Case> cases = {
      {"everything at once", [](FilesState& s) { s.sort_menu_open = s.filter_set = true; s.search_query = "x"; },
       ClearStep::CloseSortMenu},
      {"a filter and a query", [](FilesState& s) { s.filter_set = true; s.search_query = "x"; }, ClearStep::RemoveFilter},
      {"an expanded file preview", [](FilesState& s) { s.search_query = "x"; }, ClearStep::CollapsePreview},
      {"a folder selected", [](FilesState& s) { s.selected_is_file = false; s.search_query = "x"; }, ClearStep::ClearQuery},
      {"nothing to clear", [](FilesState& s) { s.preview_expanded = false; }, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = file_preview();
    c.change(s);
    EXPECT_EQ(clear_filter_step(s), c.step) << c.what;
  }
}

TEST(FilesHandlers, ColumnMovesPreviewAndSortMenu) {
  FilesState s;
  s.column_count = 2;
  EXPECT_TRUE(can_open_next_column(s));
  s.filter_set = true;
  EXPECT_FALSE(can_open_next_column(s));
  // A filter blocks the move left as well as the move right, whatever folder is given.
  EXPECT_EQ(left_step(s, fs::path("/home")), std::nullopt);
  s.filter_set = false;
  s.search_results_shown = true;
  EXPECT_FALSE(can_open_next_column(s));
  s.search_results_shown = false;
  s.selected_column = 1;
  EXPECT_EQ(left_step(s, fs::path("/home")), LeftStep::SelectPrevious);
  // From the first column there is no previous one to select, so the step depends on the folder:
  // /home/me has a parent to put in front, while the top folder or no folder leads to a reload.
  s.selected_column = 0;
  EXPECT_EQ(left_step(s, fs::path("/home/me")), LeftStep::PrependParent);
  EXPECT_EQ(left_step(s, fs::path("/")), LeftStep::Reload) << "the top folder has no parent";
  EXPECT_EQ(left_step(s, std::nullopt), LeftStep::Reload);

  auto p = file_preview();
  EXPECT_TRUE(can_toggle_expanded_preview(p));
  EXPECT_FALSE(can_toggle_sort_menu(p)) << "an expanded file preview keeps the sort menu shut";
  p.preview_expanded = false;
  EXPECT_TRUE(can_toggle_sort_menu(p));
  p.column_count = 0;
  EXPECT_FALSE(can_toggle_sort_menu(p));
  p.selected_is_file = false;
  EXPECT_FALSE(can_toggle_expanded_preview(p));
}

// The arguments are the selected row, the clicked row and the click count. A double click on any
// row but the selected one does not open it, nor does one with nothing selected.
TEST(FilesHandlers, OnlyADoubleClickOnTheSelectedEntryOpensIt) {
  EXPECT_FALSE(row_click_opens(3, 3, 1));
  EXPECT_TRUE(row_click_opens(3, 3, 2));
  EXPECT_FALSE(row_click_opens(2, 3, 2));
  EXPECT_FALSE(row_click_opens(std::nullopt, 3, 2));
}

TEST(FilesHandlers, BreadcrumbsRunFromTheTopAndSelectOrPrependColumns) {
  EXPECT_EQ(files_breadcrumb_folders(fs::path("/home/me/src")),
            (std::vector<fs::path>{"/", "/home", "/home/me", "/home/me/src"}));
  EXPECT_TRUE(files_breadcrumb_folders(std::nullopt).empty());

  const std::vector<fs::path> columns{"/a/b/c/d", "/a/b/c/d/e"};
  using Kind = BreadcrumbStep::Kind;
  // A breadcrumb that is already shown as a column selects it by index, here moving from column 1
  // to 0.
  EXPECT_EQ(breadcrumb_step(columns, 1, "/a/b/c/d"), (BreadcrumbStep{Kind::SelectColumn, 0, {}}));
  // The list runs from the chosen folder down to the one just above the first column, so the
  // columns stay a chain with no gap.
  EXPECT_EQ(breadcrumb_step(columns, 1, "/a"), (BreadcrumbStep{Kind::Prepend, 0, {"/a", "/a/b", "/a/b/c"}}))
      << "three levels above the first column";
  // A folder that is not above the first column cannot be joined to the chain, so the columns are
  // loaded anew; the same holds below when there are no columns.
  EXPECT_EQ(breadcrumb_step(columns, 1, "/elsewhere"), (BreadcrumbStep{Kind::Reload, 0, {}}));
  EXPECT_EQ(breadcrumb_step({}, std::nullopt, "/a"), (BreadcrumbStep{Kind::Reload, 0, {}}));
}

TEST(FilesHandlers, TheViewportStoresCleanSizesAndReportsChanges) {
  FilesViewport v;
  EXPECT_TRUE(v.set(std::nan(""), 300));
  EXPECT_EQ(std::pair(v.width, v.height), std::pair(0.0, 300.0));
  // The comparison must use the cleaned value: NaN never equals itself, so comparing the raw width
  // would report a change on every call.
  EXPECT_FALSE(v.set(std::nan(""), 300));
  // The width of -5 is stored as 0, which it already was, so the change reported here is the
  // height going from 300 to 200.
  EXPECT_TRUE(v.set(-5, 200));
  EXPECT_EQ(std::pair(v.width, v.height), std::pair(0.0, 200.0));
  EXPECT_FALSE(v.set(0, 200));
}

}  // namespace
}  // namespace halvo::workspace_view
