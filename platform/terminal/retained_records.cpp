#include "platform/terminal/retained_records.h"

#include "foundation/json/value.h"

namespace halvo::terminal {

void TerminalRetainedRecords::on_selection(const std::optional<std::string>& pane, const std::string& session) {
  selected_pane = pane;
  if (!pane) return;
  auto found = panes.find(*pane);
  if (found == panes.end()) return;
  found->second.session = session;
  found->second.commands.try_emplace(session);
}

void TerminalRetainedRecords::on_command_submitted(const std::string& pane, const std::string& text) {
  auto found = panes.find(pane);
  if (found == panes.end()) return;
  auto& list = found->second.commands[found->second.session];
  list.push_back(text);
  if (list.size() > kRetainedCommandLimit) list.pop_front();
}

std::optional<std::vector<std::string>> TerminalRetainedRecords::restored_history(
    const std::vector<retained::RetainedPane>& restored, const std::string& pane, const std::string& session) const {
  if (!panes.contains(pane)) return std::nullopt;
  for (const auto& r : restored)
    if (r.id == pane && r.session == session) return r.commands;
  return std::nullopt;
}

std::string recover_pending_command(const std::string& pane, const std::string& command,
                                    const PendingCommandDrafts& drafts) {
  static constexpr const char* kEditable =
      "The retained PTY was unavailable. Its command remains editable for review; it was not executed.";
  auto draft = drafts.draft_text(pane);
  if (draft && *draft == command) return kEditable;
  if (draft && draft->empty()) {
    drafts.place_in_draft(pane, command);
    return kEditable;
  }
  drafts.keep_in_recovery(json::write(json::Value(pane)).value_or("\"\""), command);
  return "The retained PTY was unavailable. Its command was retained in private recovery; the current draft and "
         "composition were not replaced.";
}

}  // namespace halvo::terminal
