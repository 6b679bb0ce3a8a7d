#pragma once
// The entity-scoped context of an update, and the entity operations that go through the `App`.
// A `Context` lives exactly as long as the update, creation or callback that made it.

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "glaze/platform/unique_function.h"
#include "glaze/app/app.h"

namespace glaze {

inline constexpr const char* kEntityMustBeAlive = "The entity must be alive if we have a entity context";
inline constexpr const char* kInvalidEventType = "invalid event type";
inline constexpr const char* kInvalidEntityType = "invalid entity type";

// The application's focus map, made on first use by the window layer (glaze/window/window_input.h).
std::shared_ptr<FocusMap> app_focus_map(App& app);

namespace detail {
template <typename R>
struct EntityValue;
template <typename V>
struct EntityValue<Entity<V>> {
  using type = V;
};
}  // namespace detail

// An asynchronous window context: window updates go through the application's window update.
class AsyncWindowContext {
 public:
  AsyncWindowContext(AsyncApp app, AnyWindowHandle window) : app_(std::move(app)), window_(window) {}
  template <typename F>
  auto update(F&& f) const {
    return app_.update_window(window_.window_id, std::forward<F>(f));
  }
  const AsyncApp& app() const { return app_; }
  AnyWindowHandle window_handle() const { return window_; }

 private:
  AsyncApp app_;
  AnyWindowHandle window_;
};

template <typename T>
class Context {
 public:
  Context(App& app, WeakEntity<T> entity) : app_(app), entity_(std::move(entity)) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  App& app() { return app_; }
  operator App&() { return app_; }
  App* operator->() { return &app_; }

  EntityId entity_id() const { return entity_.entity_id(); }
  WeakEntity<T> weak_entity() const { return entity_; }
  Entity<T> entity() const {
    auto strong = entity_.upgrade();
    if (!strong) fatal(kEntityMustBeAlive);
    return std::move(*strong);
  }

  // Marks the windows that rendered this entity dirty and queues its observers.
  void notify() { app_.notify(entity_id()); }

  template <typename E>
  void emit(E event) {
    app_.push_effect(effects::Emit{type_id<E>(), entity_id(), AnyBox::make<E>(std::move(event))});
  }

  // `callback(T&, Entity<U>, Context<T>&)` on every notification of `observed` after this update.
  template <typename U, typename F>
  Subscription observe(const Entity<U>& observed, F callback) {
    return app_.new_observer(
        observed.entity_id(),
        [observed = observed.downgrade(), self = entity_, callback = std::move(callback)](App& app) mutable {
          auto emitter = observed.upgrade();
          if (!emitter) return false;
          auto me = self.upgrade();
          if (!me) return false;
          me->update(app, [&](T& value, Context<T>& cx) { callback(value, std::move(*emitter), cx); });
          return true;
        });
  }

  // `callback(T&, Entity<U>, const E&, Context<T>&)` for every `E` that `emitter` emits after
  // this update.
  template <typename E, typename U, typename F>
  Subscription subscribe(const Entity<U>& emitter, F callback) {
    return app_.new_subscription(
        emitter.entity_id(),
        App::EventListener{
            type_id<E>(), [emitter = emitter.downgrade(), self = entity_, callback = std::move(callback)](
                              const AnyBox& event, App& app) mutable {
              if (event.type() != type_id<E>()) fatal(kInvalidEventType);
              auto source = emitter.upgrade();
              if (!source) return false;
              auto me = self.upgrade();
              if (!me) return false;
              me->update(app, [&](T& value, Context<T>& cx) {
                callback(value, std::move(*source), *static_cast<const E*>(event.get()), cx);
              });
              return true;
            }});
  }

  // As `subscribe`, inside an update of `window`:
  // `callback(T&, Entity<U>, const E&, Window&, Context<T>&)`. Removed once the window is gone.
  template <typename E, typename U, typename F>
  Subscription subscribe_in(const Entity<U>& emitter, WindowId window, F callback) {
    return app_.new_subscription(
        emitter.entity_id(),
        App::EventListener{type_id<E>(), [emitter = emitter.downgrade(), self = entity_, window,
                                          callback = std::move(callback)](const AnyBox& event, App& app) mutable {
          auto kept = app.update_window(window, [&](Window& w, App& app) {
            auto source = emitter.upgrade();
            auto me = self.upgrade();
            if (!source || !me) return false;
            if (event.type() != type_id<E>()) fatal(kInvalidEventType);
            me->update(app, [&](T& value, Context<T>& cx) {
              callback(value, std::move(*source), *static_cast<const E*>(event.get()), w, cx);
            });
            return true;
          });
          return kept.value_or(false);
        }});
  }

