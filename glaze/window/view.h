#pragma once
// Views: entities whose type renders itself into elements. `AnyView` is the type-erased handle
// (the entity and the render function of its type); a window's root view is one.
//
// A view type `V` has `render(Window&, Context<V>&)` returning anything `into_any_element`
// accepts.

#include "glaze/app/entity.h"
#include "glaze/window/element.h"
#include "glaze/window/window_text.h"

namespace glaze {

struct AnyView {
  AnyEntity entity;
  AnyElement (*render)(const AnyView& view, Window& window, App& app) = nullptr;

  template <typename V>
  static AnyView from_entity(const Entity<V>& entity);
  EntityId entity_id() const { return entity.entity_id(); }
};

// Positions in the prepaint output of the frame being built; a failed transaction truncates
// the frame back to one.
struct PrepaintStateIndex {
  LineLayoutIndex line_layout_index;
  std::size_t hitboxes_len = 0;
  std::size_t tooltip_requests_len = 0;
  std::size_t deferred_draws_len = 0;
  std::size_t dispatch_tree_len = 0;
  std::size_t accessed_element_states_len = 0;
};

}  // namespace glaze
