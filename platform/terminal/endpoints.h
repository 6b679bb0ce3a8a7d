#pragma once
// Where the terminal helpers' sockets live, the checks that keep them and the directories above
// them the user's own, and the start of a helper whose socket does not exist yet. Nothing is
// kept between calls: every call re-derives the paths and re-checks the files.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/terminal/tolv_client.h"
#include "platform/terminal/terminal_error.h"

namespace halvo::terminal {

inline constexpr std::chrono::milliseconds kHelperStartDeadline{12'000};
inline constexpr std::chrono::milliseconds kHelperStartPause{25};
// How long a helper that exited is given for another start's helper to come up in its place.
inline constexpr std::chrono::milliseconds kLoserGrace{1'000};

// The variable's value when set (even empty), else under XDG_RUNTIME_DIR/halvo-tolv, else under
// HOME/.local/state/halvo/tolv; none without either.
std::optional<std::filesystem::path> endpoint_path(const char* variable, std::string_view file_name);
std::optional<std::filesystem::path> home_dir();

TolvResult<void> check_private_path(const std::filesystem::path& path);
TolvResult<void> ensure_private_dir(const std::filesystem::path& directory, bool create);

struct SocketIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const SocketIdentity&, const SocketIdentity&) = default;
};
TolvResult<SocketIdentity> check_socket_file(const std::filesystem::path& socket);

using EndpointValidator = std::function<TolvResult<TolvClient>(const std::filesystem::path&)>;

// Validates the endpoint when something is at the socket path; otherwise starts the helper (new
// session, null standard streams) and waits up to 12 s for it to publish a valid endpoint. A
// started helper is never killed or waited for afterwards.
TolvResult<TolvClient> start_helper(const std::filesystem::path& executable, const std::filesystem::path& socket,
                                    const std::optional<std::filesystem::path>& state_dir,
                                    const std::optional<std::filesystem::path>& backend_socket,
                                    const EndpointValidator& validator);

}  // namespace halvo::terminal
