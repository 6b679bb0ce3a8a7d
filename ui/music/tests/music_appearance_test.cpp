// The appearance file: what it accepts, what it refuses, and the change rules.

#include "ui/music/music_appearance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace halvo::music {
namespace {
namespace music_appearance_test {

// Runs `decode_appearance` over a table in which an empty expectation means the bytes must be
// refused.
TEST(MusicAppearance, DecodesLenientlyAndRefusesTheRest) {
  struct Case {
    std::string_view bytes;
    std::optional<MusicAppearance> expected;
  };
  const auto refused = std::nullopt;
  // Missing fields take their defaults, so darkness alone yields aurora with motion on. Unknown
  // keys are ignored, and both a positional array and a backdrop written as a one-key object are
  // accepted. Wrong letter case, a repeated key, a fraction, a number for a boolean, trailing text
  // and a bare string are all refused.
  for (const Case& c : std::vector<Case>{
           {R"({"darkness":95})", MusicAppearance{MusicBackdrop::aurora, 95, true}},
           {R"({"backdrop":"solid","extra":[1,2]})", MusicAppearance{MusicBackdrop::solid, 20, true}},
           {R"(["artwork",40,false])", MusicAppearance{MusicBackdrop::artwork, 40, false}},
           {R"({"backdrop":{"artwork":null}})", MusicAppearance{MusicBackdrop::artwork, 20, true}},
           {R"({"backdrop":"Aurora"})", refused},
           {R"({"darkness":30,"darkness":40})", refused},
           {R"({"darkness":300})", refused},
           {R"({"darkness":-1})", refused},
           {R"({"darkness":30.5})", refused},
           {R"({"motion":1})", refused},
           {R"({"motion":true} x)", refused},
           {R"("aurora")", refused},
       }) {
    auto decoded = decode_appearance(c.bytes);
    if (c.expected) {
      // The assertion leaves the test on failure, which keeps the dereference below from touching
      // an empty result.
      ASSERT_TRUE(decoded) << c.bytes << ": " << decoded.error().message;
      EXPECT_EQ(*decoded, *c.expected) << c.bytes;
    } else {
      ASSERT_FALSE(decoded) << c.bytes;
      EXPECT_EQ(decoded.error().message, kAppearanceUnreadable) << c.bytes;
    }
  }
}

// 20 and 95 are the ends of the darkness range: 22 steps down to 20 and 93 steps up to 95, neither
// going past.
TEST(MusicAppearance, ChangeRulesStopAtTheirBounds) {
  MusicAppearance a;
  EXPECT_EQ(lighter(a).darkness, 20);
  a.darkness = 22;
  EXPECT_EQ(lighter(a).darkness, 20);
  a.darkness = 93;
  EXPECT_EQ(darker(a).darkness, 95);
  a.darkness = 95;
  // Compares the whole value, so a step at the bound must leave the other fields alone too.
  EXPECT_EQ(darker(a), a);
  // Motion starts on. It flips off only in this call; a true second argument or a solid backdrop
  // leaves it on.
  EXPECT_FALSE(toggle_motion(a, false).motion);
  EXPECT_TRUE(toggle_motion(a, true).motion);
  EXPECT_TRUE(toggle_motion(with_backdrop(a, MusicBackdrop::solid), false).motion);
}

// An empty directory loads as the defaults without an error, and the store that load returns is
// the one to save through.
TEST(MusicAppearance, LoadsDefaultsSavesCompactlyAndKeepsBadBytes) {
  testing::TempDir dir;
  auto loaded = load_music_appearance(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->appearance, MusicAppearance{});
  MusicAppearance dark{MusicBackdrop::aurora, 95, true};
  ASSERT_TRUE(save_music_appearance(loaded->store, dark));
  const std::string file = dir / "MusicAppearance/appearance.json";
  std::ifstream in(file);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Compared byte for byte, which pins the key order and the absence of whitespace.
  EXPECT_EQ(bytes, R"({"backdrop":"aurora","darkness":95,"motion":true})");

  struct Bad {
    std::string_view bytes, message;
  };
  // 96 and 19 lie just outside 20..95 and get their own message, apart from text that cannot be
  // decoded.
  for (const Bad& bad : std::vector<Bad>{{R"({"darkness":96})", kAppearanceBadDarkness},
                                        {R"({"darkness":19})", kAppearanceBadDarkness},
                                        {R"({"backdrop":"Aurora"})", kAppearanceUnreadable}}) {
    {
      // The inner scope closes the stream, so the bytes are on file before the load below.
      std::ofstream out(file, std::ios::trunc);
      out << bad.bytes;
    }
    auto again = load_music_appearance(dir.path());
    ASSERT_FALSE(again) << bad.bytes;
    EXPECT_EQ(again.error().message, bad.message);
    // A refused load must leave the file as it was, neither reset to defaults nor removed.
    std::ifstream kept(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), bad.bytes);
  }
}

}  // namespace music_appearance_test
}  // namespace
}  // namespace halvo::music
