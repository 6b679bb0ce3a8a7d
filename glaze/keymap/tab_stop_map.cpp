#include "glaze/keymap/tab_stop_map.h"

#include "glaze/platform/fatal.h"

namespace glaze {

void TabStopMap::insert(const FocusHandle& handle) {
  history_.emplace_back(handle);
  TabNode node{open_groups_, history_.size() - 1, handle.is_tab_stop()};
  node.path.push_back(handle.tab_index());
  node_by_focus_.insert_or_assign(handle.id(), node);
  // Each node's history index is new, so no equal node stands in the order already.
  order_.insert(order_.end(), std::move(node));
}

void TabStopMap::begin_group(std::intptr_t tab_index) {
  history_.emplace_back(GroupStart{tab_index});
  open_groups_.push_back(tab_index);
}

void TabStopMap::end_group() {
  history_.emplace_back(GroupEnd{});
  if (!open_groups_.empty()) open_groups_.pop_back();
}

void TabStopMap::clear() {
  open_groups_.clear();
  history_.clear();
  node_by_focus_.clear();
  order_.clear();
}

std::optional<FocusHandle> TabStopMap::handle_at(const TabNode& node) const {
  if (node.history_index >= history_.size()) fatal("tab history index out of bounds");
  if (const auto* handle = std::get_if<FocusHandle>(&history_[node.history_index])) return *handle;
  return std::nullopt;
}

std::optional<FocusHandle> TabStopMap::next(std::optional<FocusId> current) const {
  if (current) {
    if (const auto found = node_by_focus_.find(*current); found != node_by_focus_.end()) {
      auto it = order_.find(found->second);
      if (it != order_.end()) {
        for (++it; it != order_.end(); ++it)
          if (it->tab_stop) return handle_at(*it);
      }
    }
  }
  for (const auto& node : order_)
    if (node.tab_stop) return handle_at(node);
  return std::nullopt;
}

std::optional<FocusHandle> TabStopMap::prev(std::optional<FocusId> current) const {
  if (current) {
    if (const auto found = node_by_focus_.find(*current); found != node_by_focus_.end()) {
      auto it = order_.find(found->second);
      if (it != order_.end()) {
        while (it != order_.begin()) {
          --it;
          if (it->tab_stop) return handle_at(*it);
        }
      }
    }
  }
  for (auto it = order_.rbegin(); it != order_.rend(); ++it)
    if (it->tab_stop) return handle_at(*it);
  return std::nullopt;
}

}  // namespace glaze
