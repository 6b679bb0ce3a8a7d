/*
 * Drives a window through simulated platform input and checks which pane hears a keystroke, an
 * action, a focus change or typed text. The fixture draws a root with two focusable panes whose
 * listeners append to log, while their input handlers append to typed. A test usually adds
 * bindings, opens the tree, focuses a pane and presses keys. A focus move is normally followed by
 * a frame, because listeners, tab stops and input handlers are attached while a frame is drawn.
 * Timeouts run on the test dispatcher's clock, which a test advances by hand.
 */
#include <gtest/gtest.h>

#include "glaze/keymap/keystroke_parse.h"
#include "testing/glaze/window_fixture.h"

namespace glaze_window_key_test {
// The quoted string is what action.name() yields, so a First that reaches the editor is logged as
// "editor keytest::First".
struct First final : glaze::UnitAction<First, "keytest::First"> {};
struct Second final : glaze::UnitAction<Second, "keytest::Second"> {};
// The panes listen for First and Second but not for this one, so nothing answers it until a test
// adds a global listener.
struct Unhandled final : glaze::UnitAction<Unhandled, "keytest::Unhandled"> {};
}  // namespace glaze_window_key_test

namespace glaze {
namespace {
namespace key_dispatch_test {

using glaze_window_key_test::First;
using FocusPath = std::vector<FocusId>;
using glaze_window_key_test::Second;
using glaze_window_key_test::Unhandled;
using namespace std::chrono_literals;

// A text view's handler that records what reaches it.
class RecordingInputHandler final : public InputHandler {
 public:
  // The log is shared because a new handler is made at each paint, and the entries have to outlast
  // the handler that wrote them.
  RecordingInputHandler(std::string name, std::shared_ptr<std::vector<std::string>> log)
      : name_(std::move(name)), log_(std::move(log)) {}
  InputOwnerIdentity owner_identity() const override { return {1, 1}; }
  std::optional<InputSelection> selected_range(bool, Window&, App&) override { return std::nullopt; }
  std::optional<Utf16Range> marked_range(Window&, App&) override { return std::nullopt; }
  std::optional<std::string> text_in_range(Utf16Range, std::optional<Utf16Range>&, Window&, App&) override {
    return std::nullopt;
  }
  // The range is ignored. Text "x" sent to the editor's handler is stored as "editor:x", so one
  // list shows both the text and its receiver.
  void replace_range(std::optional<Utf16Range>, const std::string& text, Window&, App&) override {
    log_->push_back(name_ + ":" + text);
  }
  void replace_and_mark_range(std::optional<Utf16Range>, const std::string&, std::optional<Utf16Range>, Window&,
                              App&) override {}
  void unmark(Window&, App&) override {}
  std::optional<Bounds<float>> bounds_of_range(Utf16Range, Window&, App&) override {
    // Fixed values that a test reads back through the platform window's handler, to show that the
    // query is forwarded here.
    return Bounds<float>{{10, 20}, {2, 16}};
  }
  std::optional<std::size_t> index_at_point(Point<float>, Window&, App&) override { return std::nullopt; }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
};

// The elements' callbacks capture the fixture and write to its logs. Opening the window is left to
// open_tree, which lets a test bind keys first.
class KeyDispatch : public ::testing::Test, public test::WindowTest {
 protected:
  void SetUp() override {
    keymap = std::make_shared<Keymap>();
    with([&](App& app) {
      app.set_keymap(keymap);
      auto map = app_focus_map(app);
      editor = FocusHandle::create(map);
      editor->set_tab_stop(true);
      other = FocusHandle::create(map);
      // With index -1 this pane comes before the editor in the tab order although it is drawn
      // second, so tests can tell index order from drawing order.
      other->set_tab_stop(true).set_tab_index(-1);
    });
  }

  // Root (Workspace) with two focusable children: the editor (Editor) and another pane.
  void open_tree() {
    // The lambda dereferences both handles whenever it runs. A test that resets one of them has to
    // replace the build function before the next draw.
    open([this](Window&, App&) {
      test::BoxElement root{test::sized(400, 300)};
      root.on_prepaint = [](Bounds<float>, Window& window) {
        window.next_frame().dispatch_tree.set_key_context(KeyContext::parse("Workspace"));
      };
      root.children.push_back(focusable(*editor, "Editor", "editor"));
      root.children.push_back(focusable(*other, "Other", "other"));
      return into_any_element(std::move(root));
    });
  }

