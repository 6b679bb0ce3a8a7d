#pragma once
// The rules of the favourites bars layout: the rotation order of the six native rotating bars
// and which of them are hidden, kept in the preferences members "cycleOrder" and "hidden".
// Pure functions on values; nothing here touches a file.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "platform/records/preferences_record.h"

namespace halvo::favorites {

inline constexpr std::size_t kRotatingBarCount = 6;

struct BarLayout {
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> hidden;
  friend bool operator==(const BarLayout&, const BarLayout&) = default;
};

struct SetVisibility {
  std::uint8_t view = 0;
  bool visible = true;
};
struct Move {
  std::uint8_t view = 0;
  std::uint64_t destination = 0;
};
struct Reset {};
using BarEdit = std::variant<SetVisibility, Move, Reset>;

// An edit kept while a save was in flight, with the preferences it was made against.
struct RetainedBarEdit {
  records::Preferences base;
  BarEdit edit;
};

// Files 0, Terminal 3, Web 1, Chat 2, Music 4, Notes 7: the canonical and default order.
const std::vector<std::uint32_t>& canonical_order();
// View numbers 0 to 5 are the positions in the canonical order.
std::optional<std::uint32_t> bar_for_view(std::uint8_t view);

BarLayout normalize_layout(const std::vector<std::int64_t>& order, const std::vector<std::int64_t>& hidden);
BarLayout layout_from_preferences(const records::Preferences& preferences);
BarLayout default_layout();
std::size_t visible_bar_count(const BarLayout& layout);
Result<BarLayout> apply_bar_edit(const BarLayout& layout, const BarEdit& edit);
// `record` with its bar order and hidden bars edited; everything else as it was.
Result<records::Preferences> apply_bar_edit(const records::Preferences& record, const BarEdit& edit);
// A retained edit applied only over the preferences it was made against. Kept as the layout
// rules' own form of that step: nothing in the program calls it, because the Settings owner makes
// the same base check itself before it writes a bar edit (settings_favorites::write_bar_layout).
Result<records::Preferences> apply_retained_bar_edit(const records::Preferences& current, const RetainedBarEdit& retained);

// The names the favourites editor uses for the same rules.
inline BarLayout normalise_layout(const std::vector<std::int64_t>& order, const std::vector<std::int64_t>& hidden) {
  return normalize_layout(order, hidden);
}
inline BarLayout bar_layout(const records::Preferences& preferences) { return layout_from_preferences(preferences); }
inline std::size_t visible_count(const BarLayout& layout) { return visible_bar_count(layout); }

}  // namespace halvo::favorites
