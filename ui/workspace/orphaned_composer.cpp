// Text composed for a destination that vanished: while an input method was still composing in
// its field, the text would be lost with the field, so it is kept in private recovery instead.

#include "ui/retained_state/retained_state.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

void Workspace::retain_in_recovery(const std::string& key, const std::string& text, glaze::Context<Workspace>& cx) {
  auto& recovered = state_.captured_draft_recovery[key];
  if (recovered.text == text) return;
  recovered.replace_text_caret_at_end(text);
  schedule_draft_save(cx);
}

}  // namespace halvo::workspace
