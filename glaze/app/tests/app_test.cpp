/*
 * Takes applications through startup, quitting, platform callbacks, global actions, windows and
 * async access. Tests of the shutdown move the cell out of the fixture into AppCell::run, then
 * compare the log and the dispatcher's elapsed time once it has returned. The others borrow the
 * application through with() and make the platform's simulate calls after that borrow has ended. A
 * second fixture further down opens a window with a Counter as its root view and keeps a pointer
 * to it.
 */
#include <gtest/gtest.h>

#include "glaze/app/tests/app_fixture.h"

namespace glaze::test {
namespace {
namespace app_test {

using Log = std::vector<std::string>;
using namespace std::chrono_literals;

struct Undo final : UnitAction<Undo, "test::Undo"> {};
struct Redo final : UnitAction<Redo, "test::Redo"> {};

class GlazeAppLifecycleTest : public ::testing::Test, public AppTest {
 protected:
  // Runs the application: `launch` registers what it needs and quits.
  void run(UniqueFunction<void(App&)> launch) { AppCell::run(std::exchange(cell, nullptr), std::move(launch)); }
};

TEST_F(GlazeAppLifecycleTest, FreshApplicationIsEmptyAndHoldsTheTabController) {
  with([&](App& app) {
    EXPECT_TRUE(app.windows().empty());
    EXPECT_EQ(app.pending_effect_count(), 0u);
    EXPECT_NE(app.try_global<app::SystemWindowTabController>(), nullptr);
    EXPECT_FALSE(app.global_mut<app::SystemWindowTabController>().tab_bar_visible.has_value());
    EXPECT_EQ(app.shutdown_deadline(), Duration(100ms));
    // The default asset source finds nothing and lists nothing, but it exists, so callers need no
    // null check.
    EXPECT_FALSE(app.asset_source().load("icons/x.svg").has_value());
    EXPECT_TRUE(app.asset_source().list("icons").empty());
    ASSERT_NE(app.svg_renderer(), nullptr);  // made over the empty source
    EXPECT_FALSE(app.svg_renderer()->asset_source().load("icons/x.svg").has_value());
    EXPECT_EQ(app.action_registry().names().back(), "kiv::NoAction");
  });
}

TEST_F(GlazeAppLifecycleTest, QuitObserverThatNeverFinishesHoldsTheShutdownUntilItsDeadline) {
  struct Case {
    const char* name;
    bool durable;
    Duration expected;
  };
  // Both cases use the same endless observer, so only the deadline differs: 100 ms by default and
  // 10 s after configure_durable_shutdown.
  for (const Case& c : {Case{"default", false, 100ms}, Case{"durable", true, 10s}}) {
    SCOPED_TRACE(c.name);
    // AppCell::run takes the cell away, so each case needs an application of its own.
    AppTest fresh;
    auto log = fresh.log;
    // Declared outside the launch callback so that the subscription is still held when the
    // shutdown asks the quit observers.
    Subscription observer;
    AppCell::run(std::exchange(fresh.cell, nullptr), [&](App& app) {
      if (c.durable) {
        ASSERT_TRUE(app.configure_durable_shutdown().has_value());
      }
      observer = app.on_app_quit([log, background = app.background_executor()](App&) -> Future<void> {
        // The guard lives in the coroutine's frame. Its log entry proves that the unfinished
        // future was destroyed at the deadline and not left behind.
        DropGuard guard(log, "quit future");
        // Each wait is 1 ms * 1000 * 3600, which is one hour and far beyond both deadlines.
        for (;;) co_await background.timer(1ms * 1000 * 3600);  // never done in time
      });
      app.quit();
    });
    // The elapsed time must match exactly: a shutdown that gave up early would fail here just as
    // one that waited too long.
    EXPECT_EQ(fresh.dispatcher().elapsed(), c.expected);
    EXPECT_EQ(*log, (Log{"quit future dropped"}));
    EXPECT_EQ(fresh.platform->quit_callback_runs, 1u);
  }
}

TEST_F(GlazeAppLifecycleTest, FinishedQuitFuturesEndTheWaitEarly) {
  AppCell::run(std::exchange(cell, nullptr), [&](App& app) {
    // Detached, since the subscription would otherwise end with this statement, before the
    // application quits.
    std::move(app.on_app_quit([background = app.background_executor()](App&) -> Future<void> {
      co_await background.timer(30ms);
    })).detach();
    app.quit();
    app.quit();  // stops the loop once
  });
  // The only quit future needs 30 ms, so the shutdown ends there and doesn't use up its default
  // 100 ms.
  EXPECT_EQ(dispatcher().elapsed(), Duration(30ms));
  // Both calls to quit reach the platform, but the quit callback runs for the first one only.
  EXPECT_EQ(platform->quit_requests, 2u);
  EXPECT_EQ(platform->quit_callback_runs, 1u);
}

TEST_F(GlazeAppLifecycleTest, ShutdownWithoutObserversClearsWindowsAndFlushesWithoutWaiting) {
  AppCell::run(std::exchange(cell, nullptr), [&](App& app) {
    auto opened = app.open_window_with(
        type_id<Counter>(), [log = log](AnyWindowHandle, App&) -> halvo::Result<std::unique_ptr<WindowBase>> {
          return std::make_unique<Window>(log);
        },
        [](WindowBase& window, App& app) {
          static_cast<Window&>(window).root = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; }).any();
        });
    ASSERT_TRUE(opened.has_value());
    app.defer([log = log](App&) { log->push_back("deferred"); });  // outside an update: waits for the next flush
    app.quit();
  });
  // With no quit observers there is nothing to wait for, so no time passes at all.
  EXPECT_EQ(dispatcher().elapsed(), Duration::zero());
  // The first two entries come from opening the window. The shutdown then destroys the window
  // before it flushes, which is why the deferred callback comes last although it was queued while
  // the window was open.
  EXPECT_EQ(*log, (Log{"draw", "appearance", "window destroyed", "deferred"}));
}

TEST_F(GlazeAppLifecycleTest, DurableShutdownIsRefusedOnceTheShutdownHasStarted) {
  // Two layers tell two failures apart: an empty optional means the observer never ran, while a
  // held Status carries the answer it got.
  std::optional<halvo::Status> late;
  AppCell::run(std::exchange(cell, nullptr), [&](App& app) {
    // The co_return makes this lambda a coroutine that finishes without suspending. Capturing late
    // by reference works because it lives in the test's frame, which outlasts the run.
    std::move(app.on_app_quit([&late](App& app) -> Future<void> {
      late = app.configure_durable_shutdown();
      co_return;
    })).detach();
    app.quit();
  });
  ASSERT_TRUE(late.has_value());
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error().message, "application shutdown has already started");
}

