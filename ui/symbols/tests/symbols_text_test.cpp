// The words of the Symbols view: counts, the tile detail line, the empty grid and the tone picker.

#include <gtest/gtest.h>

#include "ui/symbols/symbols_text.h"

namespace halvo::symbols {
namespace {
namespace symbols_text_test {

TEST(SymbolsText, CountsReadAsTheFooterShowsThem) {
  struct Row {
    std::size_t results;
    std::string_view query, line;
  };
  // A count of 400 with a query reads as a list cut off there, while 399 does not, and a query of
  // blanks counts as no query.
  for (const auto& row : {Row{0, "", "No matches"}, Row{1'234, "", "1,234 symbols"}, Row{400, "arrow", "First 400 matches"},
                          Row{400, "  ", "400 symbols"}, Row{399, "arrow", "399 symbols"}, Row{1'234'567, "", "1,234,567 symbols"}})
    EXPECT_EQ(count_line(row.results, row.query), row.line) << row.results << " " << row.query;
  // 999 and 1000 sit on either side of the first comma.
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1000), "1,000");
}

TEST(SymbolsText, TheDetailLineHoldsWhatTheEntryHas) {
  // The last three fields, code point, Alt code and entity, make the line. An empty one drops out
  // together with its separator, so the euro sign shows two parts.
  EXPECT_EQ(tile_detail({"→", "Rightwards Arrow", "ar", "U+2192", "26", "&rarr;"}), "U+2192 · Alt 26 · &rarr;");
  EXPECT_EQ(tile_detail({"😀", "grinning face", "e:sp", "U+1F600", "", ""}), "U+1F600");
  EXPECT_EQ(tile_detail({"€", "Euro Sign", "cu", "U+20AC", "", "&euro;"}), "U+20AC · &euro;");
}

TEST(SymbolsText, AnEmptyGridSaysWhy) {
  struct Row {
    bool searching, loaded;
    std::string_view category, query, line;
  };
  // A running search outranks the other reasons, then a catalogue that did not load. The line for
  // recents needs a blank query; with "zz" typed it is an ordinary miss.
  for (const auto& row : {Row{true, true, "all", "x", "Loading symbols…"},
                          Row{false, false, "all", "", "The symbol catalogue did not load with this build."},
                          Row{false, true, "recent", " ", "Symbols you copy appear here."},
                          Row{false, true, "recent", "zz", "No emoji or symbol matches that name."},
                          Row{false, true, "ar", "", "No emoji or symbol matches that name."}})
    EXPECT_EQ(empty_grid_line(row.searching, row.loaded, row.category, row.query), row.line) << row.category;
}

TEST(SymbolsText, TheTonePickerShowsWhereAToneCanApply) {
  // Three fields leave supports_tone at its default. All and the emoji category show the picker
  // whatever they list, even nothing; for arrows and recents the entries decide.
  const std::vector<SymbolEntry> arrows{{"→", "Rightwards Arrow", "ar"}};
  std::vector<SymbolEntry> hands{{"👋", "waving hand", "e:sp", "U+1F44B", "", "", true}};
  EXPECT_TRUE(tone_picker_shown("all", arrows));
  EXPECT_TRUE(tone_picker_shown("e:fl", {}));
  EXPECT_FALSE(tone_picker_shown("ar", arrows));
  EXPECT_TRUE(tone_picker_shown("recent", hands));
}

}  // namespace symbols_text_test
}  // namespace
}  // namespace halvo::symbols
