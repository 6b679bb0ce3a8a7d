/*
 * Opens a window over a native one, routes the native callbacks into it, and builds and presents
 * its frames. The callbacks reach the window by id through an async app handle. Changes mark the
 * shared invalidator dirty, and the next frame request draws: prepaint and paint fill
 * `next_frame_`, a swap makes it `rendered_frame_`, and `present` hands that scene to the
 * platform. While elements run they read stacks of ids, offsets, text styles and views, which each
 * scope must leave as it found them. The invalidator's phase records how far a draw has come.
 */
#include "glaze/window/window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "glaze/window/window_frame_draw.h"
#include "glaze/window/window_layout.h"

namespace glaze {
namespace {

// Stops at the maximum instead of wrapping, so a counter that has counted something never reads as
// zero again.
template <typename T>
void saturating_increment(T& counter) {
  if (counter != std::numeric_limits<T>::max()) ++counter;
}

// An id that matches no display falls back to the primary one. The result can be null, and the
// caller tests for it.
std::shared_ptr<PlatformDisplay> requested_or_primary_display(Platform& platform, std::optional<std::uint32_t> id) {
  if (id)
    for (auto& display : platform.displays())
      if (display && display->id() == *id) return display;
  return platform.primary_display();
}

}  // namespace

// The match is exact and case-sensitive: "TRUE", "yes", an empty value and an unset variable
// (null) all leave measurements off.
bool measurements_value_enables(const char* value) {
  return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
}

bool measurements_enabled() {
  // The environment is read at the first call only; changing the variable later has no effect in
  // this process.
  static const bool enabled = measurements_value_enables(std::getenv(kMeasurementsVariable));
  return enabled;
}

// Defined here, where the layout and frame-draw headers are included, because destroying owned
// objects needs their complete types.
Window::~Window() = default;

halvo::Result<std::unique_ptr<Window>> Window::create(AnyWindowHandle handle, const WindowOptions& options, App& app) {
  WindowOptions opened = options;
  if (!opened.bounds) {
    // Without requested bounds, the window cascades from the active one: same size and x, moved
    // down by the offset. With no active window it takes a display's default bounds. If neither
    // yields bounds, the default size at the origin stays.
    Bounds<float> bounds{{0, 0}, kDefaultWindowSize};
    if (auto active = app.platform().active_window()) {
      auto found = app.update_window(active->window_id, [](Window& w, App&) { return w.platform_window().outer_bounds(); });
      if (found) bounds = {{found->origin.x, found->origin.y + kCascadeOffsetPixels}, found->size};
    } else if (auto display = requested_or_primary_display(app.platform(), opened.display_id)) {
      bounds = display->default_bounds();
    }
    opened.bounds = bounds;
  }
  auto native = HALVO_TRY(app.platform().open_window(handle, opened));
  std::unique_ptr<Window> window(new Window());
  window->handle = handle;
  window->platform_window_ = std::move(native);
  PlatformWindow& pw = *window->platform_window_;
  // The first window to report decides whether native tabs show their bar.
  auto& tabs = app.global_mut<app::SystemWindowTabController>();
  if (!tabs.tab_bar_visible) tabs.tab_bar_visible = pw.tab_bar_visible();
  // Seeds the cached state from the native window, so that the first draw has a size, scale and
  // pointer position before any callback has reported one.
  window->sprite_atlas_ = pw.sprite_atlas();
  window->mouse_position_ = pw.mouse_position();
  window->modifiers_ = pw.modifiers();
  window->capslock_ = pw.capslock();
  window->viewport_size_ = pw.content_size();
  if (auto display = pw.display()) window->display_id_ = display->id();
  window->scale_factor_ = pw.scale_factor();
  window->active_ = pw.is_active();
  window->hovered_ = pw.is_hovered();
  window->appearance_ = pw.appearance();
  if (opened.decorations) pw.request_decorations(*opened.decorations);
  pw.set_background_appearance(opened.background);
  if (opened.start_state == WindowStartState::Maximized) pw.zoom();
  if (opened.start_state == WindowStartState::Fullscreen) pw.toggle_fullscreen();
  // Comes before `map_window`, so the handlers are already in place when showing the window raises
  // native events.
  window->register_callbacks(app);
  if (opened.app_id) pw.set_app_id(*opened.app_id);
  // A failure returns from here, and the half-built window is destroyed with its `unique_ptr`.
  if (opened.show) HALVO_TRY_STATUS(pw.map_window());
  window->layout_ = std::make_unique<WindowLayout>();
  window->rem_size_override_stack.reserve(kRemSizeStackEntries);
  if (const auto& factory = frame_candidates_factory()) window->set_frame_candidates(factory(*window));
  return window;
}

void Window::register_callbacks(App& app) {
  PlatformWindow& pw = *platform_window_;
  AsyncApp async = app.to_async();
  WindowId id = handle.window_id;
  // Shared by the callbacks that have no answer to give: a failed update is only logged. Those
  // that must return a value call `update_window` themselves and choose their own fallback.
  auto update = [async, id](auto&& f) {
    auto result = async.update_window(id, std::forward<decltype(f)>(f));
    if (!result) log_error_at(result.error().message);
    return result;
  };
  // Sets only the flag, since the window is still in use by the update that runs this closure.
  pw.on_close([update] {
    update([](Window& w, App&) { w.removed = true; });
  });
  // A request the window cannot be reached for closes it, as it would without a hook.
  pw.on_should_close([async, id]() {
    auto result = async.update_window(id, [](Window& w, App& app) {
      if (!w.close_request_hook_) return true;
      // Held outside the window while it runs, so a hook that replaces itself is not destroyed mid-call.
      auto hook = std::move(w.close_request_hook_);
      const bool close = hook(w, app);
      // An empty slot means the hook installed no successor, so it goes back. Otherwise the new
      // hook stays and the old one ends with this scope.
      if (!w.close_request_hook_) w.close_request_hook_ = std::move(hook);
      return close;
    });
    if (!result) {
      log_error_at(result.error().message);
      return true;
    }
    return *result;
  });
  // Lets `on_next_frame` ask the platform for a frame through the invalidator.
  invalidator_->frame_request_hook = pw.frame_request_hook();
  pw.on_request_frame([update](RequestFrameOptions options) {
    update([options](Window& w, App& app) { w.handle_frame_request(options, app); });
  });
  pw.on_resize([update](Size<float>, float) {
    update([](Window& w, App& app) { w.bounds_changed(app); });
  });
  pw.on_moved([update] {
    update([](Window& w, App& app) { w.bounds_changed(app); });
  });
  // A notification whose window update cannot run is remembered: the geometry operations then
  // fail with its reason instead of acting on a window that no longer hears its compositor.
  halvo::Status geometry = pw.on_geometry_notification([async, id, failure = native_geometry_failure](
                                                          GeometryNotification kind, std::uint64_t) {
    auto result = async.update_window(id, [kind](Window& w, App& app) {
      w.geometry_interaction_observers.retain(
          NoKey{}, [&](GeometryInteractionObserver& observer) { return observer(kind, w, app); });
    });
    // The window cannot be reached at this point, so the reason goes into a cell that the callback
    // and the window share. `native_geometry_observer_error` reads it later.
    if (!result) {
      log_error_at(result.error().message);
      *failure = result.error().message;
    }
  });
  // Kept apart from `native_geometry_failure`: a refused registration does not by itself trip the
  // check that guards the geometry operations below.
  if (!geometry) geometry_notification_refusal_ = geometry.error().message;
  pw.on_appearance_changed([update] {
    update([](Window& w, App& app) { w.appearance_changed(app); });
  });
  pw.on_active_status_change([update](bool active) {
    update([active](Window& w, App& app) {
      // The keyboard state is read again because keys may have changed while the window was not
      // receiving input. All three fields are set before the observers run, so those see the new
      // state.
      w.active_ = active;
      w.modifiers_ = w.platform_window_->modifiers();
      w.capslock_ = w.platform_window_->capslock();
      w.activation_observers.retain(NoKey{}, [&](WindowObserver& observer) { return observer(w, app); });
      w.bounds_changed(app);
      w.refresh();
    });
  });
  pw.on_hover_status_change([update](bool hovered) {
    update([hovered](Window& w, App&) {
      w.hovered_ = hovered;
      w.refresh();
    });
  });
  pw.on_input([async, id](const InputEvent& event) -> std::optional<DispatchEventResult> {
    auto result = async.update_window(id, [&](Window& w, App& app) { return w.handle_input(event, app); });
    // An empty result tells the platform that no window answered, as opposed to a window that
    // handled the event and gave its flags.
    if (!result) {
      log_error_at(result.error().message);
      return std::nullopt;
    }
    return *result;
  });
  pw.on_hit_test_window_control([async, id]() -> std::optional<WindowControlArea> {
    auto result = async.update_window(id, [](Window& w, App&) { return w.window_control_hit_test(); });
    if (!result) {
      log_error_at(result.error().message);
      return std::nullopt;
    }
    return *result;
  });
}

void Window::bounds_changed() {
  const float scale = platform_window_->scale_factor();
  const Size<float> viewport = platform_window_->content_size();
  auto display = platform_window_->display();
  // Having no display is a value of its own here, so losing or gaining one counts as a change.
  const std::optional<std::uint32_t> display_id = display ? std::optional(display->id()) : std::nullopt;
  // The server confirms each size the window asked for, and reports moves and restacks alike:
  // a frame is drawn again only for a size, scale or display it has not been drawn for, so a
  // confirmation of the size the frame was already laid out at draws the same pixels no more.
  const bool changed = scale != scale_factor_ || !(viewport == viewport_size_) || display_id != display_id_;
  scale_factor_ = scale;
  viewport_size_ = viewport;
  display_id_ = display_id;
  if (changed) refresh();
}

// Observers run for every notification, including a plain move that alters none of the compared
// values and causes no redraw.
void Window::bounds_changed(App& app) {
  bounds_changed();
  bounds_observers.retain(NoKey{}, [&](WindowObserver& observer) { return observer(*this, app); });
}

namespace {
Subscription insert_observer(SubscriberSet<NoKey, Window::WindowObserver>& set, Window::WindowObserver observer) {
  // Inserting and activating are separate steps; the observer takes part only after `activate`.
  // The move on return is needed because a structured binding is not moved implicitly.
  auto [subscription, activate] = set.insert(NoKey{}, std::move(observer));
  activate();
  return std::move(subscription);
}
}  // namespace

Subscription Window::observe_bounds(WindowObserver observer) { return insert_observer(bounds_observers, std::move(observer)); }
Subscription Window::observe_appearance(WindowObserver observer) {
  return insert_observer(appearance_observers, std::move(observer));
}
Subscription Window::observe_activation(WindowObserver observer) {
  return insert_observer(activation_observers, std::move(observer));
}
Subscription Window::observe_geometry_interaction(GeometryInteractionObserver observer) {
  auto [subscription, activate] = geometry_interaction_observers.insert(NoKey{}, std::move(observer));
  activate();
  return std::move(subscription);
}

// Input reaches listeners only against a drawn frame; before that it is counted and dropped.
// Dispatch to listeners and key bindings is the input layer's.
std::optional<DispatchEventResult> Window::handle_input(const InputEvent& event, App& app) {
  // Wider than `located` below: exits, scrolls and file drops count as pointer events, but leave
  // the stored position alone while no frame is ready.
  const bool pointer = std::holds_alternative<MouseDownEvent>(event) || std::holds_alternative<MouseUpEvent>(event) ||
                       std::holds_alternative<MouseMoveEvent>(event) || std::holds_alternative<MouseExitEvent>(event) ||
                       std::holds_alternative<ScrollWheelEvent>(event) || std::holds_alternative<FileDropEvent>(event);
  // The position and modifiers of a press, release or move.
  auto located = [&]() -> std::optional<std::pair<Point<float>, Modifiers>> {
    if (auto* e = std::get_if<MouseDownEvent>(&event)) return std::pair{e->position, e->modifiers};
    if (auto* e = std::get_if<MouseUpEvent>(&event)) return std::pair{e->position, e->modifiers};
    if (auto* e = std::get_if<MouseMoveEvent>(&event)) return std::pair{e->position, e->modifiers};
    return std::nullopt;
  }();
  // Handled before the readiness check, so the modifiers stay right even when the event itself is
  // dropped.
  if (auto* m = std::get_if<ModifiersChangedEvent>(&event)) {
    modifiers_ = m->modifiers;
    capslock_ = m->capslock;
  }
  if (!is_ready_for_input()) {
    if (auto* key = std::get_if<KeyDownEvent>(&event)) {
      // Shortcuts that must work before any frame can take input (quit, for one): the first
      // entry with the same key and modifiers; typed text is not compared.
      for (const FallbackShortcut& shortcut : keys_.fallback_shortcuts) {
        if (shortcut.key != key->keystroke.key || !(shortcut.modifiers == key->keystroke.modifiers)) continue;
        if (auto action = shortcut.build ? shortcut.build() : nullptr) {
          dispatch_action(std::move(action), app);
          // The two flags are "propagate" and "default prevented", in the order of the return at
          // the end. A fallback shortcut therefore consumes the key.
          return DispatchEventResult{false, true};
        }
        // Reached when the matching entry has no builder or builds no action. Later entries are
        // not tried, and the key goes on to the typed-text test.
        break;
      }
      const Modifiers& mods = key->keystroke.modifiers;
      // Plain text is let through and not counted as dropped: "a" or Shift+A returns here, Ctrl+A
      // does not. Alt is not tested, so a key that yields a character with Alt held passes as
      // text.
      if (key->keystroke.key_char && !mods.control && !mods.platform && !mods.function &&
          !input_context_reset_.blocks_typed_text())
        return DispatchEventResult{true, false};
    }
    // A dropped event still moves the stored pointer, because the next draw does its hit test at
    // `mouse_position_`.
    if (located) std::tie(mouse_position_, modifiers_) = *located;
    // Every event that gets this far is counted under one of the two headings, so the keyboard
    // counter also includes modifier changes.
    if (pointer)
      saturating_increment(dropped_pointer_events_);
    else
      saturating_increment(dropped_keyboard_events_);
    return DispatchEventResult{false, true};
  }
  // Only input accepted by a ready window gets here; `recent_input_on_active` uses the time to
  // keep presenting.
  last_input_timestamp = std::chrono::steady_clock::now();
  // Both flags are reset for each event, since the listeners change them during dispatch and the
  // return below reports them.
  app.set_propagate_event(true);
  keys_.default_prevented = false;
  if (pointer)
    dispatch_mouse_event(event, app);
  else
    dispatch_key_event(event, app);
  return DispatchEventResult{app.propagate_event(), keys_.default_prevented};
}

void Window::update_mouse_position(Point<float> position) {
  mouse_position_ = position;
  HitTest result = hit_test(position);
  // The position is stored in any case, but the hit test is replaced only when it differs.
  if (!(result == mouse_hit_test_)) mouse_hit_test_ = std::move(result);
}

void Window::appearance_changed(App& app) {
  appearance_ = platform_window_->appearance();
  appearance_observers.retain(NoKey{}, [&](WindowObserver& observer) { return observer(*this, app); });
}

bool Window::is_ready_for_input() const {
  // Input goes only into a frame the window presents: a candidate held back for its masks, or
  // one that failed, is not what the user sees.
  return rendered_frame_.dispatch_tree.len() > 0 && candidate_input_idle() && input_context_reset_.is_idle();
}

// --- invalidation

void Window::refresh() {
  // Ignored during a draw. The draw clears the dirty flag at its start, so a refresh from inside
  // it would leave the window dirty and cause another frame each time.
  if (invalidator_->phase == DrawPhase::None) invalidator_->set_dirty(true);
}

void Window::request_animation_frame() {
  // The view is captured now, because the stack will have unwound when the callback runs. With a
  // view only that entity is notified; without one the whole window is refreshed.
  std::optional<EntityId> view;
  if (!rendered_entity_stack.empty()) view = rendered_entity_stack.back();
  on_next_frame([view](Window& window, App& app) {
    if (view)
      app.notify(*view);
    else
      window.refresh();
  });
}

void Window::on_next_frame(std::function<void(Window&, App&)> callback) {
  next_frame_callbacks.push_back(std::move(callback));
  // The platform offers frames only when asked: without this a callback queued in an idle
  // window would wait for the next unrelated change.
  invalidator_->call_hook();
}

void Window::record_accessed_entities(App& app) {
  // Frame after frame a window mostly reads the same entities: only the change is registered,
  // and the frame's set is read where it stands rather than copied.
  const std::unordered_set<EntityId>& accessed = app.entities().accessed();
  // Example: with {1, 2} tracked and {2, 3} read in this frame, 1 is unregistered, 2 is left alone
  // and 3 is registered. `erase` returns the next iterator, so the loop advances only for entities
  // that stay.
  for (auto it = tracked_entities_.begin(); it != tracked_entities_.end();) {
    if (accessed.contains(*it)) {
      ++it;
      continue;
    }
    app.unregister_window_invalidator(*it, invalidator_.get());
    it = tracked_entities_.erase(it);
  }
  for (EntityId entity : accessed)
    if (tracked_entities_.insert(entity).second) app.register_window_invalidator(entity, invalidator_);
}

// --- frames

namespace {
// After the swap in `draw_frame`, `next_frame_` holds the replaced frame, whose clearing is put
// off until after presenting. The exchange resets the flag, so repeated calls clear it once.
// `draw` may be null.
void clear_replaced_frame(WindowFrameDraw* draw, Frame& replaced) {
  if (draw && std::exchange(draw->replaced_frame_uncleared, false)) replaced.clear();
}
}  // namespace

bool Window::recent_input_on_active() const {
  const auto elapsed = std::chrono::steady_clock::now() - last_input_timestamp;
  // The cast truncates to whole seconds: 999 ms gives 0 and still counts as recent, 1000 ms gives
  // 1 and does not.
  return active_ && std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() == 0;
}

void Window::handle_frame_request(RequestFrameOptions options, App& app) {
  // The list is taken out first, so a callback that calls `on_next_frame` queues for the next
  // request instead of growing the vector being walked.
  auto callbacks = std::move(next_frame_callbacks);
  next_frame_callbacks.clear();
  // Runs ahead of the dirty check, so a refresh or notification made by a callback is drawn in
  // this same request.
  for (auto& callback : callbacks) callback(*this, app);
  // For a second after its last input an active window is presented on every frame request,
  // so that what the input changed reaches the screen even when nothing marked it dirty.
  const bool present_needed = options.require_presentation || needs_present_ || recent_input_on_active();
  if (invalidator_->is_dirty() || options.force_render) {
    auto started = std::chrono::steady_clock::now();
    draw_frame(app);
    // Presenting comes before the clean-up, so the new frame does not wait for the old one to be
    // torn down.
    present();
    clear_replaced_frame(frame_draw_.get(), next_frame_);
    element_arena().clear();
    if (measurements_enabled()) {
      std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
      std::fprintf(stderr, "frame duration: %.3fms\n", elapsed.count());
    }
  } else if (present_needed) {
    // Nothing is redrawn here: the scene already in `rendered_frame_` is handed over again.
    present();
  }
  // Does nothing after the branch that drew. It catches a replaced frame left by a `draw` call
  // made outside a frame request.
  clear_replaced_frame(frame_draw_.get(), next_frame_);
  platform_window_->completed_frame();
}

namespace {
// A window of a few thousand elements keeps all its resolved styles; past that (a measuring loop
// outside any frame, say) elements resolve theirs in each phase instead of growing the pool.
constexpr std::size_t kKeptStyles = 8192;
}  // namespace

// Hands out pool entries from index 0 again whenever the frame's generation changes. The
// generation stored in the slot shows which frame it belongs to. A reused entry still holds its
// earlier contents, so the caller must fill it.
Style* Window::take_style_slot(StyleSlot& slot) {
  if (style_pool_frame_ != next_frame_.generation) {
    style_pool_frame_ = next_frame_.generation;
    style_pool_used_ = 0;
  }
  // With the pool full, the slot is reset and null returned; the caller must cope without a kept
  // style.
  if (style_pool_used_ == kKeptStyles) {
    slot = StyleSlot{};
    return nullptr;
  }
  if (style_pool_used_ == style_pool_.size()) style_pool_.emplace_back();
  slot = StyleSlot{static_cast<std::uint32_t>(style_pool_used_), next_frame_.generation};
  return &style_pool_[style_pool_used_++];
}

void Window::set_element_id_stack(const std::vector<ElementId>& ids) {
  element_id_stack_ = ids;
  // Each hash covers the path up to its id, so the two stacks must have equal length. For ids a, b
  // the hashes are fold(empty, a) and fold(that, b).
  element_id_hashes_.clear();
  std::size_t path = GlobalElementId::kEmptyPathHash;
  for (const ElementId& id : ids) element_id_hashes_.push_back(path = GlobalElementId::fold(path, id));
}

// Draws without presenting. `needs_present_` stays set, so a later frame request shows the result.
void Window::draw(App& app) {
  draw_frame(app);
  element_arena().clear();
}

void Window::draw_frame(App& app) {
  if (!root_) fatal(kNoRootView);
  ++draw_count_;
  clear_replaced_frame(frame_draw_.get(), next_frame_);
  // Returns before the dirty flag is cleared, so a dirty window stays dirty and a later request
  // tries again.
  if (!open_candidate_frame()) return;
  take_back_input_handler();
  // Has to precede rendering: `record_accessed_entities` takes whatever was read from here on as
  // this frame's set.
  app.entities().clear_accessed();
  invalidator_->set_dirty(false);
  keys_.requested_autoscroll.reset();
  // The frame's key dispatch matches against the application's keymap as it is now.
  next_frame_.dispatch_tree.set_keymap(app.keymap());

  invalidator_->phase = DrawPhase::Prepaint;
  AnyElement root = into_any_element(*root_);
  root.layout_and_prepaint_at({0, 0},
                              {AvailableSpace::definite(viewport_size_.width), AvailableSpace::definite(viewport_size_.height)},
                              *this, app);
  // Each deferred draw replaces the whole id stack, so ids left over by an unbalanced scope would
  // otherwise vanish unnoticed.
  if (!element_id_stack_.empty()) fatal("element id stack must be empty before deferred draws");
  // Sorts indices rather than the draws, so that paint can follow the same order. Lower priorities
  // go first, which paints higher ones on top, and ties keep the order of deferral: priorities {1,
  // 0, 1} give 1, 0, 2.
  std::vector<std::size_t> order(next_frame_.deferred_draws.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return next_frame_.deferred_draws[a].priority < next_frame_.deferred_draws[b].priority;
  });
  // Taken out only after the sort, whose comparison reads the list in the frame. It goes back
  // after painting.
  std::vector<DeferredDraw> deferred = std::move(next_frame_.deferred_draws);
  next_frame_.deferred_draws.clear();
  drawing_deferred_ = true;
  for (std::size_t i : order) {
    DeferredDraw& d = deferred[i];
    set_element_id_stack(d.element_id_stack);
    // The first swap installs the captured text styles and parks the window's own in the draw. The
    // second puts both back, so the captured stack is there again for paint.
    std::swap(text_style_stack_, d.text_style_stack);
    if (d.current_view) rendered_entity_stack.push_back(*d.current_view);
    // Its dispatch node goes under the node that deferred it, so keys bubble through that path.
    if (d.parent_node) next_frame_.dispatch_tree.set_active_node(*d.parent_node);
    d.element.prepaint_at_origin(d.absolute_offset, *this, app);
    // Closes the dispatch nodes this element left open, so the next deferred draw does not nest
    // under them.
    next_frame_.dispatch_tree.close_open_nodes();
    if (d.current_view) rendered_entity_stack.pop_back();
    std::swap(text_style_stack_, d.text_style_stack);
    set_element_id_stack({});
  }
  drawing_deferred_ = false;
  prepaint_overlay(app);
  // Waits for the overlay's prepaint, so its hitboxes take part, and precedes paint, so elements
  // see hover state that matches this frame.
  mouse_hit_test_ = glaze::hit_test(next_frame_.hitboxes, mouse_position_);

