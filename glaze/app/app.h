#pragma once
// The application object. It owns every entity and window, the effect queue and subscriber sets
// of the update cycle, the executors, the action registry and the globals, and it is the only
// way interface code reaches the platform. It lives on the main thread inside an `AppCell`.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "glaze/platform/unique_function.h"
#include "foundation/result.h"
#include "glaze/app/action.h"
#include "glaze/app/assets.h"
#include "glaze/app/entity.h"
#include "glaze/app/executor.h"
#include "glaze/app/future.h"
#include "glaze/app/menu.h"
#include "glaze/app/subscriber_set.h"
#include "glaze/app/svg_renderer.h"
#include "glaze/app/task.h"
#include "glaze/app/window_base.h"
#include "glaze/platform/keyboard.h"
#include "glaze/platform/platform.h"
#include "glaze/platform/type_id.h"
#include "glaze/platform/window_handle.h"

namespace glaze {

class App;
class AppCell;
class AsyncApp;
struct AnyView;
class FocusHandle;
class FocusMap;
class KeyBinding;
class Keymap;
class PlatformTextSystem;
class PromptHandle;
struct PromptRequest;
class TextSystem;
struct KeystrokeEvent;

inline constexpr const char* kAppReleased = "app was released";
inline constexpr const char* kWindowNotFound = "window not found";
inline constexpr const char* kShutdownStarted = "application shutdown has already started";
inline constexpr const char* kRootViewTypeChanged = "the type of the window's root view has changed";
inline constexpr Duration kDefaultShutdownDeadline = std::chrono::milliseconds(100);
inline constexpr Duration kDurableShutdownDeadline = std::chrono::seconds(10);

// The text system's fallback families, in order (weight 400, normal style, default features).
inline constexpr std::string_view kFallbackFontFamilies[] = {
    ".KivMono", ".KivSans", "Helvetica", "Segoe UI", "Ubuntu", "Adwaita Sans", "Cantarell", "Noto Sans", "DejaVu Sans",
    "Arial"};

// A value of any type, owned, with its type's identity.
class AnyBox {
 public:
  AnyBox() = default;
  template <typename T>
  static AnyBox make(T value) {
    AnyBox box;
    box.ptr_ = new T(std::move(value));
    box.deleter_ = [](void* p) { delete static_cast<T*>(p); };
    box.type_ = type_id<T>();
    return box;
  }
  AnyBox(AnyBox&& other) noexcept
      : ptr_(std::exchange(other.ptr_, nullptr)), deleter_(other.deleter_), type_(other.type_) {}
  AnyBox& operator=(AnyBox&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
      deleter_ = other.deleter_;
      type_ = other.type_;
    }
    return *this;
  }
  ~AnyBox() { reset(); }

  TypeId type() const { return type_; }
  void* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_) deleter_(std::exchange(ptr_, nullptr));
  }

 private:
  void* ptr_ = nullptr;
  void (*deleter_)(void*) = nullptr;
  TypeId type_;
};

// The queued consequences of an update, applied in queue order when the outermost update ends.
namespace effects {
// The entity's observers must run.
struct Notify {
  EntityId emitter;
};
// The emitter's listeners for that event type must run.
struct Emit {
  TypeId event_type;
  EntityId emitter;
  AnyBox event;
};
// Every open window must redraw completely.
struct RefreshWindows {};
// Runs after the update.
struct Defer {
  UniqueFunction<void(App&)> callback;
};
}  // namespace effects
using Effect = std::variant<effects::Notify, effects::Emit, effects::RefreshWindows, effects::Defer>;

enum class DispatchPhase : std::uint8_t { Bubble = 0, Capture = 1 };

struct AnyView;

// The drag in progress: the view drawn under the pointer, the dragged value, the pointer's
// offset into the view, and the cursor it asks for (a drag may carry none). Views belong to the
// window layer above the application core, so the view is held behind a pointer to a type this
// header only declares; the window layer makes it and draws it.
struct ActiveDrag {
  std::shared_ptr<const AnyView> view;
  AnyBox value;
  Point<float> cursor_offset;
  std::optional<CursorStyle> cursor_style;
};

