/*
 * Opens a separate X connection from the environment. The display name is parsed and turned into
 * an ordered list of addresses, and the first that accepts a socket is used. The peer of that
 * socket decides which family and address are looked up in the authority file; libxcb then does
 * the handshake over the ready descriptor, with the cookie found or with none. Failures up to the
 * end of the handshake share one unreachable message.
 */
#include "glaze/platform/linux/x11_input/clipboard_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/unique_fd.h"
#include "foundation/utf8.h"

namespace glaze::x11 {

namespace {

constexpr const char* kCookieMethod = "MIT-MAGIC-COOKIE-1";
constexpr const char* kUnixSocketDirectory = "/tmp/.X11-unix/X";
// Authority files are small; a larger one is not read.
constexpr std::size_t kMaxAuthorityFileBytes = 1 << 20;

// The whole text must be decimal digits within 16 bits: "10" gives 10, while "", "10x", "-1" and
// "65536" give nothing.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint16_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

halvo::Error malformed() { return halvo::Error("malformed X11 display name"); }

// Tries the Linux abstract name first and then the socket file; an empty descriptor means that
// neither could be connected.
halvo::UniqueFd connect_unix(const std::string& path) {
  auto attempt = [&](bool abstract) -> halvo::UniqueFd {
    halvo::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    // Leaves room for the closing zero of a file path; the zeroed struct supplies it, and also the
    // leading zero of an abstract name.
    if (path.size() + offset >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // Every counted byte belongs to an abstract name, so its length must not include a closing
    // zero. For /tmp/.X11-unix/X0, 17 bytes long, Linux gets 2 + 1 + 17 = 20 for the abstract form
    // and 2 + 17 + 1 = 20 for the file.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return {};
    return fd;
  };
  if (path.size() < kMaxUnixPathBytes) {
    if (auto fd = attempt(true)) return fd;
  }
  return attempt(false);
}

halvo::UniqueFd connect_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  halvo::UniqueFd connected;
  for (addrinfo* entry = found; entry && !connected; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    halvo::UniqueFd fd(::socket(entry->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    int result;
    do {
      result = ::connect(fd.get(), entry->ai_addr, entry->ai_addrlen);
    } while (result != 0 && errno == EINTR);
    // A connect interrupted by a signal can complete on its own; the retry then reports EISCONN,
    // which counts as success.
    if (result == 0 || errno == EISCONN) connected = std::move(fd);
  }
  ::freeaddrinfo(found);
  return connected;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The family and address under which the server's authorization is looked up.
std::pair<std::uint16_t, std::string> peer_address(int fd, bool unix_socket) {
  if (unix_socket) return {kFamilyLocal, host_name()};
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {kFamilyLocal, host_name()};
  if (peer.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
    // A loopback peer is this machine, so its cookie is looked up under the host name and not
    // under ::1 or 127.0.0.1.
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return {kFamilyLocal, host_name()};
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      const auto* bytes = reinterpret_cast<const char*>(&v6->sin6_addr) + 12;
      if (static_cast<unsigned char>(bytes[0]) == 127) return {kFamilyLocal, host_name()};
      return {kFamilyInternet, std::string(bytes, 4)};
    }
    return {kFamilyInternet6, std::string(reinterpret_cast<const char*>(&v6->sin6_addr), 16)};
  }
  // connect_tcp admits only IPv4 and IPv6, so what remains here is IPv4.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
  const auto* bytes = reinterpret_cast<const char*>(&v4->sin_addr);
  if (static_cast<unsigned char>(bytes[0]) == 127) return {kFamilyLocal, host_name()};
  return {kFamilyInternet, std::string(bytes, 4)};
}

std::optional<std::string> authority_path() {
  if (const char* file = std::getenv("XAUTHORITY")) return std::string(file);
  if (const char* home = std::getenv("HOME")) return std::string(home) + "/.Xauthority";
  return std::nullopt;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes;
  // One byte more than the limit is requested, so that a file that is too large can be told from
  // one that just fits. Too large and unreadable both give empty bytes, hence no cookie.
  bytes.resize(kMaxAuthorityFileBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxAuthorityFileBytes) return {};
  return bytes;
}

}  // namespace

halvo::Result<DisplayName> parse_display_name(std::string_view name, const PathExists& exists) {
  std::string_view path;
  if (!name.empty() && name.front() == '/') path = name;
  if (name.starts_with("unix:/")) path = name.substr(5);
  if (!path.empty()) {
    DisplayName result{std::string(path), std::string("unix"), 0, 0, true};
    // The full path is tried before a screen suffix is split off, since a socket name may itself
    // contain a dot. If /tmp/x.1 does not exist but /tmp/x does, the result is /tmp/x with screen
    // 1.
    if (exists(result.host)) return result;
    auto dot = path.rfind('.');
    if (dot != std::string_view::npos) {
      auto screen = parse_u16(path.substr(dot + 1));
      std::string before(path.substr(0, dot));
      if (screen && exists(before)) return DisplayName{before, std::string("unix"), 0, *screen, true};
    }
    return std::unexpected(malformed());
  }
  DisplayName result;
  std::string_view rest = name;
  if (auto slash = rest.rfind('/'); slash != std::string_view::npos) {
    result.protocol = std::string(rest.substr(0, slash));
    rest = rest.substr(slash + 1);
  }
  // The last colon starts the display number, so an IPv6 host keeps its own colons: "::1:0" gives
  // host "::1" and display 0.
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(malformed());
  result.host = std::string(rest.substr(0, colon));
  std::string_view numbers = rest.substr(colon + 1);
  std::string_view display_text = numbers;
  if (auto dot = numbers.find('.'); dot != std::string_view::npos) {
    display_text = numbers.substr(0, dot);
    auto screen = parse_u16(numbers.substr(dot + 1));
    if (!screen) return std::unexpected(malformed());
    result.screen = *screen;
  }
  auto display = parse_u16(display_text);
  if (!display) return std::unexpected(malformed());
  result.display = *display;
  return result;
}

// ":1" gives the socket /tmp/.X11-unix/X1 and then TCP to localhost port 6001, "unix:1" only the
// socket, and "host:1" only TCP to host port 6001. The list can be empty, as for "tcp/:0", and the
// caller then reports the server as unreachable.
std::vector<ConnectTarget> connect_targets(const DisplayName& name) {
  using Kind = ConnectTarget::Kind;
  std::vector<ConnectTarget> targets;
  if (name.path_form) return {ConnectTarget{Kind::Unix, name.host, 0}};
  std::uint16_t port = static_cast<std::uint16_t>(kX11TcpPortBase + name.display);
  bool unix_protocol = name.protocol && *name.protocol == "unix";
  if (!unix_protocol && !name.host.empty() && name.host != "unix") return {ConnectTarget{Kind::Tcp, name.host, port}};
  if (!name.protocol || unix_protocol)
    targets.push_back(ConnectTarget{Kind::Unix, kUnixSocketDirectory + std::to_string(name.display), 0});
  if (!name.protocol && name.host.empty()) targets.push_back(ConnectTarget{Kind::Tcp, "localhost", port});
  return targets;
}

std::vector<AuthorityEntry> parse_authority(std::string_view bytes) {
  std::vector<AuthorityEntry> entries;
  std::size_t at = 0;
  auto u16 = [&](std::uint16_t& out) {
    if (bytes.size() - at < 2) return false;
    // The file stores numbers big-endian: the bytes 1 and 0 give 256, which is kFamilyLocal.
    out = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
    at += 2;
    return true;
  };
  auto field = [&](std::string& out) {
    std::uint16_t length = 0;
    if (!u16(length) || bytes.size() - at < length) return false;
    out = std::string(bytes.substr(at, length));
    at += length;
    return true;
  };
  while (at < bytes.size()) {
    AuthorityEntry entry;
    if (!u16(entry.family) || !field(entry.address) || !field(entry.number) || !field(entry.name) ||
        !field(entry.data))
      break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<Authorization> find_authorization(const std::vector<AuthorityEntry>& entries, std::uint16_t family,
                                                std::string_view address, std::uint16_t display) {
  std::string number = std::to_string(display);
  for (const auto& entry : entries) {
    // A wild family on either side matches any address, and an empty number below matches any
    // display. Entries are tried in file order and the first cookie wins.
    bool peer = entry.family == kFamilyWild || family == kFamilyWild ||
                (entry.family == family && entry.address == address);
    if (!peer) continue;
    if (!entry.number.empty() && entry.number != number) continue;
    if (entry.name != kCookieMethod) continue;
    return Authorization{entry.name, entry.data};
  }
  return std::nullopt;
}

halvo::Result<ClipboardConnection> open_clipboard_connection() {
  const char* value = std::getenv("DISPLAY");
  if (!value || !halvo::is_valid_utf8(value)) return halvo::fail(kClipboardUnreachable);
  auto exists = [](const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
  };
  auto name = parse_display_name(value, exists);
  if (!name) return halvo::fail(kClipboardUnreachable);
  halvo::UniqueFd fd;
  bool unix_socket = false;
  for (const auto& target : connect_targets(*name)) {
    fd = target.kind == ConnectTarget::Kind::Unix ? connect_unix(target.address) : connect_tcp(target.address, target.port);
    if (fd) {
      unix_socket = target.kind == ConnectTarget::Kind::Unix;
      break;
    }
  }
  if (!fd) return halvo::fail(kClipboardUnreachable);
  auto [family, address] = peer_address(fd.get(), unix_socket);
  std::optional<Authorization> authorization;
  // The path form leaves display at 0, so its cookie is looked up under the number "0".
  if (auto path = authority_path()) authorization = find_authorization(parse_authority(read_file(*path)), family, address, name->display);
  // This struct only borrows the strings in authorization, which must therefore stay alive until
  // xcb_connect_to_fd has returned.
  xcb_auth_info_t auth{};
  if (authorization) {
    auth.namelen = static_cast<int>(authorization->name.size());
    auth.name = authorization->name.data();
    auth.datalen = static_cast<int>(authorization->data.size());
    auth.data = authorization->data.data();
  }
  // libxcb owns the descriptor from here and closes it with the connection.
  xcb_connection_t* raw = xcb_connect_to_fd(fd.release(), authorization ? &auth : nullptr);
  // libxcb returns a connection object even when connecting failed, and that one needs
  // xcb_disconnect too. Taking ownership before the error check covers every early return below.
  std::shared_ptr<xcb_connection_t> connection(raw, &xcb_disconnect);
  if (xcb_connection_has_error(raw)) return halvo::fail(kClipboardUnreachable);
  const xcb_setup_t* setup = xcb_get_setup(raw);
  // Screens count from 0, so with one root only screen 0 passes; otherwise the iterator would run
  // past the last root.
  if (name->screen >= xcb_setup_roots_length(setup)) return halvo::fail(kNoScreenFound);
  auto screen = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < name->screen; ++i) xcb_screen_next(&screen);
  xcb_window_t window = xcb_generate_id(raw);
  if (window == 0xFFFFFFFFu) return halvo::fail("X11: no resource identifier is left for the clipboard window");
  std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // The checked request waits for the server's verdict, so the window is known to exist when its
  // id is returned. Unchecked, an error would turn up later among the events.
  auto cookie = xcb_create_window_checked(raw, XCB_COPY_FROM_PARENT, window, screen.data->root, 0, 0, 1, 1, 0,
                                          XCB_WINDOW_CLASS_COPY_FROM_PARENT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* error = xcb_request_check(raw, cookie)) {
    int code = error->error_code;
    std::free(error);
    return halvo::fail("X11 CreateWindow failed for the clipboard window: error " + std::to_string(code));
  }
  return ClipboardConnection{std::move(connection), name->screen, window};
}

}  // namespace glaze::x11