  // Runs once, with the value, when this entity is destroyed: `callback(T&, App&)`.
  template <typename F>
  Subscription on_release(F callback) {
    return app_.new_release_listener(entity_id(),
                                     [callback = std::move(callback)](TypeId type, void* value, App& app) mutable {
                                       if (type != type_id<T>()) fatal(kInvalidEntityType);
                                       callback(*static_cast<T*>(value), app);
                                     });
  }

  // `work(WeakEntity<T>, AsyncApp) -> Future<R>` on the main-thread executor; the task holds only
  // the weak handle, so it never keeps the entity alive.
  template <typename F>
  auto spawn(F work, std::source_location site = std::source_location::current()) {
    return app_.foreground_executor().spawn(detail::own_and_call(std::move(work), entity_, app_.to_async()), site);
  }

  // As `spawn`, with an asynchronous window context for `window`.
  // Kept for views whose work belongs to one window; the program's views spawn with `spawn`
  // and reach their window through its handle.
  template <typename F>
  auto spawn_in(AnyWindowHandle window, F work, std::source_location site = std::source_location::current()) {
    return app_.foreground_executor().spawn(
        detail::own_and_call(std::move(work), entity_, AsyncWindowContext(app_.to_async(), window)), site);
  }

  // An element event handler that re-enters this entity: `f(T&, const E&, Window&, Context<T>&)`.
  // A handler of a released entity does nothing.
  template <typename E, typename F>
  UniqueFunction<void(const E&, Window&, App&)> listener(F f) {
    return [self = entity_, f = std::move(f)](const E& event, Window& window, App& app) mutable {
      (void)self.update(app, [&](T& value, Context<T>& cx) { f(value, event, window, cx); });
    };
  }

  // `f(T&, Context<T>&) -> Future<void>`; the shutdown waits for the future.
  template <typename F>
  Subscription on_app_quit(F f) {
    return app_.on_app_quit([self = entity_, f = std::move(f)](App& app) mutable -> Future<void> {
      auto future = self.update(app, [&](T& value, Context<T>& cx) { return f(value, cx); });
      if (!future) return detail::call_plain([] {});
      return std::move(*future);
    });
  }

  template <typename U, typename Build>
  Entity<U> new_entity(Build&& build) {
    return app_.template new_entity<U>(std::forward<Build>(build));
  }

  // A new focus handle in the application's focus map (glaze/keymap/focus.h at the caller).
  template <typename Handle = FocusHandle>
  Handle focus_handle() {
    return Handle::create(app_focus_map(app_));
  }

  // `callback(T&, Window&, Context<T>&)` after every change of `window`'s bounds, active at once.
  // It goes once this entity is released.
  template <typename W, typename F>
  Subscription observe_window_bounds(W& window, F callback) {
    return window.observe_bounds(window_observer<W>(std::move(callback)));
  }
  // The same after every change of `window`'s activation.
  template <typename W, typename F>
  Subscription observe_window_activation(W& window, F callback) {
    return window.observe_activation(window_observer<W>(std::move(callback)));
  }
  // `callback(T&, GeometryNotification, Window&, Context<T>&)` for every interactive geometry
  // notification of `window`'s native window, active at once.
  // Kept for views that follow interactive moves and resizes; none of the program's does yet.
  template <typename W, typename F>
  Subscription observe_window_geometry_interaction(W& window, F callback) {
    return window.observe_geometry_interaction(
        [self = entity_, callback = std::move(callback)](auto kind, W& window, App& app) mutable {
          return self.update(app, [&](T& value, Context<T>& cx) { callback(value, kind, window, cx); }).has_value();
        });
  }
  // The same after every change of `window`'s pending multi-keystroke input.
  template <typename W, typename F>
  Subscription observe_pending_input(W& window, F callback) {
    return window.observe_pending_input(window_observer<W>(std::move(callback)));
  }
  // The same when a frame drawn in `window` has lost the focus the frame before it had.
  template <typename W, typename F>
  Subscription on_focus_lost(W& window, F callback) {
    return window.on_focus_lost(window_observer<W>(std::move(callback)));
  }
  // `callback(T&, const FocusChangeEvent&, Window&, Context<T>&)` when a frame drawn in `window`
  // has another focus path or window activity than the frame before. Active only after the
  // effects this update queued before the registration, so it never sees a focus change that
  // was drawn before it existed.
  template <typename W, typename F>
  Subscription on_focus_change(W& window, F callback) {
    return window.on_focus_change(
        [self = entity_, callback = std::move(callback)](const auto& event, W& window, App& app) mutable {
          return self.update(app, [&](T& value, Context<T>& cx) { callback(value, event, window, cx); }).has_value();
        },
        app_);
  }

