// Kinds, sizes and dates as every files view shows them.

#include <gtest/gtest.h>

#include <limits>

#include "ui/files/file_labels.h"
#include "ui/files/files_view_parts.h"

namespace halvo::ui::files {
namespace {
namespace file_labels_test {

using halvo::files::FolderEntry;

// The directory flag wins over the name, so a folder called photos.png stays a Folder. For files
// only the last extension counts, in either case: archive.tar.gz is judged by gz. A leading dot
// starts no extension, so .gitignore and ".." fall back to File, as does an extension that is not
// valid UTF-8.
TEST(FileLabels, KindsByLastExtension) {
  struct Case {
    const char* path;
    bool dir;
    FileKind kind;
  };
  for (const auto& c : {Case{"/x/photos.png", true, FileKind::Folder}, Case{"/x/archive.tar.gz", false, FileKind::Archive},
                        Case{"/x/Makefile", false, FileKind::File}, Case{"/x/.gitignore", false, FileKind::File},
                        Case{"/x/Photo.JPG", false, FileKind::Image}, Case{"/x/notes.Md", false, FileKind::Document},
                        Case{"/x/a.CSV", false, FileKind::Spreadsheet}, Case{"/x/main.cpp", false, FileKind::Code},
                        Case{"/x/a.\xff", false, FileKind::File}, Case{"/x/..", false, FileKind::File}})
    EXPECT_EQ(kind_of_entry(FolderEntry{.path = c.path, .is_dir = c.dir}), c.kind) << c.path;
  EXPECT_EQ(kind_label(FileKind::Spreadsheet), "Spreadsheet");
  EXPECT_EQ(kind_colour(FileKind::Folder), 0x3B82F6u);
  EXPECT_EQ(kind_colour(FileKind::Spreadsheet), 0x10B981u);
  EXPECT_FALSE(kind_colour(FileKind::File));
  EXPECT_EQ(kind_glyph_text(FileKind::Folder), "\u25B0");
  EXPECT_EQ(kind_glyph_text(FileKind::Code), "\u25A4");
}

// Runs all eight pairs of dark flag and palette, because the muted colour depends on both while
// the folder blue must stay the same in each.
TEST(FileLabels, AGlyphWithoutAKindColourTakesTheMutedIconColourOfItsPalette) {
  for (const bool dark : {false, true})
    for (std::uint8_t palette = 0; palette < 4; ++palette) {
      EXPECT_EQ(view_parts::kind_glyph_colour(FileKind::File, dark, palette), view_parts::muted_icon(dark, palette));
      EXPECT_EQ(view_parts::kind_glyph_colour(FileKind::Folder, dark, palette), glaze::to_hsla(glaze::rgb(0x3B82F6)));
    }
}

TEST(FileLabels, ThumbnailEligibility) {
  // Ten bytes is far below the limit, so the refusal comes from the extension, matched here in
  // upper case.
  EXPECT_FALSE(thumbnail_eligible({.path = "/x/IMAGE.HEIC", .size = 10}, FileKind::Image));
  // The limit is exclusive: a file of exactly that size gets no thumbnail, one byte less does.
  EXPECT_FALSE(thumbnail_eligible({.path = "/x/a.png", .size = kThumbnailLimitBytes}, FileKind::Image));
  EXPECT_TRUE(thumbnail_eligible({.path = "/x/a.png", .size = kThumbnailLimitBytes - 1}, FileKind::Image));
}

TEST(FileLabels, SizeLabels) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The unit is chosen from the byte count before rounding, so 1,048,575 bytes stays in KB and
  // reads 1024.0 rather than 1.0 MB. 1,280 bytes is exactly 1.25 KB and shows as 1.2. GB is the
  // largest unit and has two decimals, so 1.5 times 1024 GB reads 1536.00 GB.
  for (const auto& c : {Case{0, "0 B"}, Case{1'023, "1023 B"}, Case{1'024, "1.0 KB"}, Case{1'280, "1.2 KB"},
                        Case{1'048'575, "1024.0 KB"}, Case{1'048'576, "1.0 MB"}, Case{1'073'741'824, "1.00 GB"},
                        Case{1'649'267'441'664, "1536.00 GB"}})
    EXPECT_EQ(size_label(c.bytes), c.text) << c.bytes;
}

// A name cannot hide its extension behind a character that reorders the text: every such
// character is drawn as its code; other text, right-to-left letters included, is as it is.
TEST(FileLabels, ShownNamesSpellOutCharactersThatReorderText) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // The isolates, the closing mark and the invisible direction marks are spelled out too, not just
  // the override in the first name.
  for (const auto& c : {Case{"rlo-\u202Eevil-txt.exe", "rlo-[U+202E]evil-txt.exe"},
                        Case{"a\u2066b\u2069\u200F\u061C.md", "a[U+2066]b[U+2069][U+200F][U+061C].md"},
                        Case{"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},
                        Case{"caf\u00E9 \U0001F600.md", "caf\u00E9 \U0001F600.md"}})
    EXPECT_EQ(shown_name(c.name), c.shown) << c.name;
}

TEST(FileLabels, ModifiedLabelsInUtc) {
  constexpr std::int64_t kDay = 86'400'000;
  const std::int64_t midnight = 20'000 * kDay;  // 2024-10-04
  // Five in the morning UTC, so that calendar days and elapsed hours give different answers below.
  const std::int64_t now = midnight + 5 * 3'600'000;
  EXPECT_EQ(modified_label(std::nullopt, now), "\u2014");
  EXPECT_EQ(modified_label(midnight, now), "Today");
  // Only five hours and a millisecond ago, yet on the previous UTC day: the label compares days,
  // not 24-hour spans.
  EXPECT_EQ(modified_label(midnight - 1, now), "Yesterday");
  EXPECT_EQ(modified_label(midnight - 2 * kDay, now), "2024-10-02");
  // A date in the future gets no word of its own, even when it is tomorrow.
  EXPECT_EQ(modified_label(midnight + kDay, now), "2024-10-05");
  // One millisecond before the epoch belongs to day -1. Division that rounds towards zero would
  // give day 0 and 1970-01-01.
  EXPECT_EQ(modified_label(-1, now), "1969-12-31");
  // 951,782,400,000 ms is day 11,016, the leap day of a century year that is divisible by 400.
  EXPECT_EQ(modified_label(std::int64_t{951'782'400'000}, now), "2000-02-29");
  // The far ends keep their years: no 16-bit wrap.
  EXPECT_EQ(modified_label(std::numeric_limits<std::int64_t>::max(), now), "292278994-08-17");
  EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
  // Year 0 exists and is a leap year: 61 days separate this 1 March from the last day of year -1
  // in the next check.
  EXPECT_EQ(civil_from_days(-719'468), (CivilDate{0, 3, 1}));
  EXPECT_EQ(civil_from_days(-719'529), (CivilDate{-1, 12, 31}));
  // A negative year keeps four digits after its minus sign.
  EXPECT_EQ(modified_label(-719'529 * kDay, now), "-0001-12-31");
}

}  // namespace file_labels_test
}  // namespace
}  // namespace halvo::ui::files

namespace halvo::ui::files {
namespace {
namespace file_labels_test {

// Home must end at a separator or at the end of the path: /home/alice begins with the text
// /home/al but is another folder. Only the leading occurrence becomes "~", so a later /home/al
// inside the path is kept.
TEST(FileLabels, FooterPathShortensOnlyALeadingHomeFolder) {
  const std::optional<std::string> home = "/home/al";
  struct Case {
    const char* location;
    const char* text;
  };
  for (const auto& c : {Case{"/home/al", "~"}, Case{"/home/al/Documents", "~/Documents"},
                        Case{"/home/alice/x", "/home/alice/x"}, Case{"/backup/home/al", "/backup/home/al"},
                        Case{"/home/al/x/home/al", "~/x/home/al"}})
    EXPECT_EQ(footer_path_text(c.location, home), c.text) << c.location;
  // Without a known home the path is shown whole.
  EXPECT_EQ(footer_path_text("/srv", std::nullopt), "/srv");
}

}  // namespace file_labels_test
}  // namespace
}  // namespace halvo::ui::files
