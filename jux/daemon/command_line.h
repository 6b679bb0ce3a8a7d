#pragma once
// The daemon's command line: its role, its options, and the texts it prints.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace jux::daemon {

inline constexpr std::string_view kProgramVersion = "0.1.1";
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::uint64_t kDefaultRelayMaxConnections = 32;
inline constexpr std::uint64_t kRelayMaxConnectionsBound = std::uint64_t{1} << 61;

enum class Role { Daemon, Supervisor };

// The role comes from the file name of the running executable as the kernel reports it,
// so `jux-supervisor` works as a hard link or a copy; argv[0] is not trusted for this.
Role role_from_executable_path(std::string_view path);
Role current_role();

// An IPv4 or IPv6 address and port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string text;  // as given
};
std::optional<SocketAddress> parse_socket_address(std::string_view text);

struct DaemonOptions {
  std::optional<std::string> socket;
  std::optional<std::string> state_dir;
  std::optional<SocketAddress> relay_bind;
  std::optional<std::string> relay_cert;
  std::optional<std::string> relay_key;
  std::optional<std::string> device_ca;
  std::uint64_t relay_max_connections = kDefaultRelayMaxConnections;
};

// `arguments` are those after the executable.
halvo::Result<DaemonOptions> parse_daemon_options(const std::vector<std::string>& arguments);

std::string program_name(Role role);
std::string version_line(Role role);  // without the line feed
std::string help_text(Role role);     // ends with a line feed

}  // namespace jux::daemon
