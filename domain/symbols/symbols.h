#pragma once
// Rules over a loaded symbol catalogue: category filter, search with its exact pass and ranking,
// recent symbols, skin tones, and the geometry and paging of the symbol grid.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvo::symbols {

inline constexpr std::size_t kSearchLimit = 400;
inline constexpr std::size_t kMaxRecentEntries = 48;
inline constexpr std::string_view kAllCategory = "all";
inline constexpr std::string_view kRecentCategory = "recent";

struct SymbolEntry {
  std::string glyph;
  std::string name;
  std::string category;
  std::string code_point;
  std::string alt_code;
  std::string html_entity;
  bool supports_tone = false;
  friend bool operator==(const SymbolEntry&, const SymbolEntry&) = default;
};

struct SymbolCategory {
  std::string code;
  std::string title;
  std::string icon;
  std::uint64_t count = 0;
  friend bool operator==(const SymbolCategory&, const SymbolCategory&) = default;
};

struct SymbolsPreferences {
  std::string category = std::string(kAllCategory);
  std::uint8_t tone = 0;
  std::vector<std::string> recent;
};

struct SymbolCatalogue {
  std::vector<SymbolEntry> entries;
  std::vector<std::string> search_texts;  // one per entry, what the fuzzy matcher searches
  std::vector<SymbolCategory> categories;
  std::unordered_map<std::string, std::size_t> glyph_index;

  // Builds the glyph index (the first entry of a glyph wins).
  void index_glyphs();
};

struct RankingRecord {
  std::size_t name_length = 0;
  std::uint8_t match_class = 0;  // 4 equal, 3 prefix, 2 word start, 1 inside a word, 0 elsewhere
  std::uint32_t category_weight = 0;
  std::uint32_t fuzzy_score = 0;
  std::size_t entry_index = 0;
};

struct GridGeometry {
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  double cell_size = 1.0;
  bool narrow = false;
  friend bool operator==(const GridGeometry&, const GridGeometry&) = default;
};

struct PageWindow {
  std::size_t page = 0;
  std::size_t page_count = 1;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t page_size = 1;
  friend bool operator==(const PageWindow&, const PageWindow&) = default;
};

// The built-in browsing order of the "all" category.
extern const std::vector<std::string_view> kBuiltInCategoryOrder;

std::uint32_t category_weight(std::string_view code);
bool in_category(const SymbolEntry& entry, std::string_view category);
bool exact_match(const SymbolEntry& entry, std::string_view query);
RankingRecord rank_candidate(const SymbolEntry& entry, std::size_t entry_index, std::string_view query,
                             std::uint32_t fuzzy_score);
// True when `a` ranks before `b`.
bool ranking_order(const RankingRecord& a, const RankingRecord& b);

std::vector<SymbolEntry> search(const SymbolCatalogue& catalogue, std::string_view query, std::string_view category,
                                std::size_t limit);
std::vector<SymbolEntry> recent_entries(const SymbolCatalogue& catalogue, const std::vector<std::string>& recent);
// What the panel shows for a query, a selected category and the recent list.
std::vector<SymbolEntry> visible_entries(const SymbolCatalogue& catalogue, std::string_view query,
                                         std::string_view category, const std::vector<std::string>& recent);
bool is_known_category(const SymbolCatalogue& catalogue, std::string_view category);
// Whether every character of a glyph can be shown in the symbol grid.
bool displayable(std::string_view glyph);
std::string with_tone(const SymbolEntry& entry, std::uint8_t tone);
GridGeometry grid_geometry(double width, double height);
PageWindow page_window(std::size_t index, std::size_t total, std::size_t columns, std::size_t rows);
// The category rail of the Symbols panel, in the order it is drawn.
std::vector<SymbolCategory> category_menu(const SymbolCatalogue& catalogue, const std::vector<std::string>& recent);
SymbolsPreferences default_preferences();

}  // namespace halvo::symbols
