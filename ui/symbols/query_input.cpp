#include "ui/symbols/query_input.h"

namespace halvo::symbols {

bool take_query_change(SymbolsQueryState& state, std::string_view field_text) {
  // The catalogue being loaded answers no query yet; the field keeps what was typed.
  if (state.loading) return false;
  state.query = std::string(field_text);
  state.selected_row = 0;
  return true;
}

}  // namespace halvo::symbols