  invalidator_->phase = DrawPhase::Paint;
  root.paint(*this, app);
  // Comes after the root, so deferred elements cover it. Ids, styles and view are set up as in
  // prepaint, so that an element finds the same surroundings in both phases.
  for (std::size_t i : order) {
    DeferredDraw& d = deferred[i];
    set_element_id_stack(d.element_id_stack);
    std::swap(text_style_stack_, d.text_style_stack);
    if (d.current_view) rendered_entity_stack.push_back(*d.current_view);
    // Prepaint sets this offset inside `prepaint_at_origin`; `paint` does not, so it is applied
    // here.
    with_absolute_element_offset(d.absolute_offset, [&] { d.element.paint(*this, app); });
    if (d.current_view) rendered_entity_stack.pop_back();
    std::swap(text_style_stack_, d.text_style_stack);
    set_element_id_stack({});
  }
  next_frame_.deferred_draws = std::move(deferred);
  paint_overlay(app);
  if (!settle_candidate_frame(app)) return;
  if (!settle_input_owner(app)) return;

  next_frame_.window_active = active_;
  clear_layout();
  if (text_system_) text_system_->finish_frame();
  // Every state this frame used already stands in it (a use moves it over from the rendered
  // frame); the states nobody used go with the old frame.
  next_frame_.scene.finish();

