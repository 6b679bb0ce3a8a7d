/*
 * Sends key, modifier and pointer events to a test window that isn't ready for input and checks
 * what passes, what is swallowed and counted, and which state is still kept. A test closes the
 * gate with request_reset(): the fake platform window in `native` refuses the request or, if told
 * beforehand to accept, stores an acknowledgement callback for the test to call or drop. The
 * outcome is recorded by a task, so the dispatcher must run before the state is read. The
 * fixture's quits counter shows whether a fallback shortcut ran its action. It and the window's
 * dropped-event counts are running totals within a test.
 */
#include <gtest/gtest.h>

#include "glaze/window/lifecycle_shortcut.h"
#include "testing/glaze/window_fixture.h"

namespace glaze_window_gate_test {
// Four of these fill the budget of lifecycle shortcuts and Zoom is the one too many. Quit alone
// gets a handler, in SetUp.
struct Quit final : glaze::UnitAction<Quit, "gatetest::Quit"> {};
struct Hide final : glaze::UnitAction<Hide, "gatetest::Hide"> {};
struct Open final : glaze::UnitAction<Open, "gatetest::Open"> {};
struct Show final : glaze::UnitAction<Show, "gatetest::Show"> {};
struct Zoom final : glaze::UnitAction<Zoom, "gatetest::Zoom"> {};
}  // namespace glaze_window_gate_test

namespace glaze {
namespace {
namespace input_gate_test {

using glaze_window_gate_test::Hide;
using glaze_window_gate_test::Open;
using glaze_window_gate_test::Quit;
using glaze_window_gate_test::Show;
using glaze_window_gate_test::Zoom;
using test::BoxElement;
using test::sized;

// Each reset request here names this owner, so a late answer can't be told from a current one by
// its owner.
constexpr InputOwnerIdentity kComposer{3, 7};

// `typed` is the text the press would insert, nullopt for a chord such as ctrl-q. A closed gate
// treats the two differently, so a case must set it as a platform would.
KeyDownEvent key(std::string name, std::optional<std::string> typed, Modifiers modifiers = {}) {
  return KeyDownEvent{Keystroke{modifiers, std::move(name), std::move(typed)}, false, 255};
}

class InputGate : public ::testing::Test, public test::WindowTest {
 protected:
  void SetUp() override {
    open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
    with([&](App& app) { app.on_action<Quit>([this](const Quit&, App&) { ++quits; }); });
    // The shortcut goes straight into the key state, past the checks of
    // set_pending_lifecycle_shortcut. It holds a factory, not an action, so that each press can
    // build a new one.
    update_window([](Window& w, App&) {
      w.key_state().fallback_shortcuts.push_back(
          FallbackShortcut{"q", Modifiers{.control = true}, type_id<Quit>(), [] { return std::make_unique<Quit>(); }});
    });
  }

  // Ends in Refused or Pending depending on native->accept_input_context_reset, so a test that
  // wants Pending sets that flag first.
  void request_reset() {
    update_window([](Window& w, App& app) { w.request_input_context_reset(kComposer, std::nullopt, app); });
  }
  InputContextReset reset_state() {
    return update_window([](Window& w, App&) { return w.input_context_reset(); });
  }
  bool ready() {
    return update_window([](Window& w, App&) { return w.is_ready_for_input(); });
  }
  // Modifier changes count here too, while pointer events have their own total.
  std::uint64_t dropped_keys() {
    return update_window([](Window& w, App&) { return w.dropped_keyboard_events(); });
  }

