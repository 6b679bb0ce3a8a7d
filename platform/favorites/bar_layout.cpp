/*
 * Turns stored bar numbers into a layout and applies edits to it, by value. A record's lists go
 * through layout_from_preferences into normalize_layout, which gives every bar one place and keeps
 * at least one shown. The layout form of apply_bar_edit changes a copy, and the record form writes
 * the outcome into a copy of the record. The only shared state is the fixed canonical order,
 * against which views and stored numbers are resolved.
 */
#include "platform/favorites/bar_layout.h"

#include <algorithm>

#include "platform/settings/preferences_check.h"

namespace halvo::favorites {
namespace {

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t bar) {
  return std::find(list.begin(), list.end(), bar) != list.end();
}

bool is_bar(std::int64_t number) {
  return number >= 0 && contains(canonical_order(), static_cast<std::uint32_t>(number));
}

// Hidden rebuilt as the bars of the order that `hidden` names, in the order's sequence.
std::vector<std::uint32_t> hidden_in_order(const std::vector<std::uint32_t>& order,
                                           const std::vector<std::uint32_t>& hidden) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t bar : order)
    if (contains(hidden, bar)) out.push_back(bar);
  return out;
}

template <typename T>
std::vector<std::int64_t> widened(const std::vector<T>& values) {
  return std::vector<std::int64_t>(values.begin(), values.end());
}

}  // namespace

const std::vector<std::uint32_t>& canonical_order() {
  // Must hold kRotatingBarCount entries, since bar_for_view indexes it unchecked after testing
  // against that constant.
  static const std::vector<std::uint32_t> order = {0, 3, 1, 2, 4, 7};
  return order;
}

std::optional<std::uint32_t> bar_for_view(std::uint8_t view) {
  if (view >= kRotatingBarCount) return std::nullopt;
  return canonical_order()[view];
}

// The first mention of a bar fixes its place, and bars left out follow in canonical order: {7, 7,
// 9} keeps one 7, drops 9 and becomes {7, 0, 3, 1, 2, 4}.
BarLayout normalize_layout(const std::vector<std::int64_t>& order, const std::vector<std::int64_t>& hidden) {
  BarLayout layout;
  auto take = [&](std::int64_t number) {
    if (is_bar(number) && !contains(layout.order, static_cast<std::uint32_t>(number)))
      layout.order.push_back(static_cast<std::uint32_t>(number));
  };
  for (std::int64_t number : order) take(number);
  for (std::uint32_t bar : canonical_order()) take(bar);
  // Walking the order rather than `hidden` drops repeats and unknown numbers and gives both lists
  // one sequence.
  for (std::uint32_t bar : layout.order)
    if (std::find(hidden.begin(), hidden.end(), static_cast<std::int64_t>(bar)) != hidden.end())
      layout.hidden.push_back(bar);
  // With every bar hidden, the first in the order is shown again. The canonical fill keeps the
  // order from being empty, so there is an element to erase.
  if (layout.hidden.size() == layout.order.size()) layout.hidden.erase(layout.hidden.begin());
  return layout;
}

BarLayout layout_from_preferences(const records::Preferences& preferences) {
  return normalize_layout(widened(preferences.cycle_order), widened(preferences.hidden));
}

BarLayout default_layout() { return BarLayout{canonical_order(), {}}; }

std::size_t visible_bar_count(const BarLayout& layout) {
  return static_cast<std::size_t>(std::count_if(layout.order.begin(), layout.order.end(),
                                                [&](std::uint32_t bar) { return !contains(layout.hidden, bar); }));
}

Result<BarLayout> apply_bar_edit(const BarLayout& layout, const BarEdit& edit) {
  if (std::holds_alternative<Reset>(edit)) return default_layout();
  BarLayout next = layout;
  if (const auto* visibility = std::get_if<SetVisibility>(&edit)) {
    auto bar = bar_for_view(visibility->view);
    if (!bar) return fail("This view is not a native rotating bar.");
    if (visibility->visible) {
      std::erase(next.hidden, *bar);
    } else if (!contains(next.hidden, *bar)) {
      // Reached only for a bar not yet hidden, so hiding an already hidden one succeeds unchanged
      // even when a single bar is left.
      if (visible_bar_count(next) == 1) return fail("At least one bar must remain visible. Show another bar first.");
      next.hidden.push_back(*bar);
    }
  } else {
    const auto& move = std::get<Move>(edit);
    auto bar = bar_for_view(move.view);
    if (!bar) return fail("This view is not a native rotating bar.");
    auto at = std::find(next.order.begin(), next.order.end(), *bar);
    if (at == next.order.end()) return fail("This bar is no longer in the layout.");
    if (move.destination >= next.order.size()) return fail("The destination is outside the current bar order.");
    // The destination counts positions after the removal: with six bars, 5 is then the end of the
    // remaining five, so {0, 3, 1, 2, 4, 7} with bar 0 sent to 5 becomes {3, 1, 2, 4, 7, 0}.
    next.order.erase(at);
    next.order.insert(next.order.begin() + static_cast<std::ptrdiff_t>(move.destination), *bar);
  }
  // A move or a newly hidden bar can leave `hidden` out of sequence, and layout equality compares
  // it element by element.
  next.hidden = hidden_in_order(next.order, next.hidden);
  return next;
}

Result<records::Preferences> apply_bar_edit(const records::Preferences& record, const BarEdit& edit) {
  // Normalising first means an edit also writes back the completed order when the stored one was
  // partial.
  BarLayout layout = HALVO_TRY(apply_bar_edit(layout_from_preferences(record), edit));
  records::Preferences result = record;
  result.cycle_order.assign(layout.order.begin(), layout.order.end());
  result.hidden.assign(layout.hidden.begin(), layout.hidden.end());
  return result;
}

Result<records::Preferences> apply_retained_bar_edit(const records::Preferences& current,
                                                     const RetainedBarEdit& retained) {
  if (!(retained.base == current))
    return fail("Preferences changed since this bar edit. Review the current layout before applying your retained edit.");
  // The base equals `current` here, so its edit is `current`'s.
  records::Preferences result = HALVO_TRY(apply_bar_edit(current, retained.edit));
  // The record goes to the preferences file as it stands, so it passes the check every stored
  // record passes; a base that no longer does is refused rather than saved.
  HALVO_TRY_STATUS(settings::validate_source_settings(result));
  return result;
}

}  // namespace halvo::favorites
