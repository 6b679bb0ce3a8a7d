/*
 * Records handles and group boundaries in paint order, then replays that history into a sorted
 * list the first time next or prev needs it. Inserting a handle marks the list stale, and later
 * questions reuse it until the next insert or clear.
 */
#include "glaze/keymap/tab_stop_map.h"

#include <algorithm>

#include "glaze/platform/fatal.h"

namespace glaze {

void TabStopMap::insert(const FocusHandle& handle) {
  history_.emplace_back(handle);
  ++handles_;
  order_built_ = false;
}

// The built order stays valid here, because a group boundary affects only handles inserted after
// it, and those inserts mark the order stale.
void TabStopMap::begin_group(std::intptr_t tab_index) { history_.emplace_back(GroupStart{tab_index}); }

void TabStopMap::end_group() { history_.emplace_back(GroupEnd{}); }

void TabStopMap::clear() {
  history_.clear();
  handles_ = 0;
  node_by_focus_.clear();
  order_.clear();
  order_built_ = true;
}

// Const because it fills only the mutable caches. A handle with index 0, followed by a group of
// index 1 holding handles 2 and 0, gives paths [0], [1,2] and [1,0], which sort as [0], [1,0],
// [1,2].
void TabStopMap::build_order() const {
  if (order_built_) return;
  node_by_focus_.clear();
  order_.clear();
  std::vector<std::intptr_t> open_groups;
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const HistoryEntry& entry = history_[i];
    if (const auto* start = std::get_if<GroupStart>(&entry)) {
      open_groups.push_back(start->tab_index);
    } else if (std::holds_alternative<GroupEnd>(entry)) {
      // Without an open group nothing is popped.
      if (!open_groups.empty()) open_groups.pop_back();
    } else {
      const FocusHandle& handle = std::get<FocusHandle>(entry);
      TabNode node{open_groups, i, handle.is_tab_stop()};
      node.path.push_back(handle.tab_index());
      // A handle inserted again stands where its last insertion puts it.
      node_by_focus_.insert_or_assign(handle.id(), node);
      order_.push_back(std::move(node));
    }
  }
  // Each node's history index is its own, so no two nodes compare equal.
  std::sort(order_.begin(), order_.end());
  order_built_ = true;
}

// Handles that are not tab stops have a position too, so Tab can move on from a focused element
// that is not itself a stop.
std::optional<std::size_t> TabStopMap::position_of(std::optional<FocusId> current) const {
  if (!current) return std::nullopt;
  const auto found = node_by_focus_.find(*current);
  if (found == node_by_focus_.end()) return std::nullopt;
  const auto it = std::lower_bound(order_.begin(), order_.end(), found->second);
  if (it == order_.end() || found->second < *it) return std::nullopt;
  return static_cast<std::size_t>(it - order_.begin());
}

std::optional<FocusHandle> TabStopMap::handle_at(const TabNode& node) const {
  if (node.history_index >= history_.size()) fatal("tab history index out of bounds");
  if (const auto* handle = std::get_if<FocusHandle>(&history_[node.history_index])) return *handle;
  return std::nullopt;
}

std::optional<FocusHandle> TabStopMap::next(std::optional<FocusId> current) const {
  build_order();
  if (const auto at = position_of(current)) {
    for (std::size_t i = *at + 1; i < order_.size(); ++i)
      if (order_[i].tab_stop) return handle_at(order_[i]);
  }
  // Reached from the last stop or from an unknown focus. The scan covers the whole order, so a
  // sole tab stop that is current is returned again.
  for (const auto& node : order_)
    if (node.tab_stop) return handle_at(node);
  return std::nullopt;
}

std::optional<FocusHandle> TabStopMap::prev(std::optional<FocusId> current) const {
  build_order();
  if (const auto at = position_of(current)) {
    // Counts one above the element it reads, as an unsigned index could not go below zero to end
    // the loop.
    for (std::size_t i = *at; i > 0; --i)
      if (order_[i - 1].tab_stop) return handle_at(order_[i - 1]);
  }
  for (auto it = order_.rbegin(); it != order_.rend(); ++it)
    if (it->tab_stop) return handle_at(*it);
  return std::nullopt;
}

}  // namespace glaze