  invalidator_->phase = DrawPhase::Focus;
  std::swap(rendered_frame_, next_frame_);
  if (!activate_candidate_frame()) return next_frame_.clear();
  // The replaced frame has not been cleared yet at this point, so both frames still have their
  // contents.
  notify_focus_change(app);
  frame_draw_->replaced_frame_uncleared = true;
  hand_over_input_handler();
  reset_cursor_style(app);
  record_accessed_entities(app);
  // From here `refresh` takes effect again; during the focus notification above it was still
  // ignored.
  invalidator_->phase = DrawPhase::None;
  needs_present_ = true;
}

void Window::present() {
  // Leaves `needs_present_` set, so the next frame request tries again.
  if (!candidate_frame_ready()) return;
  platform_window_->draw(rendered_frame_.scene, &rendered_frame_.scene.contours);
  needs_present_ = false;
}

void Window::defer_draw(AnyElement element, Point<float> absolute_offset, std::size_t priority) {
  // During the deferred pass the list has been moved out of the frame, so an entry added then
  // would never be drawn.
  if (drawing_deferred_) fatal(kDeferDuringDeferredDraw);
  // Copies the id path, text styles, dispatch node and view, because the stacks will have unwound
  // by the time the deferred pass runs.
  next_frame_.deferred_draws.push_back(DeferredDraw{
      priority, absolute_offset, std::move(element), element_id_stack_, text_style_stack_,
      next_frame_.dispatch_tree.active_node_id(),
      rendered_entity_stack.empty() ? std::nullopt : std::optional<EntityId>(rendered_entity_stack.back())});
}

