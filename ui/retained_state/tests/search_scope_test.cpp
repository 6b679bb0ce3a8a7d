#include <gtest/gtest.h>

#include "ui/retained_state/search_scope.h"

namespace halvo::retained {
namespace {

// Each scope keeps its own query: the Search bar's waits while a folder is searched, the folder's
// filter while the whole catalogue is, and each comes back to its own scope.
TEST(SearchScopeQueries, EachScopeKeepsItsOwnQuery) {
  SearchState search;
  search.query = Draft::with_text("harbour");
  enter_folder_scope(search, search.query, "/home/u/maps");
  EXPECT_EQ(search.scope, (SearchScope{SearchScope::Kind::folder, "/home/u/maps"}));
  ASSERT_TRUE(search.catalogue_query.has_value());
  EXPECT_EQ(search.catalogue_query->text, "harbour");
  EXPECT_FALSE(search.folder_query.has_value());

  // Another folder while one is searched changes only the scope.
  enter_folder_scope(search, Draft::with_text("ignored"), "/home/u/charts");
  EXPECT_EQ(search.scope.path, "/home/u/charts");
  EXPECT_EQ(search.catalogue_query->text, "harbour");

  leave_folder_scope(search, Draft::with_text("dock"));
  EXPECT_EQ(search.scope, SearchScope{});
  ASSERT_TRUE(search.folder_query.has_value());
  EXPECT_EQ(search.folder_query->text, "dock");
  EXPECT_EQ(search.folder_filter, "dock");
  EXPECT_EQ(search.catalogue_query->text, "harbour");

  // Leaving again, with the whole catalogue already searched, changes nothing.
  const SearchState before = search;
  leave_folder_scope(search, Draft::with_text("other"));
  EXPECT_EQ(search, before);

  // The next folder search saves the new Search bar query and keeps the folder's.
  enter_folder_scope(search, Draft::with_text("lighthouse"), "/home/u/maps");
  EXPECT_EQ(search.catalogue_query->text, "lighthouse");
  EXPECT_EQ(search.folder_query->text, "dock");
}

}  // namespace
}  // namespace halvo::retained
