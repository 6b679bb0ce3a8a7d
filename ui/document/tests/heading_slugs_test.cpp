// Heading targets of a note: numbered slugs, Unicode text, percent-decoded targets and the
// byte where each heading's source begins.

#include <gtest/gtest.h>

#include "ui/document/heading_slugs.h"

namespace halvo::ui::document {
namespace {
namespace heading_slugs_test {

// Checks note_headings and find_heading on small notes held in strings: the first for the text,
// slug and offset of each heading, the second for how a link target leads to one of those offsets.
// Expected offsets come from searching the same string, so they count bytes from the start of the
// note, front matter included.
TEST(HeadingSlugs, RepeatedHeadingsAreNumberedInOrder) {
  const std::string note = "# Setup\ntext\n## Setup\n\nSetup\n-----\n# Intro Notes\n# Ünïcode_x ½ `code` & more\n";
  auto headings = note_headings(note);
  ASSERT_EQ(headings.size(), 5u);
  EXPECT_EQ(headings[0].slug, "setup");
  EXPECT_EQ(headings[1].slug, "setup-1");
  EXPECT_EQ(headings[2].slug, "setup-2");
  EXPECT_EQ(headings[0].offset, 0u);
  EXPECT_EQ(headings[1].offset, note.find("## Setup"));
  EXPECT_EQ(headings[2].offset, note.find("Setup\n---"));
  EXPECT_EQ(headings[3].text, "intro notes");
  EXPECT_EQ(headings[3].slug, "intro-notes");
  EXPECT_EQ(headings[4].text, "ünïcode_x ½ code & more");
  // The ampersand is dropped but the space on each side of it still becomes a hyphen, hence the
  // double hyphen.
  EXPECT_EQ(headings[4].slug, "ünïcode_x-½-code--more");
}

TEST(HeadingSlugs, TargetsMatchTextOrSlugAfterDecoding) {
  const std::string note = "---\ntitle: x\n---\n# Setup\n# Setup\n# Intro Notes\n";
  struct Case {
    const char* target;
    bool literal;
    std::optional<std::size_t> offset;
  };
  // A literal target is not percent-decoded, so Intro%20Notes finds its heading only with the flag
  // off.
  const Case cases[] = {
      {"setup-1", false, note.find("# Setup", note.find("# Setup") + 1)},
      {"Intro%20Notes", false, note.find("# Intro")},
      {"intro-notes", false, note.find("# Intro")},
      {"  SETUP ", false, note.find("# Setup")},
      {"Intro%20Notes", true, std::nullopt},
      {"Intro%2", false, std::nullopt},
      {"Intro%zz", false, std::nullopt},
      {"%ff", false, std::nullopt},
      {"missing", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(find_heading(note, c.target, c.literal), c.offset);
  }
}

}  // namespace heading_slugs_test
}  // namespace
}  // namespace halvo::ui::document