// The entity store: values by id, leased out during updates. Main thread only.
class EntityMap {
 public:
  EntityMap() : counts_(std::make_shared<EntityCountTable>()) {}

  AnyEntity reserve(TypeId type) { return AnyEntity(counts_->reserve(), counts_, type); }
  void insert(EntityId id, AnyBox value);
  // Takes the value out for an update; a leased value stops the process.
  AnyBox lease(EntityId id, std::string_view type_name);
  void end_lease(EntityId id, AnyBox value);
  void* read(EntityId id, TypeId type, std::string_view type_name);
  std::vector<std::pair<EntityId, AnyBox>> take_released();

  void clear_accessed();
  const std::unordered_set<EntityId>& accessed() const { return accessed_ids_; }
  bool contains(EntityId id) const {
    const auto it = values_.find(id);
    return it != values_.end() && it->second;
  }
  std::size_t size() const { return values_.size() - leased_; }
  // Kept for the tests, which check through it that released entities give their slots back.
  const std::shared_ptr<EntityCountTable>& count_table() const { return counts_; }

 private:
  void record_access(EntityId id);

  std::shared_ptr<EntityCountTable> counts_;
  // A leased value leaves an empty box behind: its entry stays for the value's return, so an
  // update does not give up and take back a node of the map.
  std::unordered_map<EntityId, AnyBox> values_;
  std::size_t leased_ = 0;
  std::unordered_set<EntityId> accessed_ids_;
  bool accessed_borrowed_ = false;
};

}  // namespace glaze

namespace glaze::app {

// Groups native window tabs. Linux back ends report a hidden tab bar and no shared tabs.
struct SystemWindowTabController {
  std::map<std::uint64_t, std::vector<AnyWindowHandle>> tab_groups;
  std::optional<bool> tab_bar_visible;  // undecided until the first window reports
};

}  // namespace glaze::app

namespace glaze {

class App {
 public:
  using QuitObserver = UniqueFunction<Future<void>(App&)>;
  using ObserverCallback = UniqueFunction<bool(App&)>;
  struct EventListener {
    TypeId event_type;
    UniqueFunction<bool(const AnyBox& event, App&)> callback;
  };
  using ReleaseListener = UniqueFunction<void(TypeId type, void* value, App&)>;
  using KeystrokeCallback = UniqueFunction<bool(const KeystrokeEvent&, Window&, App&)>;
  using ActionListener = UniqueFunction<void(const Action&, DispatchPhase, App&)>;
  using WindowFactory =
      UniqueFunction<halvo::Result<std::unique_ptr<WindowBase>>(AnyWindowHandle handle, App& app)>;
  using FocusReleaser = UniqueFunction<void(App&)>;

  // Creates the application over `platform` (main thread only) and returns its cell.
  static std::shared_ptr<AppCell> create(std::shared_ptr<Platform> platform);

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- lifecycle
  // Asks the platform to stop its loop; the quit callback then shuts the application down.
  void quit();
  halvo::Status configure_durable_shutdown();
  Duration shutdown_deadline() const { return shutdown_deadline_; }  // kept for the tests
  bool shutdown_started() const { return shutdown_started_; }
  bool quitting() const { return quitting_; }
  Subscription on_app_quit(QuitObserver observer);
  void on_reopen(UniqueFunction<void(App&)> callback);
  void set_menus(std::vector<Menu> menus);