  int quits = 0;
};

TEST_F(InputGate, ARefusedResetKeepsTheWindowFromInputButFallbackShortcutsAndTypedTextPass) {
  ASSERT_TRUE(ready());
  request_reset();
  // The comparison covers the message and the owner too, so a refusal with another reason fails
  // here.
  EXPECT_EQ(reset_state(), (InputContextReset{InputContextReset::Refused{kInputContextResetUnsupported, kComposer, {}}}));
  EXPECT_FALSE(ready());

  // `quits` and `dropped` are the totals after the event, not what it adds.
  struct Case {
    KeyDownEvent event;
    bool propagate;
    bool prevented;
    int quits;
    std::uint64_t dropped;
  };
  // The rows share one window and depend on their order: ctrl-q takes quits to 1, the two typed
  // presses change neither total, then ctrl-w and ctrl-shift-q take dropped to 1 and 2. A row
  // added in the middle shifts the numbers below it.
  const Case cases[] = {
      {key("q", std::nullopt, Modifiers{.control = true}), false, true, 1, 0},  // the fallback shortcut
      {key("q", "q"), true, false, 1, 0},  // typed text goes back to the platform, uncounted
      {key("q", "Q", Modifiers{.shift = true}), true, false, 1, 0},
      {key("w", std::nullopt, Modifiers{.control = true}), false, true, 1, 1},  // no shortcut: dropped
      {key("q", std::nullopt, Modifiers{.control = true, .shift = true}), false, true, 1, 2},  // modifiers differ
  };
  for (const Case& c : cases) {
    auto result = native->simulate_input(c.event);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->propagate, c.propagate) << c.event.keystroke.key;
    EXPECT_EQ(result->default_prevented, c.prevented) << c.event.keystroke.key;
    EXPECT_EQ(quits, c.quits) << c.event.keystroke.key;
    EXPECT_EQ(dropped_keys(), c.dropped) << c.event.keystroke.key;
  }
}

TEST_F(InputGate, AnAcceptedResetIsPendingUntilAcknowledgedAndBlocksTypedText) {
  native->accept_input_context_reset = true;
  request_reset();
  // The exact list shows that the platform window was asked once, for this owner.
  ASSERT_EQ(native->reset_owners, std::vector<InputOwnerIdentity>{kComposer});
  EXPECT_EQ(reset_state(), (InputContextReset{InputContextReset::Pending{kComposer}}));
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.invalidator()->dirty; }));

  // The same kind of press propagates after a refusal; here it is swallowed, because the reset was
  // accepted and its answer is still due.
  auto typed = native->simulate_input(key("a", "a"));
  ASSERT_TRUE(typed);
  EXPECT_FALSE(typed->propagate);  // no client may take text while the reset is awaited
  EXPECT_EQ(dropped_keys(), 1u);

  ASSERT_TRUE(native->reset_acknowledgement);
  (*native->reset_acknowledgement)(halvo::Status{});
  // Dropping the callback after it has answered must not count as giving up: the state below still
  // becomes Acknowledged, not Failed.
  native->reset_acknowledgement.reset();
  EXPECT_EQ(reset_state(), (InputContextReset{InputContextReset::Pending{kComposer}}));  // a task records it
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(reset_state(), (InputContextReset{InputContextReset::Acknowledged{kComposer}}));

  // Settling to the default state is the step after which the window takes input again.
  update_window([](Window& w, App&) { w.settle_input_context_reset({}); });
  EXPECT_TRUE(ready());
}

TEST_F(InputGate, ADroppedAcknowledgementFailsAndAStaleOneChangesNothing) {
  native->accept_input_context_reset = true;
  request_reset();
  // Destroying the callback uncalled is itself an outcome: without it the window would stay
  // Pending for good.
  native->reset_acknowledgement.reset();  // the platform gives up without answering
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(reset_state(), (InputContextReset{InputContextReset::Failed{kResetEndedWithoutAcknowledgment, kComposer}}));

  request_reset();
  // The next request puts its own callback in the same slot, so the first is moved out to be
  // answered late.
  auto first = std::move(*native->reset_acknowledgement);
  request_reset();  // a newer request for the same owner
  first(halvo::fail("too late"));
  platform->dispatcher()->run_until_parked();
  // The late failure must leave the newer request Pending although both have the same owner; only
  // the newer callback may settle it, as it does next.
  EXPECT_EQ(reset_state(), (InputContextReset{InputContextReset::Pending{kComposer}}));
  (*native->reset_acknowledgement)(halvo::fail("composition lost"));
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(reset_state(), (InputContextReset{InputContextReset::Failed{"composition lost", kComposer}}));
}

TEST_F(InputGate, BeforeAFrameCanTakeInputModifiersAndPointerStateAreKeptButTheEventsCounted) {
  request_reset();
  ASSERT_FALSE(ready());
  Modifiers shift{.shift = true};
  auto changed = native->simulate_input(ModifiersChangedEvent{shift, true});
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->propagate);
  EXPECT_TRUE(changed->default_prevented);
  EXPECT_EQ(dropped_keys(), 1u);
  Modifiers alt{.alt = true};
  // The move replaces the stored shift with alt and sets the position to {7, 8}. The scroll then
  // brings shift and {50, 50}, so the values read below prove that it stored neither, though both
  // events are counted.
  native->simulate_input(MouseMoveEvent{{7, 8}, std::nullopt, alt});
  native->simulate_input(ScrollWheelEvent{{50, 50}, {}, shift});  // stores nothing
  update_window([&](Window& w, App&) {
    EXPECT_TRUE(w.capslock());
    EXPECT_EQ(w.modifiers(), alt);
    EXPECT_EQ(w.mouse_position(), (Point<float>{7, 8}));
    EXPECT_EQ(w.dropped_pointer_events(), 2u);
  });
}

