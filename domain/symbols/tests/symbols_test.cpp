#include <gtest/gtest.h>

#include <cmath>

#include "domain/symbols/fuzzy_matcher.h"
#include "domain/symbols/symbols.h"

namespace halvo::symbols {
namespace {

SymbolCatalogue make_catalogue(std::vector<SymbolEntry> entries) {
  SymbolCatalogue catalogue;
  catalogue.entries = std::move(entries);
  for (const auto& e : catalogue.entries) catalogue.search_texts.push_back(e.name + " " + e.category);
  for (const auto& e : catalogue.entries) {
    auto found = std::find_if(catalogue.categories.begin(), catalogue.categories.end(),
                              [&](const SymbolCategory& c) { return c.code == e.category; });
    if (found == catalogue.categories.end())
      catalogue.categories.push_back({e.category, "Title " + e.category, "icon", 1});
    else
      ++found->count;
  }
  catalogue.index_glyphs();
  return catalogue;
}

std::vector<std::string> names(const std::vector<SymbolEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

const std::vector<SymbolEntry> kArrows = {
    {"→", "rightwards arrow", "ar", "U+2192", "", "&rarr;"},
    {"x", "sparrow", "e:an"},
    {"↞", "left arrow", "ar"},
    {"➤", "arrowhead", "ar"},
    {"⇒", "arrow", "ar"},
    {"∡", "arrow angle", "ma"},
    {"—", "em dash", "pu", "U+2014", "0151", "&mdash;"},
    {"A", "latin capital letter a", "gl"},
};

TEST(SymbolSearch, RanksByMatchClassThenCategory) {
  auto catalogue = make_catalogue(kArrows);
  EXPECT_EQ(names(search(catalogue, "arrow", "all", 400)),
            (std::vector<std::string>{"arrow", "arrow angle", "arrowhead", "left arrow", "rightwards arrow", "sparrow"}));
  EXPECT_EQ(names(search(catalogue, "arrow", "ar", 2)), (std::vector<std::string>{"arrow", "arrowhead"}));
  EXPECT_TRUE(search(catalogue, "arrow", "all", 0).empty());
  EXPECT_EQ(names(search(catalogue, "   ", "ar", 2)), (std::vector<std::string>{"rightwards arrow", "left arrow"}));
}

TEST(SymbolSearch, FindsExactIdentitiesFirstAndOnce) {
  auto catalogue = make_catalogue(kArrows);
  for (std::string_view q : {"u+2192", "U+2192", "\\u2192", "0x2192", "u2192", "2192", "&rarr;", "rarr", "rarr;", "→"}) {
    auto found = search(catalogue, q, "all", 400);
    ASSERT_FALSE(found.empty()) << q;
    EXPECT_EQ(found.front().name, "rightwards arrow") << q;
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](auto& e) { return e.name == "rightwards arrow"; }), 1) << q;
  }
  const SymbolEntry& arrow = kArrows[0];
  EXPECT_FALSE(exact_match(arrow, "&rarr"));
  EXPECT_FALSE(exact_match(arrow, "2"));
  const SymbolEntry& dash = kArrows[6];
  for (std::string_view q : {"alt+0151", "ALT+0151", "alt 0151", "0151"}) EXPECT_TRUE(exact_match(dash, q)) << q;
  EXPECT_FALSE(exact_match(kArrows[7], "A"));  // the query is lowered, the glyph is not
}

TEST(SymbolSearch, ReadsTheMatcherSyntax) {
  FuzzyPattern fuzzy("rar");
  EXPECT_TRUE(fuzzy.score("rightwards arrow"));
  EXPECT_FALSE(FuzzyPattern("!arrow").score("rightwards arrow"));
  EXPECT_TRUE(FuzzyPattern("!dash").score("rightwards arrow"));
  EXPECT_TRUE(FuzzyPattern("^right").score("rightwards arrow"));
  EXPECT_FALSE(FuzzyPattern("^arrow").score("rightwards arrow"));
  EXPECT_TRUE(FuzzyPattern("arrow$").score("rightwards arrow"));
  EXPECT_FALSE(FuzzyPattern("'rgt").score("rightwards arrow"));
  EXPECT_TRUE(FuzzyPattern("rgt").score("rightwards arrow"));
  EXPECT_TRUE(FuzzyPattern("ards\\ arr").score("rightwards arrow"));
  EXPECT_TRUE(FuzzyPattern("cafe").score("Café au lait"));
  // A match at a word start scores above one inside a word.
  EXPECT_GT(*FuzzyPattern("arr").score("left arrow"), *FuzzyPattern("arr").score("barrow"));
}

TEST(SymbolRecent, ListsKnownGlyphsOnceInOrder) {
  auto catalogue = make_catalogue(kArrows);
  EXPECT_EQ(names(recent_entries(catalogue, {"→", "→", "nope", "—", "→"})),
            (std::vector<std::string>{"rightwards arrow", "em dash"}));
  std::vector<SymbolEntry> many;
  std::vector<std::string> recent;
  for (int i = 0; i < 60; ++i) {
    many.push_back({"g" + std::to_string(i), "n" + std::to_string(i), "ma"});
    recent.push_back("g" + std::to_string(i));
  }
  auto big = make_catalogue(many);
  auto listed = recent_entries(big, recent);
  ASSERT_EQ(listed.size(), 48u);
  EXPECT_EQ(listed.back().glyph, "g47");
}

