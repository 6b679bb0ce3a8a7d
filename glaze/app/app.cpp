/*
 * Runs the application: it keeps the entities and windows, turns changes into queued effects and
 * tears the windows down at quit. Platform events enter through the callbacks set by
 * install_platform_callbacks, which borrow the AppCell and call into App. Code that changes state
 * pushes effects; when the outermost update ends, finish_update lets flush_effects release dropped
 * entities and apply the queue until both are empty. Entity values and windows are moved out of
 * their tables while they are being updated and put back after, so a second access in between
 * finds the place empty and is refused.
 */
#include "glaze/platform/unique_function.h"
#include "glaze/app/app.h"

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/platform/fatal.h"

namespace glaze {

namespace {

// kiv::NoAction registers before every other action: its node runs first at load time, so it is
// the last node the registry walks.
__attribute__((init_priority(101))) const RegisterAction<kiv::NoAction> no_action_registration;

}  // namespace

// --- entity store

void EntityMap::record_access(EntityId id) {
  // `accessed_ids_` must not change while it is borrowed, so an access made then stops the
  // process.
  if (accessed_borrowed_) fatal(kAlreadyBorrowed);
  accessed_ids_.insert(id);
}

void EntityMap::insert(EntityId id, AnyBox value) {
  record_access(id);
  auto [it, inserted] = values_.try_emplace(id);
  // `leased_` counts the entries whose box is empty. Filling such an entry lowers it, and storing
  // an empty box raises it.
  if (!inserted && !it->second) --leased_;
  it->second = std::move(value);
  if (!it->second) ++leased_;
}

AnyBox EntityMap::lease(EntityId id, std::string_view type_name) {
  record_access(id);
  auto it = values_.find(id);
  // An entry missing from the map fails the same way as one already leased, so an update nested in
  // an update of the same entity ends here.
  if (it == values_.end() || !it->second)
    fatal(fmt::format("cannot {} {} while it is already being updated", "update", type_name));
  ++leased_;
  return std::move(it->second);
}

void EntityMap::end_lease(EntityId id, AnyBox value) {
  if (!value) fatal("an entity lease ended without its value");
  auto [it, inserted] = values_.try_emplace(id);
  // The entry stayed in the map with an empty box during the lease, which is what lowers the count
  // here.
  if (!inserted && !it->second) --leased_;
  it->second = std::move(value);
}

void* EntityMap::read(EntityId id, TypeId type, std::string_view type_name) {
  record_access(id);
  auto it = values_.find(id);
  if (it == values_.end() || !it->second)
    fatal(fmt::format("cannot {} {} while it is already being updated", "read", type_name));
  if (it->second.type() != type) fatal("an entity's value has another type than its handle");
  return it->second.get();
}

std::vector<std::pair<EntityId, AnyBox>> EntityMap::take_released() {
  // The values are handed to the caller instead of being destroyed here, so the map is consistent
  // again before listeners and destructors run, which may reach back into it.
  std::vector<EntityId> ids = counts_->take_released();
  if (accessed_borrowed_) fatal(kAlreadyBorrowed);
  std::vector<std::pair<EntityId, AnyBox>> released;
  for (EntityId id : ids) {
    accessed_ids_.erase(id);
    auto it = values_.find(id);
    if (it == values_.end()) continue;  // reserved but never inserted
    if (!it->second) continue;          // leased: its update puts it back
    released.emplace_back(id, std::move(it->second));
    values_.erase(it);
  }
  return released;
}

void EntityMap::clear_accessed() {
  if (accessed_borrowed_) fatal(kAlreadyBorrowed);
  accessed_ids_.clear();
}


// --- creation and lifecycle

std::shared_ptr<AppCell> App::create(std::shared_ptr<Platform> platform) {
  auto asset_source = std::make_shared<EmptyAssetSource>();
  auto http_client = std::make_shared<app::NullHttpClient>();
  BackgroundExecutor background = platform->background_executor();
  ForegroundExecutor foreground = platform->foreground_executor();
  if (!background.dispatcher()->is_main_thread()) fatal("must construct App on main thread");
  auto platform_text_system = platform->text_system();
  auto keyboard_layout = platform->keyboard_layout();
  auto keyboard_mapper = platform->keyboard_mapper();

  auto cell = std::make_shared<AppCell>();
  auto registry = std::make_shared<ActionRegistry>(ActionRegistry::build(action_registrations_head()));

  std::unique_ptr<App> app(new App());
  // Set before install_platform_callbacks, which copies it into the callbacks.
  app->this_ = cell;
  app->platform_ = std::move(platform);
  app->background_executor_ = std::move(background);
  app->foreground_executor_ = std::move(foreground);
  app->platform_text_system_ = std::move(platform_text_system);
  app->action_registry_ = std::move(registry);
  // The renderer takes `asset_source` before the next line moves it away.
  app->svg_renderer_ = std::make_shared<SvgRenderer>(asset_source);
  app->asset_source_ = std::move(asset_source);
  app->http_client_ = std::move(http_client);
  app->keyboard_layout_ = std::move(keyboard_layout);
  app->keyboard_mapper_ = std::move(keyboard_mapper);
  cell->app_ = std::move(app);

  App& the_app = *cell->app_;
  the_app.install_platform_callbacks();
  return cell;
}

App::~App() {
  // Windows go before the entities they show.
  window_handles.clear();
  for (auto& slot : window_slots_) slot.window.reset();
}

void App::install_platform_callbacks() {
  // The application holds the platform and the platform holds the callbacks, so a strong pointer
  // here would close a cycle and keep the cell alive.
  std::weak_ptr<AppCell> weak = this_;
  platform_->on_will_open_app_menu([weak]() {
    auto cell = weak.lock();
    if (!cell) return;
    auto borrow = cell->borrow_mut();
    borrow.app().update([](App& app) {
      for (const auto& handle : app.windows())
        (void)app.update_window_base(handle.window_id,
                                     [](WindowBase& window, App& app) { window.clear_pending_keystrokes(app); });
    });
  });
  platform_->on_validate_app_menu_command([weak](const Action& action) {
    auto cell = weak.lock();
    if (!cell) return false;
    auto borrow = cell->borrow_mut();
    return borrow.app().update([&](App& app) {
      if (auto active = app.platform_->active_window()) {
        auto handled = app.update_window_base(
            active->window_id, [&](WindowBase& window, App& app) { return window.can_dispatch_action(action, app); });
        // A window that could not be updated counts as not handling the action, and the global
        // listeners are asked next.
        if (handled.value_or(false)) return true;
      }
      return app.has_global_action_listener(action.type_identity());
    });
  });
  platform_->on_app_menu_action([weak](const Action& action) {
    auto cell = weak.lock();
    if (!cell) {
      log_error_at(kAppReleased);
      return;
    }
    auto borrow = cell->borrow_mut();
    borrow.app().update([&](App& app) { app.dispatch_action(action); });
  });
  set_global(app::SystemWindowTabController{});
  platform_->on_keyboard_layout_change([weak]() {
    auto cell = weak.lock();
    if (!cell) return;
    auto borrow = cell->borrow_mut();
    borrow.app().keyboard_layout_changed();
  });
  // `AppCell::run` holds the application for as long as the loop runs, so the quit callback
  // finds it alive without keeping it alive itself.
  platform_->on_quit([weak]() {
    auto cell = weak.lock();
    if (!cell) return;
    auto borrow = cell->borrow_mut();
    borrow.app().shutdown();
  });
}

void App::keyboard_layout_changed() {
  // Both are read anew before the observers run, so that they see the new layout; an observer
  // returning false is dropped.
  keyboard_layout_ = platform_->keyboard_layout();
  keyboard_mapper_ = platform_->keyboard_mapper();
  keyboard_layout_observers.retain(NoKey{}, [&](ObserverCallback& callback) { return callback(*this); });
}

void AppCell::run(std::shared_ptr<AppCell> cell, UniqueFunction<void(App&)> on_launch) {
  std::shared_ptr<Platform> platform;
  {
    // The inner scope ends this borrow before the loop starts, since the launch callback borrows
    // the cell again.
    auto borrow = cell->borrow_mut();
    platform = borrow.app().platform_;
  }
  platform->run([cell, on_launch = std::move(on_launch)]() mutable {
    auto borrow = cell->borrow_mut();
    on_launch(borrow.app());
  });
  platform.reset();
  cell.reset();
}

void App::quit() { platform_->quit(); }

halvo::Status App::configure_durable_shutdown() {
  // shutdown sets this flag before it calls the quit observers, so an observer can no longer
  // change the deadline.
  if (shutdown_started_) return halvo::fail(kShutdownStarted);
  shutdown_deadline_ = kDurableShutdownDeadline;
  return {};
}

Subscription App::on_app_quit(QuitObserver observer) {
  auto [subscription, activate] = quit_observers.insert(NoKey{}, std::move(observer));
  activate();
  return std::move(subscription);
}

void App::on_reopen(UniqueFunction<void(App&)> callback) {
  std::weak_ptr<AppCell> weak = this_;
  platform_->on_reopen([weak, callback = std::move(callback)]() mutable {
    auto cell = weak.lock();
    if (!cell) return;
    auto borrow = cell->borrow_mut();
    callback(borrow.app());
  });
}

void App::set_menus(std::vector<Menu> menus) { platform_->set_menus(menus, keymap_.get()); }

void App::set_asset_source(std::shared_ptr<AssetSource> source) {
  asset_source_ = std::move(source);
  // The renderer was built on the old source, so it is built anew.
  svg_renderer_ = std::make_shared<SvgRenderer>(asset_source_);
}

AsyncApp App::to_async() const { return AsyncApp(this_, background_executor_, foreground_executor_); }

void App::fatal_missing_global(std::string_view name) { fatal(fmt::format("no state of type {} exists", name)); }

// Quits in a fixed order: the quit observers hand over their futures while the windows still
// exist, then the windows go, and last the futures get until the deadline to finish.
void App::shutdown() {
  shutdown_started_ = true;
  // The observers outlive their futures: a coroutine callback's captures live in the callback.
  std::vector<QuitObserver> observers_called = quit_observers.remove(NoKey{});
  std::vector<Future<void>> futures;
  for (auto& observer : observers_called) futures.push_back(observer(*this));
  // Held open across the loop, so effects caused by closing one window wait until all are gone.
  begin_update();
  for (std::uint32_t index = 0; index < window_slots_.size(); ++index) {
    WindowSlot& slot = window_slots_[index];
    // Taken out first, so the slot is already empty and free when the window's destructor runs. A
    // slot whose window is out for an update is freed as well; return_window then destroys that
    // window.
    std::unique_ptr<WindowBase> window = std::move(slot.window);
    if (slot.occupied) {
      slot.occupied = false;
      ++slot.version;
      free_window_slots_.push_back(index);
    }
    window.reset();
  }
  window_handles.clear();
  finish_update();
  quitting_ = true;
  {
    // Unfinished quit futures are cancelled when this goes.
    auto unfinished = background_executor_.block_with_timeout(shutdown_deadline_, join_all(std::move(futures)));
  }
  quitting_ = false;
}

// --- the update cycle

void App::finish_update() {
  // The count is still 1 during the flush. An update begun by an effect raises it to 2 and comes
  // back to 1 without flushing; what it queued is taken up by the loop already running.
  if (pending_updates_ == 1 && !flushing_effects_) {
    flushing_effects_ = true;
    flush_effects();
    flushing_effects_ = false;
  }
  --pending_updates_;
}

void App::push_effect(Effect effect) {
  if (auto* notify = std::get_if<effects::Notify>(&effect)) {
    // One Notify per entity waits at a time: notifying the same entity twice before the flush
    // queues one effect.
    if (!pending_notifications.insert(notify->emitter).second) return;
  }
  pending_effects.push_back(std::move(effect));
}

void App::notify(EntityId entity) {
  auto it = window_invalidators_.find(entity);
  if (it == window_invalidators_.end() || it->second.empty()) {
    push_effect(effects::Notify{entity});
    return;
  }
  std::vector<std::weak_ptr<WindowInvalidator>> invalidators = std::move(it->second);
  for (auto& weak : invalidators) {
    auto invalidator = weak.lock();
    // A window in the middle of drawing is passed over: it is not invalidated and queues no
    // Notify.
    if (!invalidator || invalidator->is_drawing()) continue;
    invalidator->invalidate_view(entity);
    push_effect(effects::Notify{entity});
  }
  // Put back unchanged (registrations made meanwhile are kept too).
  auto& slot = window_invalidators_[entity];
  for (auto& weak : slot) invalidators.push_back(std::move(weak));
  slot = std::move(invalidators);
}

void App::register_window_invalidator(EntityId entity, std::weak_ptr<WindowInvalidator> invalidator) {
  window_invalidators_[entity].push_back(std::move(invalidator));
}

void App::unregister_window_invalidator(EntityId entity, const WindowInvalidator* invalidator) {
  auto it = window_invalidators_.find(entity);
  if (it == window_invalidators_.end()) return;
  std::erase_if(it->second, [&](const std::weak_ptr<WindowInvalidator>& weak) {
    auto strong = weak.lock();
    // Expired registrations are swept out along with the one asked for.
    return !strong || strong.get() == invalidator;
  });
  if (it->second.empty()) window_invalidators_.erase(it);
}

void App::release_entities() {
  // Dropping a value or calling its listeners may release further entities, so the store is asked
  // until it returns none.
  for (;;) {
    auto released = entities_.take_released();
    if (released.empty()) return;
    for (auto& [id, value] : released) {
      { auto dropped = observers.remove(id); }
      { auto dropped = event_listeners.remove(id); }
      // The value is still alive here and is destroyed at the end of this turn, so a listener can
      // read it through the pointer.
      for (auto& listener : release_listeners.remove(id)) listener(value.type(), value.get(), *this);
      window_invalidators_.erase(id);
      value.reset();
    }
  }
}

void App::flush_effects() {
  for (;;) {
    // Releases come before each effect, so the callbacks of an entity dropped by the last one are
    // gone before the next runs. The loop ends when a release pass leaves the queue empty.
    release_entities();
    if (focus_releaser_) focus_releaser_(*this);
    if (pending_effects.empty()) return;
    Effect effect = std::move(pending_effects.front());
    pending_effects.pop_front();
    apply_effect(std::move(effect));
  }
}

void App::apply_effect(Effect effect) {
  if (auto* notify = std::get_if<effects::Notify>(&effect)) {
    // Cleared before the observers run, so one that notifies the entity again gets a new effect
    // queued.
    pending_notifications.erase(notify->emitter);
    observers.retain(notify->emitter, [&](ObserverCallback& callback) { return callback(*this); });
  } else if (auto* emit = std::get_if<effects::Emit>(&effect)) {
    event_listeners.retain(emit->emitter, [&](EventListener& listener) {
      // Listeners for all event types share the emitter's key; true keeps those meant for another
      // type.
      if (listener.event_type != emit->event_type) return true;
      return listener.callback(emit->event, *this);
    });
  } else if (std::holds_alternative<effects::RefreshWindows>(effect)) {
    for (auto& slot : window_slots_) {
      // Empty for a free slot and for a window that is out for its own update.
      if (!slot.window) continue;
      slot.window->refresh_unconditionally();
      // The platform offers frames only when asked: the window that rendered the root asks now.
      const EntityId root = slot.window->root_entity().entity_id();
      if (auto it = window_invalidators_.find(root); it != window_invalidators_.end()) {
        const auto invalidators = it->second;  // invalidating may change the registrations
        for (const auto& weak : invalidators)
          if (auto invalidator = weak.lock(); invalidator && !invalidator->is_drawing()) invalidator->invalidate_view(root);
      }
    }
  } else if (auto* deferred = std::get_if<effects::Defer>(&effect)) {
    auto callback = std::move(deferred->callback);
    callback(*this);
  }
}

// --- registrations

Subscription App::new_observer(EntityId observed, ObserverCallback callback) {
  auto [subscription, activate] = observers.insert(observed, std::move(callback));
  // Activation waits its turn in the queue. A Notify queued before this call is applied first and
  // does not reach the new observer; one queued after it does.
  defer([activate = std::move(activate)](App&) mutable { activate(); });
  return std::move(subscription);
}

Subscription App::new_subscription(EntityId emitter, EventListener listener) {
  auto [subscription, activate] = event_listeners.insert(emitter, std::move(listener));
  defer([activate = std::move(activate)](App&) mutable { activate(); });
  return std::move(subscription);
}

Subscription App::new_release_listener(EntityId entity, ReleaseListener listener) {
  auto [subscription, activate] = release_listeners.insert(entity, std::move(listener));
  // Active at once: flush_effects releases entities before it takes an effect, so with a deferred
  // activation an entity dropped in this same update would go unheard.
  activate();
  return std::move(subscription);
}

Subscription App::observe_keystrokes(KeystrokeCallback callback) {
  auto [subscription, activate] = keystroke_observers_.insert(NoKey{}, std::move(callback));
  activate();
  return std::move(subscription);
}

Subscription App::intercept_keystrokes(KeystrokeCallback callback) {
  auto [subscription, activate] = keystroke_interceptors_.insert(NoKey{}, std::move(callback));
  activate();
  return std::move(subscription);
}

Subscription App::on_keyboard_layout_change(ObserverCallback callback) {
  auto [subscription, activate] = keyboard_layout_observers.insert(NoKey{}, std::move(callback));
  activate();
  return std::move(subscription);
}

Subscription App::on_window_closed(UniqueFunction<void(App&)> callback) {
  auto [subscription, activate] = window_closed_observers.insert(NoKey{}, std::move(callback));
  activate();
  return std::move(subscription);
}

// --- windows

halvo::Result<std::unique_ptr<WindowBase>> App::take_window(WindowId id) {
  if (id.index >= window_slots_.size()) return halvo::fail(kWindowNotFound);
  WindowSlot& slot = window_slots_[id.index];
  // An id holds the version its slot had when the window opened. Closing raises it, so the id {3,
  // 0} no longer matches slot 0 at version 4. An empty `window` means that it is already out.
  if (!slot.occupied || slot.version != id.version || !slot.window) return halvo::fail(kWindowNotFound);
  if (!slot.window->has_root_view()) fatal("a window without a root view was updated");
  return std::move(slot.window);
}

halvo::Status App::return_window(WindowId id, std::unique_ptr<WindowBase> window) {
  // A window marked `removed` is off the list and its slot is free before the closed observers
  // run, so windows() no longer shows it to them; the window itself is destroyed after they
  // return.
  if (window->removed) {
    window_handles.erase(id);
    WindowSlot& slot = window_slots_[id.index];
    slot.occupied = false;
    ++slot.version;
    free_window_slots_.push_back(id.index);
    window_closed_observers.retain(NoKey{}, [&](auto& callback) {
      callback(*this);
      return true;
    });
    window.reset();
    return {};
  }
  // The slot was given up while the window was out, as shutdown does, so the window has no place
  // to go back to.
  if (id.index >= window_slots_.size() || !window_slots_[id.index].occupied ||
      window_slots_[id.index].version != id.version) {
    window.reset();
    return halvo::fail(kWindowNotFound);
  }
  window_slots_[id.index].window = std::move(window);
  return {};
}

halvo::Result<AnyWindowHandle> App::open_window_with(TypeId root_view_type, WindowFactory create,
                                                     UniqueFunction<void(WindowBase&, App&)> build) {
  // Keeps the update open until finish_update, so that effects queued meanwhile are applied with
  // the window in its slot.
  ++pending_updates_;
  std::uint32_t index;
  if (!free_window_slots_.empty()) {
    index = free_window_slots_.back();
    free_window_slots_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(window_slots_.size());
    window_slots_.emplace_back();
  }
  WindowSlot& slot = window_slots_[index];
  slot.occupied = true;
  WindowId id{slot.version, index};
  AnyWindowHandle handle{id, root_view_type};
  auto created = create(handle, *this);
  if (!created) {
    // `create` may open windows of its own and add slots, so the slot is looked up again instead
    // of reusing `slot`.
    WindowSlot& failed = window_slots_[index];
    failed.occupied = false;
    ++failed.version;
    free_window_slots_.push_back(index);
    finish_update();
    return std::unexpected(std::move(created).error());
  }
  std::unique_ptr<WindowBase> window = std::move(*created);
  window->handle = handle;
  window_update_stack.push_back(id);
  build(*window, *this);
  window_update_stack.pop_back();
  // Deferred because the window is not in its slot yet and could not be updated by id.
  defer([id](App& app) {
    (void)app.update_window_base(id, [](WindowBase& window, App& app) { window.appearance_changed(app); });
  });
  window->draw(*this);
  window_handles.emplace(id, handle);
  window_slots_[index].window = std::move(window);
  finish_update();
  return handle;
}

std::vector<AnyWindowHandle> App::windows() const {
  std::vector<AnyWindowHandle> handles;
  for (const auto& [id, handle] : window_handles) handles.push_back(handle);
  return handles;
}

// --- actions

void App::dispatch_action(const Action& action) {
  if (auto active = platform_->active_window()) {
    auto result = update_window_base(active->window_id, [&](WindowBase& window, App& app) {
      window.dispatch_action(action.clone_boxed(), app);
    });
    if (!result) log_error_at(result.error().describe());
    return;
  }
  dispatch_global_action(action);
}

void App::dispatch_global_action_phase(const Action& action, DispatchPhase phase) {
  const TypeId type = action.type_identity();
  auto it = global_action_listeners.find(type);
  if (it == global_action_listeners.end()) return;
  // Taken out for the calls: listeners registered meanwhile are merged back after them.
  std::vector<ActionListener> listeners = std::move(it->second);
  global_action_listeners.erase(it);
  // Capture goes in order of registration and relies on the caller having set `propagate_event_`;
  // a listener clears it to stop the rest.
  if (phase == DispatchPhase::Capture) {
    for (auto& listener : listeners) {
      listener(action, DispatchPhase::Capture, *this);
      if (!propagate_event_) break;
    }
  } else {
    for (auto listener = listeners.rbegin(); listener != listeners.rend(); ++listener) {
      // In the bubble phase a listener ends the dispatch unless it sets the flag again.
      propagate_event_ = false;
      (*listener)(action, DispatchPhase::Bubble, *this);
      if (!propagate_event_) break;
    }
  }
  // The listeners taken out go first: if B of [A, B] registers C, the list becomes [A, B, C].
  auto& current = global_action_listeners[type];
  for (auto& listener : current) listeners.push_back(std::move(listener));
  current = std::move(listeners);
}

void App::dispatch_global_action(const Action& action) {
  const TypeId type = action.type_identity();
  // Set once for both phases: unlike in dispatch_global_action_phase, a bubble listener here has
  // to clear the flag to stop the others.
  propagate_event_ = true;
  auto merge_back = [&](std::vector<ActionListener> taken) {
    auto& current = global_action_listeners[type];
    for (auto& listener : current) taken.push_back(std::move(listener));
    current = std::move(taken);
  };
  auto it = global_action_listeners.find(type);
  if (it == global_action_listeners.end()) return;
  std::vector<ActionListener> listeners = std::move(it->second);
  global_action_listeners.erase(it);
  for (auto& listener : listeners) {
    listener(action, DispatchPhase::Capture, *this);
    if (!propagate_event_) break;
  }
  merge_back(std::move(listeners));
  if (!propagate_event_) return;
  // merge_back has just created this entry, so the search finds it; listeners added during capture
  // are in it and take part in the bubble.
  it = global_action_listeners.find(type);
  listeners = std::move(it->second);
  global_action_listeners.erase(it);
  for (auto listener = listeners.rbegin(); listener != listeners.rend(); ++listener) {
    (*listener)(action, DispatchPhase::Bubble, *this);
    if (!propagate_event_) break;
  }
  merge_back(std::move(listeners));
}

}  // namespace glaze

namespace glaze::app {

glaze::Future<halvo::Result<glaze::HttpResponse>> NullHttpClient::send(glaze::HttpRequest request) {
  (void)request;  // dropped
  // co_return makes this a coroutine, so the refusal arrives as the future's result.
  co_return halvo::fail(glaze::kNoHttpClient);
}

glaze::Future<halvo::Result<std::string>> NullHttpClient::resolve(std::string host) {
  (void)host;
  co_return halvo::fail(glaze::kNotImplemented);
}

}  // namespace glaze::app
