#pragma once
// Window targets: the verified description of one external application and a chosen set of its
// windows, kept in a process-wide store under a random token that the interface hands back.
// Before anything is sent to the compositor, the process is proved (from the process table) to
// be the same process of the same user running the same executable, and the windows the same
// ones the user chose.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/result.h"
#include "platform/hyprland/client.h"
#include "platform/process_table/process_table.h"

namespace halvo::window_actions {

using process_table::ProcessIdentity;

inline constexpr std::size_t kMaxTargets = 256;
inline constexpr std::size_t kMaxChosenWindows = 32;

struct WindowTarget {
  std::string token;
  pid_t pid = 0;
  ProcessIdentity identity;
  std::string title;
  std::vector<std::string> windows;
  std::map<std::string, std::string> stable_ids;
  std::string identity_text;
  friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};

// The handle the tools' window commands keep after a capture by process id.
struct NativeTarget {
  std::string token;
  std::string identity_text;
  std::string title;
  pid_t pid = 0;
};

// Retains a new target (it is stored before it is returned); `existing` when the choice refines
// one; `observed` is the window list the choice was made from.
Result<WindowTarget> retain_target(pid_t pid, const std::string& title, const std::vector<std::string>& chosen,
                                   const WindowTarget* existing, const std::vector<Client>& observed);
// A verified copy of the target named by the request's "token".
Result<WindowTarget> resolve_target(const json::Value& request);
// Every chosen window still listed with the target's pid and its recorded stable id.
Status check_target_windows(const WindowTarget& target, const std::vector<Client>& list);
// The window's current fullscreen value as the compositor reported it (null when absent).
Result<json::Value> target_window_fullscreen(const WindowTarget& target, const std::string& address);

Status dispatch_guarded_by_address(const std::atomic<bool>& cancel, const json::Value& request,
                                   const std::string& address, pid_t pid, const hyprland::DispatchExpression& expression);
Status dispatch_guarded_by_identity(const std::atomic<bool>& cancel, const json::Value& request, const Client& window,
                                    const hyprland::DispatchExpression& expression);

// The window of `list` with this pid and address, or none.
const Client* find_window(const std::vector<Client>& list, pid_t pid, const std::string& address);
// Empty or only white space.
bool is_blank(const std::string& text);

// The display name of a window: its title unless it is blank, else its class.
std::string display_name(const Client& window);

// Kept for tests: the store's tokens (to check its bound and order), a store whose lock a failed
// holder left poisoned, and an empty store for each test.
std::vector<std::string> stored_tokens();
void poison_target_store_for_test();
void reset_target_store_for_test();

}  // namespace halvo::window_actions