  AnyElement focusable(const FocusHandle& handle, const char* context, std::string name) {
    test::BoxElement box{test::sized(100, 100)};
    // The callbacks capture this copy, not the reference, since they run after focusable has
    // returned. The copy also keeps the focus id alive while they exist.
    const FocusHandle copy = handle;
    box.on_prepaint = [this, copy, context, name](Bounds<float>, Window& window) {
      auto& tree = window.next_frame().dispatch_tree;
      tree.set_key_context(KeyContext::parse(context));
      tree.set_focus_id(copy.id());
      // Marks the focus as drawn in this frame. A focused handle that no element carries gets no
      // such mark, and holds_element_focus then stays false.
      if (window.focus_id() == copy.id()) window.next_frame().focus = copy.id();
      auto& node = tree.active_node();
      for (const TypeId type : {type_id<First>(), type_id<Second>()}) {
        node.action_listeners.push_back(DispatchActionListener{
            type, std::make_shared<std::function<void(const Action&, DispatchPhase, Window&, App&)>>(
                      [this, name](const Action& action, DispatchPhase phase, Window&, App&) {
                        // The listener is told the phase. Recording just Bubble keeps a single
                        // entry for a dispatch that passes the node in both phases.
                        if (phase == DispatchPhase::Bubble) log.push_back(name + " " + std::string(action.name()));
                      })});
      }
      node.key_listeners.push_back(std::make_shared<std::function<void(const InputEvent&, DispatchPhase, Window&, App&)>>(
          [this, name](const InputEvent& event, DispatchPhase phase, Window&, App&) {
            if (phase != DispatchPhase::Bubble) return;
            // Other key events, such as modifier changes, are ignored. The key is logged without
            // its modifiers: an unbound ctrl-d gives "editor key d".
            if (const auto* down = std::get_if<KeyDownEvent>(&event)) log.push_back(name + " key " + down->keystroke.key);
          }));
    };
    box.on_paint = [this, copy, name](Bounds<float>, Window& window, App& app) {
      window.next_frame().tab_stops.insert(copy);
      // Both panes offer a handler at each paint, and the platform window ends up with the focused
      // pane's one, or with none when nothing is focused.
      window.register_input_handler(copy.id(), std::make_unique<RecordingInputHandler>(name, typed), app);
    };
    return into_any_element(std::move(box));
  }

  void bind(std::vector<KeyBinding> bindings) {
    // Appending changes the keymap object the app already holds, so bindings can also be added
    // after the tree is open.
    with([&](App&) { keymap->append_bindings(std::move(bindings)); });
  }

  void focus(const FocusHandle& handle) {
    // Moving the focus and drawing it are separate steps. Tests that need the state in between
    // call w.focus directly.
    update_window([&](Window& w, App&) { w.focus(handle.id()); });
    native->simulate_frame_request();
  }

  void press(const char* text) {
    // The text has to parse, since the result is dereferenced directly.
    auto keystroke = *parse_keystroke(text);
    // A plain character key gets itself as text: "z" has key_char "z". The name "tab" is longer
    // than one character and ctrl-s carries a modifier, so neither is given text here.
    if (!keystroke.key_char && keystroke.key.size() == 1 && keystroke.modifiers == Modifiers{})
      keystroke.key_char = keystroke.key;
    native->simulate_input(KeyDownEvent{keystroke, false, 255});
  }

