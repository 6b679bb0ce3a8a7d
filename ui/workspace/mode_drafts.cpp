#include "ui/workspace/mode_drafts.h"

#include <utility>

#include "domain/state/intent.h"

namespace halvo::workspace {

void route_mode_draft(Draft& draft, WorkspaceMode mode, std::string text) {
  DomainState state;
  state.mode = mode.id();
  // With nothing else in the state, a mode's destination is its own entry draft.
  const std::optional<DraftDestination> destination = state::destination_for_mode(state, mode);
  Draft* slot = destination ? state::destination_draft_mut(state, *destination) : nullptr;
  if (slot == nullptr) {
    // Plugins and Settings keep no draft: nothing routes there, and the text stays as given.
    draft.replace_text_caret_at_end(std::move(text));
    return;
  }
  *slot = std::move(draft);
  // A fresh state holds no capture and no loading search: the route has no effects to carry out.
  (void)state::route_captured_text(state, intent::ReplaceModeDraft{std::move(text), mode});
  draft = std::move(*slot);
}

}  // namespace halvo::workspace
