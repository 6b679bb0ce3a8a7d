#pragma once
// Where `sources::Next` and `sources::Previous` move the Sources panel's selection: one entry
// on, never past either end; without a selection, or when the selected entry has left the
// list, Next starts at the first entry and Previous at the last. The panel keeps a copy of its
// selected entry, so the entry is found again by value after the list changed. The caller
// selects the position through the panel's own select operation.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>

namespace halvo::sources {

enum class ListStep : int { Previous = -1, Next = 1 };

// None for an empty list (the action is ignored).
template <typename Entry>
std::optional<std::size_t> moved_selection(std::span<const Entry> entries, const std::optional<Entry>& selected,
                                           ListStep step) {
  if (entries.empty()) return std::nullopt;
  const std::size_t last = entries.size() - 1;
  const auto found = selected ? std::find(entries.begin(), entries.end(), *selected) : entries.end();
  if (found == entries.end()) return step == ListStep::Next ? 0 : last;
  const auto at = static_cast<std::size_t>(found - entries.begin());
  if (step == ListStep::Previous) return at == 0 ? 0 : at - 1;
  return std::min(at + 1, last);
}

}  // namespace halvo::sources
