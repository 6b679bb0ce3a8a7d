#pragma once
// The tab order of one frame: every element that tracks a focus handle, ordered by the tab
// indices of its enclosing groups and its own, then by paint order. A frame only records what
// it painted; the order is worked out when Tab asks for it, as most frames never see a Tab.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "glaze/keymap/focus.h"

namespace glaze {

struct TabNode {
  std::vector<std::intptr_t> path;  // open groups' tab indices, then the handle's own
  std::size_t history_index = 0;
  bool tab_stop = false;

  friend bool operator<(const TabNode& a, const TabNode& b) {
    if (a.path != b.path) return a.path < b.path;  // lexicographic: a prefix comes first
    return a.history_index < b.history_index;
  }
};

class TabStopMap {
 public:
  struct GroupStart {
    std::intptr_t tab_index;
  };
  struct GroupEnd {};
  using HistoryEntry = std::variant<FocusHandle, GroupStart, GroupEnd>;

  void insert(const FocusHandle& handle);
  void begin_group(std::intptr_t tab_index);
  // Without an open group nothing is popped.
  void end_group();

  // The next (or previous) tab stop from `current`, wrapping at the ends; from a focus that is
  // not in this order, the first (or last) tab stop. None when no tab stop exists.
  std::optional<FocusHandle> next(std::optional<FocusId> current) const;
  std::optional<FocusHandle> prev(std::optional<FocusId> current) const;

  const std::vector<HistoryEntry>& history() const { return history_; }
  std::size_t size() const { return handles_; }
  void clear();

 private:
  std::optional<FocusHandle> handle_at(const TabNode& node) const;
  // The order of the history as it stands, built on the first question after a change.
  void build_order() const;
  // Where `current` stands in the order, when it stands there.
  std::optional<std::size_t> position_of(std::optional<FocusId> current) const;

  std::vector<HistoryEntry> history_;
  std::size_t handles_ = 0;
  mutable bool order_built_ = true;
  mutable std::unordered_map<FocusId, TabNode> node_by_focus_;
  mutable std::vector<TabNode> order_;  // sorted
};

}  // namespace glaze
