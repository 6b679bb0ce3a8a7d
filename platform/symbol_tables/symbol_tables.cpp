/*
 * Builds the symbol catalogue from two compressed text tables. Each table is inflated, checked as
 * UTF-8 and split into lines and then into fields separated by bars. The symbol table is read
 * first, and its glyphs take precedence over equal ones in the emoji table. Categories are then
 * collected and counted from the finished entries. Fields are views into the inflated text, so
 * whatever the catalogue keeps is copied into strings.
 */
#include "platform/symbol_tables/symbol_tables.h"

#include <zlib.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unordered_set>
#include <vector>

namespace halvo::symbols {

namespace tables {
// Written at build time by generate_tables.py.
extern const unsigned char kSymbolTable[];
// The arrays are declared without a bound, so sizeof cannot give their length and it has to come
// from a separate constant.
extern const std::size_t kSymbolTableSize;
extern const unsigned char kEmojiTable[];
extern const std::size_t kEmojiTableSize;
}  // namespace tables

namespace {

// Icon comes before title here, while SymbolCategory takes the title first; category_for swaps
// them.
struct CategoryRow {
  std::string_view code, icon, title;
};
constexpr CategoryRow kCategories[] = {
    {"e:sp", "face.smiling", "Smileys & People"},
    {"e:an", "leaf", "Animals & Nature"},
    {"e:fd", "cup.and.saucer", "Food & Drink"},
    {"e:ac", "figure.run", "Activities"},
    {"e:tp", "airplane", "Travel & Places"},
    {"e:ob", "lightbulb", "Objects"},
    {"e:sy", "exclamationmark.triangle", "Emoji Symbols"},
    {"e:fl", "flag", "Flags"},
    {"e:xj", "characters.uppercase", "CJK Symbols"},
    {"ar", "arrow.up.arrow.down", "Arrows"},
    {"ma", "function", "Math"},
    {"cu", "banknote", "Currency"},
    {"pu", "quote.opening", "Punctuation"},
    {"sh", "square.on.circle", "Shapes & Stars"},
    {"sy", "checkmark.seal", "Signs & Marks"},
    {"bx", "square.split.bottomrightquarter", "Lines & Boxes"},
    {"tc", "command", "Technical & Keys"},
    {"lm", "textformat", "Letters & Marks"},
    {"gl", "character", "Greek & Latin"},
    {"cy", "character.book.closed", "Cyrillic"},
    {"mg", "music.note", "Music & Games"},
    {"br", "circle.grid.2x2", "Braille"},
};

// The space is part of the prefix, so a record whose glyph is # itself, such as "#|name", is still
// read as data.
constexpr std::string_view kCommentPrefix = "# ";

bool valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // U8_NEXT indexes with 32-bit integers, so longer text is refused before length is used.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence.
    if (c < 0) return false;
  }
  return true;
}

// Empty fields are kept so that positions hold: "a||b" gives "a", "" and "b", and a line with no
// bar gives one field.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto bar = line.find('|');
    fields.push_back(line.substr(0, bar));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return fields;
}

// Calls `f` with every line that is neither empty nor a comment.
template <typename F>
void for_each_record(std::string_view table, F&& f) {
  while (!table.empty()) {
    auto end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // The last line may lack a newline; the whole rest is then consumed, which ends the loop.
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.starts_with(kCommentPrefix)) continue;
    f(split_fields(line));
  }
}

// Lets a record leave out its trailing fields: a missing one reads as empty.
std::string_view field(const std::vector<std::string_view>& fields, std::size_t n) {
  return n < fields.size() ? fields[n] : std::string_view();
}

// Joins name and keywords with a space and lowers ASCII letters only, so "Left Arrow" with "Back"
// gives "left arrow back". Bytes of multi-byte characters pass unchanged.
std::string search_text(std::string_view name, std::string_view keywords) {
  std::string text(name);
  if (!keywords.empty()) {
    text += ' ';
    text += keywords;
  }
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Four emoji codes are folded into categories of the symbol table, so both sources are counted
// together there. Other codes gain a prefix, as in "sp" to "e:sp".
std::string emoji_category(std::string_view code) {
  if (code == "xa") return "ar";
  if (code == "xc") return "cu";
  if (code == "xm") return "ma";
  if (code == "xs") return "sh";
  return "e:" + std::string(code);
}

// For a glyph made of several code points only the first is shown. The number is padded to at
// least four digits: é gives U+00E9 and 😀 gives U+1F600.
std::string first_code_point(std::string_view glyph) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(glyph.data());
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<int32_t>(glyph.size()), c);
  if (c < 0) c = 0xFFFD;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

}  // namespace