TEST_F(GlazeAppLifecycleTest, ValidateMenuCommandWithoutAWindowAsksTheGlobalListeners) {
  // Only Undo gets a listener, so with no window open it is the one command that validates as
  // true.
  with([](App& app) { app.on_action<Undo>([](const Undo&, App&) {}); });
  EXPECT_EQ(platform->simulate_validate_menu_command(Undo{}), std::optional<bool>(true));
  EXPECT_EQ(platform->simulate_validate_menu_command(Redo{}), std::optional<bool>(false));
  cell.reset();
  // The platform's callback outlives the application and answers false for the same action that
  // was valid before; it does not leave the question without an answer.
  EXPECT_EQ(platform->simulate_validate_menu_command(Undo{}), std::optional<bool>(false));
}

TEST_F(GlazeAppLifecycleTest, GlobalActionDispatchCapturesThenBubblesInReverse) {
  with([&](App& app) {
    // Two listeners for one action make the order visible: capture follows the order of
    // registration and bubble runs against it.
    for (const char* name : {"first", "second"}) {
      app.on_action_any(type_id<Undo>(), [log = log, name](const Action&, DispatchPhase phase, App&) {
        log->push_back(std::string(name) + (phase == DispatchPhase::Capture ? " capture" : " bubble"));
      });
    }
    app.dispatch_action(Undo{});
    EXPECT_EQ(*log, (Log{"first capture", "second capture", "second bubble", "first bubble"}));
    log->clear();
    // Stopping during capture ends the whole dispatch. The same listener is not called again for
    // the bubble phase, so "bubble" is never logged.
    app.on_action_any(type_id<Redo>(), [log = log](const Action&, DispatchPhase phase, App& app) {
      log->push_back(phase == DispatchPhase::Capture ? "capture stops" : "bubble");
      app.stop_propagation();
    });
    app.dispatch_action(Redo{});
    EXPECT_EQ(*log, (Log{"capture stops"}));
  });
}

