#pragma once
// Assigns draw orders: new bounds get one more than the highest order of the earlier bounds they
// intersect (1 when none does), so primitives that do not overlap share orders and batch. A
// binary tree guided by half-perimeter growth, searched with pruning by bounds and by each
// subtree's largest order. Bounds in device pixels.

#include <cstdint>
#include <optional>
#include <vector>

#include "glaze/window/geometry.h"

namespace glaze {

class BoundsTree {
 public:
  std::uint32_t insert(const Bounds<float>& bounds);
  void clear();
  bool empty() const { return !root_; }

 private:
  struct Node {
    Bounds<float> bounds;
    bool leaf = true;
    std::uint32_t order = 0;  // leaf: its order; internal: the largest order below
    std::uint32_t left = 0;
    std::uint32_t right = 0;
  };
  std::uint32_t find_max_order(std::uint32_t node, const Bounds<float>& bounds, std::uint32_t max) const;
  std::uint32_t push(Node node);

  std::optional<std::uint32_t> root_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> stack_;
};

}  // namespace glaze