// Pairs with `truncate_prepaint`: a list added to one must be added to the other, or a failed
// transaction leaves its entries behind.
PrepaintStateIndex Window::prepaint_index() const {
  return {text_system_ ? text_system_->layout_index() : LineLayoutIndex{},
          next_frame_.hitboxes.size(),
          next_frame_.tooltip_requests.size(),
          next_frame_.deferred_draws.size(),
          next_frame_.dispatch_tree.len(),
          next_frame_.accessed_element_states.size()};
}

// Only ever shortens the lists, hence the size checks: a bare `resize` to a larger index would
// append empty entries. With 5 hitboxes and an index of 3, the last two go.
void Window::truncate_prepaint(const PrepaintStateIndex& index) {
  if (text_system_) text_system_->truncate_layout_index(index.line_layout_index);
  if (next_frame_.hitboxes.size() > index.hitboxes_len) next_frame_.hitboxes.resize(index.hitboxes_len);
  if (next_frame_.tooltip_requests.size() > index.tooltip_requests_len)
    next_frame_.tooltip_requests.resize(index.tooltip_requests_len);
  while (next_frame_.deferred_draws.size() > index.deferred_draws_len) next_frame_.deferred_draws.pop_back();
  next_frame_.dispatch_tree.truncate(index.dispatch_tree_len);
  if (next_frame_.accessed_element_states.size() > index.accessed_element_states_len)
    next_frame_.accessed_element_states.resize(index.accessed_element_states_len);
}

