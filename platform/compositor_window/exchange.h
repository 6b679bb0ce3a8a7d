#pragma once
// One request per connection to the compositor's instance socket: connect, check that the
// compositor runs as this user, write the request, close the writing side, read the reply
// until the compositor closes. The whole exchange has one deadline.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::compositor_window {

inline constexpr auto kExchangeDeadline = std::chrono::milliseconds(250);
inline constexpr std::size_t kReadPieceBytes = 8'192;
inline constexpr std::size_t kClientsReplyLimitBytes = 2'097'152;
inline constexpr std::size_t kMonitorsReplyLimitBytes = 131'072;
inline constexpr std::size_t kDispatchReplyLimitBytes = 4'096;

// `still_wanted`, when given, is asked while the request is written; a false answer abandons
// the exchange.
Result<std::string> exchange(const std::string& socket_path, std::string_view request, std::size_t reply_limit,
                             const std::function<bool()>& still_wanted = {});

// $XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock
Result<std::string> socket_path_from_environment();

}  // namespace halvo::compositor_window