TEST_F(InputGate, TheCapsLockFlagFollowsModifierChangesOnBothSidesOfTheGateAndActivation) {
  auto capslock = [&] { return update_window([](Window& w, App&) { return w.capslock(); }); };
  EXPECT_FALSE(capslock());  // as the native window had it at creation
  ASSERT_TRUE(ready());
  ASSERT_TRUE(native->simulate_input(ModifiersChangedEvent{Modifiers{}, true}));
  EXPECT_TRUE(capslock());

  // Activation re-reads the native window, which may have seen a change meanwhile.
  native->capslock_on = false;
  // The flag was set to true by the event above, so false can only come from reading the native
  // window. The deactivation below checks the opposite change.
  native->simulate_active(true);
  EXPECT_FALSE(capslock());
  native->capslock_on = true;
  native->simulate_active(false);
  EXPECT_TRUE(capslock());

  request_reset();
  ASSERT_FALSE(ready());
  // The gate swallows this event, yet its caps lock value still replaces the true read before.
  ASSERT_TRUE(native->simulate_input(ModifiersChangedEvent{Modifiers{.shift = true}, false}));
  EXPECT_FALSE(capslock());
}

// A lifecycle shortcut set through the window reaches its action while no frame takes input;
// the keystrokes it refuses and its budget are the window's sentences.
TEST_F(InputGate, PendingLifecycleShortcutsAreCheckedBudgetedAndPassTheGate) {
  // Starts from an empty list, so every entry counted below came through
  // set_pending_lifecycle_shortcut.
  update_window([](Window& w, App&) { w.key_state().fallback_shortcuts.clear(); });
  // Returns an empty string on success and the error's message otherwise, so one comparison covers
  // both.
  const auto set = [&](std::string_view keystroke, std::unique_ptr<Action> action) {
    return update_window([&](Window& w, App&) {
      auto set = set_pending_lifecycle_shortcut(w, keystroke, std::move(action));
      return set ? std::string() : set.error().message;
    });
  };
  // Nothing, a typed-text part, an unknown modifier word, a key of 65 characters.
  const std::vector<std::string> refused = {"", "ctrl-q->q", "ctrl-bogus-q", "ctrl-" + std::string(65, 'k')};
  for (const std::string& keystroke : refused)
    EXPECT_EQ(set(keystroke, std::make_unique<Quit>()), kInvalidLifecycleShortcut) << keystroke;
  EXPECT_EQ(set("ctrl-w", std::make_unique<Quit>()), "");
  EXPECT_EQ(set("ctrl-q", std::make_unique<Quit>()), "");  // the same action: replaced, not added
  EXPECT_EQ(set("ctrl-h", std::make_unique<Hide>()), "");
  EXPECT_EQ(set("ctrl-o", std::make_unique<Open>()), "");
  EXPECT_EQ(set("ctrl-s", std::make_unique<Show>()), "");
  // Five calls were accepted but Quit came twice, so four entries are held and a fifth action is
  // over the budget.
  EXPECT_EQ(set("ctrl-z", std::make_unique<Zoom>()), kLifecycleShortcutBudget);
  EXPECT_EQ(update_window([](Window& w, App&) { return w.key_state().fallback_shortcuts.size(); }), 4u);

  request_reset();
  ASSERT_FALSE(ready());
  ASSERT_TRUE(native->simulate_input(key("w", std::nullopt, Modifiers{.control = true})));
  EXPECT_EQ(quits, 0);  // replaced by ctrl-q
  ASSERT_TRUE(native->simulate_input(key("q", std::nullopt, Modifiers{.control = true})));
  ASSERT_TRUE(native->simulate_input(key("q", std::nullopt, Modifiers{.control = true})));
  EXPECT_EQ(quits, 2);  // each press builds its own action
}

TEST_F(InputGate, LifecycleShortcutsAreRefusedWhileTheWindowDraws) {
  const auto refusal = update_window([](Window& w, App&) {
    // The phase is set by hand, since no real paint is running, and put back before the update
    // ends so that later work doesn't find the window still painting.
    w.invalidator()->phase = DrawPhase::Paint;
    auto set = set_pending_lifecycle_shortcut(w, "ctrl-q", std::make_unique<Quit>());
    w.invalidator()->phase = DrawPhase::None;
    return set ? std::string() : set.error().message;
  });
  EXPECT_EQ(refusal, kLifecycleShortcutDuringDraw);
}

}  // namespace input_gate_test
}  // namespace
}  // namespace glaze