Bounds<float> centered_bounds(std::optional<std::uint32_t> display_id, Size<float> size, App& app) {
  std::shared_ptr<PlatformDisplay> display;
  if (display_id)
    for (auto& d : app.platform().displays())
      if (d && d->id() == *display_id) display = d;
  // Serves both a missing id and an id that matches no display.
  if (!display) display = app.platform().primary_display();
  if (!display) return {{0, 0}, size};
  Bounds<float> b = display->bounds();
  // A size of 800 by 600 on a 1920 by 1080 display at the origin lands at (560, 240). A size
  // larger than the display starts before its edge.
  return {{b.origin.x + b.size.width / 2 - size.width / 2, b.origin.y + b.size.height / 2 - size.height / 2}, size};
}

// --- views and stacks

EntityId Window::current_view() const {
  if (rendered_entity_stack.empty()) fatal(kNoCurrentView);
  return rendered_entity_stack.back();
}

Pixels Window::rem_size() const {
  // The innermost override wins and replaces the base size; overrides do not multiply.
  return rem_size_override_stack.empty() ? rem_size_ : rem_size_override_stack.back();
}

void Window::with_rem_size(std::optional<Pixels> size, FunctionRef<void()> f) {
  if (!size) return f();
  rem_size_override_stack.push_back(*size);
  f();
  rem_size_override_stack.pop_back();
}

