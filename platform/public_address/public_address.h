#pragma once
// Whether a text names a public web page that a remote service may fetch on the user's behalf,
// and its normalised form. Stricter than the browser's address rules: HTTP or HTTPS with a
// host, no credentials, no fragment, no port 0, no local names and only hosts that can be
// reached on the public Internet.
//
//   public_web_address("example.com/page");      // "https://example.com/page"
//   public_web_address("https://10.1.2.3/");     // none

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo {

inline constexpr std::size_t kMaxPublicAddressBytes = 2'048;

// The serialised address, or none when the text is not a public web address.
std::optional<std::string> public_web_address(std::string_view text);

// False for this network, private, loopback, link-local, shared, protocol-assignment,
// documentation, benchmarking, multicast, reserved and broadcast addresses.
bool is_public_ipv4(const std::array<std::uint8_t, 4>& octets);

// An IPv6 address: an IPv4-mapped one is judged by its last 32 bits; the unspecified, loopback,
// multicast, unique-local and link-local ranges are refused; every other address is public.
bool is_public_ipv6(const std::array<std::uint8_t, 16>& bytes);

// The IPv6 ranges that never lead to the public Internet (::, ::1, ff00::/8, fc00::/7,
// fe80::/10), for callers with their own IPv4 judgement of mapped addresses.
bool is_local_ipv6_range(const std::array<std::uint8_t, 16>& bytes);
// The IPv4 address inside an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
std::optional<std::array<std::uint8_t, 4>> mapped_ipv4(const std::array<std::uint8_t, 16>& bytes);

}  // namespace halvo