  // --- platform and services
  Platform& platform() { return *platform_; }
  const ForegroundExecutor& foreground_executor() const { return foreground_executor_; }
  const BackgroundExecutor& background_executor() const { return background_executor_; }
  const std::shared_ptr<PlatformTextSystem>& platform_text_system() const { return platform_text_system_; }
  // The framework's text system, installed by the text layer over the platform's.
  const std::shared_ptr<TextSystem>& text_system() const { return text_system_; }
  void set_text_system(std::shared_ptr<TextSystem> text_system) { text_system_ = std::move(text_system); }
  // Kept for inspecting the registry the application built at creation; nothing looks actions
  // up in it at run time.
  const ActionRegistry& action_registry() const { return *action_registry_; }
  const AssetSource& asset_source() const { return *asset_source_; }
  // Stores the source and replaces the SVG renderer with a new one over it.
  void set_asset_source(std::shared_ptr<AssetSource> source);
  // The renderer over the current asset source; shared, for background loads that must keep the
  // renderer (and the source) they started with alive.
  const std::shared_ptr<const SvgRenderer>& svg_renderer() const { return svg_renderer_; }
  const std::shared_ptr<HttpClient>& http_client() const { return http_client_; }
  const PlatformKeyboardLayout& keyboard_layout() const { return *keyboard_layout_; }
  const std::shared_ptr<PlatformKeyboardMapper>& keyboard_mapper() const { return keyboard_mapper_; }
  const std::shared_ptr<Keymap>& keymap() const { return keymap_; }
  // Replaces the keymap and redraws the windows, whose frames take the new one.
  void set_keymap(std::shared_ptr<Keymap> keymap) {
    keymap_ = std::move(keymap);
    refresh_windows();
  }
  // Appends the bindings to the application keymap (made on first use) as one batch and redraws
  // the windows so that their key dispatch sees the new keymap. Defined with the keymap.
  void bind_keys(std::vector<KeyBinding> bindings);
  AsyncApp to_async() const;

  // Spawns on the main-thread executor.
  template <typename W>
  auto spawn(W work, std::source_location site = std::source_location::current()) {
    return foreground_executor_.spawn(std::move(work), site);
  }

  // --- globals
  template <typename T>
  void set_global(T value) {
    globals_by_type.insert_or_assign(type_id<T>(), AnyBox::make<T>(std::move(value)));
  }
  template <typename T>
  T& global_mut() {
    auto it = globals_by_type.find(type_id<T>());
    if (it == globals_by_type.end() || it->second.type() != type_id<T>())
      fatal_missing_global(type_name<T>());
    return *static_cast<T*>(it->second.get());
  }
  template <typename T>
  const T& global() const {
    return const_cast<App*>(this)->global_mut<T>();
  }
  template <typename T>
  T* try_global() {
    auto it = globals_by_type.find(type_id<T>());
    if (it == globals_by_type.end()) return nullptr;
    if (it->second.type() != type_id<T>()) fatal_missing_global(type_name<T>());
    return static_cast<T*>(it->second.get());
  }
  template <typename T>
  T& default_global() {
    auto [it, inserted] = globals_by_type.try_emplace(type_id<T>());
    if (inserted) it->second = AnyBox::make<T>(T{});
    if (it->second.type() != type_id<T>()) fatal_missing_global(type_name<T>());
    return *static_cast<T*>(it->second.get());
  }

  // --- the update cycle
  template <typename F>
  decltype(auto) update(F&& f) {
    ++pending_updates_;
    if constexpr (std::is_void_v<std::invoke_result_t<F&, App&>>) {
      f(*this);
      finish_update();
    } else {
      auto result = f(*this);
      finish_update();
      return result;
    }
  }
  void begin_update() { ++pending_updates_; }
  void finish_update();
  void push_effect(Effect effect);
  void defer(UniqueFunction<void(App&)> callback) { push_effect(effects::Defer{std::move(callback)}); }
  void notify(EntityId entity);
  void refresh_windows() { push_effect(effects::RefreshWindows{}); }
  // Kept for the tests, which check the update nesting and the effect queue through these.
  std::size_t pending_updates() const { return pending_updates_; }
  bool flushing_effects() const { return flushing_effects_; }
  std::size_t pending_effect_count() const { return pending_effects.size(); }

  // --- entities
  template <typename T, typename Build>
  Entity<T> new_entity(Build&& build);
  // A handle for an entity that is still being built; insert the value later.
  template <typename T>
  Entity<T> reserve_entity() {
    return Entity<T>(entities_.reserve(type_id<T>()));
  }
  EntityMap& entities() { return entities_; }
  const EntityMap& entities() const { return entities_; }