  std::shared_ptr<Keymap> keymap;
  // Optional because a handle needs the app's focus map, which is at hand only in SetUp, and
  // because a test resets its handle to let the focus id be released.
  std::optional<FocusHandle> editor;
  std::optional<FocusHandle> other;
  std::vector<std::string> log;
  std::shared_ptr<std::vector<std::string>> typed = std::make_shared<std::vector<std::string>>();
};

TEST_F(KeyDispatch, TheRenderedFrameMatchesAgainstTheApplicationsCurrentKeymap) {
  bind({KeyBinding::make("a", std::make_unique<First>())});
  open_tree();
  focus(*editor);
  // Compares shared pointers, so the frame's tree must hold the very same keymap object, not an
  // equal copy.
  EXPECT_EQ(update_window([](Window& w, App&) { return w.rendered_frame().dispatch_tree.keymap(); }), keymap);
  press("a");
  EXPECT_EQ(log, std::vector<std::string>{"editor keytest::First"});

  // A keymap put in place of the first reaches the very next keystroke.
  auto replacement = std::make_shared<Keymap>();
  replacement->append_bindings({KeyBinding::make("a", std::make_unique<Second>())});
  update_window([&](Window&, App& app) { app.set_keymap(replacement); });
  log.clear();
  press("a");
  EXPECT_EQ(log, std::vector<std::string>{"editor keytest::Second"});
  EXPECT_EQ(update_window([](Window& w, App&) { return w.rendered_frame().dispatch_tree.keymap(); }), replacement);
}

TEST_F(KeyDispatch, MultiKeystrokeBindingsResolveReplayOrTimeOut) {
  // Here a is both a whole binding and the start of "a b", so pressing it settles nothing: the
  // keystroke is held until the next key or the timeout decides.
  bind({KeyBinding::make("a", std::make_unique<First>()), KeyBinding::make("a b", std::make_unique<Second>())});
  open_tree();
  focus(*editor);

  press("a");
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(update_window([](Window& w, App&) { return w.pending_keystrokes().size(); }), 1u);
  press("b");
  EXPECT_EQ(log, std::vector<std::string>{"editor keytest::Second"});

  log.clear();
  press("a");
  // Nothing is bound to "a c", so the held a is replayed first and runs its own binding, then c
  // goes on to the key listeners.
  press("c");
  EXPECT_EQ(log, (std::vector<std::string>{"editor keytest::First", "editor key c"}));

  log.clear();
  press("a");
  // After 999 ms the keystroke is still held; one more millisecond completes the one-second wait.
  // run_until_parked lets the resulting work finish before the log is read.
  platform->dispatcher()->advance_clock(999ms);
  EXPECT_TRUE(log.empty());
  platform->dispatcher()->advance_clock(1ms);
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(log, std::vector<std::string>{"editor keytest::First"});
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.has_pending_keystrokes(); }));
}

TEST_F(KeyDispatch, ContextsChooseTheBindingAndNoActionUnbinds) {
  // With the editor focused the contexts are Workspace, then Editor. Both ctrl-s bindings match
  // and the deeper one wins, giving Second. NoAction in Editor cancels the context-free ctrl-d, so
  // that press falls through to the key listeners.
  bind({KeyBinding::make("ctrl-s", std::make_unique<First>(), "Workspace"),
        KeyBinding::make("ctrl-s", std::make_unique<Second>(), "Editor"),
        KeyBinding::make("ctrl-d", std::make_unique<First>()),
        KeyBinding::make("ctrl-d", std::make_unique<kiv::NoAction>(), "Editor")});
  open_tree();
  focus(*editor);
  press("ctrl-s");
  press("ctrl-d");
  EXPECT_EQ(log, (std::vector<std::string>{"editor keytest::Second", "editor key d"}));
  log.clear();
  // The Editor bindings do not apply in this pane: ctrl-s falls back to Workspace and ctrl-d to
  // the binding without a context, so both run First.
  focus(*other);
  press("ctrl-s");
  press("ctrl-d");
  EXPECT_EQ(log, (std::vector<std::string>{"other keytest::First", "other keytest::First"}));
  // The two contexts are the root's Workspace and the focused pane's Other.
  EXPECT_EQ(update_window([](Window& w, App&) { return w.context_stack().size(); }), 2u);
}

TEST_F(KeyDispatch, MovingFocusDropsPendingKeystrokes) {
  bind({KeyBinding::make("a b", std::make_unique<Second>())});
  open_tree();
  focus(*editor);
  press("a");
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.has_pending_keystrokes(); }));
  // The held a is discarded here, not replayed: no pane logs it, and the later b is an ordinary
  // key press in the new pane rather than the end of "a b".
  focus(*other);
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.has_pending_keystrokes(); }));
  press("b");
  EXPECT_EQ(log, std::vector<std::string>{"other key b"});
}