void Window::with_element_opacity(std::optional<float> opacity, FunctionRef<void()> f) {
  if (!opacity) return f();
  // Nested opacities multiply: 0.5 inside 0.5 gives 0.25. The old value is saved rather than
  // divided back out, which could not undo a factor of 0.
  float previous = element_opacity_;
  element_opacity_ *= *opacity;
  f();
  element_opacity_ = previous;
}

TextStyle Window::text_style() const {
  TextStyle style;
  // Applied from the outermost scope inwards, so an inner refinement overrides the fields it sets.
  for (const auto& refinement : text_style_stack_) style.refine(refinement);
  return style;
}

Pixels Window::line_height() const {
  TextStyle style = text_style();
  // Rounded to a whole number, so a computed height of 22.4 becomes 22.
  return std::round(style.line_height_pixels(rem_size()));
}

void Window::with_text_style(std::optional<TextStyleRefinement> style, FunctionRef<void()> f) {
  if (!style) return f();
  text_style_stack_.push_back(std::move(*style));
  f();
  text_style_stack_.pop_back();
}

Point<float> Window::element_offset() const {
  return element_offset_stack.empty() ? Point<float>{} : element_offset_stack.back();
}

void Window::with_element_offset(Point<float> offset, FunctionRef<void()> f) {
  // The offset is relative, so zero changes nothing and no entry is pushed.
  if (offset.x == 0 && offset.y == 0) return f();
  element_offset_stack.push_back(element_offset() + offset);
  f();
  element_offset_stack.pop_back();
}