  // Registration of observers and listeners on entities: active after the current update.
  Subscription new_observer(EntityId observed, ObserverCallback callback);
  Subscription new_subscription(EntityId emitter, EventListener listener);
  // Active at once; runs once, with the value, when the entity is destroyed.
  Subscription new_release_listener(EntityId entity, ReleaseListener listener);
  Subscription observe_keystrokes(KeystrokeCallback callback);
  Subscription intercept_keystrokes(KeystrokeCallback callback);
  Subscription on_keyboard_layout_change(ObserverCallback callback);
  // Kept for code that must learn when a window has closed; the program registers none.
  Subscription on_window_closed(UniqueFunction<void(App&)> callback);
  SubscriberSet<NoKey, KeystrokeCallback>& keystroke_observers() { return keystroke_observers_; }
  SubscriberSet<NoKey, KeystrokeCallback>& keystroke_interceptors() { return keystroke_interceptors_; }

  // --- windows
  // Runs `f(Window&, App&)` with the window taken out of its slot; "window not found" when the
  // id is stale, the window closed, or it is being updated further up the stack.
  template <typename F>
  auto update_window(WindowId id, F&& f) -> halvo::Result<std::invoke_result_t<F&, Window&, App&>>;
  // Opens a window inside one update: `create` makes the window, `build` fills it (it runs with
  // the window's id on the update stack), then the window is drawn once and registered.
  // The same with the core's view of the window.
  template <typename F>
  auto update_window_base(WindowId id, F&& f) -> halvo::Result<std::invoke_result_t<F&, WindowBase&, App&>>;
  halvo::Result<AnyWindowHandle> open_window_with(TypeId root_view_type, WindowFactory create,
                                                  UniqueFunction<void(WindowBase&, App&)> build);
  // Opens a window with `options` whose root view `build(Window&, App&)` returns (an `Entity<V>`)
  // and gives its typed handle. Defined in context.h; the caller includes glaze/window/window.h.
  template <typename Build, typename W = Window>
  auto open_window(WindowOptions options, Build build);
  std::vector<AnyWindowHandle> windows() const;
  void register_window_invalidator(EntityId entity, std::weak_ptr<WindowInvalidator> invalidator);
  // Drops that invalidator's registrations for the entity (a window that stopped reading it).
  void unregister_window_invalidator(EntityId entity, const WindowInvalidator* invalidator);
  // Installed by the focus layer: clears focus handles whose last reference went (flush step).
  void set_focus_releaser(FocusReleaser releaser) { focus_releaser_ = std::move(releaser); }
  // The application's own builder of window prompt views (glaze/window/prompt.h); while none is
  // set, windows use the built-in fallback. Kept for an application with prompts of its own:
  // the program's are the fallback's.
  using PromptBuilder = UniqueFunction<AnyView(PromptRequest, PromptHandle, Window&, App&)>;
  void set_prompt_builder(PromptBuilder builder) { prompt_builder_ = std::move(builder); }
  const PromptBuilder& prompt_builder() const { return prompt_builder_; }

  // --- actions outside a window's key dispatch
  void dispatch_action(const Action& action);
  // One phase of the global listeners for the action's type: Capture in registration order,
  // Bubble in reverse with propagation cleared before each call. Stops when propagation ends.
  void dispatch_global_action_phase(const Action& action, DispatchPhase phase);
  template <typename A>
  void on_action(UniqueFunction<void(const A&, App&)> listener) {
    global_action_listeners[type_id<A>()].push_back(
        [listener = std::move(listener)](const Action& action, DispatchPhase phase, App& app) mutable {
          if (phase == DispatchPhase::Bubble) listener(static_cast<const A&>(action), app);
        });
  }
  // Kept for a listener that takes both phases (`on_action` answers the bubble phase only); the
  // program's own listeners all use `on_action`.
  void on_action_any(TypeId action_type, ActionListener listener) {
    global_action_listeners[action_type].push_back(std::move(listener));
  }
  bool has_global_action_listener(TypeId action_type) const {
    return global_action_listeners.contains(action_type);
  }
  bool propagate_event() const { return propagate_event_; }
  void set_propagate_event(bool propagate) { propagate_event_ = propagate; }
  void stop_propagation() { propagate_event_ = false; }
  void propagate() { propagate_event_ = true; }

  std::weak_ptr<AppCell> cell() const { return this_; }

  // The drag in progress, if any (set and cleared by the element layer).
  std::optional<ActiveDrag> active_drag;

 private:
  friend class AppCell;
  friend class Application;
  App() = default;

