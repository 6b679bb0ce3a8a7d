#pragma once
// The clipboard's own connection to the X server, separate from the main one: the display name
// is parsed here, the addresses are tried in a fixed order and the authorization is looked up in
// the X authority file, and the connection gets a 1 x 1 window of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

struct xcb_connection_t;

namespace glaze::x11 {

inline constexpr const char* kClipboardUnreachable = "X11 server connection timed out because it was unreachable";
inline constexpr const char* kNoScreenFound = "no screen found";
inline constexpr std::uint16_t kX11TcpPortBase = 6000;
// A Unix socket address holds at most this many path bytes.
inline constexpr std::size_t kMaxUnixPathBytes = 108;

struct DisplayName {
  std::string host;                     // a host name, a socket path (path forms), or empty
  std::optional<std::string> protocol;  // "unix" for the path forms
  std::uint16_t display = 0;
  std::uint16_t screen = 0;
  bool path_form = false;
  friend bool operator==(const DisplayName&, const DisplayName&) = default;
};

using PathExists = std::function<bool(const std::string& path)>;
halvo::Result<DisplayName> parse_display_name(std::string_view name, const PathExists& exists);

struct ConnectTarget {
  enum class Kind : std::uint8_t { Unix, Tcp } kind = Kind::Unix;
  std::string address;  // socket path or host name
  std::uint16_t port = 0;
  friend bool operator==(const ConnectTarget&, const ConnectTarget&) = default;
};
std::vector<ConnectTarget> connect_targets(const DisplayName& name);

inline constexpr std::uint16_t kFamilyInternet = 0;
inline constexpr std::uint16_t kFamilyInternet6 = 6;
inline constexpr std::uint16_t kFamilyLocal = 256;
inline constexpr std::uint16_t kFamilyWild = 65535;

struct AuthorityEntry {
  std::uint16_t family = 0;
  std::string address;
  std::string number;
  std::string name;
  std::string data;
};
// The entries of an X authority file in order; parsing stops at the first malformed entry.
std::vector<AuthorityEntry> parse_authority(std::string_view bytes);
struct Authorization {
  std::string name;
  std::string data;
  friend bool operator==(const Authorization&, const Authorization&) = default;
};
std::optional<Authorization> find_authorization(const std::vector<AuthorityEntry>& entries, std::uint16_t family,
                                                std::string_view address, std::uint16_t display);

struct ClipboardConnection {
  std::shared_ptr<xcb_connection_t> connection;
  int screen = 0;
  std::uint32_t window = 0;
};
// Reads "DISPLAY", "XAUTHORITY" and "HOME" from the environment.
halvo::Result<ClipboardConnection> open_clipboard_connection();

}  // namespace glaze::x11
