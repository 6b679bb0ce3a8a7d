// The application's and contexts' window-bound operations over the real window layer on the
// test platform: opening a window from options, focus handles, window observers, key bindings.

#include <gtest/gtest.h>

#include "glaze/keymap/key_binding.h"
#include "glaze/keymap/keymap.h"
#include "glaze/keymap/keystroke_parse.h"
#include "testing/glaze/window_fixture.h"

namespace glaze_window_context_test {
// Two separate action types let the log tell which of two bindings for the same key was
// dispatched.
struct Bound final : glaze::UnitAction<Bound, "windowcontext::Bound"> {};
struct Other final : glaze::UnitAction<Other, "windowcontext::Other"> {};
}  // namespace glaze_window_context_test

namespace glaze {
namespace {

using glaze_window_context_test::Bound;
using glaze_window_context_test::Other;

// Records what its window observers saw.
struct Watcher {
  std::vector<Size<float>> sizes;
  std::vector<bool> activity;
};

class GlazeWindowContext : public ::testing::Test, public test::WindowTest {
 protected:
  // Opens a window at the origin with a fresh RootView as its root. The caller gets the typed
  // handle or the error, so both outcomes go through the same path.
  halvo::Result<WindowHandle<test::RootView>> open_with_options(Size<float> size) {
    return with([&](App& app) {
      WindowOptions options;
      options.bounds = Bounds<float>{{0, 0}, size};
      return app.open_window(options, [&](Window&, App& app) {
        return app.new_entity<test::RootView>([](Context<test::RootView>&) { return test::RootView{}; });
      });
    });
  }