  [[noreturn]] static void fatal_missing_global(std::string_view name);
  void flush_effects();
  void release_entities();
  void apply_effect(Effect effect);
  void install_platform_callbacks();
  void shutdown();
  void keyboard_layout_changed();
  void dispatch_global_action(const Action& action);

  // Order matters for teardown: windows and entities go before the platform and executors.
  std::weak_ptr<AppCell> this_;
  std::shared_ptr<Platform> platform_;
  ForegroundExecutor foreground_executor_{nullptr};
  BackgroundExecutor background_executor_{nullptr};
  std::shared_ptr<PlatformTextSystem> platform_text_system_;
  std::shared_ptr<TextSystem> text_system_;
  std::shared_ptr<ActionRegistry> action_registry_;
  std::shared_ptr<AssetSource> asset_source_;
  std::shared_ptr<const SvgRenderer> svg_renderer_;
  std::shared_ptr<HttpClient> http_client_;
  std::unique_ptr<PlatformKeyboardLayout> keyboard_layout_;
  std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper_;
  std::shared_ptr<Keymap> keymap_;

  struct WindowSlot {
    std::uint32_t version = 1;
    bool occupied = false;
    std::unique_ptr<WindowBase> window;
  };

 public:
  // Subscriber sets (the window layer and the contexts register through them).
  SubscriberSet<EntityId, ObserverCallback> observers;
  SubscriberSet<EntityId, EventListener> event_listeners;
  SubscriberSet<EntityId, ReleaseListener> release_listeners;
  SubscriberSet<NoKey, ObserverCallback> keyboard_layout_observers;
  SubscriberSet<NoKey, UniqueFunction<void(App&)>> window_closed_observers;
  SubscriberSet<NoKey, QuitObserver> quit_observers;

 private:
  SubscriberSet<NoKey, KeystrokeCallback> keystroke_observers_;
  SubscriberSet<NoKey, KeystrokeCallback> keystroke_interceptors_;

  std::vector<WindowSlot> window_slots_;
  std::vector<std::uint32_t> free_window_slots_;
  std::map<WindowId, AnyWindowHandle> window_handles;
  std::vector<WindowId> window_update_stack;
  std::unordered_map<EntityId, std::vector<std::weak_ptr<WindowInvalidator>>> window_invalidators_;
  FocusReleaser focus_releaser_;
  PromptBuilder prompt_builder_;

  std::unordered_map<TypeId, AnyBox> globals_by_type;
  std::unordered_map<TypeId, std::vector<ActionListener>> global_action_listeners;
  bool propagate_event_ = true;

  std::size_t pending_updates_ = 0;
  bool flushing_effects_ = false;
  std::deque<Effect> pending_effects;
  std::unordered_set<EntityId> pending_notifications;

  Duration shutdown_deadline_ = kDefaultShutdownDeadline;
  bool shutdown_started_ = false;
  bool quitting_ = false;

  // Destroyed first: values may hold handles and subscriptions of the sets above.
  EntityMap entities_;

  halvo::Result<std::unique_ptr<WindowBase>> take_window(WindowId id);
  halvo::Status return_window(WindowId id, std::unique_ptr<WindowBase> window);
};

inline constexpr const char* kAlreadyBorrowed = "already borrowed: BorrowMutError";

// The single-threaded cell that holds the `App`; a second exclusive borrow is a broken invariant.
class AppCell {
 public:
  class Borrow {
   public:
    explicit Borrow(AppCell& cell) : cell_(&cell) { cell.borrowed_ = true; }
    Borrow(Borrow&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Borrow(const Borrow&) = delete;
    ~Borrow() {
      if (cell_) cell_->borrowed_ = false;
    }
    App& app() const { return *cell_->app_; }
    App* operator->() const { return cell_->app_.get(); }

   private:
    AppCell* cell_;
  };

  Borrow borrow_mut() {
    if (borrowed_) fatal(kAlreadyBorrowed);
    return Borrow(*this);
  }
  std::optional<Borrow> try_borrow_mut() {
    if (borrowed_) return std::nullopt;
    return Borrow(*this);
  }
  bool is_borrowed() const { return borrowed_; }

  // Runs the platform's loop: `on_launch` first, then until `App::quit`; returns once the quit
  // callback (the shutdown) has run.
  static void run(std::shared_ptr<AppCell> cell, UniqueFunction<void(App&)> on_launch);