TEST_F(GlazeAppLifecycleTest, KeyboardLayoutChangeStoresTheLayoutThenAsksObservers) {
  with([&](App& app) {
    std::move(app.on_keyboard_layout_change([log = log](App& app) {
      log->push_back("observer sees " + app.keyboard_layout().name());
      // With false returned for "de", the observer is gone by the time "fr" arrives, and the log
      // keeps its single entry.
      return false;  // asks to be removed
    })).detach();
  });
  platform->simulate_keyboard_layout_change("de");
  platform->simulate_keyboard_layout_change("fr");
  EXPECT_EQ(*log, (Log{"observer sees de"}));
  cell.reset();
  platform->simulate_keyboard_layout_change("us");  // the application is gone: nothing happens
}

// A reopen reaches the callback with the application borrowed, so it can dispatch an action
// there (the main application shows its bar); a later registration replaces the earlier one,
// and once the application is gone a reopen does nothing.
TEST_F(GlazeAppLifecycleTest, AReopenRunsTheLatestCallbackWhileTheApplicationLives) {
  with([&](App& app) {
    app.on_action<Undo>([log = log](const Undo&, App&) { log->push_back("undo"); });
    // This callback must never run. If both were kept, the log would hold "replaced" next to
    // "undo".
    app.on_reopen([log = log](App&) { log->push_back("replaced"); });
    app.on_reopen([](App& app) { app.dispatch_action(Undo{}); });
  });
  EXPECT_TRUE(platform->simulate_reopen());
  EXPECT_EQ(*log, (Log{"undo"}));
  cell.reset();
  // The platform still reports true after the application is gone, so the unchanged log is what
  // proves that nothing ran.
  EXPECT_TRUE(platform->simulate_reopen());
  EXPECT_EQ(*log, (Log{"undo"}));
}

TEST_F(GlazeAppLifecycleTest, NullHttpClientFailsEveryRequest) {
  // The result has two layers: the outer one says whether the request finished within the second,
  // the inner one whether it succeeded. The test expects a finished request that failed.
  auto result = with([](App& app) {
    return app.background_executor().block_with_timeout(1s, app.http_client()->post_json("https://example.invalid", "{}"));
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().message, "No HttpClient available");
}

TEST_F(GlazeAppLifecycleTest, WindowUpdatesTakeTheWindowOutOfItsSlot) {
  with([&](App& app) {
    auto opened = app.open_window_with(
        type_id<Counter>(), [log = log](AnyWindowHandle, App&) -> halvo::Result<std::unique_ptr<WindowBase>> {
          return std::make_unique<Window>(log);
        },
        [](WindowBase& window, App& app) {
          static_cast<Window&>(window).root = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; }).any();
        });
    ASSERT_TRUE(opened.has_value());
    WindowId id = opened->window_id;
    // The subscription is kept in a local so that it is still active when the window closes
    // further down.
    auto closed = app.on_window_closed([log = log](App&) { log->push_back("closed observer"); });
    // Drops the entries made while opening, so that the later comparison sees the closing alone.
    log->clear();
    auto nested = app.update_window(id, [&](Window&, App& app) {
      // The outer update holds the window, so its slot is empty and a second update by the same id
      // fails like one for an unknown window. The callback is not run.
      auto inner = app.update_window(id, [&](Window&, App&) { log->push_back("inner ran"); });
      EXPECT_FALSE(inner.has_value());
      EXPECT_EQ(inner.error().message, "window not found");
    });
    EXPECT_TRUE(nested.has_value());
    auto closing = app.update_window(id, [&](Window& window, App&) {
      // Setting the flag doesn't close the window at once. That happens when the update ends, so
      // the callback can go on using the window.
      window.removed = true;
      log->push_back("closing");
    });
    EXPECT_TRUE(closing.has_value());
    // Observers are told before the window object is destroyed, and both steps are done by the
    // time update_window returns.
    EXPECT_EQ(*log, (Log{"closing", "closed observer", "window destroyed"}));
    EXPECT_TRUE(app.windows().empty());
    auto gone = app.update_window(id, [](Window&, App&) {});
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "window not found");
  });
}

