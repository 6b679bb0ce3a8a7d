#pragma once
// The tree of key-dispatch nodes that each frame builds beside its element tree: what every
// interactive element handles (key, action and modifiers-changed listeners), the key context it
// establishes, the focus id it carries and the view it belongs to. Input queries read the
// rendered frame's tree; element code writes the next frame's.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "glaze/app/action.h"
#include "glaze/app/entity.h"
#include "glaze/keymap/binding_match.h"
#include "glaze/keymap/focus.h"
#include "glaze/keymap/key_context.h"
#include "glaze/keymap/keymap.h"
#include "glaze/platform/input.h"
#include "glaze/platform/type_id.h"

namespace glaze {

class App;
class Window;
enum class DispatchPhase : std::uint8_t;

using DispatchNodeId = std::size_t;

using KeyListener = std::shared_ptr<std::function<void(const InputEvent&, DispatchPhase, Window&, App&)>>;
using ActionListenerCallback = std::shared_ptr<std::function<void(const Action&, DispatchPhase, Window&, App&)>>;
using ModifiersChangedListener = std::shared_ptr<std::function<void(const ModifiersChangedEvent&, Window&, App&)>>;

struct DispatchActionListener {
  TypeId action_type;
  ActionListenerCallback callback;
};

struct DispatchNode {
  std::optional<DispatchNodeId> parent;
  std::vector<KeyListener> key_listeners;
  std::vector<DispatchActionListener> action_listeners;
  std::vector<ModifiersChangedListener> modifiers_changed_listeners;
  std::optional<KeyContext> context;
  std::optional<FocusId> focus_id;
  std::optional<EntityId> view_id;
};

class DispatchTree {
 public:
  // A frame's tree starts without a keymap; the window hands it the application's.
  DispatchTree() = default;
  explicit DispatchTree(std::shared_ptr<Keymap> keymap) : keymap_(std::move(keymap)) {}
  void set_keymap(std::shared_ptr<Keymap> keymap) { keymap_ = std::move(keymap); }

  // --- building (next frame)
  DispatchNodeId push_node();
  void pop_node();
  void set_key_context(const KeyContext& context);
  void set_key_context(KeyContext&& context);
  // The last node that claims a focus id in a frame owns it.
  void set_focus_id(FocusId id);
  void set_view_id(EntityId view);
  DispatchNode& active_node();
  std::optional<DispatchNodeId> active_node_id() const;
  void set_active_node(DispatchNodeId id);
  // Closes every open node (the nodes stay in the tree): what follows starts at the top level.
  void close_open_nodes();
  void clear();

  // --- queries (rendered frame)
  std::vector<DispatchNodeId> dispatch_path(DispatchNodeId target) const;
  // The node carrying the focus; without one, node 0 when the tree has any node.
  std::optional<DispatchNodeId> node_for_focus(std::optional<FocusId> focus) const;
  bool focus_encloses(FocusId parent, FocusId child) const;
  std::vector<KeyContext> context_stack(std::span<const DispatchNodeId> path) const;
  const DispatchNode& node(DispatchNodeId id) const;
  std::size_t size() const { return len_; }
  std::size_t len() const { return len_; }
  // Drops nodes opened after `length` (a discarded transaction); their map entries go too.
  void truncate(std::size_t length);
  std::optional<DispatchNodeId> node_for_view(EntityId view) const;  // kept for the tests
  const std::shared_ptr<Keymap>& keymap() const { return keymap_; }

  // --- matching
  MatchOutcome match_bindings(std::span<const Keystroke> input, std::span<const DispatchNodeId> path) const;
  KeyDispatchOutcome dispatch_key(std::vector<Keystroke> pending, const Keystroke& next,
                                  std::span<const DispatchNodeId> path) const;
  std::pair<std::vector<Keystroke>, std::vector<KeystrokeReplay>> take_bound_prefix(
      std::vector<Keystroke> input, std::span<const DispatchNodeId> path) const;
  std::vector<KeystrokeReplay> flush_pending(std::vector<Keystroke> input,
                                             std::span<const DispatchNodeId> path) const;

 private:
  void close_top();
  const DispatchNode& node_ref(DispatchNodeId id) const;
  DispatchNode& node_ref(DispatchNodeId id);

  // The open nodes and the views among them. The key contexts in force are read off the nodes
  // of a dispatch path when a key asks, so building a frame keeps no stack of them.
  std::vector<DispatchNodeId> node_stack_;
  std::vector<EntityId> view_stack_;
  // The first `len_` nodes are this frame's. Cleared nodes stay behind, emptied, so the next
  // frame's nodes reuse their lists' capacity.
  std::vector<DispatchNode> nodes_;
  std::size_t len_ = 0;
  std::unordered_map<FocusId, DispatchNodeId> focus_nodes_;
  std::unordered_map<EntityId, DispatchNodeId> view_nodes_;
  std::shared_ptr<Keymap> keymap_;
};

}  // namespace glaze