TEST_F(KeyDispatch, LoneModifierIsAKeystroke) {
  bind({KeyBinding::make("shift", std::make_unique<First>())});
  open_tree();
  focus(*editor);
  Modifiers shift;
  shift.shift = true;
  // Shift pressed and released with no key in between counts as the keystroke "shift".
  native->simulate_input(ModifiersChangedEvent{shift, false});
  native->simulate_input(ModifiersChangedEvent{Modifiers{}, false});
  EXPECT_EQ(log, std::vector<std::string>{"editor keytest::First"});
  log.clear();
  // With a key in between, shift is only a modifier. The log then holds just the key, which also
  // shows that the binding does not run the moment shift goes down.
  native->simulate_input(ModifiersChangedEvent{shift, false});
  press("A");
  native->simulate_input(ModifiersChangedEvent{Modifiers{}, false});
  EXPECT_EQ(log, std::vector<std::string>{"editor key a"});
}

TEST_F(KeyDispatch, TypedTextReachesOnlyTheFocusedViewsHandler) {
  open_tree();
  focus(*editor);
  ASSERT_NE(native->input_handler(), nullptr);
  // Text goes straight to the platform window's handler without a key event, so log plays no part
  // in this test.
  native->input_handler()->replace_range(std::nullopt, "x");
  EXPECT_EQ(*typed, std::vector<std::string>{"editor:x"});

  focus(*other);
  native->input_handler()->replace_range(std::nullopt, "y");
  EXPECT_EQ(*typed, (std::vector<std::string>{"editor:x", "other:y"}));
  EXPECT_EQ(native->input_handler()->bounds_of_range({0, 1}), (Bounds<float>{{10, 20}, {2, 16}}));

  // Nothing focused: no element registers, and the platform window holds no handler.
  update_window([](Window& w, App&) { w.focus(std::nullopt); });
  native->simulate_frame_request();
  EXPECT_EQ(native->input_handler(), nullptr);

  // A forwarding from inside an update changes nothing.
  focus(*editor);
  // The app is inside an update during this call, so "z" is not recorded and the two earlier
  // entries remain.
  with([&](App&) { native->input_handler()->replace_range(std::nullopt, "z"); });
  EXPECT_EQ(typed->size(), 2u);
}

TEST_F(KeyDispatch, ReplayedTypedTextGoesToTheInputHandler) {
  bind({KeyBinding::make("q", std::make_unique<First>(), "Workspace"), KeyBinding::make("q w", std::make_unique<Second>())});
  open_tree();
  focus(*editor);
  // Held because "q w" could still follow; x then rules that out.
  press("q");
  press("x");
  // q replays its own binding; x (unbound) is a key press for listeners only.
  EXPECT_EQ(log, (std::vector<std::string>{"editor keytest::First", "editor key x"}));

  // A sequence with no bound prefix replays q as a plain key press, whose text reaches the view.
  bind({KeyBinding::make("z z", std::make_unique<Second>())});
  log.clear();
  press("z");
  platform->dispatcher()->advance_clock(1s);
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(log, std::vector<std::string>{"editor key z"});
  // typed is not cleared in this test, so the single entry also shows that neither q nor x arrived
  // as text.
  EXPECT_EQ(*typed, std::vector<std::string>{"editor:z"});
}

TEST_F(KeyDispatch, TabMovesAlongTheRenderedOrderAndReleasedFocusClears) {
  open_tree();
  // Nothing is focused yet, so the move starts at the beginning of the tab order.
  update_window([](Window& w, App&) { w.focus_next(); });
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), other->id());  // tab index -1 first
  update_window([](Window& w, App&) { w.focus_next(); });
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), editor->id());
  update_window([](Window& w, App&) { w.focus_prev(); });
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), other->id());

  // While focus is disabled, focus_next leaves the current focus as it is instead of clearing it.
  update_window([](Window& w, App&) { w.set_focus_enabled(false); });
  update_window([](Window& w, App&) { w.focus_next(); });
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), other->id());
  update_window([](Window& w, App&) { w.set_focus_enabled(true); });

  // The rendered frame's tree and the root view's closures still hold handles; drop ours and
  // re-render without the pane so the last handle goes.
  const FocusId gone = other->id();
  with([&](App& app) {
    other.reset();
    root.update(app, [](test::RootView& view, Context<test::RootView>& cx) {
      // The new build function makes a plain box and no longer dereferences other, which is empty
      // by now.
      view.build = [](Window&, App&) { return into_any_element(test::BoxElement{test::sized(10, 10)}); };
      cx.notify();
    });
  });
  native->simulate_frame_request();
  native->simulate_frame_request();
  update_window([](Window&, App& app) { app.refresh_windows(); });  // any flush releases the slot
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), std::nullopt);
  EXPECT_FALSE(with([&](App& app) { return FocusHandle::for_id(gone, app_focus_map(app)).has_value(); }));
}

