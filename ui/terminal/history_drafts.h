#pragma once
// The draft a pane's command input held before the user walked into its command history: kept
// and given back by the domain's history-draft and pane-focus rules (a hidden input keeps none;
// one kept copy at a time; every pane gets its own back when focus moves to a pane or the
// terminal is left).

#include <optional>
#include <string>
#include <vector>

#include "domain/state/draft.h"

namespace halvo::terminal::workspace {

struct PaneHistoryDraft {
  std::string pane_id;
  Draft draft;                 // what the pane's input shows now
  std::optional<Draft> saved;  // the draft kept while its history is walked
  bool hidden = false;         // the input is masked: nothing of it is kept
};

// Keeps a copy of the pane's draft unless one is kept already or the input is hidden.
void save_history_draft(PaneHistoryDraft& pane);
// Gives the kept copy back as the pane's draft; false when none was kept.
bool restore_history_draft(PaneHistoryDraft& pane);
// Gives every pane its kept copy back.
void restore_history_drafts(std::vector<PaneHistoryDraft>& panes);
// Focus moving to `pane_id`, one of `panes`: every pane gets its kept copy back and the pane
// becomes the current one. The pane now current, or nothing when `pane_id` is not among them.
std::optional<std::string> focus_pane(std::vector<PaneHistoryDraft>& panes, const std::string& pane_id);

}  // namespace halvo::terminal::workspace
