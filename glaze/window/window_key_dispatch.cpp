// Focus, key dispatch along the focused path, pending multi-keystroke input with its timeout
// and replay, and the hand-over of the focused view's input handler between frames.

#include <algorithm>

#include "glaze/keymap/keystroke_parse.h"
#include "glaze/platform/fatal.h"
#include "glaze/window/window.h"

namespace glaze {

namespace {

// A type private to this source file, so the app's by-type global slot for the focus map can be
// reached here only through app_focus_map().
struct AppFocusMap {
  std::shared_ptr<FocusMap> map;
};

// Stays at UINT64_MAX instead of wrapping to 0, so a drop counter that has counted something never
// reads as zero again.
void saturating_add_one(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

bool is_key_event(const InputEvent& event) {
  return std::holds_alternative<KeyDownEvent>(event) || std::holds_alternative<KeyUpEvent>(event) ||
         std::holds_alternative<ModifiersChangedEvent>(event);
}

}  // namespace

// Returns the one map stored as an app global, creating it on the first call. Creation also
// installs the releaser, so both happen once per app as long as the global stays in place.
std::shared_ptr<FocusMap> app_focus_map(App& app) {
  if (auto* existing = app.try_global<AppFocusMap>()) return existing->map;
  auto map = std::make_shared<FocusMap>();
  app.set_global(AppFocusMap{map});
  // Slots whose last handle went are released at each flush; focus-enabled windows focused on
  // one lose their focus and redraw.
  app.set_focus_releaser([weak = std::weak_ptr<FocusMap>(map)](App& app) {
    // The releaser holds the map weakly so that the callback does not itself keep the map alive;
    // once the map is gone it does nothing.
    auto map = weak.lock();
    if (!map) return;
    map->release_unreferenced([&](FocusId released) {
      for (const auto& handle : app.windows()) {
        (void)app.update_window(handle.window_id, [&](Window& window, App&) {
          if (window.focus_enabled() && window.focus_id() == released) {
            // Clears the focus directly rather than through focus(), so pending keystrokes stay in
            // place here. They still name the released id, and the focus comparisons in
            // dispatch_key_event() and flush_pending_on_timeout() discard them.
            window.key_state().focus.reset();
            window.refresh();
          }
        });
      }
    });
  });
  return map;
}

// --- focus

void Window::focus(std::optional<FocusId> id) {
  if (!keys_.focus_enabled) return;
  // Refocusing the same id returns before the reset below, so it neither interrupts a half-typed
  // binding nor causes a redraw.
  if (keys_.focus == id) return;
  keys_.focus = id;
  // Pending keystrokes were matched against the old focus path and mean nothing on the new one.
  // Dropping them also destroys the timer task, which cancels the timeout.
  keys_.pending_input.reset();
  refresh();
}

// Can be empty even while keys_.focus is set, once the last handle for that id is gone.
// holds_element_focus() and dispatch_action() rely on this to tell a live focus from one waiting
// to be cleared.
std::optional<FocusHandle> Window::focused(App& app) const {
  if (!keys_.focus) return std::nullopt;
  return FocusHandle::for_id(*keys_.focus, app_focus_map(app));
}

// Combines the live focus with the tree of the last drawn frame, so a focus moved since that draw
// is looked up among the nodes that were on screen before the move.
bool FocusHandle::encloses_focus(const Window& window, App& app) const {
  const auto current = window.focused(app);
  if (!current) return false;
  return window.rendered_frame_.dispatch_tree.focus_encloses(id_, current->id());
}

namespace {
std::vector<FocusId> focus_path_of(const Frame& frame);
}  // namespace

bool Window::holds_element_focus(App& app) const {
  // A focus moved since the last draw is not on screen yet; one whose last handle is gone is
  // waiting to be cleared.
  if (!focused(app) || rendered_frame_.focus != keys_.focus) return false;
  // The path is empty when the focused id drew no node of its own, which separates a focused
  // element from a lookup that merely fell back to another node.
  return !focus_path_of(rendered_frame_).empty();
}

// Walks the tab order of the frame on screen, starting from the current focus. With no target the
// focus, the ring flag and the reveal request stay as they were.
void Window::focus_next() {
  if (!keys_.focus_enabled) return;
  if (auto target = rendered_frame_.tab_stops.next(keys_.focus)) {
    focus(target->id());
    keys_.focus_by_keyboard = true;
    keys_.reveal_focus = target->id();
    // focus() returns without a redraw when the target already has the focus. This call covers
    // that case, so a control focused by the pointer still gets its keyboard ring when Tab lands
    // on it again.
    refresh();
  }
}

void Window::focus_prev() {
  if (!keys_.focus_enabled) return;
  if (auto target = rendered_frame_.tab_stops.prev(keys_.focus)) {
    focus(target->id());
    keys_.focus_by_keyboard = true;
    keys_.reveal_focus = target->id();
    refresh();
  }
}

// The key contexts come from the node the focus resolves to in the rendered frame. A window not
// ready for input, or a focus that resolves to no node, gives an empty stack.
std::vector<KeyContext> Window::context_stack() const {
  if (!is_ready_for_input()) return {};
  const auto node = rendered_frame_.dispatch_tree.node_for_focus(keys_.focus);
  if (!node) return {};
  return rendered_frame_.dispatch_tree.context_stack(rendered_frame_.dispatch_tree.dispatch_path(*node));
}

bool Window::has_pending_keystrokes() const { return keys_.pending_input.has_value(); }

std::vector<Keystroke> Window::pending_keystrokes() const {
  return keys_.pending_input ? keys_.pending_input->keystrokes : std::vector<Keystroke>{};
}

void Window::notify_pending_input(App& app) {
  keys_.pending_input_observers.retain(NoKey{}, [&](PendingInputObserver& observer) { return observer(*this, app); });
}

// The observer is activated before returning, so it hears the next notification; on_focus_change()
// defers that step instead.
Subscription Window::observe_pending_input(PendingInputObserver observer) {
  auto [subscription, activate] = keys_.pending_input_observers.insert(NoKey{}, std::move(observer));
  activate();
  // The explicit move is needed because a structured binding is not moved implicitly by a return
  // statement; without it the subscription would be copied.
  return std::move(subscription);
}

Subscription Window::on_focus_lost(FocusLostListener listener) {
  auto [subscription, activate] = keys_.focus_lost_listeners.insert(NoKey{}, std::move(listener));
  activate();
  return std::move(subscription);
}

Subscription Window::on_focus_change(FocusListener listener, App& app) {
  // Activated in effect order, so a focus change drawn by an effect queued before this
  // registration does not reach the new listener.
  auto [subscription, activate] = keys_.focus_listeners.insert(NoKey{}, std::move(listener));
  app.defer([activate = std::move(activate)](App&) mutable { activate(); });
  return std::move(subscription);
}

namespace {

// Lists the focus ids from the root down to the focused node, skipping nodes that carry none. For
// a path of a root without an id, a panel with 3 and a field with 7, the result is {3, 7}.
std::vector<FocusId> focus_path_of(const Frame& frame) {
  std::vector<FocusId> path;
  if (!frame.focus) return path;
  const auto node = frame.dispatch_tree.node_for_focus(frame.focus);
  // The lookup can answer with a node that stands in for an undrawn focus, such as the root.
  // Requiring the node to carry the very id keeps such a fallback from passing as element focus.
  if (!node || frame.dispatch_tree.node(*node).focus_id != frame.focus) return path;
  for (const auto id : frame.dispatch_tree.dispatch_path(*node))
    if (const auto& focus = frame.dispatch_tree.node(id).focus_id) path.push_back(*focus);
  return path;
}

}  // namespace

void Window::notify_focus_change(App& app) {
  // `next_frame_` still holds the frame that was on screen until the swap.
  FocusChangeEvent event{focus_path_of(next_frame_), focus_path_of(rendered_frame_)};
  // The window's activation counts as a change too: the same path in a window that has just become
  // active or inactive still reaches the focus listeners, with equal previous and current paths.
  if (event.previous_focus_path == event.current_focus_path && next_frame_.window_active == rendered_frame_.window_active)
    return;
  // Loss means going from some focused element to none, and its listeners run before the general
  // ones. Going from {3, 7} to {} calls both sets; going from {3, 7} to {3} calls only the focus
  // listeners.
  if (!event.previous_focus_path.empty() && event.current_focus_path.empty()) {
    keys_.focus_lost_listeners.retain(NoKey{}, [&](FocusLostListener& listener) { return listener(*this, app); });
  }
  keys_.focus_listeners.retain(NoKey{}, [&](FocusListener& listener) { return listener(event, *this, app); });
}

// --- key events

void Window::finish_key_event(const InputEvent& event, std::span<const DispatchNodeId> path,
                              const std::vector<KeyContext>& contexts, App& app) {
  const DispatchTree& tree = rendered_frame_.dispatch_tree;
  // Raw key listeners run from the root to the target in the capture phase, then back up in the
  // bubble phase. The first one that stops propagation ends the whole sequence, including the
  // modifier listeners and the keystroke observers below.
  for (const auto id : path) {
    // The loop runs over a copy of the node's list, so changes to that list made by a listener do
    // not disturb the iteration.
    auto listeners = tree.node(id).key_listeners;
    for (auto& listener : listeners) {
      (*listener)(event, DispatchPhase::Capture, *this, app);
      if (!app.propagate_event()) return;
    }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto listeners = tree.node(*it).key_listeners;
    for (auto& listener : listeners) {
      (*listener)(event, DispatchPhase::Bubble, *this, app);
      if (!app.propagate_event()) return;
    }
  }
  if (const auto* changed = std::get_if<ModifiersChangedEvent>(&event)) {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      auto listeners = tree.node(*it).modifiers_changed_listeners;
      for (auto& listener : listeners) {
        (*listener)(*changed, *this, app);
        if (!app.propagate_event()) return;
      }
    }
  }
  // Reached only when no listener stopped the event. The null action tells observers that no
  // binding consumed the keystroke; keystrokes that ran an action are reported by the dispatching
  // code instead.
  if (const auto* down = std::get_if<KeyDownEvent>(&event)) {
    notify_keystroke_observers(KeystrokeEvent{down->keystroke, nullptr, contexts}, app);
  }
}

void Window::notify_keystroke_observers(const KeystrokeEvent& event, App& app) {
  app.keystroke_observers().retain(NoKey{}, [&](App::KeystrokeCallback& callback) { return callback(event, *this, app); });
}

void Window::dispatch_key_event(const InputEvent& event, App& app) {
  if (!is_key_event(event)) return;
  // Dispatch works on the rendered frame's tree, so a dirty window is drawn first. Otherwise a
  // focus or listener changed since the last draw would be matched against outdated nodes.
  if (invalidator_->is_dirty()) draw(app);

  if (!is_ready_for_input()) {
    if (const auto* down = std::get_if<KeyDownEvent>(&event)) {
      for (const auto& shortcut : keys_.fallback_shortcuts) {
        // The first shortcut with this key and exactly these modifiers decides. If it has no
        // builder, or the builder gives null, the search ends and the event is counted as dropped
        // rather than tried against later entries.
        if (shortcut.key != down->keystroke.key || !(shortcut.modifiers == down->keystroke.modifiers)) continue;
        if (auto action = shortcut.build ? shortcut.build() : nullptr) {
          dispatch_fallback_action(*action, app);
          return;
        }
        break;
      }
    }
    saturating_add_one(keys_.dropped_keyboard_input);
    app.stop_propagation();
    return;
  }

  const DispatchTree& tree = rendered_frame_.dispatch_tree;
  // The lookup result is dereferenced without a check, so this relies on the readiness test above
  // having ensured that the focus resolves to a node.
  const DispatchNodeId target = *tree.node_for_focus(keys_.focus);
  const auto path = tree.dispatch_path(target);

  std::optional<Keystroke> keystroke;
  std::uint8_t flag = kSynthesisedKeystrokeFlag;
  bool synthesised = false;
  if (const auto* changed = std::get_if<ModifiersChangedEvent>(&event)) {
    // A modifier change may complete a lone-modifier keystroke, which then goes through the keymap
    // like a typed key but keeps the synthesised flag. A real key down is reported to the same
    // state, so it can tell a modifier used with a key from one pressed alone.
    keystroke = keys_.lone_modifier.on_modifiers_changed(changed->modifiers);
    synthesised = keystroke.has_value();
  } else if (const auto* down = std::get_if<KeyDownEvent>(&event)) {
    keys_.lone_modifier.on_key_down();
    keystroke = down->keystroke;
    flag = down->keypad_key;
  }

  // Key releases, and modifier changes that complete no keystroke, go only to the raw listeners.
  // They return before the pending input is touched, so releasing a key between two strokes of a
  // binding does not break it.
  if (!keystroke) {
    finish_key_event(event, path, tree.context_stack(path), app);
    return;
  }

  app.set_propagate_event(true);
  // Interceptors see real key presses before the keymap does, and before any pending input is
  // consumed. Keystrokes synthesised from modifiers skip them.
  if (std::holds_alternative<KeyDownEvent>(event) && !synthesised) {
    const KeystrokeEvent intercepted{*keystroke, nullptr, tree.context_stack(path)};
    app.keystroke_interceptors().retain(NoKey{}, [&](App::KeystrokeCallback& callback) {
      return callback(intercepted, *this, app);
    });
    if (!app.propagate_event()) {
      finish_key_event(event, path, tree.context_stack(path), app);
      return;
    }
  }

  // Moving the pending input out takes its timer along, so the old timeout ends when this local is
  // replaced or goes out of scope.
  PendingKeyInput pending = keys_.pending_input ? std::move(*keys_.pending_input) : PendingKeyInput{};
  keys_.pending_input.reset();
  // focus() already drops pending input when the focus moves; this catches a focus cleared by
  // other means, as the focus releaser does. Input held for id 7 is discarded once the window has
  // no focus.
  if (!pending.keystrokes.empty() && pending.focus && pending.focus != keys_.focus) pending = PendingKeyInput{};
  // Added before the keymap runs, so the flags cover the earlier keystrokes and this one, in the
  // same order as the replays consume them.
  pending.flags.push_back(flag);

  auto result = tree.dispatch_key(pending.keystrokes, *keystroke, path);

  if (!result.replays.empty()) {
    deliver_replays(std::move(result.replays), pending.flags, app);
    // Replayed keystrokes share the app's propagation flag and may leave it stopped. Resetting it
    // keeps their outcome from cutting off the current keystroke.
    app.set_propagate_event(true);
  }

  if (!result.pending.empty()) {
    std::vector<std::uint8_t> flags = std::move(pending.flags);
    // Replays use up the oldest keystrokes, so the flags of the newest ones are kept. With flags
    // {a, b, c} and two keystrokes still pending, one entry is erased from the front and {b, c}
    // remains.
    if (flags.size() > result.pending.size())
      flags.erase(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(flags.size() - result.pending.size()));
    PendingKeyInput held;
    held.keystrokes = std::move(result.pending);
    held.flags = std::move(flags);
    held.focus = keys_.focus;
    // Each held keystroke starts a new timer, so the wait runs from the latest stroke and not from
    // the first.
    held.timer = start_pending_timeout(app);
    keys_.pending_input = std::move(held);
    notify_pending_input(app);
    // A held keystroke counts as handled: raw listeners do not see it now, and it reaches them
    // only if it is later replayed.
    app.stop_propagation();
    return;
  }

  // Bindings are tried in the order the keymap returned them. One whose handlers let the action
  // propagate gives way to the next, and the raw event is delivered only after all of them have
  // declined.
  for (const auto& binding : result.bindings) {
    dispatch_action_on_node(target, binding.action(), app);
    if (!app.propagate_event()) {
      notify_keystroke_observers(KeystrokeEvent{*keystroke, &binding.action(), result.context_stack}, app);
      notify_pending_input(app);
      return;
    }
  }

  finish_key_event(event, path, result.context_stack, app);
  if (app.propagate_event()) move_focus_on_tab(*keystroke, app);
  notify_pending_input(app);
}

// Tab that nothing on the focused path took walks the tab order, so every control is reachable
// from the keyboard wherever the focus stands; a view that gives Tab a meaning takes it first.
void Window::move_focus_on_tab(const Keystroke& keystroke, App& app) {
  const Modifiers& m = keystroke.modifiers;
  // Shift is left out of this test because it selects the direction. Any other modifier tested
  // here leaves the keystroke alone, and a plain Tab is stopped below even when there is no tab
  // stop to move to.
  if (keystroke.key != "tab" || m.control || m.alt || m.platform || m.function) return;
  if (m.shift)
    focus_prev();
  else
    focus_next();
  app.stop_propagation();
}

Task<void> Window::start_pending_timeout(App& app) {
  const WindowId id = handle.window_id;
  // The task captures the window id and not the window, so a window closed during the wait makes
  // the update fail instead of leaving a dangling pointer.
  return app.spawn([async = app.to_async(), id]() -> Future<void> {
    co_await async.background_executor().timer(kPendingKeystrokeTimeout);
    (void)async.update_window(id, [](Window& window, App& app) { window.flush_pending_on_timeout(app); });
  });
}

void Window::flush_pending_on_timeout(App& app) {
  if (!keys_.pending_input) return;
  PendingKeyInput pending = std::move(*keys_.pending_input);
  keys_.pending_input.reset();
  // The timer task is this very task: detach it instead of cancelling it under its own feet.
  std::move(pending.timer).detach();
  // Keystrokes typed for another focus are discarded here, never replayed into the element that
  // now has it.
  if (pending.focus != keys_.focus) return;
  if (!is_ready_for_input()) {
    notify_pending_input(app);
    return;
  }
  const DispatchTree& tree = rendered_frame_.dispatch_tree;
  const auto path = tree.dispatch_path(*tree.node_for_focus(keys_.focus));
  auto replays = tree.flush_pending(std::move(pending.keystrokes), path);
  // Observers are told before the replays run, so they see the pending input already gone when the
  // replayed actions take effect.
  notify_pending_input(app);
  deliver_replays(std::move(replays), pending.flags, app);
}

void Window::deliver_replays(std::vector<KeystrokeReplay> replays, const std::vector<std::uint8_t>& flags, App& app) {
  std::size_t consumed = 0;
  for (auto& replay : replays) {
    // Checked for each replay, because the action or listener of the previous one can change the
    // window. The tree, target and path are fetched again for the same reason, and the remaining
    // replays are dropped if input is no longer possible.
    if (!is_ready_for_input()) return;
    const DispatchTree& tree = rendered_frame_.dispatch_tree;
    const DispatchNodeId target = *tree.node_for_focus(keys_.focus);
    const auto path = tree.dispatch_path(target);
    // A replay may cover several keystrokes and takes the flag of the last one. With flags {0, 0,
    // 1} and replays covering 1 and then 2, the running total is 1 and then 3, which picks
    // flags[0] and flags[2].
    consumed += replay.covered;
    const std::uint8_t flag =
        consumed >= 1 && consumed - 1 < flags.size() ? flags[consumed - 1] : kSynthesisedKeystrokeFlag;
    const InputEvent event{KeyDownEvent{replay.keystroke, false, flag}};

    app.set_propagate_event(true);
    bool consumed_by_action = false;
    for (const auto& binding : replay.bindings) {
      dispatch_action_on_node(target, binding.action(), app);
      if (!app.propagate_event()) {
        notify_keystroke_observers(KeystrokeEvent{replay.keystroke, &binding.action(), tree.context_stack(path)}, app);
        consumed_by_action = true;
        break;
      }
    }
    if (consumed_by_action) continue;

    finish_key_event(event, path, tree.context_stack(path), app);
    // A replayed keystroke that no action or listener took is entered as text. If "j" waited for a
    // possible "j k" binding and the timeout passed, the "j" still reaches the focused text view.
    if (app.propagate_event() && replay.keystroke.key_char) {
      if (auto taken = platform_window_->take_input_handler()) {
        // Already inside the window's update: the view is asked directly, under the same gate as
        // the platform's typed text. The handler goes back either way.
        auto* ours = dynamic_cast<WindowInputHandler*>(taken.get());
        if (ours && !input_context_reset_.blocks_typed_text()) {
          ours->handler().replace_range(std::nullopt, *replay.keystroke.key_char, *this, app);
          refresh();
        }
        platform_window_->set_input_handler(std::move(taken));
      }
    }
  }
}

// --- actions

void Window::dispatch_fallback_action(const Action& action, App& app) {
  // Without a usable frame, only action types listed among the fallback shortcuts may run, and
  // only through the global phases, as there is no node path to walk. Other actions are counted as
  // dropped and stopped.
  const bool listed = std::any_of(keys_.fallback_shortcuts.begin(), keys_.fallback_shortcuts.end(),
                                  [&](const FallbackShortcut& s) { return s.action_type == action.type_identity(); });
  if (!listed) {
    saturating_add_one(keys_.dropped_actions);
    app.stop_propagation();
    return;
  }
  app.set_propagate_event(true);
  app.dispatch_global_action_phase(action, DispatchPhase::Capture);
  if (app.propagate_event()) app.dispatch_global_action_phase(action, DispatchPhase::Bubble);
}

void Window::dispatch_action_on_node(DispatchNodeId node, const Action& action, App& app) {
  if (!is_ready_for_input()) {
    dispatch_fallback_action(action, app);
    return;
  }
  // Four stages share this flag: global capture, capture from the root to the node, bubble from
  // the node to the root, and global bubble. A stop at any point ends the rest, and callers read
  // the flag afterwards to learn whether the action was taken.
  app.set_propagate_event(true);
  app.dispatch_global_action_phase(action, DispatchPhase::Capture);
  if (!app.propagate_event()) return;

  const DispatchTree& tree = rendered_frame_.dispatch_tree;
  const auto path = tree.dispatch_path(node);
  const TypeId type = action.type_identity();
  for (const auto id : path) {
    auto listeners = tree.node(id).action_listeners;
    for (auto& listener : listeners) {
      if (listener.action_type != type) continue;
      (*listener.callback)(action, DispatchPhase::Capture, *this, app);
      if (!app.propagate_event()) return;
    }
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    auto listeners = tree.node(*it).action_listeners;
    for (auto& listener : listeners) {
      if (listener.action_type != type) continue;
      // In the bubble phase a matching listener consumes the action by default. It has to turn
      // propagation back on itself for outer nodes, global handlers or the next binding to get a
      // turn; capture listeners work the other way round.
      app.stop_propagation();
      (*listener.callback)(action, DispatchPhase::Bubble, *this, app);
      if (!app.propagate_event()) return;
    }
  }
  app.dispatch_global_action_phase(action, DispatchPhase::Bubble);
}

void Window::dispatch_action(std::unique_ptr<Action> action, App& app) {
  if (!action) return;
  // The action runs after the update that asked for it, never inside it: a listener that
  // updates this window or the caller's entity would otherwise find either leased. The focus of
  // the moment is kept only while a handle for it can still be made.
  std::optional<FocusId> focus;
  if (auto live = focused(app)) focus = live->id();
  // The closure owns the action and carries only the window id, so neither the caller nor the
  // window has to outlive the deferral; a failed update is logged.
  app.defer([window = handle.window_id, focus, action = std::move(action)](App& app) {
    auto ran = app.update_window(window, [&](Window& target, App& app) { target.run_deferred_action(focus, *action, app); });
    if (!ran) log_error_at(ran.error().describe());
  });
}

void Window::run_deferred_action(std::optional<FocusId> focus, const Action& action, App& app) {
  if (!is_ready_for_input()) {
    dispatch_fallback_action(action, app);
    return;
  }
  // A focus that drew no node in this frame gives the root's path.
  const auto node = rendered_frame_.dispatch_tree.node_for_focus(focus);
  if (!node) {
    dispatch_fallback_action(action, app);
    return;
  }
  dispatch_action_on_node(*node, action, app);
}

// Looks for a listener of the action's type from the root to the focused node. Global handlers and
// fallback shortcuts are not consulted, so false does not mean that dispatching would have no
// effect.
bool Window::can_dispatch_action(const Action& action, App&) {
  if (!is_ready_for_input()) return false;
  const DispatchTree& tree = rendered_frame_.dispatch_tree;
  const auto node = tree.node_for_focus(keys_.focus);
  if (!node) return false;
  const TypeId type = action.type_identity();
  for (const auto id : tree.dispatch_path(*node))
    for (const auto& listener : tree.node(id).action_listeners)
      if (listener.action_type == type) return true;
  return false;
}

void Window::clear_pending_keystrokes(App& app) {
  // With nothing pending, observers are not called. Otherwise the keystrokes are thrown away
  // without replay, unlike on a timeout.
  if (!keys_.pending_input) return;
  keys_.pending_input.reset();  // its timeout goes with it
  notify_pending_input(app);
}

// --- input handlers

void Window::register_input_handler(FocusId id, std::unique_ptr<InputHandler> handler, App& app) {
  if (!keys_.focus || *keys_.focus != id) {
    handler.reset();  // the handler goes at once, and with it its hold on the view
    return;
  }
  // Registration happens while the next frame is being painted, so the handler is stored there and
  // becomes available to hand_over_input_handler() once that frame is the rendered one.
  next_frame_.input_handlers.push_back(
      std::make_unique<WindowInputHandler>(app.to_async(), handle, std::move(handler), content_mask(), contour_context_));
}

void Window::take_back_input_handler() {
  // Put at the back, where hand_over_input_handler() takes from, so taking a handler back and
  // handing over again returns the same one if nothing was added in between.
  if (auto held = platform_window_->take_input_handler()) rendered_frame_.input_handlers.push_back(std::move(held));
}

void Window::hand_over_input_handler() {
  auto& handlers = rendered_frame_.input_handlers;
  if (handlers.empty()) return;
  // The handler registered last wins; earlier ones stay owned by the frame. It is popped before
  // the hand-over so that no empty entry remains in the list.
  auto last = std::move(handlers.back());
  handlers.pop_back();
  if (last) platform_window_->set_input_handler(std::move(last));
}

WindowInputHandler::WindowInputHandler(AsyncApp app, AnyWindowHandle window, std::unique_ptr<InputHandler> handler,
                                       ContentMask content_mask, ContourContextRef contour_context)
    : app_(std::move(app)),
      window_(window),
      handler_(std::move(handler)),
      content_mask_(content_mask),
      contour_context_(std::move(contour_context)) {}

WindowInputHandler::~WindowInputHandler() = default;

template <typename F>
auto WindowInputHandler::in_window(F&& f) -> std::optional<std::invoke_result_t<F&, Window&, App&>> {
  using R = std::invoke_result_t<F&, Window&, App&>;
  auto result = app_.update_window(window_.window_id, std::forward<F>(f));
  // The outer optional tells whether the update ran and the inner one is the handler's own answer.
  // The queries below flatten both into a single empty result.
  if (!result) return std::nullopt;
  if constexpr (std::is_void_v<R>) {
    return std::optional<std::monostate>(std::monostate{});
  } else {
    return std::move(*result);
  }
}

std::optional<InputSelection> WindowInputHandler::selected_range(bool ignore_disabled_input) {
  auto r = in_window([&](Window& w, App& app) { return handler_->selected_range(ignore_disabled_input, w, app); });
  return r ? *r : std::nullopt;
}

std::optional<Utf16Range> WindowInputHandler::marked_range() {
  auto r = in_window([&](Window& w, App& app) { return handler_->marked_range(w, app); });
  return r ? *r : std::nullopt;
}

void WindowInputHandler::replace_range(std::optional<Utf16Range> range, const std::string& text) {
  (void)app_.update_window(window_.window_id, [&](Window& w, App& app) {
    if (w.input_context_reset().blocks_typed_text()) return;
    handler_->replace_range(range, text, w, app);
    w.refresh();
  });
}

void WindowInputHandler::replace_and_mark_range(std::optional<Utf16Range> range, const std::string& text,
                                                std::optional<Utf16Range> new_selection) {
  (void)app_.update_window(window_.window_id, [&](Window& w, App& app) {
    if (w.input_context_reset().blocks_typed_text()) return;
    handler_->replace_and_mark_range(range, text, new_selection, w, app);
    w.refresh();
  });
}

void WindowInputHandler::unmark() {
  (void)app_.update_window(window_.window_id, [&](Window& w, App& app) {
    handler_->unmark(w, app);
    w.refresh();
  });
}

std::optional<Bounds<float>> WindowInputHandler::bounds_of_range(Utf16Range range) {
  // The return type is spelled out because the two returns have different types, std::nullopt and
  // an optional, from which a lambda cannot deduce one.
  auto r = in_window([&](Window& w, App& app) -> std::optional<Bounds<float>> {
    if (!w.is_ready_for_input()) return std::nullopt;
    return handler_->bounds_of_range(range, w, app);
  });
  return r ? *r : std::nullopt;
}

}  // namespace glaze
