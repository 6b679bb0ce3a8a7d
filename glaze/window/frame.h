#pragma once
// What one drawn frame holds: its scene, key-dispatch nodes, hitboxes, deferred draws and the
// element states kept by global id. The window builds `next_frame`, swaps it in as the rendered
// frame, and clears (not reallocates) the old one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "glaze/app/app.h"
#include "glaze/keymap/dispatch_tree.h"
#include "glaze/keymap/tab_stop_map.h"
#include "glaze/platform/input_handler.h"
#include "glaze/window/element.h"
#include "glaze/window/hitbox.h"
#include "glaze/window/scene.h"
#include "glaze/window/window_pointer.h"
#include "glaze/window/style.h"
#include "glaze/window/tooltip.h"

namespace glaze {

struct ElementStateKey {
  GlobalElementId id;
  TypeId type;
  friend bool operator==(const ElementStateKey&, const ElementStateKey&) = default;
};

// A key looked up without copying the element's id path; only a new state copies it.
struct ElementStateKeyRef {
  const GlobalElementId& id;
  TypeId type;
};

struct ElementStateKeyHash {
  using is_transparent = void;
  std::size_t operator()(const ElementStateKey& k) const noexcept { return of(k.id, k.type); }
  std::size_t operator()(const ElementStateKeyRef& k) const noexcept { return of(k.id, k.type); }
  static std::size_t of(const GlobalElementId& id, TypeId type) noexcept {
    return id.hash() ^ std::hash<TypeId>()(type);
  }
};

struct ElementStateKeyEqual {
  using is_transparent = void;
  bool operator()(const ElementStateKey& a, const ElementStateKey& b) const { return a == b; }
  bool operator()(const ElementStateKeyRef& a, const ElementStateKey& b) const {
    return a.type == b.type && a.id == b.id;
  }
  bool operator()(const ElementStateKey& a, const ElementStateKeyRef& b) const { return (*this)(b, a); }
};

}  // namespace glaze

template <>
struct std::hash<glaze::ElementStateKey> {
  std::size_t operator()(const glaze::ElementStateKey& k) const noexcept { return glaze::ElementStateKeyHash()(k); }
};

namespace glaze {

// A boxed state that knows its type. Its callback takes the state out and puts it back into the
// same box (`busy` meanwhile), so a state kept from frame to frame is allocated once.
struct ElementStateBox {
  AnyBox state;
  TypeId type;
  std::string_view type_name;
  bool busy = false;
};

using ElementStates = std::unordered_map<ElementStateKey, ElementStateBox, ElementStateKeyHash, ElementStateKeyEqual>;

struct DeferredDraw {
  std::size_t priority = 0;
  Point<float> absolute_offset;
  AnyElement element;
  std::vector<ElementId> element_id_stack;
  std::vector<TextStyleRefinement> text_style_stack;
  std::optional<DispatchNodeId> parent_node;
  std::optional<EntityId> current_view;
};

// Tells one frame's contents from another's: a new value whenever a frame is made or cleared, so
// an element that kept a pointer into the frame's element states can tell whether it still holds
// (a swap of frames takes the values along).
inline std::uint64_t next_frame_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

inline constexpr std::size_t kListenerRoomChunkBytes = 64 * 1024;

struct Frame {
  std::uint64_t generation = next_frame_generation();
  Scene scene;
  DispatchTree dispatch_tree;
  std::vector<Hitbox> hitboxes;
  std::vector<DeferredDraw> deferred_draws;
  ElementStates element_states;
  // The keys of the states this frame used, one entry a use, as they stand in `element_states`
  // (whose nodes keep their place).
  std::vector<const ElementStateKey*> accessed_element_states;
  bool window_active = false;
  TabStopMap tab_stops;
  // The window's focus, when the element carrying it prepainted in this frame.
  std::optional<FocusId> focus;
  // Handlers registered by focused text elements; the last reaches the platform window.
  std::vector<std::unique_ptr<PlatformInputHandler>> input_handlers;
  std::vector<MouseListener> mouse_listeners;
  // Room for this frame's listeners too large for a listener's inline room: they are built here
  // and go with the frame, so registering one allocates nothing frame after frame.
  std::unique_ptr<ElementArena> listener_room = std::make_unique<ElementArena>(kListenerRoomChunkBytes);
  std::vector<CursorRequest> cursor_requests;
  std::vector<std::optional<TooltipRequest>> tooltip_requests;
  std::vector<WindowControlHitbox> window_control_hitboxes;

  void clear() {
    generation = next_frame_generation();
    scene.clear();
    dispatch_tree.clear();
    hitboxes.clear();
    deferred_draws.clear();
    element_states.clear();
    accessed_element_states.clear();
    window_active = false;
    tab_stops.clear();
    focus.reset();
    input_handlers.clear();
    mouse_listeners.clear();
    listener_room->clear();
    cursor_requests.clear();
    tooltip_requests.clear();
    window_control_hitboxes.clear();
  }
};

}  // namespace glaze
