/*
 * Checks the public address rules through whole addresses and through raw IPv4 octets. The tables
 * pair refused inputs with accepted neighbours just outside a range, so a bound that moves by one
 * shows up as a failing row.
 */
#include "platform/public_address/public_address.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

TEST(PublicWebAddressTest, TheAddressTable) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"example.com/page", "https://example.com/page"},
      {"  example.com/page\n", "https://example.com/page"},
      {"http://example.com", "http://example.com/"},
      {"https://example.com/#top", std::nullopt},
      {"https://example.com/#", std::nullopt},
      {"https://example.com:0/", std::nullopt},
      {"https://example.com:8443/", "https://example.com:8443/"},
      {"ftp://example.com/", std::nullopt},
      {"https://LOCALHOST./", std::nullopt},
      {"https://printer.local/", std::nullopt},
      {"https://app.localhost/", std::nullopt},
      {"https://intranet/", std::nullopt},
      {"https://10.1.2.3/", std::nullopt},
      {"https://172.31.0.1/", std::nullopt},
      {"https://100.64.0.1/", std::nullopt},
      {"https://192.0.0.9/", std::nullopt},
      {"https://255.255.255.255/", std::nullopt},
      {"https://127.0.0.1/", std::nullopt},
      {"https://2130706433/", std::nullopt},  // 127.0.0.1 written as one number
      {"https://172.32.0.1/", "https://172.32.0.1/"},
      {"https://100.128.0.1/", "https://100.128.0.1/"},
      {"https://[::1]/", std::nullopt},
      {"https://[fd00::1]/", std::nullopt},
      {"https://[fe80::1]/", std::nullopt},
      {"https://[ff02::1]/", std::nullopt},
      {"https://[::ffff:10.0.0.1]/", std::nullopt},
      {"https://[2001:db8::1]/", "https://[2001:db8::1]/"},
      {"https://user@example.com/", std::nullopt},
      {"https://user:pw@example.com/", std::nullopt},
      {"https://:pw@example.com/", std::nullopt},
      {"https://exa\x01mple.com/", std::nullopt},
      {"https://example.com/\xc2\x85", std::nullopt},  // U+0085, a C1 control
  };
  // The input is streamed into the failure message because the rows share one assertion; the loop
  // carries on after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(public_web_address(c.input), c.expected) << c.input;
}

TEST(PublicWebAddressTest, LengthBoundIsCountedAfterTrimming) {
  std::string prefix = "https://example.com/";
  // The prefix is 20 bytes, so 2028 letters bring the address to exactly 2048. With the four
  // spaces added below the raw text is 2052 bytes, which passes only if trimming comes before the
  // length check.
  std::string at_bound = prefix + std::string(kMaxPublicAddressBytes - prefix.size(), 'a');
  EXPECT_TRUE(public_web_address("  " + at_bound + "  "));
  EXPECT_FALSE(public_web_address(at_bound + "a"));
}

TEST(PublicWebAddressTest, Ipv4Ranges) {
  struct Case {
    std::array<std::uint8_t, 4> octets;
    bool public_address;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, false},      {{10, 0, 0, 1}, false},     {{172, 15, 0, 1}, true},   {{172, 16, 0, 1}, false},
      {{192, 168, 1, 1}, false},  {{127, 0, 0, 1}, false},    {{169, 254, 1, 1}, false}, {{100, 63, 0, 1}, true},
      {{100, 127, 0, 1}, false},  {{192, 0, 0, 255}, false},  {{192, 0, 1, 1}, true},    {{192, 0, 2, 1}, false},
      {{198, 51, 100, 1}, false}, {{203, 0, 113, 1}, false},  {{198, 18, 0, 1}, false},  {{198, 19, 0, 1}, false},
      {{198, 20, 0, 1}, true},    {{224, 0, 0, 1}, false},    {{240, 0, 0, 1}, false},   {{223, 255, 255, 255}, true},
      {{8, 8, 8, 8}, true},
  };
  // The casts to int make the octets print as numbers; a std::uint8_t would be streamed as a
  // character.
  for (const auto& c : cases)
    EXPECT_EQ(is_public_ipv4(c.octets), c.public_address)
        << int(c.octets[0]) << "." << int(c.octets[1]) << "." << int(c.octets[2]) << "." << int(c.octets[3]);
}

}  // namespace
}  // namespace halvo