TEST_F(GlazeAppLifecycleTest, FailedWindowCreationFreesItsSlot) {
  with([&](App& app) {
    // The creation error is passed on unchanged and the builder is skipped, as there is no window
    // for it to fill.
    auto failed = app.open_window_with(
        type_id<Counter>(),
        [](AnyWindowHandle, App&) -> halvo::Result<std::unique_ptr<WindowBase>> { return halvo::fail("no display"); },
        [](WindowBase&, App&) { FAIL() << "the builder must not run"; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no display");
    EXPECT_TRUE(app.windows().empty());
    // The failure path must close the update it opened: a count left above zero would hold back
    // later flushes.
    EXPECT_EQ(app.pending_updates(), 0u);
  });
}

using GlazeAppDeathTest = GlazeAppLifecycleTest;

TEST_F(GlazeAppDeathTest, MissingGlobalStopsTheProcessWithItsTypeName) {
  EXPECT_DEATH(with([](App& app) { (void)app.global_mut<Counter>(); }), "no state of type glaze::test::Counter exists");
}

TEST_F(GlazeAppDeathTest, ConstructingOffTheMainThreadStopsTheProcess) {
  EXPECT_DEATH(
      {
        std::shared_ptr<testing::TestPlatform> other;
        std::thread([&] { other = std::make_shared<testing::TestPlatform>(); }).join();
        (void)App::create(other);
      },
      "must construct App on main thread");
}

}  // namespace app_test
}  // namespace
}  // namespace glaze::test

