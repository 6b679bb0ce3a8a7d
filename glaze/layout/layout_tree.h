#pragma once
// A block, flexbox and grid layout engine over a tree of styled nodes. Nodes are created
// bottom-up, leaves may carry a measure callback, `compute_layout` lays out the subtree of a node
// for an available space, and every node's result is kept both unrounded and rounded to whole
// units (cumulatively, so that adjacent boxes share edges). `clear` empties the tree and makes
// every id issued so far invalid.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/result.h"
#include "glaze/layout/layout_style.h"

namespace glaze::layout {

inline constexpr const char* kUnknownNode = "layout node id names no node";

// A node key: generation in the high half, index in the low half.
struct NodeId {
  std::uint64_t value = 0;
  std::uint32_t index() const { return static_cast<std::uint32_t>(value); }
  std::uint32_t generation() const { return static_cast<std::uint32_t>(value >> 32); }
  friend bool operator==(const NodeId&, const NodeId&) = default;
};

struct AvailableSpace {
  enum class Kind : std::uint8_t { Definite, MinContent, MaxContent } kind = Kind::MaxContent;
  float value = 0;
  static AvailableSpace definite(float v) { return {Kind::Definite, v}; }
  static AvailableSpace min_content() { return {Kind::MinContent, 0}; }
  static AvailableSpace max_content() { return {Kind::MaxContent, 0}; }
  bool is_definite() const { return kind == Kind::Definite; }
  std::optional<float> as_definite() const {
    return kind == Kind::Definite ? std::optional<float>(value) : std::nullopt;
  }
  friend bool operator==(const AvailableSpace& a, const AvailableSpace& b) {
    return a.kind == b.kind && (a.kind != Kind::Definite || a.value == b.value);
  }
};

struct Layout {
  float x = 0, y = 0;  // relative to the parent's border box
  float width = 0, height = 0;
  friend bool operator==(const Layout&, const Layout&) = default;
};

// Known dimensions (border box) and available space of a measure request; returns the size of
// the content box.
using MeasureFunction =
    std::function<Pair<float>(Pair<std::optional<float>> known, Pair<AvailableSpace> available)>;

class LayoutTree {
 public:
  LayoutTree();
  ~LayoutTree();
  LayoutTree(const LayoutTree&) = delete;
  LayoutTree& operator=(const LayoutTree&) = delete;

  NodeId new_leaf(const Style& style);
  NodeId new_leaf_with_measure(const Style& style, MeasureFunction measure);
  halvo::Result<NodeId> new_with_children(const Style& style, const std::vector<NodeId>& children);

  halvo::Status compute_layout(NodeId root, Pair<AvailableSpace> available);
  // Rounded to whole units (when rounding is on).
  halvo::Result<Layout> layout(NodeId node) const;
  halvo::Result<Layout> unrounded_layout(NodeId node) const;  // kept for the tests
  halvo::Result<std::optional<NodeId>> parent(NodeId node) const;
  halvo::Result<std::vector<NodeId>> children(NodeId node) const;
  bool contains(NodeId node) const;
  std::size_t size() const;

  void set_rounding(bool enabled) { rounding_ = enabled; }
  // Empties the tree, keeping its storage.
  void clear();

  struct Impl;

 private:
  Impl* impl_;
  bool rounding_ = true;
};

}  // namespace glaze::layout
