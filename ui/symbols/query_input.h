#pragma once
// How a change of the Symbols panel's query field reaches the panel: ignored while the symbol
// catalogue loads; otherwise the field's text becomes the query, the first row is selected again
// and a new search starts (the panel's own search operation, which advances its request
// generation and marks it loading).

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo::symbols {

// The panel's state that the query field changes.
struct SymbolsQueryState {
  bool loading = false;
  std::string query;
  std::size_t selected_row = 0;
};

// True when the change was taken and the caller starts the search.
bool take_query_change(SymbolsQueryState& state, std::string_view field_text);

}  // namespace halvo::symbols
