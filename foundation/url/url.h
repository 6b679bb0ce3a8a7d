#pragma once
// Absolute URLs parsed the way browsers do (the WHATWG URL rules): lower-case scheme, hosts
// through IDNA (UTS #46, non-transitional), IPv4 hosts in every numeric form written
// dotted-decimal, IPv6 hosts compressed in brackets, default ports dropped, dot segments
// resolved and the parts percent-encoded.
//
//   auto url = halvo::Url::parse("HTTP://LocalHost:80/a/../b?q#f");
//   url->href();          // "http://localhost/b?q#f"
//   url->host;            // "localhost"
//   url->port_or_default();  // 80
//
// Only absolute URLs: there is no base URL to resolve against.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace halvo {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded; empty when absent
  std::optional<std::string> host;  // serialised; none for URLs without an authority
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;  // "mailto:x", "javascript:..."
  std::string opaque;        // the path when opaque_path
  std::vector<std::string> path;  // segments otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The error says what did not parse ("invalid host", "missing scheme", ...).
  static Result<Url> parse(std::string_view text);

  bool is_special() const;
  // 80 for http and ws, 443 for https and wss, 21 for ftp.
  static std::optional<std::uint16_t> default_port(std::string_view scheme);
  std::optional<std::uint16_t> port_or_default() const { return port ? port : default_port(scheme); }

  std::string pathname() const;
  std::string href() const;
};

// One path segment for a request target: every byte but the unreserved ones (letters, digits,
// "-", ".", "_", "~") percent-encoded, "/" included, so an identifier from a server or a caller
// can never step into another path.
std::string encode_path_segment(std::string_view segment);

}  // namespace halvo
