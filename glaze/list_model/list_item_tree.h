#pragma once
// The list's items in an ordered tree with summaries: every subtree knows how many items it holds,
// how many are measured and their total height, so the list finds its total height, the item at a
// pixel offset and the offset of an item in logarithmic time. Splicing cuts and joins subtrees
// instead of copying items.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "glaze/keymap/focus.h"
#include "glaze/platform/geometry.h"

namespace glaze {

// Unmeasured when `size` is absent.
struct ListItem {
  std::optional<Size<float>> size;
  std::optional<FocusHandle> focus_handle;

  bool measured() const { return size.has_value(); }
  float height() const { return size ? size->height : 0.0f; }
};

struct ListItemSummary {
  std::size_t count = 0;
  std::size_t rendered_count = 0;
  std::size_t unrendered_count = 0;
  float height = 0.0f;
  bool has_focus_handles = false;

  static ListItemSummary of(const ListItem& item);
  ListItemSummary& operator+=(const ListItemSummary& other);
};

class ListItemTree {
 public:
  ListItemTree();
  ~ListItemTree();
  ListItemTree(ListItemTree&&) noexcept;
  ListItemTree& operator=(ListItemTree&&) noexcept;
  ListItemTree(const ListItemTree&) = delete;
  ListItemTree& operator=(const ListItemTree&) = delete;

  const ListItemSummary& summary() const;
  std::size_t size() const { return summary().count; }

  // Replaces items [start, end) by `items`; everything else keeps its entry.
  void splice(std::size_t start, std::size_t end, std::vector<ListItem> items);
  void push_back(ListItem item);

  const ListItem& at(std::size_t index) const;
  ListItem& at_mut(std::size_t index);  // the summary is refreshed by `refresh_path`
  void set(std::size_t index, ListItem item);

  // Summary of the items before `index` (its pixel offset is `.height`).
  ListItemSummary summary_before(std::size_t index) const;
  // The item whose extent holds `offset` (a position at an item's end belongs to the next one);
  // the item count when `offset` is at or past the total height.
  std::size_t index_at_height(float offset) const;
  // The same with the left bias: a position at an item's end belongs to that item.
  std::size_t index_at_height_left(float offset) const;

  // Items [start, end) in order.
  void for_each(std::size_t start, std::size_t end, const std::function<void(std::size_t, const ListItem&)>& visit) const;
  // The first item with a focus handle that `accept` takes, skipping subtrees without handles.
  std::optional<std::size_t> find_focus_item(const std::function<bool(const FocusHandle&)>& accept) const;

  std::size_t depth() const;

 private:
  struct Node;
  using NodePtr = std::unique_ptr<Node>;
  static void split(NodePtr node, std::size_t count, NodePtr& left, NodePtr& right);
  static NodePtr join(NodePtr left, NodePtr right);
  static NodePtr build(std::vector<ListItem>& items, std::size_t begin, std::size_t end, std::uint64_t& seed,
                       std::uint32_t max_priority);
  Node* find(std::size_t index) const;

  NodePtr root_;
  std::uint64_t seed_ = 0x9E3779B97F4A7C15ULL;
};

}  // namespace glaze
