/*
 * Turns result counts, catalogue entries and category keys into the wording and icon names the
 * Symbols view displays. The functions keep no state between calls, so they can be called in any
 * order. Where a query matters it is trimmed first, so one made only of spaces counts as no query.
 */
#include "ui/symbols/symbols_text.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"

namespace halvo::symbols {

// The header's extern declaration gives this const array external linkage; without it the
// definition would be local to this file.
const ToneChoice kTones[6] = {
    {"Default", "✋"}, {"Light", "✋🏻"}, {"Medium-light", "✋🏼"}, {"Medium", "✋🏽"}, {"Medium-dark", "✋🏾"}, {"Dark", "✋🏿"},
};

std::string group_thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one at i = 1
    // (six left) and i = 4 (three left). The i > 0 test keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string count_line(std::size_t results, std::string_view query) {
  if (results == 0) return "No matches";
  // A count equal to the limit is read as cut off, even if exactly that many matched.
  if (!unicode_text::trim(query).empty() && results == kSearchLimit)
    return fmt::format("First {} matches", group_thousands(results));
  return fmt::format("{} symbols", group_thousands(results));
}

std::string tile_detail(const SymbolEntry& entry) {
  std::string out = entry.code_point;
  const auto join = [&](std::string part) {
    if (part.empty()) return;
    if (!out.empty()) out += " · ";
    out += part;
  };
  // Tested here because the "Alt " prefix would make the part non-empty and defeat the check in
  // join.
  if (!entry.alt_code.empty()) join("Alt " + entry.alt_code);
  join(entry.html_entity);
  return out;
}

std::string empty_grid_line(bool searching, bool catalogue_loaded, std::string_view category, std::string_view query) {
  // Searching is tested first, so a catalogue not yet loaded is not reported as failed meanwhile.
  if (searching) return "Loading symbols…";
  if (!catalogue_loaded) return "The symbol catalogue did not load with this build.";
  if (category == kRecentCategory && unicode_text::trim(query).empty()) return "Symbols you copy appear here.";
  return "No emoji or symbol matches that name.";
}

std::string_view category_icon(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kIcons[] = {
      {"recent", "clock.arrow.circlepath"},
      {"all", "square.grid.2x2"},
      {"e:sp", "face.smiling"},
      {"e:people", "face.smiling"},
      {"e:an", "leaf"},
      {"e:nature", "leaf"},
      {"e:fd", "cup.and.saucer"},
      {"e:food", "cup.and.saucer"},
      {"e:ac", "figure.run"},
      {"e:activity", "figure.run"},
      {"e:tp", "airplane"},
      {"e:travel", "airplane"},
      {"e:ob", "lightbulb"},
      {"e:objects", "lightbulb"},
      {"e:sy", "exclamationmark.triangle"},
      {"e:symbols", "exclamationmark.triangle"},
      {"e:fl", "flag"},
      {"e:flags", "flag"},
      {"e:xj", "characters.uppercase"},
      {"ar", "arrow.up.arrow.down"},
      {"s:arrows", "arrow.up.arrow.down"},
      {"ma", "function"},
      {"s:math", "function"},
      {"cu", "banknote"},
      {"s:currency", "banknote"},
      {"pu", "quote.opening"},
      {"s:punctuation", "quote.opening"},
      {"sh", "square.on.circle"},
      {"sy", "checkmark.seal"},
      {"bx", "square.split.bottomrightquarter"},
      {"tc", "command"},
      {"lm", "textformat"},
      {"s:latin", "textformat"},
      {"gl", "character"},
      {"cy", "character.book.closed"},
      {"mg", "music.note"},
      {"br", "circle.grid.2x2"},
  };
  for (const auto& [k, icon] : kIcons)
    if (k == key) return icon;
  // Keys match exactly, so an unlisted one gets this fallback.
  return "number";
}

bool tone_picker_shown(std::string_view category, const std::vector<SymbolEntry>& results) {
  // These categories skip the scan, so the picker stays even when the results are empty.
  if (category == kAllCategory || category.starts_with("e:")) return true;
  return std::any_of(results.begin(), results.end(), [](const SymbolEntry& e) { return e.supports_tone; });
}

}  // namespace halvo::symbols