// The window holds element focus only while the frame on screen drew the focused element: not
// with nothing focused, not for a focus no element carries, and not for a move not drawn yet.
TEST_F(KeyDispatch, ElementFocusIsTheFocusTheFrameOnScreenDrew) {
  open_tree();
  const auto holds = [&] { return update_window([](Window& w, App& app) { return w.holds_element_focus(app); }); };
  EXPECT_FALSE(holds());
  focus(*editor);
  EXPECT_TRUE(holds());

  // This handle is attached to no element. The window accepts it as its focus id, yet no frame
  // draws it, so focus_id and holds_element_focus give different answers.
  const FocusHandle stray = with([](App& app) { return FocusHandle::create(app_focus_map(app)); });
  focus(stray);
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), stray.id());
  EXPECT_FALSE(holds());

  // Bypasses the focus helper so that no frame is requested yet: the frame on screen still shows
  // the old focus.
  update_window([&](Window& w, App&) { w.focus(other->id()); });
  EXPECT_FALSE(holds());
  native->simulate_frame_request();
  EXPECT_TRUE(holds());

  update_window([](Window& w, App&) { w.focus(std::nullopt); });
  native->simulate_frame_request();
  EXPECT_FALSE(holds());
}

TEST_F(KeyDispatch, TabThatNoViewTakesWalksTheTabOrderAndShowsTheRing) {
  open_tree();
  focus(*editor);
  const auto focused = [&] { return update_window([](Window& w, App&) { return w.focus_id(); }); };
  const auto ring = [&] { return update_window([](Window& w, App&) { return w.focus_ring_shown(); }); };
  // Focus moved by code does not show the ring; the Tab presses below do.
  EXPECT_FALSE(ring());
  // The listeners on the path see Tab and leave it: the window moves the focus (wrapping).
  struct Step {
    const char* key;
    std::optional<FocusId> expected;
  };
  const FocusId e = editor->id(), o = other->id();
  // The tab order is other, editor. From the editor, tab wraps to other and the next tab returns;
  // shift-tab steps back to other, then wraps to the editor. With ctrl or alt held the focus
  // stays. Each step starts from the pane the previous one reached, so their order matters.
  for (const Step& step : {Step{"tab", o}, Step{"tab", e}, Step{"shift-tab", o}, Step{"shift-tab", e},
                           Step{"ctrl-tab", e}, Step{"alt-tab", e}}) {
    press(step.key);
    native->simulate_frame_request();
    EXPECT_EQ(focused(), step.expected) << step.key;
  }
  EXPECT_TRUE(ring());
  // The last press was alt-tab, logged without its modifier.
  EXPECT_EQ(log.back(), "editor key tab");
  // A press of the pointer hides the ring again.
  native->simulate_input(MouseDownEvent{MouseButton::Left, {5, 5}, Modifiers{}, 1, false});
  EXPECT_FALSE(ring());

  // A view that gives Tab a meaning of its own takes it, and the focus stays.
  bind({KeyBinding::make("tab", std::make_unique<First>(), "Editor")});
  log.clear();
  // The binding takes the key: First runs, no "key tab" entry follows, and the window does not
  // move the focus.
  press("tab");
  native->simulate_frame_request();
  EXPECT_EQ(focused(), e);
  EXPECT_EQ(log, std::vector<std::string>{"editor keytest::First"});
}

// A view that keeps what the window's focus listeners told it, and its own subscriptions.
struct FocusWatcher {
  std::vector<FocusChangeEvent> changes;
  // Clearing this vector ends the view's listeners, even from inside one of them.
  std::vector<Subscription> subscriptions;
};