 private:
  friend class App;
  std::unique_ptr<App> app_;
  bool borrowed_ = false;
};

// The handle of asynchronous main-thread code; it never keeps the application alive.
class AsyncApp {
 public:
  AsyncApp(std::weak_ptr<AppCell> app, BackgroundExecutor background, ForegroundExecutor foreground)
      : app_(std::move(app)), background_(std::move(background)), foreground_(std::move(foreground)) {}

  // "app was released" when the application is gone; calling it from inside an update (the
  // cell already borrowed) stops the process.
  template <typename F>
  auto update(F&& f) const -> halvo::Result<std::invoke_result_t<F&, App&>> {
    auto cell = app_.lock();
    if (!cell) return halvo::fail(kAppReleased);
    auto borrow = cell->borrow_mut();
    using R = std::invoke_result_t<F&, App&>;
    if constexpr (std::is_void_v<R>) {
      borrow.app().update(std::forward<F>(f));
      return halvo::Result<void>();
    } else {
      return halvo::Result<R>(borrow.app().update(std::forward<F>(f)));
    }
  }
  // Window update: also refuses (with an error, not a stop) when the application is borrowed.
  template <typename F>
  auto update_window(WindowId id, F&& f) const -> halvo::Result<std::invoke_result_t<F&, Window&, App&>>;

  template <typename W>
  auto spawn(W work, std::source_location site = std::source_location::current()) const {
    return foreground_.spawn(std::move(work), site);
  }
  const BackgroundExecutor& background_executor() const { return background_; }
  const ForegroundExecutor& foreground_executor() const { return foreground_; }

 private:
  std::weak_ptr<AppCell> app_;
  BackgroundExecutor background_;
  ForegroundExecutor foreground_;
};

// Owns the application for its whole life and runs it.
class Application {
 public:
  explicit Application(std::shared_ptr<Platform> platform) : cell_(App::create(std::move(platform))) {}
  void run(UniqueFunction<void(App&)> on_launch) && {
    auto cell = std::move(cell_);
    AppCell::run(std::move(cell), std::move(on_launch));
  }
  const std::shared_ptr<AppCell>& cell() const { return cell_; }

 private:
  std::shared_ptr<AppCell> cell_;
};

// --- window update

template <typename F>
auto App::update_window_base(WindowId id, F&& f) -> halvo::Result<std::invoke_result_t<F&, WindowBase&, App&>> {
  using R = std::invoke_result_t<F&, WindowBase&, App&>;
  ++pending_updates_;
  auto taken = take_window(id);
  if (!taken) {
    finish_update();
    return std::unexpected(std::move(taken).error());
  }
  std::unique_ptr<WindowBase> window = std::move(*taken);
  AnyEntity root = window->root_entity();
  window_update_stack.push_back(id);
  std::optional<StoredValue<R>> result;
  if constexpr (std::is_void_v<R>) {
    f(*window, *this);
    result.emplace();
  } else {
    result.emplace(f(*window, *this));
  }
  window_update_stack.pop_back();
  root = AnyEntity();
  halvo::Status put_back = return_window(id, std::move(window));
  finish_update();
  if (!put_back) return std::unexpected(std::move(put_back).error());
  if constexpr (std::is_void_v<R>)
    return {};
  else
    return std::move(*result);
}

template <typename F>
auto App::update_window(WindowId id, F&& f) -> halvo::Result<std::invoke_result_t<F&, Window&, App&>> {
  return update_window_base(id, [&](WindowBase& window, App& app) { return f(window.as_window(), app); });
}

inline constexpr const char* kAppBorrowedForWindowUpdate =
    "cannot update a window asynchronously while the application is already borrowed";

template <typename F>
auto AsyncApp::update_window(WindowId id, F&& f) const -> halvo::Result<std::invoke_result_t<F&, Window&, App&>> {
  auto cell = app_.lock();
  if (!cell) return halvo::fail(kAppReleased);
  auto borrow = cell->try_borrow_mut();
  if (!borrow) return halvo::fail(kAppBorrowedForWindowUpdate);
  return borrow->app().update_window(id, std::forward<F>(f));
}

}  // namespace glaze
