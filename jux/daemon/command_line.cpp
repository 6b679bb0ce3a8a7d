#include "jux/daemon/command_line.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>

#include "jux/foundation_supervisor/entry_role.h"

namespace jux::daemon {
namespace {

constexpr std::size_t kExecutablePathBytes = 4096;

constexpr std::string_view kDaemonHelp =
    "tolv-daemon \u2014 TOLV session server\n"
    "\n"
    "Usage: tolv-daemon [--socket PATH] [--state-dir PATH]\n"
    "  [--relay-bind IP:PORT --relay-cert CERT.der --relay-key KEY.der --device-ca CA.der]\n"
    "  [--relay-max-connections N]\n"
    "\n"
    "TLS 1.3 mutual authentication; key must be private (0600).\n"
    "Default: Unix socket only. Enrolled devices have whole-hub access.\n"
    "--state-dir selects a durable Foundation frontend over an existing shared TOLV backend.\n"
    "Backend: $JUX_SESSION_SOCKET, else the genuine TOLV socket; never privately spawned.\n"
    "Frontend and backend sockets must be distinct.\n"
    "Default socket: $TOLV_SOCKET, else $XDG_RUNTIME_DIR/tolv/tolv.sock,\n"
    "else ~/.local/state/tolv/tolv.sock\n"
    "  chat [--session NAME] [--resume ID] [--consent auto|ask] [--connect|--embedded]\n"
    "              Headless chat harness over stdio JSONL; see docs in apps/mobile/docs/AGENT-CHAT.md.\n"
    "              Uses the long-running TOLV daemon by default; conversations resume\n"
    "              per session name. --embedded explicitly selects an in-process Hub.\n"
    "-V, --version  Print version\n"
    "-h, --help     Print help\n";

constexpr std::string_view kSupervisorHelp =
    "jux-supervisor \u2014 HALVO device execution service\n"
    "\n"
    "Usage: jux-supervisor [--socket PATH] [--state-dir PATH]\n"
    "\n"
    "Private Unix IPC; durable task, process, workspace and artifact state.\n"
    "Connects to $JUX_SESSION_SOCKET, else the shared genuine TOLV socket.\n"
    "Frontend and backend sockets must be distinct; backend must already be running.\n"
    "Supervisor shutdown never shuts down the shared backend or its sessions.\n"
    "Default socket: ~/.local/state/halvo/jux.sock\n"
    "Default state: ~/.local/state/halvo/jux\n"
    "\n"
    "Existing TOLV v1 terminal clients remain compatible.\n"
    "-V, --version  Print version\n"
    "-h, --help     Print help\n";

constexpr std::string_view kRelayNeedsBind = "relay options require --relay-bind";
constexpr std::string_view kRelayNeedsAll = "relay requires --relay-cert, --relay-key and --device-ca";
constexpr std::string_view kInvalidLimit = "invalid connection limit";

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint16_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Role role_from_executable_path(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return foundation_supervisor::is_supervisor_name(name) ? Role::Supervisor : Role::Daemon;
}

Role current_role() {
  std::array<char, kExecutablePathBytes> buffer{};
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return Role::Daemon;
  return role_from_executable_path(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress address;
  address.text = std::string(text);
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string host(text.substr(1, close - 1));
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(*port);
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    std::memcpy(&address.storage, &v6, sizeof v6);
    address.length = sizeof v6;
    return address;
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(*port);
  // inet_pton takes only the dotted-quad form, which is what an IP:port must hold.
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
  std::memcpy(&address.storage, &v4, sizeof v4);
  address.length = sizeof v4;
  return address;
}

halvo::Result<DaemonOptions> parse_daemon_options(const std::vector<std::string>& arguments) {
  DaemonOptions options;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& flag = arguments[i];
    if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("-"))
      return halvo::fail("missing value for " + flag);
    const std::string& value = arguments[i + 1];
    if (flag == "--socket" || flag == "-s") {
      options.socket = value;
    } else if (flag == "--state-dir") {
      if (!value.starts_with("/")) return halvo::fail("state directory must be absolute");
      options.state_dir = value;
    } else if (flag == "--relay-bind") {
      auto address = parse_socket_address(value);
      if (!address) return halvo::fail("relay bind must be an IP:port");
      options.relay_bind = std::move(*address);
    } else if (flag == "--relay-cert") {
      options.relay_cert = value;
    } else if (flag == "--relay-key") {
      options.relay_key = value;
    } else if (flag == "--device-ca") {
      options.device_ca = value;
    } else if (flag == "--relay-max-connections") {
      auto limit = parse_unsigned(value);
      if (!limit) return halvo::fail(std::string(kInvalidLimit));
      options.relay_max_connections = *limit;
    } else {
      return halvo::fail("unknown argument '" + flag + "'");
    }
  }

  if (options.relay_cert) {
    if (!options.relay_bind) return halvo::fail(std::string(kRelayNeedsBind));
    if (!options.relay_key || !options.device_ca) return halvo::fail(std::string(kRelayNeedsAll));
    if (options.relay_max_connections < 1 || options.relay_max_connections >= kRelayMaxConnectionsBound)
      return halvo::fail(std::string(kInvalidLimit));
  } else if (options.relay_key) {
    return halvo::fail(std::string(options.relay_bind ? kRelayNeedsAll : kRelayNeedsBind));
  } else if (options.relay_bind) {
    return halvo::fail(std::string(kRelayNeedsAll));
  } else if (options.device_ca || options.relay_max_connections != kDefaultRelayMaxConnections) {
    return halvo::fail(std::string(kRelayNeedsBind));
  }
  return options;
}

std::string program_name(Role role) { return role == Role::Supervisor ? "jux-supervisor" : "tolv-daemon"; }

std::string version_line(Role role) {
  return program_name(role) + " " + std::string(kProgramVersion) + " (" +
         (role == Role::Supervisor ? "JUX" : "TOLV") + " v" + std::to_string(kProtocolVersion) + ")";
}

std::string help_text(Role role) {
  return std::string(role == Role::Supervisor ? kSupervisorHelp : kDaemonHelp);
}

}  // namespace jux::daemon
