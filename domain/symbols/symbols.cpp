/*
 * Searches, ranks and lays out a catalogue of symbols. `visible_entries` picks the list to show:
 * with query text it goes to `search`, which puts exact hits first and then fuzzy hits by rank,
 * and without it lists recent entries, one category or all of them in a fixed order.
 * `grid_geometry` turns a window size into columns and rows, and `page_window` cuts the list into
 * pages of that size. Entries are referred to by their index in the catalogue, so `glyph_index`
 * and `search_texts` must stay in step with `entries`.
 */
#include "domain/symbols/symbols.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "domain/symbols/fuzzy_matcher.h"
#include "domain/validators/unicode_text.h"

namespace halvo::symbols {

// Sets the order of the sections when all symbols are shown; codes that are not listed here follow
// after these.
const std::vector<std::string_view> kBuiltInCategoryOrder{
    "ma", "tc", "cu", "ar", "sy", "pu", "sh", "gl", "e:sp", "e:an",
    "e:fd", "e:ac", "e:tp", "e:ob", "e:sy", "e:fl", "mg", "bx", "lm", "cy"};

namespace {

constexpr double kNarrowWidth = 640;
constexpr double kSidebarWidth = 184;
constexpr double kNarrowHeaderHeight = 28;
constexpr double kGridInset = 32;
constexpr double kGridGap = 8;
constexpr double kCellPitch = 52;
constexpr double kVerticalChrome = 64 + 32 + 20 + 8;
constexpr std::uint32_t kMaxColumns = 8;

std::string lower(std::string_view text) {
  // Unicode lower case, as the query is lowered before every comparison.
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    c = u_tolower(c);
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, 4, c, error);
    (void)error;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Removes the prefix as often as it repeats, so "u+u+41" becomes "41". The test for an empty
// prefix keeps the loop from running forever.
std::string_view strip_leading(std::string_view text, std::string_view prefix) {
  while (!prefix.empty() && text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return text;
}

std::string_view strip_leading_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

std::string_view strip_trailing_char(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// The offset must be above zero, since the macro steps back before it reads. Ill-formed bytes give
// a negative result.
UChar32 last_code_point_before(std::string_view text, std::size_t offset) {
  auto i = static_cast<int32_t>(offset);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  return c;
}

// Stops at the largest value instead of wrapping, so a huge page size cannot turn into a small
// one.
std::size_t saturating_mul(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::size_t>::max() : out;
}

std::uint32_t saturating_u32(double value) {
  // Written as a negation so that NaN ends up here too. Converting NaN or an out-of-range double
  // to an integer is undefined.
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

void SymbolCatalogue::index_glyphs() {
  glyph_index.clear();
  // `emplace` keeps the first entry when two share a glyph. The stored values are positions, so
  // the index has to be rebuilt after entries are added, removed or reordered.
  for (std::size_t i = 0; i < entries.size(); ++i) glyph_index.emplace(entries[i].glyph, i);
}

std::uint32_t category_weight(std::string_view code) {
  struct Row {
    std::string_view code;
    std::uint32_t weight;
  };
  static constexpr Row kWeights[] = {{"ma", 100}, {"tc", 95}, {"cu", 90}, {"ar", 85}, {"sy", 80}, {"gl", 75},
                                     {"sh", 70},  {"pu", 65}, {"bx", 10}, {"lm", 10}, {"cy", 10}};
  for (const auto& row : kWeights)
    if (row.code == code) return row.weight;
  // All codes starting with "e:" share 40. Other unlisted codes get 30, which still ranks them
  // above "bx", "lm" and "cy" at 10.
  if (code.substr(0, 2) == "e:") return 40;
  return 30;
}

bool in_category(const SymbolEntry& entry, std::string_view category) {
  return category.empty() || category == kAllCategory || entry.category == category;
}

bool exact_match(const SymbolEntry& entry, std::string_view query) {
  std::string q = lower(unicode_text::trim(query));
  if (q.empty()) return false;
  if (q == entry.glyph) return true;
  if (!entry.html_entity.empty()) {
    std::string e = lower(entry.html_entity);
    // The views point into `e`, which must outlive them. For "&larr;" the core is "larr", so
    // "&larr;", "larr" and "larr;" all match.
    std::string_view core = strip_trailing_char(strip_leading_char(e, '&'), ';');
    if (q == e || q == core || strip_trailing_char(q, ';') == core) return true;
  }
  if (!entry.code_point.empty()) {
    // The lowered text needs a name of its own because `c` is a view into it.
    std::string lowered = lower(entry.code_point);
    std::string_view c = strip_leading(lowered, "u+");
    std::string_view p = strip_leading_char(strip_leading(strip_leading(strip_leading(q, "u+"), "\\u"), "0x"), 'u');
    // Leading zeros are ignored, so "a9" finds "U+00A9". At least two characters are required,
    // which keeps a single typed digit or letter from counting as a code point.
    if (!c.empty() && p.size() >= 2 && strip_leading_char(p, '0') == strip_leading_char(c, '0')) return true;
  }
  if (!entry.alt_code.empty()) {
    // "alt+27", "alt 27" and "27" all reduce to "27". The comparison is on text, so leading zeros
    // count here.
    std::string_view a = unicode_text::trim(strip_leading(q, "alt"));
    a = unicode_text::trim(strip_leading_char(a, '+'));
    if (a == entry.alt_code) return true;
  }
  return false;
}

// Grades where the query sits in the name. For "arrow", the name "arrow" gets 4, "arrow left" 3,
// "left arrow" 2 and "narrow" 1; a name without the query keeps the record's initial class. Only
// the first occurrence is looked at, so "narrow arrow" also gets 1.
RankingRecord rank_candidate(const SymbolEntry& entry, std::size_t entry_index, std::string_view query,
                             std::uint32_t fuzzy_score) {
  std::string n = lower(entry.name);
  std::string q = lower(unicode_text::trim(query));
  RankingRecord record;
  record.name_length = entry.name.size();
  record.category_weight = category_weight(entry.category);
  record.fuzzy_score = fuzzy_score;
  record.entry_index = entry_index;
  if (n == q) {
    record.match_class = 4;
  } else if (n.starts_with(q)) {
    record.match_class = 3;
  } else if (auto at = n.find(q); at != std::string::npos) {
    // A match at position 0 was taken by the prefix branch, so there is at least one byte before
    // `at`.
    UChar32 before = last_code_point_before(n, at);
    record.match_class = (before >= 0 && u_isalnum(before)) ? 1 : 2;
  }
  return record;
}

// The keys are compared from strongest to weakest. The entry index is different for each record,
// so no two compare equal and the result is the same on every run although `std::sort` is not
// stable.
bool ranking_order(const RankingRecord& a, const RankingRecord& b) {
  if (a.match_class != b.match_class) return a.match_class > b.match_class;
  if (a.category_weight != b.category_weight) return a.category_weight > b.category_weight;
  if (a.fuzzy_score != b.fuzzy_score) return a.fuzzy_score > b.fuzzy_score;
  if (a.name_length != b.name_length) return a.name_length < b.name_length;
  return a.entry_index < b.entry_index;
}

std::vector<SymbolEntry> search(const SymbolCatalogue& catalogue, std::string_view query, std::string_view category,
                                std::size_t limit) {
  std::vector<SymbolEntry> result;
  if (limit == 0) return result;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < catalogue.entries.size(); ++i)
    if (in_category(catalogue.entries[i], category)) candidates.push_back(i);
  std::string_view trimmed = unicode_text::trim(query);
  // Without a query there is nothing to rank, so entries come back in catalogue order.
  if (trimmed.empty()) {
    for (std::size_t i = 0; i < candidates.size() && result.size() < limit; ++i)
      result.push_back(catalogue.entries[candidates[i]]);
    return result;
  }
  std::unordered_set<std::size_t> exact;
  for (std::size_t index : candidates) {
    if (!exact_match(catalogue.entries[index], trimmed)) continue;
    // Remembered even when the result is already full, so that `exact` holds all exact hits and
    // none is listed a second time below.
    exact.insert(index);
    if (result.size() < limit) result.push_back(catalogue.entries[index]);
  }
  std::string q = lower(trimmed);
  FuzzyPattern pattern(q);
  std::vector<RankingRecord> ranked;
  for (std::size_t index : candidates) {
    // `search_texts` runs parallel to `entries`. An entry without a search text can still be found
    // by the exact pass.
    if (index >= catalogue.search_texts.size()) continue;
    auto score = pattern.score(catalogue.search_texts[index]);
    if (!score) continue;
    ranked.push_back(rank_candidate(catalogue.entries[index], index, q, *score));
  }
  std::sort(ranked.begin(), ranked.end(), ranking_order);
  for (const auto& record : ranked) {
    if (result.size() >= limit) break;
    if (exact.contains(record.entry_index)) continue;
    result.push_back(catalogue.entries[record.entry_index]);
  }
  return result;
}

std::vector<SymbolEntry> recent_entries(const SymbolCatalogue& catalogue, const std::vector<std::string>& recent) {
  std::vector<SymbolEntry> result;
  std::unordered_set<std::string_view> seen;
  for (const auto& glyph : recent) {
    if (result.size() >= kMaxRecentEntries) break;
    // Duplicates and glyphs unknown to the catalogue are skipped without using up a place. The
    // views in `seen` point into `recent`, which outlives them.
    if (!seen.insert(glyph).second) continue;
    auto found = catalogue.glyph_index.find(glyph);
    if (found == catalogue.glyph_index.end() || found->second >= catalogue.entries.size()) continue;
    result.push_back(catalogue.entries[found->second]);
  }
  return result;
}

std::vector<SymbolEntry> visible_entries(const SymbolCatalogue& catalogue, std::string_view query,
                                         std::string_view category, const std::vector<std::string>& recent) {
  // Typed text takes precedence over the recent list: searching from there covers the whole
  // catalogue.
  if (!unicode_text::trim(query).empty())
    return search(catalogue, query, category == kRecentCategory ? kAllCategory : category, kSearchLimit);
  if (category == kRecentCategory) return recent_entries(catalogue, recent);
  // The entry count as limit means that nothing is cut off.
  if (category != kAllCategory) return search(catalogue, "", category, catalogue.entries.size());
  std::vector<std::string_view> order(kBuiltInCategoryOrder.begin(), kBuiltInCategoryOrder.end());
  for (const auto& c : catalogue.categories)
    if (std::find(order.begin(), order.end(), c.code) == order.end()) order.push_back(c.code);
  std::vector<SymbolEntry> result;
  // An entry is shown here only if its category is in the built-in order or among the catalogue's
  // own categories.
  for (auto code : order)
    for (auto& entry : search(catalogue, "", code, catalogue.entries.size())) result.push_back(std::move(entry));
  return result;
}

bool is_known_category(const SymbolCatalogue& catalogue, std::string_view category) {
  if (category == kAllCategory || category == kRecentCategory) return true;
  return std::any_of(catalogue.categories.begin(), catalogue.categories.end(),
                     [&](const SymbolCategory& c) { return c.code == category; });
}

bool displayable(std::string_view glyph) {
  struct Range {
    char32_t first, last;
  };
  // Controls, invisible and combining characters, Braille, and the scripts and private areas
  // that the grid's fonts do not draw as symbols.
  static constexpr Range kRefused[] = {
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x1100, 0x11FF},
      {0x20D0, 0x20FF}, {0x2800, 0x28FF}, {0x2E80, 0x303F}, {0x3040, 0x30FF}, {0x3100, 0x318F}, {0x31A0, 0x31FF},
      {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7FF}, {0xE000, 0xF8FF},
      {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x2FA1F}, {0xF0000, 0x10FFFD},
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(glyph.data());
  const auto length = static_cast<int32_t>(glyph.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    auto code = static_cast<char32_t>(c);
    // These three lie inside refused ranges but are allowed. The keycap sequence 1, U+FE0F, U+20E3
    // passes because of the first.
    if (code == 0x20E3 || code == 0x3030 || code == 0x303D) continue;
    // One refused code point rejects the whole glyph.
    for (const auto& range : kRefused)
      if (code >= range.first && code <= range.last) return false;
  }
  return true;
}

// A glyph without tone support or a tone outside 1 to 5 leaves the glyph as it is. Tones 1 to 5
// map to U+1F3FB to U+1F3FF.
std::string with_tone(const SymbolEntry& entry, std::uint8_t tone) {
  if (!entry.supports_tone || tone < 1 || tone > 5 || entry.glyph.empty()) return entry.glyph;
  const auto* bytes = reinterpret_cast<const uint8_t*>(entry.glyph.data());
  const auto length = static_cast<int32_t>(entry.glyph.size());
  int32_t first_end = 0;
  UChar32 c;
  // The modifier must directly follow the base character, so the glyph is split after its first
  // code point and the remainder of a joined sequence is put back behind the modifier.
  U8_NEXT(bytes, first_end, length, c);
  std::string_view rest = std::string_view(entry.glyph).substr(static_cast<std::size_t>(first_end));
  if (rest.substr(0, 3) == "\xEF\xB8\x8F") rest.remove_prefix(3);  // U+FE0F, variation selector 16
  char modifier[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(modifier), n, 4, static_cast<UChar32>(0x1F3FA + tone), error);
    (void)error;
  std::string out = entry.glyph.substr(0, static_cast<std::size_t>(first_end));
  out.append(modifier, static_cast<std::size_t>(n));
  out.append(rest);
  return out;
}

// Unusable sizes count as 0 and still give a grid of one cell. For 1000 by 700 the usable area is
// 784 by 576; 792 / 52 allows 15 columns, capped at 8, the cells are (784 - 56) / 8 = 91 wide, and
// 584 / 99 gives 5 rows.
GridGeometry grid_geometry(double width, double height) {
  if (!std::isfinite(width) || width < 0) width = 0;
  if (!std::isfinite(height) || height < 0) height = 0;
  GridGeometry geometry;
  geometry.narrow = width < kNarrowWidth;
  double header = geometry.narrow ? kNarrowHeaderHeight : 0;
  // Taken off after `narrow` is decided, as the threshold applies to the full window width.
  if (!geometry.narrow) width -= kSidebarWidth;
  double usable_width = std::max(width - kGridInset, 1.0);
  double usable_height = std::max(height - kVerticalChrome - header, 1.0);
  // One gap is added because n columns have only n - 1 gaps between them.
  geometry.columns = std::clamp(saturating_u32(std::floor((usable_width + kGridGap) / kCellPitch)), 1u, kMaxColumns);
  double columns = geometry.columns;
  geometry.cell_size = std::max(std::floor(std::min((usable_width - kGridGap * (columns - 1)) / columns, usable_height)), 1.0);
  geometry.rows = std::max(saturating_u32(std::floor((usable_height + kGridGap) / (geometry.cell_size + kGridGap))), 1u);
  return geometry;
}

// With 100 entries in 8 columns and 5 rows a page holds 40, so there are 3 pages; index 45 lies on
// page 1, covering 40 up to but not including 80. An index past the end lands on the last page,
// and an empty list has one empty page.
PageWindow page_window(std::size_t index, std::size_t total, std::size_t columns, std::size_t rows) {
  PageWindow window;
  // Treating zero columns or rows as one keeps the divisions below from dividing by zero.
  window.page_size = saturating_mul(std::max<std::size_t>(columns, 1), std::max<std::size_t>(rows, 1));
  window.page_count = std::max<std::size_t>(total / window.page_size + (total % window.page_size != 0), 1);
  window.page = std::min(index / window.page_size, window.page_count - 1);
  window.start = std::min(saturating_mul(window.page, window.page_size), total);
  window.end = std::min(saturating_add(window.start, window.page_size), total);
  return window;
}

std::vector<SymbolCategory> category_menu(const SymbolCatalogue& catalogue, const std::vector<std::string>& recent) {
  std::vector<SymbolCategory> menu;
  // Counts the entries that would really be shown, which can be fewer than the glyphs in `recent`.
  menu.push_back({std::string(kRecentCategory), "Recent", "clock.arrow.circlepath", recent_entries(catalogue, recent).size()});
  menu.push_back({std::string(kAllCategory), "All", "square.grid.2x2", catalogue.entries.size()});
  // Two passes put the "e:" categories ahead of the others while each group keeps its catalogue
  // order.
  for (const auto& c : catalogue.categories)
    if (c.code.starts_with("e:")) menu.push_back(c);
  for (const auto& c : catalogue.categories)
    if (!c.code.starts_with("e:")) menu.push_back(c);
  return menu;
}

SymbolsPreferences default_preferences() { return SymbolsPreferences{}; }

}  // namespace halvo::symbols
