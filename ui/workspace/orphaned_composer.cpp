// Text composed for a destination that vanished: while an input method was still composing in
// its field, the text would be lost with the field, so it is kept in private recovery instead.

#include "domain/state/draft_destination.h"
#include "domain/state/intent.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

std::optional<std::string> Workspace::retain_orphaned_chat_text(const std::string& scope, glaze::Context<Workspace>& cx) {
  // The entry field of a new conversation always has its destination.
  if (scope.empty() || !chat_) return std::nullopt;
  if (chat_->read(cx.app()).store.conversations.contains(scope)) return std::nullopt;
  auto found = chat_composers_.find(scope);
  if (found == chat_composers_.end()) return std::nullopt;
  const auto& field = found->second.read(cx.app());
  // Without a composition the field is rebound as usual; its draft is already kept.
  if (!field.is_composing()) return std::nullopt;
  const std::string text(field.text());
  auto key = DraftDestination::conversation(scope).to_json();
  if (!key) return std::string(state::kRecoveryIdentityMessage);
  auto& recovered = state_.captured_draft_recovery[*key];
  if (recovered.text == text) return std::nullopt;  // kept by an earlier refresh
  recovered.replace_text_caret_at_end(text);
  schedule_draft_save(cx);
  return std::string(state::kDestinationGoneMessage);
}

void Workspace::retain_in_recovery(const std::string& key, const std::string& text, glaze::Context<Workspace>& cx) {
  auto& recovered = state_.captured_draft_recovery[key];
  if (recovered.text == text) return;
  recovered.replace_text_caret_at_end(text);
  schedule_draft_save(cx);
}

}  // namespace halvo::workspace