TEST_F(KeyDispatch, FocusListenersHearOnlyChangesDrawnAfterTheyActivate) {
  open_tree();
  const FocusId editor_id = editor->id();
  const FocusId other_id = other->id();
  Entity<FocusWatcher> watcher = with([](App& app) {
    return app.new_entity<FocusWatcher>([](Context<FocusWatcher>&) { return FocusWatcher{}; });
  });
  // In one update: a draw of the new focus is queued, then the listener registers. The draw runs
  // at the flush before the listener's activation, so that change does not reach it.
  update_window([&](Window& w, App& app) {
    w.focus(editor_id);
    const WindowId id = handle.window_id;
    // Only the id is captured: the closure runs after this update and asks the app for the window
    // again.
    app.defer([id](App& app) { (void)app.update_window(id, [](Window& w, App& app) { w.draw(app); }); });
    watcher.update(app, [&](FocusWatcher& me, Context<FocusWatcher>& cx) {
      me.subscriptions.push_back(cx.on_focus_change(
          w, [](FocusWatcher& me, const FocusChangeEvent& change, Window&, Context<FocusWatcher>&) {
            me.changes.push_back(change);
            me.subscriptions.clear();  // drops its own subscription while the set runs it
          }));
    });
  });
  const auto changes = [&] { return with([&](App& app) { return watcher.read(app).changes; }); };
  EXPECT_TRUE(changes().empty());

  focus(*other);
  ASSERT_EQ(changes().size(), 1u);
  // The paths hold focus ids. The root sets a context but no focus id, so a focused pane's path
  // has one entry.
  EXPECT_EQ(changes()[0].previous_focus_path, FocusPath{editor_id});
  EXPECT_EQ(changes()[0].current_focus_path, FocusPath{other_id});

  focus(*editor);
  EXPECT_EQ(changes().size(), 1u);  // a dropped subscription is not called again
}

TEST_F(KeyDispatch, FocusLostListenersRunBeforeFocusListenersUntilTheyAskToGo) {
  open_tree();
  focus(*editor);
  std::vector<std::string> heard;
  Entity<FocusWatcher> watcher = with([](App& app) {
    return app.new_entity<FocusWatcher>([](Context<FocusWatcher>&) { return FocusWatcher{}; });
  });
  // The subscriptions are returned and kept in a local, because dropping one ends its listener.
  // The callbacks capture heard by reference, so it is declared first and outlives them.
  auto subscriptions = update_window([&](Window& w, App& app) {
    std::vector<Subscription> all;
    all.push_back(w.on_focus_lost([&](Window&, App&) {
      heard.push_back("lost once");
      // Returning false removes the listener after this call, so "lost once" is missing from the
      // second round.
      return false;
    }));
    all.push_back(watcher.update(app, [&](FocusWatcher&, Context<FocusWatcher>& cx) {
      return cx.on_focus_lost(w, [&](FocusWatcher&, Window&, Context<FocusWatcher>&) { heard.push_back("lost"); });
    }));
    all.push_back(w.on_focus_change(
        [&](const FocusChangeEvent& change, Window&, App&) {
          // An empty current path is the blurred case. Going from no focus to a pane is a change
          // but not a loss, so only this listener hears it.
          heard.push_back(change.current_focus_path.empty() ? "blurred" : "focused");
          return true;
        },
        app));
    return all;
  });
  const auto blur = [&] {
    update_window([](Window& w, App&) { w.focus(std::nullopt); });
    native->simulate_frame_request();
  };
  blur();
  EXPECT_EQ(heard, (std::vector<std::string>{"lost once", "lost", "blurred"}));
  heard.clear();
  focus(*other);
  blur();
  EXPECT_EQ(heard, (std::vector<std::string>{"focused", "lost", "blurred"}));
}

