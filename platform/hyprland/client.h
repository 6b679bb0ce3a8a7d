#pragma once
// The client of the Hyprland instance control socket: one checked request per connection, and
// the focused window, the window list, the monitor list and an acknowledged dispatch. Nothing is
// cached; every call opens its own connection on the caller's thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "platform/hyprland/dispatch_expression.h"
#include "platform/process_table/process_table.h"
#include "platform/records/window_action_records.h"

namespace halvo::window_actions {
using Client = records::window_actions::Client;
using Monitor = records::window_actions::Monitor;
}  // namespace halvo::window_actions

namespace halvo::hyprland {

inline constexpr auto kSocketTimeout = std::chrono::seconds(2);
inline constexpr std::size_t kMaxReplyBytes = 4'194'304;
inline constexpr std::size_t kMaxSignatureBytes = 255;

inline constexpr char kNeedsSession[] = "Window arrangement needs a Hyprland session.";
inline constexpr char kRuntimeNotAbsolute[] = "The Hyprland runtime directory must be absolute.";
inline constexpr char kNotOwnUserPeer[] = "The compositor is not a verified own-user peer.";
inline constexpr char kReplyOverLimit[] = "The compositor result exceeded its limit; inspect the session before retrying.";
inline constexpr char kUnreadableText[] = "Hyprland returned unreadable text.";
inline constexpr char kUnreadableFocused[] = "Hyprland returned an unreadable focused window.";
inline constexpr char kUnreadableWindows[] = "Hyprland returned an unreadable window list.";
inline constexpr char kUnreadableMonitors[] = "Hyprland returned an unreadable monitor list.";

// Present, 1 to 255 bytes, not "." or "..", only ASCII letters, digits, "-", "." and "_".
bool valid_instance_signature(const char* value);

// $XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock, after checking both.
Result<std::string> socket_path();

// One request on a new connection; the complete reply as UTF-8 text.
Result<std::string> request(std::string_view bytes);

struct NoFocusedWindow {};
struct FoundWindow {
  pid_t pid = 0;
  process_table::ProcessIdentity identity;
  double start_ticks = 0;  // the same start ticks, as callers compare them after re-verifying
};
struct FocusFailed {
  std::string message;
};
using FocusedWindow = std::variant<NoFocusedWindow, FoundWindow, FocusFailed>;

// "j/activewindow": none when it names no window of another process.
FocusedWindow focused_window(const process_table::ProcRoot& root = {});
// "j/clients": the mapped, visible windows, most recently focused first (stable).
Result<std::vector<window_actions::Client>> window_list();
Result<std::vector<window_actions::Client>> decode_window_list(std::string_view text);
// "j/monitors".
Result<std::vector<window_actions::Monitor>> monitors();
// Requires the compositor's "ok".
Status dispatch(const DispatchExpression& expression);
// The request text a dispatch sends.
std::string dispatch_request(const DispatchExpression& expression);
// Whether a client's fullscreen value means fullscreen: true or a non-zero integer.
bool is_fullscreen(const window_actions::Client& client);

}  // namespace halvo::hyprland