TEST(SymbolTone, InsertsTheModifierAfterTheFirstCharacter) {
  SymbolEntry wave{"\xF0\x9F\x91\x8B", "waving hand", "e:sp", "", "", "", true};
  EXPECT_EQ(with_tone(wave, 3), "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD");
  SymbolEntry victory{"\xE2\x9C\x8C\xEF\xB8\x8F", "victory hand", "e:sp", "", "", "", true};
  EXPECT_EQ(with_tone(victory, 1), "\xE2\x9C\x8C\xF0\x9F\x8F\xBB");
  EXPECT_EQ(with_tone(victory, 0), victory.glyph);
  EXPECT_EQ(with_tone(victory, 6), victory.glyph);
  SymbolEntry plain{"→", "arrow", "ar"};
  EXPECT_EQ(with_tone(plain, 3), "→");
}

TEST(SymbolCategories, ShowsOnlyDisplayableGlyphs) {
  EXPECT_TRUE(displayable("→"));
  EXPECT_TRUE(displayable("1\xEF\xB8\x8F\xE2\x83\xA3"));  // keycap one: U+20E3 is allowed
  EXPECT_TRUE(displayable("\xE3\x80\xB0"));                  // U+3030
  EXPECT_FALSE(displayable("\xE2\xA0\x81"));                 // Braille
  EXPECT_FALSE(displayable("\xE4\xB8\x80"));                 // a CJK ideograph
  EXPECT_FALSE(displayable("a\xCC\x81"));                     // a combining accent
  EXPECT_FALSE(displayable("\x7F"));
}

TEST(SymbolGrid, LaysOutAndPages) {
  EXPECT_TRUE(grid_geometry(639, 800).narrow);
  EXPECT_FALSE(grid_geometry(640, 800).narrow);
  EXPECT_EQ(grid_geometry(0, 0), (GridGeometry{1, 1, 1.0, true}));
  EXPECT_EQ(grid_geometry(std::nan(""), -5), (GridGeometry{1, 1, 1.0, true}));
  EXPECT_EQ(grid_geometry(100000, 800).columns, 8u);
  // 900 wide: 900 - 184 - 32 = 684 usable; 13 columns clamp to 8; cells min((684 - 56) / 8, 676) = 78.
  EXPECT_EQ(grid_geometry(900, 800), (GridGeometry{8, 7, 78.0, false}));
  EXPECT_EQ(page_window(0, 0, 4, 3), (PageWindow{0, 1, 0, 0, 12}));
  EXPECT_EQ(page_window(100, 30, 4, 3), (PageWindow{2, 3, 24, 30, 12}));
  EXPECT_EQ(page_window(13, 30, 0, 0), (PageWindow{13, 30, 13, 14, 1}));
  auto huge = page_window(5, 10, SIZE_MAX, 2);
  EXPECT_EQ(huge.page_size, SIZE_MAX);
  EXPECT_EQ(huge.end, 10u);
}

TEST(SymbolCategories, BrowsesAndListsInTheirOrders) {
  auto catalogue = make_catalogue({{"1", "first ar", "ar"}, {"2", "first br", "br"}, {"3", "first ma", "ma"}, {"4", "second ar", "ar"}});
  EXPECT_EQ(names(visible_entries(catalogue, "", "all", {})),
            (std::vector<std::string>{"first ma", "first ar", "second ar", "first br"}));
  EXPECT_EQ(names(visible_entries(catalogue, "", "recent", {"4", "1"})), (std::vector<std::string>{"second ar", "first ar"}));
  EXPECT_EQ(names(visible_entries(catalogue, "first", "recent", {})).size(), 3u);
  auto menu_catalogue = make_catalogue({{"1", "a", "ma"}, {"2", "b", "e:sp"}, {"3", "c", "ar"}});
  auto menu = category_menu(menu_catalogue, {"2", "2", "zz"});
  std::vector<std::string> codes;
  for (const auto& item : menu) codes.push_back(item.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"recent", "all", "e:sp", "ma", "ar"}));
  EXPECT_EQ(menu[0].count, 1u);
  EXPECT_EQ(menu[0].icon, "clock.arrow.circlepath");
  EXPECT_EQ(menu[1].count, 3u);
  EXPECT_TRUE(is_known_category(menu_catalogue, "recent"));
  EXPECT_TRUE(is_known_category(menu_catalogue, "e:sp"));
  EXPECT_FALSE(is_known_category(menu_catalogue, "br"));
  EXPECT_EQ(category_weight("e:xj"), 40u);
  EXPECT_EQ(category_weight("br"), 30u);
  EXPECT_EQ(default_preferences().category, "all");
}

}  // namespace
}  // namespace halvo::symbols
