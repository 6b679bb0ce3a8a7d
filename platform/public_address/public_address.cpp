/*
 * Decides from the text alone, with no name lookup, whether a web address counts as public, and
 * returns its normalised form. public_web_address trims and bounds the text, parses it, then
 * checks scheme, credentials, fragment, port and host in turn; the first failed check gives none.
 * A host that is a literal address is turned into bytes and judged by the range functions, which
 * send IPv4-mapped IPv6 addresses to the IPv4 rules.
 */
#include "platform/public_address/public_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "tools/text_operations.h"

namespace halvo {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The size test must come first: this form of std::equal reads as many characters from b as a
  // holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool ends_with_ascii_icase(std::string_view text, std::string_view suffix) {
  // Without the size test the unsigned subtraction would wrap for a text shorter than the suffix.
  return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool is_public_ipv4(const std::array<std::uint8_t, 4>& o) {
  auto [a, b, c, d] = o;
  (void)d;
  if (a == 0) return false;                                          // this network
  if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168)) return false;  // private
  if (a == 127) return false;                                        // loopback
  if (a == 169 && b == 254) return false;                            // link-local
  if (a == 100 && b >= 64 && b <= 127) return false;                 // shared address space
  if (a == 192 && b == 0 && c == 0) return false;                    // protocol assignments
  if ((a == 192 && b == 0 && c == 2) || (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113))
    return false;                                                    // documentation
  if (a == 198 && (b == 18 || b == 19)) return false;                // benchmarking
  if (a >= 224) return false;                                        // multicast, reserved, broadcast
  return true;
}

std::optional<std::array<std::uint8_t, 4>> mapped_ipv4(const std::array<std::uint8_t, 16>& b) {
  static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b.data(), kMapped, sizeof kMapped) != 0) return std::nullopt;
  return std::array<std::uint8_t, 4>{b[12], b[13], b[14], b[15]};
}

bool is_local_ipv6_range(const std::array<std::uint8_t, 16>& b) {
  static const std::uint8_t kZero[15] = {};
  if (std::memcmp(b.data(), kZero, sizeof kZero) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if (b[0] == 0xff) return true;                                                                  // multicast
  // The mask drops the lowest bit, so a first byte of 0xfc or 0xfd matches.
  if ((b[0] & 0xfe) == 0xfc) return true;                                                         // fc00::/7
  // The mask keeps the top two bits of the second byte, so 0x80 to 0xbf match: fe80 to febf.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                                         // fe80::/10
  return false;
}

bool is_public_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  if (auto v4 = mapped_ipv4(bytes)) return is_public_ipv4(*v4);
  return !is_local_ipv6_range(bytes);
}

std::optional<std::string> public_web_address(std::string_view text) {
  std::string_view trimmed = tools::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kMaxPublicAddressBytes || text_has_control_character(trimmed))
    return std::nullopt;
  auto url = trimmed.find("://") != std::string_view::npos ? Url::parse(trimmed)
                                                           : Url::parse("https://" + std::string(trimmed));
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
  if (!url->username.empty() || !url->password.empty() || url->fragment || url->port == std::uint16_t{0})
    return std::nullopt;

  // Trailing dots are dropped for the comparisons, so "LOCALHOST." still matches "localhost". The
  // view points into url, which must outlive it.
  std::string_view host = *url->host;
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (ascii_iequals(host, "localhost") || ends_with_ascii_icase(host, ".localhost") ||
      ends_with_ascii_icase(host, ".local"))
    return std::nullopt;
  // A name needs a dot; the colon test lets a bracketed IPv6 host through. A host made of dots
  // alone is empty by now and is refused here.
  if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return std::nullopt;

  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    std::array<std::uint8_t, 16> bytes{};
    // Bracketed text that does not parse is refused, whereas below a failed IPv4 parse means the
    // host is a name and is accepted.
    if (::inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1 || !is_public_ipv6(bytes)) return std::nullopt;
  } else {
    // The URL parser writes every numeric host as dotted decimal; anything else is a name.
    std::string candidate(host);
    std::array<std::uint8_t, 4> octets{};
    if (::inet_pton(AF_INET, candidate.c_str(), octets.data()) == 1 && !is_public_ipv4(octets)) return std::nullopt;
  }
  return url->href();
}

}  // namespace halvo