TEST_F(KeyDispatch, PendingInputObserversSeeEveryChangeUntilTheyAskToGo) {
  bind({KeyBinding::make("a b", std::make_unique<Second>())});
  open_tree();
  focus(*editor);
  std::vector<std::size_t> seen;
  int once = 0;
  auto subscriptions = update_window([&](Window& w, App&) {
    std::vector<Subscription> all;
    all.push_back(w.observe_pending_input([&](Window& win, App&) {
      // The count is read at the time of the call and shows the state after the change: 1 while a
      // is held, 0 once b completes the binding or the timeout flushes it.
      seen.push_back(win.pending_keystrokes().size());
      return true;
    }));
    all.push_back(w.observe_pending_input([&](Window&, App&) {
      ++once;
      // False ends this observer at the first of the four changes, so once stays at 1.
      return false;
    }));
    return all;
  });
  press("a");  // pending
  press("b");  // resolved by the binding
  press("a");
  platform->dispatcher()->advance_clock(kPendingKeystrokeTimeout);
  platform->dispatcher()->run_until_parked();  // flushed by the timeout
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 0, 1, 0}));
  EXPECT_EQ(once, 1);
  // The same first key ends in two ways: followed by b it runs Second, while alone it has no
  // binding and is replayed as a key press.
  EXPECT_EQ(log, (std::vector<std::string>{"editor keytest::Second", "editor key a"}));
}

TEST_F(KeyDispatch, DispatchedActionsRunAfterTheUpdateAtTheFocusOfTheMoment) {
  open_tree();
  focus(*editor);
  update_window([&](Window& w, App& app) {
    // The target is fixed when the action is asked for, so the editor gets First although the
    // focus moves to other before the dispatch runs.
    w.dispatch_action(std::make_unique<First>(), app);
    EXPECT_TRUE(log.empty());  // never inside the update that asked
    w.focus(other->id());      // a later move does not redirect it
  });
  EXPECT_EQ(log, std::vector<std::string>{"editor keytest::First"});

  // Through the application, to the active window: after the update as well, at its focus.
  log.clear();
  // App::dispatch_action names no window, so an active one has to be set. Its focus is other, left
  // there by the move above.
  platform->set_active_window(handle);
  with([&](App& app) {
    app.update([&](App& app) {
      app.dispatch_action(Second{});
      EXPECT_TRUE(log.empty());
    });
  });
  EXPECT_EQ(log, std::vector<std::string>{"other keytest::Second"});

  // A window that closes before the deferred dispatch runs gets nothing.
  log.clear();
  update_window([&](Window& w, App& app) {
    w.dispatch_action(std::make_unique<First>(), app);
    // The window closes before the queued action gets its turn, and the app's window list ends up
    // empty.
    w.removed = true;
  });
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(with([](App& app) { return app.windows().empty(); }));
}

TEST_F(KeyDispatch, MenusAskTheFocusedPathAndDropPendingKeystrokes) {
  struct Case {
    const char* name;
    bool focus_editor;
    bool unhandled;
    bool expected;
  };
  bind({KeyBinding::make("a b", std::make_unique<Second>())});
  open_tree();
  platform->set_active_window(handle);
  // The first case needs nothing focused, so it has to run before the others, which leave the
  // editor focused. Its path is the root alone, and the root has no listener for First.
  for (const Case& c : {Case{"root path: only the panes handle it", false, false, false},
                        Case{"focused path handles it", true, false, true},
                        Case{"focused path, nobody handles it", true, true, false}}) {
    SCOPED_TRACE(c.name);
    if (c.focus_editor) focus(*editor);
    EXPECT_EQ(c.unhandled ? platform->simulate_validate_menu_command(Unhandled{})
                          : platform->simulate_validate_menu_command(First{}),
              std::optional<bool>(c.expected));
  }
  // A global listener makes an action no node handles available.
  with([](App& app) { app.on_action<Unhandled>([](const Unhandled&, App&) {}); });
  EXPECT_EQ(platform->simulate_validate_menu_command(Unhandled{}), std::optional<bool>(true));

  std::vector<std::size_t> seen;
  auto observer = update_window([&](Window& w, App&) {
    return w.observe_pending_input([&](Window& win, App&) {
      seen.push_back(win.pending_keystrokes().size());
      return true;
    });
  });
  press("a");
  ASSERT_TRUE(update_window([](Window& w, App&) { return w.has_pending_keystrokes(); }));
  // Opening a menu clears the held keystroke without replaying it, unlike the timeout.
  EXPECT_TRUE(platform->simulate_will_open_menu());
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.has_pending_keystrokes(); }));
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 0}));
  press("b");  // the cleared «a» does not complete the binding
  // log is not cleared in this test, so the single entry also shows that validating a menu command
  // does not run its action.
  EXPECT_EQ(log, std::vector<std::string>{"editor key b"});
}

}  // namespace key_dispatch_test
}  // namespace
}  // namespace glaze
