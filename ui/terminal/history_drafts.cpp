#include "ui/terminal/history_drafts.h"

#include <utility>

#include "domain/state/intent.h"

namespace halvo::terminal::workspace {
namespace {

// The terminal workspace's panes are not sessions of the domain's terminal part: they are held
// for the step as the panes of one session, each under its own id.
constexpr const char* kHeldSession = "terminal-workspace";

DomainState holding(std::vector<PaneHistoryDraft>& panes) {
  DomainState state;
  TerminalSessionState& session = state.terminal.sessions[kHeldSession];
  for (auto& pane : panes) {
    TerminalPaneState& held = session.panes[pane.pane_id];
    held.draft = std::move(pane.draft);
    held.history_saved_draft = std::move(pane.saved);
    held.input_visibility = pane.hidden ? InputVisibility::hidden : InputVisibility::visible;
  }
  return state;
}

void take_back(DomainState& state, std::vector<PaneHistoryDraft>& panes) {
  TerminalSessionState& session = state.terminal.sessions[kHeldSession];
  for (auto& pane : panes) {
    TerminalPaneState& held = session.panes[pane.pane_id];
    pane.draft = std::move(held.draft);
    pane.saved = std::move(held.history_saved_draft);
  }
}

// Runs one history intent on a pane; these intents have no effects to carry out.
template <typename Intent>
void route(PaneHistoryDraft& pane) {
  std::vector<PaneHistoryDraft> one;
  one.push_back(std::move(pane));
  DomainState state = holding(one);
  (void)state::route_captured_text(state, Intent{kHeldSession, one.front().pane_id});
  take_back(state, one);
  pane = std::move(one.front());
}

}  // namespace

void save_history_draft(PaneHistoryDraft& pane) { route<intent::SaveHistoryDraft>(pane); }

bool restore_history_draft(PaneHistoryDraft& pane) {
  if (!pane.saved) return false;
  route<intent::RestoreHistoryDraft>(pane);
  return true;
}

void restore_history_drafts(std::vector<PaneHistoryDraft>& panes) {
  DomainState state = holding(panes);
  state::restore_history_drafts(state);
  take_back(state, panes);
}

std::optional<std::string> focus_pane(std::vector<PaneHistoryDraft>& panes, const std::string& pane_id) {
  DomainState state = holding(panes);
  // The pane-focus rule also ends a capture and moves the domain's focus: neither is held here.
  (void)state::route_captured_text(state, intent::FocusTerminalPane{kHeldSession, pane_id});
  take_back(state, panes);
  return state.terminal.sessions[kHeldSession].selected_pane;
}

}  // namespace halvo::terminal::workspace
