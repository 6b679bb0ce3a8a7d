// Which changes of the Symbols query field start a search.

#include <gtest/gtest.h>

#include "ui/symbols/query_input.h"

namespace halvo::symbols {
namespace {
namespace query_input_test {

// With the leading flag set the change is refused: the call returns false, and both the query
// "arrow" and row 7 stay.
TEST(SymbolsQueryInput, TypingWhileTheCatalogueLoadsChangesNothing) {
  SymbolsQueryState state{true, "arrow", 7};
  EXPECT_FALSE(take_query_change(state, "arrows"));
  EXPECT_EQ(state.query, "arrow");
  EXPECT_EQ(state.selected_row, 7u);
}

TEST(SymbolsQueryInput, EveryTakenChangeSelectsTheFirstRowAgain) {
  SymbolsQueryState state{false, "arrow", 7};
  for (const char* text : {"arrows", "arrows", ""}) {
    // Moved off 0 before each pass, so the reset shows. The repeated "arrows" is taken as well.
    state.selected_row = 3;
    EXPECT_TRUE(take_query_change(state, text)) << text;
    EXPECT_EQ(state.query, text);
    EXPECT_EQ(state.selected_row, 0u) << text;
  }
}

}  // namespace query_input_test
}  // namespace
}  // namespace halvo::symbols