namespace glaze::test {
namespace {
namespace app_test {

// A second root view type, used to make a handle typed for Counter go stale.
struct OtherView {};

class GlazeWindowAccessTest : public ::testing::Test, public AppTest {
 protected:
  // Not an owner: the application owns the window, so this pointer is good only while the window
  // is open.
  Window* window = nullptr;
  AnyWindowHandle open(App& app) {
    auto opened = app.open_window_with(
        type_id<Counter>(),
        [this](AnyWindowHandle, App&) -> halvo::Result<std::unique_ptr<WindowBase>> {
          auto made = std::make_unique<Window>(log);
          // Taken before ownership moves into the result, because made is null afterwards.
          window = made.get();
          return std::unique_ptr<WindowBase>(std::move(made));
        },
        [](WindowBase& window, App& app) {
          static_cast<Window&>(window).root =
              app.new_entity<Counter>([](Context<Counter>&) { return Counter{41}; }).any();
        });
    EXPECT_TRUE(opened.has_value());
    return *opened;
  }
};

TEST_F(GlazeWindowAccessTest, TypedHandleLeasesTheRootViewOrReportsATypeChange) {
  with([&](App& app) {
    auto handle = WindowHandle<Counter>::downcast(open(app));
    ASSERT_TRUE(handle.has_value());
    // The root starts at 41, so the returned 42 shows that the callback got the window's own
    // counter and that its result is passed back.
    auto value = handle->update(app, [](Counter& counter, Window&, Context<Counter>&) { return ++counter.value; });
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 42);
    // The handle was valid when it was made. The root's type is checked again at each update, so
    // swapping the view turns the next one into an error, and the callback is skipped.
    window->root = app.new_entity<OtherView>([](Context<OtherView>&) { return OtherView{}; }).any();
    bool called = false;
    auto changed = handle->update(app, [&](Counter&, Window&, Context<Counter>&) { called = true; });
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message, "the type of the window's root view has changed");
    EXPECT_FALSE(called);
  });
}

TEST_F(GlazeWindowAccessTest, ActionsGoToTheActiveWindowAndMenusAskIt) {
  with([&](App& app) {
    AnyWindowHandle handle = open(app);
    // The window now claims Undo alone, which is what the menu checks below ask it about.
    window->handles = type_id<Undo>();
    platform->set_active_window(handle);
    log->clear();
    app.dispatch_action(Undo{});
    // With an active window the action goes to it, and no global listener is needed.
    EXPECT_EQ(*log, (std::vector<std::string>{"window action test::Undo"}));
  });
  EXPECT_EQ(platform->simulate_validate_menu_command(Undo{}), std::optional<bool>(true));
  EXPECT_EQ(platform->simulate_validate_menu_command(Redo{}), std::optional<bool>(false));
  // The window denied Redo when asked, yet the menu action still reaches it. Validation only
  // answers a question and does not filter the dispatch.
  platform->simulate_menu_action(Redo{});
  EXPECT_EQ(log->back(), "window action test::Redo");
}

TEST_F(GlazeWindowAccessTest, AsyncWindowUpdateFromInsideAnUpdateIsRefused) {
  AsyncApp async = with([&](App& app) { return app.to_async(); });
  AnyWindowHandle handle = with([&](App& app) { return open(app); });
  // The borrow held by with() stands in the way of the async handle. For a window update that is
  // an error the caller can handle, and the same call succeeds once the borrow has ended.
  with([&](App&) {
    bool called = false;
    auto refused = async.update_window(handle.window_id, [&](Window&, App&) { called = true; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(called);
  });
  auto updated = async.update_window(handle.window_id, [](Window&, App&) { return 5; });
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(*updated, 5);
}

using GlazeWindowAccessDeathTest = GlazeWindowAccessTest;

TEST_F(GlazeWindowAccessDeathTest, AsyncUpdateFromInsideAnUpdateStopsTheProcess) {
  AsyncApp async = with([&](App& app) { return app.to_async(); });
  // Unlike update_window, a plain async update has no error to return here, so a second borrow
  // ends the process.
  EXPECT_DEATH(with([&](App&) { (void)async.update([](App&) {}); }), "already borrowed");
}

// A window that rendered an entity learns of its notifications.
struct RecordingInvalidator final : WindowInvalidator {
  // Set by the test to act out a window in the middle of its draw.
  bool drawing = false;
  std::vector<EntityId> invalidated;
  bool is_drawing() const override { return drawing; }
  void invalidate_view(EntityId changed) override { invalidated.push_back(changed); }
};

TEST_F(GlazeWindowAccessTest, NotifyMarksRenderingWindowsOutsideTheirDraw) {
  auto entity = new_counter();
  auto observer = new_counter();
  auto invalidator = std::make_shared<RecordingInvalidator>();
  with([&](App& app) {
    // Registering ties the invalidator to this one entity, as if the window had rendered it.
    app.register_window_invalidator(entity.entity_id(), invalidator);
    auto subscription = observer.update(app, [&](Counter&, Context<Counter>& cx) {
      return cx.observe(entity, [log = log](Counter&, Entity<Counter>, Context<Counter>&) { log->push_back("observed"); });
    });
    entity.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    // One notification has two effects: it marks the window and it runs the observer.
    EXPECT_EQ(invalidator->invalidated, std::vector<EntityId>{entity.entity_id()});
    EXPECT_EQ(*log, (std::vector<std::string>{"observed"}));
    invalidator->drawing = true;
    entity.update(app, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    // The size stays at 1: a notification during the window's own draw doesn't mark that window
    // again.
    EXPECT_EQ(invalidator->invalidated.size(), 1u);
  });
}

}  // namespace app_test
}  // namespace
}  // namespace glaze::test