void Window::with_absolute_element_offset(Point<float> offset, FunctionRef<void()> f) {
  // Replaces the enclosing offset instead of adding to it, so a zero offset must be pushed too.
  // Inside (10, 20), an offset of (5, 0) gives (5, 0) here and (15, 20) in `with_element_offset`.
  element_offset_stack.push_back(offset);
  f();
  element_offset_stack.pop_back();
}

// --- native geometry

std::optional<halvo::Error> Window::native_geometry_observer_error() const {
  // The first dereference goes through the shared cell, the second, below, through the optional
  // reason in it. An empty reason means that no notification has failed.
  if (!*native_geometry_failure) return std::nullopt;
  return halvo::Error(fmt::format("native geometry observer previously failed: {}", **native_geometry_failure));
}

halvo::Result<Bounds<float>> Window::observed_native_bounds() const {
  if (auto error = native_geometry_observer_error()) return std::unexpected(std::move(*error));
  return platform_window_->observed_native_bounds();
}

halvo::Result<MinimumFrameSupport> Window::set_native_minimum_size(float width, float height) {
  if (auto error = native_geometry_observer_error()) return std::unexpected(std::move(*error));
  // The finiteness test is not redundant: NaN compares false with `<= 0` and would pass the other
  // checks.
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return halvo::fail(kMinimumFrameInvalid);
  return platform_window_->apply_native_minimum_size(width, height);
}

