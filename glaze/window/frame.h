#pragma once
// What one drawn frame holds: its scene, key-dispatch nodes, hitboxes, deferred draws and the
// element states kept by global id. The window builds `next_frame`, swaps it in as the rendered
// frame, and clears (not reallocates) the old one.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "glaze/app/app.h"
#include "glaze/window/element.h"
#include "glaze/window/hitbox.h"
#include "glaze/window/scene.h"
#include "glaze/window/style.h"

namespace glaze {

using DispatchNodeId = std::size_t;

// The key-dispatch tree's node structure as prepaint and paint build it; key dispatch adds its
// listeners and contexts to the nodes.
class DispatchTree {
 public:
  struct Node {
    std::optional<DispatchNodeId> parent;
    std::optional<EntityId> view_id;
  };
  DispatchNodeId push_node() {
    nodes_.push_back({stack_.empty() ? std::nullopt : std::optional(stack_.back()), std::nullopt});
    stack_.push_back(nodes_.size() - 1);
    return nodes_.size() - 1;
  }
  void pop_node() {
    if (!stack_.empty()) stack_.pop_back();
  }
  void set_active_node(DispatchNodeId node) { active_ = node; }
  std::optional<DispatchNodeId> active_node() const { return active_; }
  void set_view_id(EntityId view) {
    if (!stack_.empty()) nodes_[stack_.back()].view_id = view;
  }
  std::size_t len() const { return nodes_.size(); }
  const Node& node(DispatchNodeId id) const { return nodes_[id]; }
  void truncate(std::size_t length) {
    if (nodes_.size() > length) nodes_.resize(length);
  }
  void clear() {
    nodes_.clear();
    stack_.clear();
    active_.reset();
  }

 private:
  std::vector<Node> nodes_;
  std::vector<DispatchNodeId> stack_;
  std::optional<DispatchNodeId> active_;
};

struct ElementStateKey {
  GlobalElementId id;
  TypeId type;
  friend bool operator==(const ElementStateKey&, const ElementStateKey&) = default;
};

}  // namespace glaze

template <>
struct std::hash<glaze::ElementStateKey> {
  std::size_t operator()(const glaze::ElementStateKey& k) const noexcept {
    return k.id.hash() ^ std::hash<glaze::TypeId>()(k.type);
  }
};

namespace glaze {

// A boxed state that knows its type; emptied while its callback runs.
struct ElementStateBox {
  AnyBox state;
  TypeId type;
  std::string_view type_name;
};

struct DeferredDraw {
  std::size_t priority = 0;
  Point<float> absolute_offset;
  AnyElement element;
  std::vector<ElementId> element_id_stack;
  std::vector<TextStyleRefinement> text_style_stack;
  std::optional<DispatchNodeId> parent_node;
  std::optional<EntityId> current_view;
};

struct Frame {
  Scene scene;
  DispatchTree dispatch_tree;
  std::vector<Hitbox> hitboxes;
  std::vector<DeferredDraw> deferred_draws;
  std::unordered_map<ElementStateKey, ElementStateBox> element_states;
  std::vector<ElementStateKey> accessed_element_states;
  bool window_active = false;

  void clear() {
    scene.clear();
    dispatch_tree.clear();
    hitboxes.clear();
    deferred_draws.clear();
    element_states.clear();
    accessed_element_states.clear();
    window_active = false;
  }
};

}  // namespace glaze