Result<std::string> inflate_raw(std::span<const unsigned char> compressed) {
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate data without a header or checksum; 15
  // allows the largest window, 32 KiB.
  if (inflateInit2(&stream, -15) != Z_OK) return fail("the inflater could not start");
  std::string out;
  std::vector<unsigned char> buffer(kInflateBufferBytes);
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // The whole buffer is offered again on each round, so a lack of progress can only mean that
    // the input has run out.
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) {
      // Z_BUF_ERROR with no input left: the stream ended before its last block.
      std::string reason = status == Z_BUF_ERROR ? "the compressed table is truncated"
                           : stream.msg          ? stream.msg
                                                 : "the compressed table is corrupt";
      // The reason has already been copied into a string, so it no longer depends on the stream
      // being released here.
      inflateEnd(&stream);
      return fail(std::move(reason));
    }
    // Only the part that was filled is appended: with 10,000 of the 32,768 bytes still free,
    // 22,768 are taken.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  return out;
}

SymbolCategory category_for(std::string_view code) {
  // The count starts at zero and is raised by build_catalogue.
  for (const auto& row : kCategories)
    if (row.code == code) return {std::string(code), std::string(row.title), std::string(row.icon), 0};
  return {std::string(code), std::string(code), "number", 0};
}

SymbolCatalogue build_catalogue(std::string_view symbol_table, std::string_view emoji_table) {
  SymbolCatalogue catalogue;
  std::unordered_set<std::string> glyphs;
  for_each_record(symbol_table, [&](const std::vector<std::string_view>& f) {
    // The first four fields are required; alt, entity and keywords may be absent.
    if (f.size() < 4 || f[0].empty() || !displayable(f[0])) return;
    catalogue.entries.push_back(SymbolEntry{std::string(f[0]), std::string(f[1]), std::string(f[2]),
                                            std::string(f[3]), std::string(field(f, 4)), std::string(field(f, 5)),
                                            false});
    // entries and search_texts run in parallel, so each entry pushed needs its search text pushed
    // with it.
    catalogue.search_texts.push_back(search_text(f[1], field(f, 6)));
    glyphs.emplace(f[0]);
  });
  for_each_record(emoji_table, [&](const std::vector<std::string_view>& f) {
    if (f.size() < 5 || f[0].empty() || !displayable(f[0])) return;
    // The set already holds the glyphs of the symbol table, and emplace adds the new ones, so a
    // repeat within the emoji table is dropped as well.
    if (!glyphs.emplace(f[0]).second) return;  // the symbol table's entry stands
    catalogue.entries.push_back(SymbolEntry{std::string(f[0]), std::string(f[1]), emoji_category(f[2]),
                                            first_code_point(f[0]), {}, {}, f[3] == "1"});
    catalogue.search_texts.push_back(search_text(f[1], f[4]));
  });
  // Runs after both passes, once no more entries will be added.
  catalogue.index_glyphs();
  for (const auto& entry : catalogue.entries) {
    // Categories appear in the order in which entries first use them, and one without entries is
    // left out.
    auto found = std::find_if(catalogue.categories.begin(), catalogue.categories.end(),
                              [&](const SymbolCategory& c) { return c.code == entry.category; });
    if (found == catalogue.categories.end()) {
      catalogue.categories.push_back(category_for(entry.category));
      // push_back may move the elements and invalidate found, so it is set again before the count
      // is raised.
      found = std::prev(catalogue.categories.end());
    }
    ++found->count;
  }
  return catalogue;
}

Result<std::shared_ptr<const SymbolCatalogue>> read_catalogue(std::span<const unsigned char> symbol_table,
                                                              std::span<const unsigned char> emoji_table) {
  // Puts the common prefix before each reason. The symbol table is handled first, so its error is
  // the one reported when both are damaged.
  const auto unreadable = [](std::string_view reason) { return fail(std::string(kCatalogueUnreadable) + std::string(reason)); };
  auto symbols_text = inflate_raw(symbol_table);
  if (!symbols_text) return unreadable(symbols_text.error().message);
  if (!valid_utf8(*symbols_text)) return unreadable("the symbol table is not UTF-8");
  auto emoji_text = inflate_raw(emoji_table);
  if (!emoji_text) return unreadable(emoji_text.error().message);
  if (!valid_utf8(*emoji_text)) return unreadable("the emoji table is not UTF-8");
  // The inflated texts are locals that end with this call, which works because the catalogue holds
  // its own strings.
  return std::make_shared<const SymbolCatalogue>(build_catalogue(*symbols_text, *emoji_text));
}

std::span<const unsigned char> builtin_symbol_table() { return {tables::kSymbolTable, tables::kSymbolTableSize}; }
std::span<const unsigned char> builtin_emoji_table() { return {tables::kEmojiTable, tables::kEmojiTableSize}; }

Result<std::shared_ptr<const SymbolCatalogue>> read_builtin_catalogue() {
  return read_catalogue(builtin_symbol_table(), builtin_emoji_table());
}

}  // namespace halvo::symbols
