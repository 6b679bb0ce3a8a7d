/*
 * Decides from a URL's text where a connection may go, resolving no names. A missing result leaves
 * the connection unrestricted and comes from any scheme but "http"; an empty list forbids
 * connecting at all. Fixed host spellings are answered directly, and other hosts count only if
 * they parse as numeric loopback addresses.
 */
#include "foundation/http/loopback.h"

#include <arpa/inet.h>

namespace halvo::chat {

std::optional<std::vector<std::string>> loopback_addresses(const Url& url) {
  if (url.scheme != "http") return std::nullopt;
  if (!url.host) return std::vector<std::string>{};
  const std::string& host = *url.host;
  if (host == "127.0.0.1") return std::vector<std::string>{"127.0.0.1"};
  if (host == "[::1]" || host == "::1") return std::vector<std::string>{"::1"};
  if (host == "localhost") return std::vector<std::string>{"127.0.0.1", "::1"};
  // Any other numeric loopback host is its own, only address.
  if (is_loopback_address(host)) {
    bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    return std::vector<std::string>{bracketed ? host.substr(1, host.size() - 2) : host};
  }
  return std::vector<std::string>{};
}

bool is_loopback_address(std::string_view numeric_address) {
  std::string text(numeric_address);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // In a mapped address, bytes 12 to 15 hold the IPv4 address.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace halvo::chat
