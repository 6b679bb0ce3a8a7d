#pragma once
// Frame handling and the operation table of the daemon.

#include <memory>
#include <optional>
#include <string>

#include "jux/daemon/daemon_state.h"
#include "jux/tolv/connection.h"
#include "jux/tolv_records/protocol.h"

namespace jux::daemon {

inline constexpr std::string_view kFallbackEncodingFailed =
    "{\"v\":1,\"ok\":false,\"error\":{\"code\":\"internal\",\"message\":\"response encoding failed\"}}\n";
inline constexpr std::string_view kFallbackTooLarge =
    "{\"v\":1,\"ok\":false,\"error\":{\"code\":\"internal\",\"message\":\"response exceeds TOLV frame limit\"}}\n";

// The reply line to queue for one frame (ending with a line feed), none for a blank frame.
std::optional<std::string> handle_frame(DaemonState& state, tolv::Connection& connection, std::string& frame);

// The daemon-level operations, and the session operations through the session service.
tolv_records::OpResult dispatch_request(DaemonState& state, tolv::Connection& connection,
                                        const tolv_records::Request& request);

// The reply line of a response: never longer than the frame limit, always one line.
std::string encode_response_line(const tolv_records::Response& response);

void end_connection(DaemonState& state, tolv::Connection& connection);

// The terminal sessions this daemon serves.
std::shared_ptr<tolv::SessionService> make_session_service();

}  // namespace jux::daemon
