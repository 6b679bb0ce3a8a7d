#pragma once
// The headless side of the control socket: ask the retained interface of one process to open
// a directory, and learn which directory it opened.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>

#include "platform/launcher_control/records.h"

namespace halvo::launcher_control {

inline constexpr auto kClientConnectDeadline = std::chrono::seconds(5);
inline constexpr auto kClientWriteDeadline = std::chrono::seconds(5);
// The server's 30-second completion wait plus its 5-second reply write.
inline constexpr auto kClientReadDeadline = std::chrono::seconds(35);
inline constexpr auto kClientRetryInterval = std::chrono::milliseconds(50);

struct BrowseSuccess {
  std::string request_id;
  std::string directory;  // as the interface reports it
};

std::expected<BrowseSuccess, ControlFailure> browse_retained_gui(pid_t pid, const std::string& directory);

}  // namespace halvo::launcher_control
