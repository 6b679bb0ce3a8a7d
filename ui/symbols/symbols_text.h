#pragma once
// The words and numbers the Symbols view shows: counts with thousands separators, the footer's
// count line, a tile's detail line, the line of an empty grid and the skin tones with their
// samples.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/symbols/symbols.h"

namespace halvo::symbols {

struct ToneChoice {
  std::string_view name, sample;
};
extern const ToneChoice kTones[6];

// 1234 → "1,234".
std::string group_thousands(std::uint64_t n);
// "No matches", "First 400 matches" (a query that reached the search bound) or "1,234 symbols".
std::string count_line(std::size_t results, std::string_view query);
// The code point, "Alt <code>" and the entity that are present, joined with " · ".
std::string tile_detail(const SymbolEntry& entry);
// What an empty grid says, the first that applies.
std::string empty_grid_line(bool searching, bool catalogue_loaded, std::string_view category, std::string_view query);
// The icon a category is drawn with, by its key in either form ("e:sp" or "e:people").
std::string_view category_icon(std::string_view key);
// The second line of a tile's tooltip.
inline constexpr std::string_view kTileHint = "Insert at the cursor";
// The tone picker shows for "all", for emoji categories and when a result takes a tone.
bool tone_picker_shown(std::string_view category, const std::vector<SymbolEntry>& results);

}  // namespace halvo::symbols
