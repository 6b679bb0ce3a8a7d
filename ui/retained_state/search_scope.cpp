/*
 * Switches the search between a folder and the catalogue by copying the state into a SearchPart,
 * letting the domain's rule change that copy, then storing four of its fields back. `search`
 * itself stays untouched until the store.
 */
#include "ui/retained_state/search_scope.h"

#include <utility>

namespace halvo::retained {
namespace {

SearchPart part_of(const SearchState& search, const Draft& current) {
  SearchPart part;
  part.query = current;
  part.saved_general_query = search.catalogue_query;
  part.saved_folder_query = search.folder_query;
  part.last_folder_query = search.folder_filter.value_or("");
  part.scope = search.scope;
  return part;
}

void store(SearchState& search, SearchPart part) {
  search.catalogue_query = std::move(part.saved_general_query);
  search.folder_query = std::move(part.saved_folder_query);
  // No filter and an empty one count as the same: part_of turns nullopt into "", and here ""
  // becomes nullopt again.
  search.folder_filter = part.last_folder_query.empty() ? std::nullopt : std::optional(part.last_folder_query);
  search.scope = std::move(part.scope);
}

}  // namespace

void enter_folder_scope(SearchState& search, const Draft& current, std::string directory) {
  SearchPart part = part_of(search, current);
  state::enter_folder_scope(part, SearchScope{SearchScope::Kind::folder, std::move(directory)});
  store(search, std::move(part));
}

void leave_folder_scope(SearchState& search, const Draft& current) {
  SearchPart part = part_of(search, current);
  state::leave_folder_scope(part);
  store(search, std::move(part));
}

}  // namespace halvo::retained
