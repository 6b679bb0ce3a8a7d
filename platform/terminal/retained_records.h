#pragma once
// The workspace's retained terminal records as terminal events change them: the selected pane,
// each pane's session binding and, per session, the commands submitted in it (at most 1000,
// oldest dropped); the command history a re-attached pane gets back; and the recovery of a
// command whose retained terminal could not be re-attached, which is never run.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/records/terminal_records.h"

namespace halvo::terminal {

inline constexpr std::size_t kRetainedCommandLimit = 1000;

struct RetainedPaneRecord {
  std::string session;
  std::map<std::string, std::deque<std::string>> commands;  // by session
};

class TerminalRetainedRecords {
 public:
  // Selection event: binds a known pane to the session and makes sure it has a command list.
  void on_selection(const std::optional<std::string>& pane, const std::string& session);
  // Command submitted in a pane: appended to the list of its bound session.
  void on_command_submitted(const std::string& pane, const std::string& text);
  // Session attached: the restored pane's command list when it had this very session and the
  // records know the pane; its history is then replaced with it.
  std::optional<std::vector<std::string>> restored_history(const std::vector<retained::RetainedPane>& restored,
                                                           const std::string& pane, const std::string& session) const;

  std::optional<std::string> selected_pane;
  std::map<std::string, RetainedPaneRecord> panes;
};

// What the workspace offers the recovery of a pending command.
struct PendingCommandDrafts {
  // The terminal destination's draft text for the pane; none without an entry.
  std::function<std::optional<std::string>(const std::string& pane)> draft_text;
  // Puts the text into the pane's draft and the composer's text field.
  std::function<void(const std::string& pane, const std::string& text)> place_in_draft;
  // Keeps the text in the private recovery under a key (the pane's identity as JSON).
  std::function<void(const std::string& key, const std::string& text)> keep_in_recovery;
};

// Returns the notice to show.
std::string recover_pending_command(const std::string& pane, const std::string& command, const PendingCommandDrafts& drafts);

}  // namespace halvo::terminal
