#pragma once
// The window's side of the layout engine: node requests with the style converted to device
// pixels, computing a subtree with measure callbacks that get logical pixels, and absolute
// bounds cached per frame.

#include <unordered_map>
#include <unordered_set>

#include "glaze/layout/layout_tree.h"
#include "glaze/window/element.h"
#include "glaze/window/style.h"

namespace glaze {

// The engine's style for `style` at `rem_size` and `scale_factor` (every length in device pixels).
layout::Style to_layout_style(const Style& style, Pixels rem_size, float scale_factor);

struct LayoutIdHash {
  std::size_t operator()(const LayoutId& id) const noexcept { return std::hash<std::uint64_t>()(id.value); }
};

class WindowLayout {
 public:
  layout::LayoutTree tree;
  std::unordered_map<LayoutId, Bounds<float>, LayoutIdHash> absolute_bounds;
  std::unordered_set<LayoutId, LayoutIdHash> computed;
  std::vector<LayoutId> child_buffer;
  // Set while a computation runs, for the measure callbacks.
  Window* measuring_window = nullptr;
  App* measuring_app = nullptr;
  float scale_factor = 1;

  void clear() {
    tree.clear();
    absolute_bounds.clear();
    computed.clear();
  }
};

}  // namespace glaze
