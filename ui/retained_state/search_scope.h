#pragma once
// The Search mode keeps one query per kind of scope: while a folder is searched the catalogue's
// query waits in `catalogue_query`, and while the whole catalogue is searched the folder's waits
// in `folder_query` (its text also in `folder_filter`). The domain's scope rules move them.

#include <string>

#include "domain/state/domain_state.h"
#include "ui/retained_state/search_records.h"

namespace halvo::retained {

// Searches `directory`. `current` is the query of the scope left: the Search bar's draft.
void enter_folder_scope(SearchState& search, const Draft& current, std::string directory);
// Searches the whole catalogue again. `current` is the folder's query as it stands: the folders
// view's filter.
void leave_folder_scope(SearchState& search, const Draft& current);

}  // namespace halvo::retained