halvo::Result<std::uint8_t> Window::native_interaction_state() const {
  if (auto error = native_geometry_observer_error()) return std::unexpected(std::move(*error));
  TriState flag = HALVO_TRY(platform_window_->native_geometry_flag());
  // The three states are 0 for off, 1 for on and 2 when the platform cannot tell.
  if (!flag) return std::uint8_t{2};
  return static_cast<std::uint8_t>(*flag ? 1 : 0);
}

std::shared_ptr<PlatformDisplay> Window::current_display(App& app) const {
  // Null means either that no display was recorded or that the recorded one is no longer listed.
  if (!display_id_) return nullptr;
  for (auto& display : app.platform().displays())
    if (display && display->id() == *display_id_) return display;
  return nullptr;
}

void Window::resize(Size<float> size) {
  // There is no status to return, so the failure is logged and the native window is left as it is.
  if (auto error = native_geometry_observer_error()) {
    log_error_at(error->message);
    return;
  }
  platform_window_->resize(size);
}

// --- AnyElement placement

std::optional<FocusHandle> AnyElement::prepaint(Window& window, App& app) {
  // Focus is credited to this element only if the frame had none before its prepaint and has some
  // after. If an earlier element already set it, the result is empty.
  const bool had_focus = window.next_frame().focus.has_value();
  table()->prepaint(checked(), window, app);
  const auto& focus = window.next_frame().focus;
  if (had_focus || !focus) return std::nullopt;
  return FocusHandle::for_id(*focus, app_focus_map(app));
}

void AnyElement::layout_and_prepaint_at(Point<float> origin, Size<AvailableSpace> available, Window& window, App& app) {
  // Layout has to come first, as prepaint works with its results. The origin is absolute, so
  // offsets of enclosing elements do not shift the element.
  layout_as_root(available, window, app);
  window.with_absolute_element_offset(origin, [&] { prepaint(window, app); });
}

// Does no layout of its own: the element must already have been laid out, as deferred draws are
// when they get here.
void AnyElement::prepaint_at_origin(Point<float> origin, Window& window, App& app) {
  window.with_absolute_element_offset(origin, [&] { prepaint(window, app); });
}

}  // namespace glaze