  // Sends a key press through the native window, as the platform would. The text must be a valid
  // keystroke, because the parse result is dereferenced unchecked.
  void press(const char* text) {
    auto keystroke = *parse_keystroke(text);
    // A one-character key with no text of its own is given its name as typed text, so "x" types
    // "x". Keys with longer names keep an empty key_char.
    if (!keystroke.key_char && keystroke.key.size() == 1) keystroke.key_char = keystroke.key;
    native->simulate_input(KeyDownEvent{keystroke, false, 255});
  }
};

TEST_F(GlazeWindowContext, OpenWindowFromOptionsGivesTheTypedHandleOrTheError) {
  auto opened = open_with_options({640, 480});
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  ASSERT_EQ(platform->windows().size(), 1u);
  EXPECT_EQ(platform->windows().back()->bounds.size, (Size<float>{640, 480}));

  // The typed handle reaches the root view, which was drawn once on opening.
  auto renders = with([&](App& app) {
    // The closure receives the root as a RootView without a cast, because the handle carries its
    // type. The update itself can fail, so the count comes back inside a result.
    return opened->update(app, [](test::RootView& view, Window&, Context<test::RootView>&) { return view.renders; });
  });
  ASSERT_TRUE(renders.has_value()) << renders.error().message;
  EXPECT_EQ(*renders, 1);
  EXPECT_EQ(with([](App& app) { return app.windows().size(); }), 1u);

  // Only the next opening is made to fail. The first window stays open, which is why the count
  // below is still 1 and not 0.
  platform->fail_next_open_window("no display here");
  auto refused = open_with_options({100, 100});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("no display here"), std::string::npos);
  EXPECT_EQ(with([](App& app) { return app.windows().size(); }), 1u);  // the failed window left no slot
}

TEST_F(GlazeWindowContext, FocusHandlesComeFromTheApplicationMapAndAreReleasedWithTheirLastHandle) {
  auto entity = with([](App& app) { return app.new_entity<Watcher>([](Context<Watcher>&) { return Watcher{}; }); });
  // Both handles are made in an entity's context, yet they share the application's map; the checks
  // below compare that map and expect distinct ids.
  auto [first, second] = with([&](App& app) {
    return entity.update(app, [](Watcher&, Context<Watcher>& cx) {
      return std::pair{cx.focus_handle(), cx.focus_handle()};
    });
  });
  EXPECT_NE(first.id(), second.id());
  auto map = with([](App& app) { return app_focus_map(app); });
  EXPECT_EQ(first.map(), map);
  // The handle made from the id is a temporary that dies with this statement. If it were kept, it
  // would hold the slot and the count below could not fall.
  EXPECT_TRUE(with([&](App&) { return FocusHandle::for_id(first.id(), map).has_value(); }));
  // Taken as a baseline, so the test does not depend on how many slots are in use for other
  // reasons.
  const std::size_t used = map->used_slots();

  // The id is saved before the handle is moved away, so that the lookup below can show it no
  // longer resolves.
  const FocusId gone = first.id();
  { FocusHandle dropped = std::move(first); }
  with([](App& app) { app.update([](App&) {}); });  // the flush releases the slot
  EXPECT_EQ(map->used_slots(), used - 1);
  EXPECT_FALSE(FocusHandle::for_id(gone, map).has_value());
  EXPECT_TRUE(FocusHandle::for_id(second.id(), map).has_value());
}

TEST_F(GlazeWindowContext, WindowObserversUpdateTheEntityUntilItIsReleased) {
  open([](Window&, App&) { return into_any_element(test::BoxElement{test::sized(10, 10)}); });
  auto entity = with([](App& app) { return app.new_entity<Watcher>([](Context<Watcher>&) { return Watcher{}; }); });
  // The subscriptions are handed out of both closures and kept, since dropping them on return
  // would end the observation before the first event.
  auto subscriptions = update_window([&](Window& window, App& app) {
    return entity.update(app, [&](Watcher&, Context<Watcher>& cx) {
      std::vector<Subscription> all;
      // The callback gets the watcher as an argument and does not capture the entity, so observing
      // does not keep the entity alive.
      all.push_back(cx.observe_window_bounds(window, [](Watcher& watcher, Window& w, Context<Watcher>& cx) {
        watcher.sizes.push_back(w.viewport_size());
        cx.notify();
      }));
      all.push_back(cx.observe_window_activation(window, [](Watcher& watcher, Window& w, Context<Watcher>&) {
        watcher.activity.push_back(w.is_active());
      }));
      return all;
    });
  });
  // Active at once, before any further update.
  native->simulate_resize({300, 200}, 1);
  native->simulate_active(true);
  native->simulate_active(false);
  with([&](App& app) {
    const Watcher& watcher = entity.read(app);
    // The window may report its bounds more than once per change; each report has the new size.
    ASSERT_FALSE(watcher.sizes.empty());
    for (const auto& size : watcher.sizes) EXPECT_EQ(size, (Size<float>{300, 200}));
    // One entry per change, in order: the window became active, then inactive.
    EXPECT_EQ(watcher.activity, (std::vector<bool>{true, false}));
  });

  // Once the entity is gone its observers report it and leave the window; nothing is touched.
  WeakEntity<Watcher> weak = entity.downgrade();
  // Assigning an empty handle drops the last strong one. The empty update that follows flushes the
  // release, so the next events find observers whose entity is gone.
  entity = Entity<Watcher>();
  with([](App& app) { app.update([](App&) {}); });
  // The subscriptions are still held here, so these two events reach the window before anything
  // has unsubscribed by hand.
  native->simulate_resize({320, 240}, 1);
  native->simulate_active(true);
  EXPECT_FALSE(weak.upgrade().has_value());
  subscriptions.clear();  // dropping subscriptions of removed observers is harmless
  // A size not used before makes this a real change, now with both the entity and the
  // subscriptions gone.
  native->simulate_resize({330, 250}, 1);
}

TEST_F(GlazeWindowContext, PendingInputObserversUpdateTheEntityUntilItIsReleased) {
  open([](Window&, App&) { return into_any_element(test::BoxElement{test::sized(10, 10)}); });
  auto entity = with([](App& app) { return app.new_entity<Watcher>([](Context<Watcher>&) { return Watcher{}; }); });
  int calls = 0;
  Subscription observing = update_window([&](Window& window, App& app) {
    return entity.update(app, [&](Watcher&, Context<Watcher>& cx) {
      // The counter is a local captured by reference rather than a watcher field, so it can still
      // be read once the entity has been released.
      return cx.observe_pending_input(window, [&](Watcher&, Window& w, Context<Watcher>&) {
        ++calls;
        EXPECT_FALSE(w.has_pending_keystrokes());
      });
    });
  });
  press("x");  // an unbound keystroke settles the (empty) pending input
  EXPECT_EQ(calls, 1);
  entity = Entity<Watcher>();
  with([](App& app) { app.update([](App&) {}); });
  // The first press meets an observer whose entity is gone; the second checks that nothing is
  // called afterwards either. The callback is not entered, so the count stays at 1.
  press("x");
  press("x");
  EXPECT_EQ(calls, 1);
}

TEST_F(GlazeWindowContext, BindKeysAppendsBatchesToTheApplicationKeymapAndDispatchesThem) {
  std::vector<std::string> log;
  with([&](App& app) {
    EXPECT_EQ(app.keymap(), nullptr);  // empty until the first binding
    app.on_action<Bound>([&](const Bound&, App&) { log.push_back("bound"); });
    app.on_action<Other>([&](const Other&, App&) { log.push_back("other"); });
    std::vector<KeyBinding> first;
    first.push_back(KeyBinding::make("x", std::make_unique<Bound>()));
    app.bind_keys(std::move(first));
  });
  open([](Window&, App&) { return into_any_element(test::BoxElement{test::sized(10, 10)}); });
  // The pointer is kept to show later that a second batch extends this same keymap, so whoever
  // holds it sees the new bindings too.
  auto keymap = with([](App& app) { return app.keymap(); });
  ASSERT_NE(keymap, nullptr);
  EXPECT_EQ(keymap->bindings().size(), 1u);
  EXPECT_EQ(keymap->version(), 1u);

  press("x");
  EXPECT_EQ(log, std::vector<std::string>{"bound"});

  // A later batch goes into the same keymap, takes precedence, and redraws the open windows.
  native->simulate_frame_request();
  // Drawing a frame has cleared the dirty flag. This baseline is needed so that the flag seen
  // after the second batch can be put down to bind_keys().
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.invalidator()->dirty; }));
  with([&](App& app) {
    app.update([](App& app) {
      std::vector<KeyBinding> second;
      second.push_back(KeyBinding::make("x", std::make_unique<Other>()));
      app.bind_keys(std::move(second));
    });
  });
  EXPECT_EQ(with([](App& app) { return app.keymap(); }), keymap);
  // The earlier binding for "x" is still in the list; the later one wins by precedence, not by
  // replacing it.
  EXPECT_EQ(keymap->bindings().size(), 2u);
  EXPECT_EQ(keymap->version(), 2u);
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.invalidator()->dirty; }));
  log.clear();
  press("x");
  // Only the later action is logged, so the binding that lost does not run as well.
  EXPECT_EQ(log, std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace glaze
