#pragma once
// The window's side of the layout engine: node requests with the style converted to device
// pixels, computing a subtree with measure callbacks that get logical pixels, and absolute
// bounds cached per frame.

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "glaze/layout/layout_tree.h"
#include "glaze/window/element.h"
#include "glaze/window/style.h"

namespace glaze {

// The engine's style for `style` at `rem_size` and `scale_factor` (every length in device pixels).
layout::Style to_layout_style(const Style& style, Pixels rem_size, float scale_factor);

struct LayoutIdHash {
  std::size_t operator()(const LayoutId& id) const noexcept { return std::hash<std::uint64_t>()(id.value); }
};

// Absolute bounds by node index, kept from frame to frame so that a frame allocates nothing
// once the tree has been this large before.
class AbsoluteBounds {
 public:
  const Bounds<float>* find(LayoutId id) const {
    const std::uint32_t i = id.index();
    return i < known_.size() && known_[i] ? &bounds_[i] : nullptr;
  }
  void store(LayoutId id, Bounds<float> b) {
    const std::uint32_t i = id.index();
    if (i >= known_.size()) {
      known_.resize(i + 1, 0);
      bounds_.resize(i + 1);
    }
    known_[i] = 1;
    bounds_[i] = b;
  }
  void erase(LayoutId id) {
    if (id.index() < known_.size()) known_[id.index()] = 0;
  }
  void clear() { std::fill(known_.begin(), known_.end(), 0); }

 private:
  std::vector<std::uint8_t> known_;
  std::vector<Bounds<float>> bounds_;
};

class WindowLayout {
 public:
  layout::LayoutTree tree;
  AbsoluteBounds absolute_bounds;  // for nodes of the current tree only
  std::unordered_set<LayoutId, LayoutIdHash> computed;
  std::vector<LayoutId> bounds_chain;  // scratch of layout_bounds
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
