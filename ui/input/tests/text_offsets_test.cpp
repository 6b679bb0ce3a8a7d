// Grapheme steps, UTF-16 conversions and the masked display projection.

#include <gtest/gtest.h>

#include <string>

#include "ui/input/text_change.h"
#include "ui/input/text_offsets.h"

namespace halvo::input {
namespace {
namespace text_offsets_test {

const std::string kAccent = "e\xCC\x81";                      // e + combining acute: one grapheme
const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
const std::string kEmoji = "\xF0\x9F\x98\x80";                // outside the BMP: two UTF-16 units

// Line feeds are counted eight bytes at a time: every byte that merely shares bits with a line
// feed (0x0B, 0x8A, 0xFA, a NUL) is not one, at any place in a word and in the bytes left over.
TEST(LineFeeds, CountedExactlyAtAnyPlace) {
  std::string text;
  std::size_t feeds = 0;
  const char kinds[] = {'\n', '\x0B', '\x8A', '\xFA', '\0', 'a', '\n', '\x0A'};
  for (std::size_t i = 0; i < 203; ++i) {
    const char c = kinds[(i * 5 + i / 8) % 8];
    text.push_back(c);
    feeds += c == '\n' ? 1 : 0;
    EXPECT_EQ(count_line_feeds(text, text.size()), feeds) << i;
  }
  EXPECT_EQ(count_line_feeds(text, 1000), feeds);
  EXPECT_EQ(count_line_feeds(text, 0), 0u);
  EXPECT_EQ(count_line_feeds(std::string(64, '\n'), 63), 63u);
}

TEST(GraphemeSteps, StepOverWholeClusters) {
  const std::string text = "a" + kAccent + kFamily + "b";
  const std::size_t accent_end = 1 + kAccent.size(), family_end = accent_end + kFamily.size();
  EXPECT_EQ(grapheme_boundaries(text), (std::vector<std::size_t>{0, 1, accent_end, family_end, text.size()}));
  EXPECT_EQ(grapheme_boundaries(""), std::vector<std::size_t>{0});
  struct Case {
    std::size_t offset, clamp, previous, next;
  };
  for (const Case& c : {Case{0, 0, 0, 1}, Case{2, 1, 1, accent_end}, Case{accent_end, accent_end, 1, family_end},
                        Case{accent_end + 4, accent_end, accent_end, family_end},
                        Case{text.size(), text.size(), family_end, text.size()},
                        Case{text.size() + 5, text.size(), text.size(), text.size()}}) {
    EXPECT_EQ(clamp_to_grapheme(text, c.offset), c.clamp) << c.offset;
    EXPECT_EQ(previous_grapheme_boundary(text, c.offset), c.previous) << c.offset;
    EXPECT_EQ(next_grapheme_boundary(text, c.offset), c.next) << c.offset;
  }
}

TEST(Utf16Offsets, RoundDownInsideCharactersAndSurrogatePairs) {
  const std::string text = "a" + kEmoji + "b";  // bytes 0,1..5,5 ; units 0,1..3,3
  struct Case {
    std::size_t bytes, units;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 1}, Case{5, 3}, Case{6, 4}, Case{99, 4}})
    EXPECT_EQ(utf8_to_utf16(text, c.bytes), c.units) << c.bytes;
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{1, 2}, Case{5, 3}, Case{6, 4}, Case{6, 9}})
    EXPECT_EQ(utf16_to_utf8_offset(text, c.units), c.bytes) << c.units;
  EXPECT_EQ(utf16_range_to_utf8(text, 3, 1), (ByteRange{5, 5}));
  EXPECT_EQ(utf16_range_to_utf8(text, 0, 2), (ByteRange{0, 1}));
  EXPECT_EQ(snap_to_graphemes("x" + kAccent, ByteRange{2, 3}), (ByteRange{1, 4}));
}

TEST(DisplayProjection, MasksOneBulletPerGrapheme) {
  const std::string text = "an\xCC\x83" "b";  // a, n + combining tilde, b
  const DisplayProjection p = display_projection(text, true);
  EXPECT_EQ(p.display_text, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  EXPECT_EQ(p.display_boundaries, (std::vector<std::size_t>{0, 3, 6, 9}));
  EXPECT_EQ(p.to_display_start(4), 6u);  // after the tilde: after the second bullet
  EXPECT_EQ(p.to_display_start(2), 3u);  // inside the cluster: its start
  EXPECT_EQ(p.to_display_end(2), 6u);
  EXPECT_EQ(p.to_source(7), 4u);
  EXPECT_EQ(display_projection(text, false).display_text, text);
}

}  // namespace text_offsets_test
}  // namespace
}  // namespace halvo::input