 private:
  // Keeps the observer exactly while the observing entity can still be updated.
  template <typename W, typename F>
  auto window_observer(F callback) {
    return [self = entity_, callback = std::move(callback)](W& window, App& app) mutable {
      return self.update(app, [&](T& value, Context<T>& cx) { callback(value, window, cx); }).has_value();
    };
  }

  App& app_;
  WeakEntity<T> entity_;
};

// A window handle whose root view has type `V`; a plain value that keeps nothing alive.
template <typename V>
class WindowHandle {
 public:
  explicit WindowHandle(AnyWindowHandle any) : any_(any) {}
  static std::optional<WindowHandle> downcast(AnyWindowHandle any) {
    if (any.root_view_type != type_id<V>()) return std::nullopt;
    return WindowHandle(any);
  }
  AnyWindowHandle any() const { return any_; }
  WindowId window_id() const { return any_.window_id; }

  // `f(V&, Window&, Context<V>&)` inside an update of the window with its root view leased;
  // "window not found", or "the type of the window's root view has changed" without a call.
  template <typename F>
  auto update(App& app, F&& f) const {
    using R = std::invoke_result_t<F&, V&, Window&, Context<V>&>;
    auto outer = app.update_window_base(any_.window_id, [&](WindowBase& window, App& app) -> halvo::Result<R> {
      AnyEntity root = window.root_entity();
      if (root.entity_type() != type_id<V>()) return halvo::fail(kRootViewTypeChanged);
      Entity<V> view(std::move(root));
      if constexpr (std::is_void_v<R>) {
        view.update(app, [&](V& value, Context<V>& cx) { f(value, window.as_window(), cx); });
        return {};
      } else {
        return view.update(app, [&](V& value, Context<V>& cx) { return f(value, window.as_window(), cx); });
      }
    });
    if (!outer) return halvo::Result<R>(std::unexpected(std::move(outer).error()));
    return std::move(*outer);
  }

  friend bool operator==(const WindowHandle&, const WindowHandle&) = default;

 private:
  AnyWindowHandle any_;
};

template <typename Build, typename W>
auto App::open_window(WindowOptions options, Build build) {
  using V = typename detail::EntityValue<std::invoke_result_t<Build&, W&, App&>>::type;
  using Out = halvo::Result<WindowHandle<V>>;
  auto opened = W::template open<V>(*this, std::move(options), std::move(build));
  if (!opened) return Out(std::unexpected(std::move(opened).error()));
  return Out(WindowHandle<V>(*opened));
}

template <typename T, typename Build>
Entity<T> App::new_entity(Build&& build) {
  ++pending_updates_;
  Entity<T> reservation = reserve_entity<T>();
  Context<T> cx(*this, reservation.downgrade());
  T value = build(cx);
  entities_.insert(reservation.entity_id(), AnyBox::make<T>(std::move(value)));
  finish_update();
  return reservation;
}

template <typename T>
template <typename F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  using R = std::invoke_result_t<F&, T&, Context<T>&>;
  const EntityId id = entity_id();  // the call may move or drop this handle
  app.begin_update();
  AnyBox lease = app.entities().lease(id, type_name<T>());
  if (lease.type() != type_id<T>()) fatal("an entity's value has another type than its handle");
  T& value = *static_cast<T*>(lease.get());
  Context<T> cx(app, downgrade());
  if constexpr (std::is_void_v<R>) {
    f(value, cx);
    app.entities().end_lease(id, std::move(lease));
    app.finish_update();
  } else {
    R result = f(value, cx);
    app.entities().end_lease(id, std::move(lease));
    app.finish_update();
    return result;
  }
}

template <typename T>
const T& Entity<T>::read(const App& app) const {
  return *static_cast<const T*>(
      const_cast<App&>(app).entities().read(entity_id(), type_id<T>(), type_name<T>()));
}

template <typename T>
template <typename F>
auto WeakEntity<T>::update(App& app, F&& f) const {
  using R = std::invoke_result_t<F&, T&, Context<T>&>;
  using Out = halvo::Result<R>;
  auto strong = upgrade();
  if (!strong) return Out(halvo::fail(kEntityReleased));
  if constexpr (std::is_void_v<R>) {
    strong->update(app, std::forward<F>(f));
    return Out();
  } else {
    return Out(strong->update(app, std::forward<F>(f)));
  }
}

template <typename T>
template <typename F>
auto WeakEntity<T>::read_with(const App& app, F&& f) const {
  using R = std::invoke_result_t<F&, const T&>;
  using Out = halvo::Result<R>;
  auto strong = upgrade();
  if (!strong) return Out(halvo::fail(kEntityReleased));
  if constexpr (std::is_void_v<R>) {
    f(strong->read(app));
    return Out();
  } else {
    return Out(f(strong->read(app)));
  }
}

}  // namespace glaze
