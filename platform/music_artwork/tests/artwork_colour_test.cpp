/*
 * Checks the colour arithmetic and the address rules that decide whether an artwork host may be
 * contacted. The tests are tables of inputs and expected results that need no network or files.
 */
#include "platform/music_artwork/artwork_colour.h"

#include <gtest/gtest.h>

namespace halvo::music_artwork {
namespace {
namespace artwork_colour_test {

// A hue of 1 gives red like 0, and -0.2 is expected to be red as well, so negative hues are held
// at 0 and not wrapped round to 0.8. Half brightness is 127.5, which rounds up to 80 in hex.
TEST(ArtworkColour, HsvHex) {
  struct Case {
    double h, s, v;
    const char* hex;
  };
  for (const Case& c : {Case{0, 1, 1, "#ff0000"}, Case{1, 1, 1, "#ff0000"}, Case{0.5, 1, 1, "#00ffff"},
                        Case{0.3, 0, 0.5, "#808080"}, Case{1.0 / 3, 1, 1, "#00ff00"}, Case{-0.2, 1, 1, "#ff0000"}})
    EXPECT_EQ(hsv_hex(c.h, c.s, c.v), c.hex) << c.h << " " << c.s << " " << c.v;
}

// The array holds a pixel count followed by three channel sums. In the second case red averages to
// 1, leaving just its weight of 0.2126.
TEST(ArtworkColour, AverageLuminance) {
  EXPECT_DOUBLE_EQ(average_luminance({2, 510, 510, 510}), 255.0);
  // Integer averages: 3 / 2 is 1.
  EXPECT_DOUBLE_EQ(average_luminance({2, 3, 0, 0}), 0.2126);
}

// A suffix match must begin at a dot: a.cdn-example.test passes, while evilcdn-example.test merely
// ends in the same letters. Case is ignored.
TEST(ArtworkColour, PermittedHostsAreWholeLabels) {
  std::vector<std::string> cdn{"scdn.test", "cdn-example.test"};
  struct Case {
    const char* host;
    bool permitted;
  };
  for (const Case& c : {Case{"scdn.test", true}, Case{"i.scdn.test", true}, Case{"I.SCDN.TEST", true},
                        Case{"evilcdn-example.test", false}, Case{"a.cdn-example.test", true},
                        Case{"scdn.test.evil.test", false}, Case{"xscdn.test", false}, Case{"", false}})
    EXPECT_EQ(permitted_artwork_host(c.host, cdn), c.permitted) << c.host;
}

// Text that does not parse has its own sentence; the other refusals here share the one about
// hosts, even for a wrong scheme, credentials, control characters or excessive length.
TEST(ArtworkColour, AddressesAreRefusedBeforeAnyConnection) {
  struct Case {
    std::string address;
    std::string_view refusal;  // empty: accepted
  };
  for (const Case& c : std::vector<Case>{
           {"https://i.scdn.co/image/ab67", ""},
           {"https://mosaic.scdn.co/640/x", ""},
           {"https://is1-ssl.mzstatic.com/image/a.jpg", ""},
           {"https://evilscdn.co/a.jpg", kNotPermittedHost},
           {"https://i.scdn.co.evil.test/a.jpg", kNotPermittedHost},
           {"http://i.scdn.co/a.jpg", kNotPermittedHost},
           {"https://user:pw@i.scdn.co/a.jpg", kNotPermittedHost},
           {"https://i.scdn.co/a\n.jpg", kNotPermittedHost},
           {"https://i.scdn.co/a\x01.jpg", kNotPermittedHost},
           {"not a url", kInvalidAddress},
           {"https://i.scdn.co/" + std::string(8200, 'a'), kNotPermittedHost}}) {
    auto checked = check_artwork_address(c.address);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.address;
    } else {
      ASSERT_FALSE(checked) << c.address;
      EXPECT_EQ(checked.error().message, c.refusal) << c.address;
      EXPECT_EQ(checked.error().kind, ArtworkFailureKind::invalid);
    }
  }
}

}  // namespace artwork_colour_test
}  // namespace
}  // namespace halvo::music_artwork
