#pragma once
// Template members of `Window`. Included at the end of window.h.

#include <fmt/format.h>

namespace glaze {

// `callback(std::optional<S>, Window&) -> std::pair<R, S>`; the new state is kept for the next
// frame under (id, S).
template <typename S, typename F>
auto Window::with_element_state(const GlobalElementId& id, F&& callback) {
  ElementStateKey key{id, type_id<S>()};
  next_frame_.accessed_element_states.push_back(key);
  std::optional<ElementStateBox> found;
  if (auto it = next_frame_.element_states.find(key); it != next_frame_.element_states.end()) {
    found = std::move(it->second);
    next_frame_.element_states.erase(it);
  } else if (auto old = rendered_frame_.element_states.find(key); old != rendered_frame_.element_states.end()) {
    found = std::move(old->second);
    rendered_frame_.element_states.erase(old);
  }
  if (found) {
    if (found->type != type_id<S>())
      fatal(fmt::format("{}\"{}\"", kInvalidElementStateType, type_name<S>()));
    if (!found->state) fatal(kReentrantElementState);
    S previous = std::move(*static_cast<S*>(found->state.get()));
    found->state.reset();
    // The box stays in the map, empty, while the callback runs.
    auto& slot = next_frame_.element_states.insert_or_assign(key, std::move(*found)).first->second;
    (void)slot;
    auto [result, state] = callback(std::optional<S>(std::move(previous)), *this);
    next_frame_.element_states[key].state = AnyBox::make<S>(std::move(state));
    return result;
  }
  next_frame_.element_states.insert_or_assign(key, ElementStateBox{AnyBox(), type_id<S>(), type_name<S>()});
  auto [result, state] = callback(std::optional<S>(), *this);
  next_frame_.element_states[key] = ElementStateBox{AnyBox::make<S>(std::move(state)), type_id<S>(), type_name<S>()};
  return result;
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
