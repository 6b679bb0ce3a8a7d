/*
 * Checks the built-in symbol and emoji tables and the code that turns such tables into a
 * catalogue. Two tests read the built-in tables and look at catalogue-wide rules, sample rows and
 * search order. One feeds small hand-written tables to build_catalogue, where the fate of each
 * line can be followed, and the last gives damaged compressed tables to read_catalogue and expects
 * a refusal. deflate_raw makes compressed input for that last test; find_glyph looks entries up
 * through the catalogue's own index.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/symbol_tables/symbol_tables.h"

namespace halvo::symbols {
namespace {

// The negative window size, -15, makes zlib write a bare deflate stream with no header or
// checksum. The successful read at the end of the last test depends on this format.
std::vector<unsigned char> deflate_raw(std::string_view text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size for these settings, so a single Z_FINISH call can
  // complete. With too little room deflate would stop early and not return Z_STREAM_END.
  std::vector<unsigned char> out(deflateBound(&stream, text.size()) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Going through glyph_index also tests that the stored positions match the entry list. The pointer
// refers into catalogue.entries, so it must not outlive the catalogue; an unknown glyph gives
// nullptr.
const SymbolEntry* find_glyph(const SymbolCatalogue& catalogue, std::string_view glyph) {
  auto found = catalogue.glyph_index.find(std::string(glyph));
  return found == catalogue.glyph_index.end() ? nullptr : &catalogue.entries[found->second];
}

TEST(BuiltinSymbolTables, DecodeIntoOneCatalogueOfDisplayableUniqueGlyphs) {
  auto read = read_builtin_catalogue();
  ASSERT_TRUE(read) << read.error().message;
  const SymbolCatalogue& catalogue = **read;
  ASSERT_GT(catalogue.entries.size(), 3000u);
  EXPECT_EQ(catalogue.search_texts.size(), catalogue.entries.size());
  // The index is keyed by glyph, so a repeated glyph would leave it smaller than the entry list.
  EXPECT_EQ(catalogue.glyph_index.size(), catalogue.entries.size()) << "every glyph occurs once";
  std::uint64_t counted = 0;
  for (const auto& c : catalogue.categories) counted += c.count;
  EXPECT_EQ(counted, catalogue.entries.size());
  EXPECT_TRUE(std::all_of(catalogue.entries.begin(), catalogue.entries.end(), [](auto& e) { return displayable(e.glyph); }));
  // Braille is refused by the glyph check, so no such category is left.
  EXPECT_TRUE(std::none_of(catalogue.categories.begin(), catalogue.categories.end(), [](auto& c) { return c.code == "br"; }));
  // Symbols come first, then emoji.
  EXPECT_FALSE(catalogue.entries.front().category.starts_with("e:"));
  // Only the two ends are looked at. An emoji arrow filed under "ar" carries no "e:" prefix, so
  // this also needs the emoji table not to end with one.
  EXPECT_TRUE(catalogue.entries.back().category.starts_with("e:"));

  struct Row {
    std::string_view glyph, name, category, code_point, alt, entity;
    bool tones;
  };
  // Alt codes are compared as text, so the leading zero in 0128 counts.
  const Row rows[] = {
      {"←", "Leftwards Arrow", "ar", "U+2190", "", "&larr;", false},
      {"∙", "Bullet Operator", "ma", "U+2219", "249", "", false},
      {"€", "Euro Sign", "cu", "U+20AC", "0128", "&euro;", false},
      {"😀", "grinning face", "e:sp", "U+1F600", "", "", false},
      {"👍", "thumbs up", "e:sp", "U+1F44D", "", "", true},
  };
  for (const auto& row : rows) {
    const auto* entry = find_glyph(catalogue, row.glyph);
    ASSERT_NE(entry, nullptr) << row.glyph;
    EXPECT_EQ(entry->name, row.name);
    EXPECT_EQ(entry->category, row.category) << row.glyph;
    EXPECT_EQ(entry->code_point, row.code_point);
    EXPECT_EQ(entry->alt_code, row.alt) << row.glyph;
    EXPECT_EQ(entry->html_entity, row.entity) << row.glyph;
    EXPECT_EQ(entry->supports_tone, row.tones) << row.glyph;
  }
}

TEST(BuiltinSymbolTables, AreFoundByNameEntityAltCodeAndCodePoint) {
  auto catalogue = read_builtin_catalogue().value();
  struct Row {
    std::string_view query, first;
  };
  // The entity is found with and without its & and ;, and the alt code with either a space or a
  // plus sign after "alt".
  for (const auto& row : {Row{"leftwards arrow", "←"}, Row{"larr", "←"}, Row{"&larr;", "←"}, Row{"U+2190", "←"},
                          Row{"alt 249", "∙"}, Row{"alt+0128", "€"}, Row{"grinning face", "😀"}, Row{"euro", "€"}}) {
    auto found = search(*catalogue, row.query, "all", kSearchLimit);
    ASSERT_FALSE(found.empty()) << row.query;
    EXPECT_EQ(found.front().glyph, row.first) << row.query;
  }
  auto arrows = visible_entries(*catalogue, "arrow", "all", {});
  ASSERT_GT(arrows.size(), 100u);
  EXPECT_LE(arrows.size(), kSearchLimit) << "the search stops at its bound";
  EXPECT_EQ(arrows.front().category, "ar");
}

TEST(SymbolCatalogueBuild, SkipsMalformedLinesAndKeepsTheSymbolEntryOfASharedGlyph) {
  // The fields are glyph, name, category, code point, alt code, entity and search words. Four are
  // enough, as the ⍟ line shows, while the ★ line with three is dropped.
  const std::string symbols =
      "# title\n# fields\n# note\n"
      "→|Rightwards Arrow|ar|U+2192|26|&rarr;|arrow right\n"
      "|Empty Glyph|ar|U+0000|||never shown\n"
      "★|Too Short|sh\n"
      "⍟|Future Sign|zz|U+235F\n"
      "\n"
      "⠁|Braille Pattern Dots-1|br|U+2801|||braille\n";
  // Emoji lines hold glyph, name, group, a 0 or 1 for skin tones, and search words. The → here
  // repeats a glyph of the symbol table and must not add a second entry.
  const std::string emoji =
      "→|right arrow|xa|0|arrow\n"
      "😀|grinning face|sp|0|face smiling\n"
      "👋|waving hand|sp|1|hand\n"
      "⬆|up arrow|xa|0|arrow\n"
      "short|line|sp|0\n";
  auto catalogue = build_catalogue(symbols, emoji);
  std::vector<std::string> glyphs;
  for (const auto& e : catalogue.entries) glyphs.push_back(e.glyph);
  // Entries keep the order of their tables, symbols before emoji.
  EXPECT_EQ(glyphs, (std::vector<std::string>{"→", "⍟", "😀", "👋", "⬆"}));
  EXPECT_EQ(catalogue.entries[0].name, "Rightwards Arrow") << "the symbol table's name and category stand";
  EXPECT_EQ(catalogue.entries[0].alt_code, "26");
  EXPECT_EQ(catalogue.entries[1].alt_code, "") << "a missing field counts as empty";
  // The search text is the name in lower case followed by the line's search words.
  EXPECT_EQ(catalogue.search_texts[0], "rightwards arrow arrow right");
  EXPECT_EQ(catalogue.entries[3].supports_tone, true);
  // Emoji lines have no code point field, so this value has to come from the glyph itself.
  EXPECT_EQ(catalogue.entries[3].code_point, "U+1F44B");
  EXPECT_EQ(catalogue.entries[4].category, "ar") << "emoji arrows join the arrows";

  // Arrows count 2: → from the symbols and ⬆ from the emoji group xa. The unknown code zz serves
  // as its own title, and e:sp counts 😀 and 👋.
  std::vector<SymbolCategory> expected{{"ar", "Arrows", "arrow.up.arrow.down", 2},
                                       {"zz", "zz", "number", 1},
                                       {"e:sp", "Smileys & People", "face.smiling", 2}};
  EXPECT_EQ(catalogue.categories, expected);
  EXPECT_EQ(catalogue.glyph_index.at("⬆"), 4u);
}

TEST(SymbolCatalogueRead, RefusesDamagedTablesWithAClearError) {
  const auto symbols = builtin_symbol_table();
  const auto emoji = builtin_emoji_table();
  std::vector<unsigned char> truncated(symbols.begin(), symbols.begin() + static_cast<std::ptrdiff_t>(symbols.size() / 2));
  std::vector<unsigned char> corrupt(symbols.begin(), symbols.end());
  // A first byte of 0xFF announces a block type that deflate reserves, so the stream is invalid
  // from its start.
  for (std::size_t i = 0; i < 64 && i < corrupt.size(); ++i) corrupt[i] = 0xFF;
  // This stream decompresses correctly; only the text inside is bad, so the refusal has to come
  // from the UTF-8 check.
  const auto not_utf8 = deflate_raw("\xFF\xFE|broken|ar|U+0000\n");
  const auto emoji_copy = std::vector<unsigned char>(emoji.begin(), emoji.end());
  struct Row {
    std::string_view what;
    std::vector<unsigned char> symbol_table, emoji_table;
    std::string_view reason;
  };
  // Each row damages one table and leaves the other intact, so the refusal can be traced to the
  // damaged one.
  const Row rows[] = {
      {"truncated symbol table", truncated, emoji_copy, "truncated"},
      {"corrupt symbol table", corrupt, emoji_copy, ""},
      {"symbol table not UTF-8", not_utf8, emoji_copy, "not UTF-8"},
      {"emoji table not UTF-8", std::vector<unsigned char>(symbols.begin(), symbols.end()), not_utf8, "not UTF-8"},
      {"empty emoji table", std::vector<unsigned char>(symbols.begin(), symbols.end()), {}, "truncated"},
  };
  for (const auto& row : rows) {
    auto read = read_catalogue(row.symbol_table, row.emoji_table);
    ASSERT_FALSE(read) << row.what;
    EXPECT_TRUE(read.error().message.starts_with(kCatalogueUnreadable)) << read.error().message;
    EXPECT_NE(read.error().message.find(row.reason), std::string::npos) << row.what << ": " << read.error().message;
  }
  // The counterpart to the refusals: streams made by deflate_raw are accepted, so the not-UTF-8
  // rows fail for their content and not for their format.
  auto tables = read_catalogue(deflate_raw("→|Rightwards Arrow|ar|U+2192\n"), deflate_raw(""));
  ASSERT_TRUE(tables);
  EXPECT_EQ((*tables)->entries.size(), 1u);
}

}  // namespace
}  // namespace halvo::symbols
