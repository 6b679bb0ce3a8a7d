#pragma once
// Template members of `Window`. Included at the end of window.h.

#include <fmt/format.h>

#include <memory>
#include <type_traits>

namespace glaze {

// What a listener holds in its own room (libstdc++ keeps a callable of this size inline).
inline constexpr std::size_t kInlineListenerBytes = 3 * sizeof(void*);

template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, MouseListener>)
void Window::on_mouse_event(F&& listener) {
  using L = std::remove_cvref_t<F>;
  if constexpr (sizeof(L) <= kInlineListenerBytes && alignof(L) <= alignof(void*) &&
                std::is_nothrow_move_constructible_v<L>) {
    on_mouse_event(MouseListener(std::forward<F>(listener)));
  } else {
    ElementArena& room = *next_frame_.listener_room;
    L* placed = room.emplace<L>(std::forward<F>(listener));
    // A frame cleared while its listeners run (a frame drawn from inside one) runs none of the
    // rest: their state went with it.
    on_mouse_event(MouseListener(
        [placed, valid = room.valid()](const InputEvent& event, DispatchPhase phase, Window& window, App& app) {
          if (*valid) (*placed)(event, phase, window, app);
        }));
  }
}

// `callback(std::optional<S>, Window&) -> std::pair<R, S>`; the new state is kept for the next
// frame under (id, S).
namespace detail {
// The entry of `key` in the frame being drawn; a state the rendered frame kept moves over as it
// is, key and all. The end when neither frame has one.
inline ElementStates::iterator take_element_state(ElementStates& next, ElementStates& rendered,
                                                  const ElementStateKeyRef& key) {
  auto it = next.find(key);
  if (it != next.end()) return it;
  if (auto old = rendered.find(key); old != rendered.end()) return next.insert(rendered.extract(old)).position;
  return next.end();
}

// A state found for use: of the type asked for and not in use already.
template <typename S>
void check_element_state(const ElementStateBox& box) {
  if (box.type != type_id<S>()) fatal(fmt::format("{}\"{}\"", kInvalidElementStateType, type_name<S>()));
  if (box.busy || !box.state) fatal(kReentrantElementState);
}
}  // namespace detail

template <typename S, typename F>
auto Window::with_element_state(const GlobalElementId& id, F&& callback) {
  auto& states = next_frame_.element_states;
  auto it = detail::take_element_state(states, rendered_frame_.element_states, ElementStateKeyRef{id, type_id<S>()});
  if (it != states.end()) {
    next_frame_.accessed_element_states.push_back(&it->first);
    ElementStateBox& box = it->second;
    detail::check_element_state<S>(box);
    // The box stays in the map, marked busy, while the callback runs; nodes keep their place when
    // the callback's own states grow the map.
    S* slot = static_cast<S*>(box.state.get());
    box.busy = true;
    auto [result, state] = callback(std::optional<S>(std::move(*slot)), *this);
    if constexpr (std::is_move_assignable_v<S>) {
      *slot = std::move(state);
    } else {
      std::destroy_at(slot);
      std::construct_at(slot, std::move(state));
    }
    box.busy = false;
    return result;
  }
  auto placed =
      states.emplace(ElementStateKey{id, type_id<S>()}, ElementStateBox{AnyBox(), type_id<S>(), type_name<S>()});
  next_frame_.accessed_element_states.push_back(&placed.first->first);
  ElementStateBox& box = placed.first->second;
  auto [result, state] = callback(std::optional<S>(), *this);
  box.state = AnyBox::make<S>(std::move(state));
  return result;
}

template <typename S>
ElementStates::value_type& Window::element_state_entry(const GlobalElementId& id) {
  auto& states = next_frame_.element_states;
  auto it = detail::take_element_state(states, rendered_frame_.element_states, ElementStateKeyRef{id, type_id<S>()});
  if (it == states.end())
    it = states.emplace(ElementStateKey{id, type_id<S>()}, ElementStateBox{AnyBox::make<S>(S{}), type_id<S>(), type_name<S>()})
             .first;
  next_frame_.accessed_element_states.push_back(&it->first);
  detail::check_element_state<S>(it->second);
  return *it;
}

// `callback(std::optional<S>, Window&) -> std::pair<R, std::optional<S>>`.
template <typename S, typename F>
auto Window::with_maybe_element_state(const std::optional<GlobalElementId>& id, F&& callback) {
  if (!id) return callback(std::optional<S>(), *this).first;
  return with_element_state<S>(*id, [&](std::optional<S> state, Window& window) {
    auto [result, next] = callback(std::move(state), window);
    if (!next) fatal(kMustReturnState);
    return std::pair{std::move(result), std::move(*next)};
  });
}

template <typename V, typename Build>
halvo::Result<AnyWindowHandle> Window::open(App& app, WindowOptions options, Build build) {
  return app.open_window_with(
      type_id<V>(),
      [options = std::move(options)](AnyWindowHandle handle, App& app) -> halvo::Result<std::unique_ptr<WindowBase>> {
        auto window = HALVO_TRY(Window::create(handle, options, app));
        return std::unique_ptr<WindowBase>(std::move(window));
      },
      [build = std::move(build)](WindowBase& base, App& app) mutable {
        Window& window = base.as_window();
        Entity<V> root = build(window, app);
        window.set_root(AnyView::from_entity(root));
      });
}

}  // namespace glaze
