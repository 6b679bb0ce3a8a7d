// Assistive technology's requests: the mailbox's codes and counters, the step's decision to
// drain or to ask for a new tree, its wake-up, the routing refusals, and text fields taking peer
// text.

#include "ui/workspace_view/native_actions.h"
#include "ui/workspace_view/native_page_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/semantic/semantic_id.h"

namespace halvo::workspace_view {
namespace {
namespace native_actions_test {

// The node generation defaults to 1, the generation the target callback below reports, so a
// request differs from its target only where a test passes another node value.
MailboxRequest request(std::uint64_t scene, std::uint64_t node = 1) {
  MailboxRequest r;
  r.scene_generation = scene;
  r.node_generation = node;
  return r;
}

TargetAnswer present(std::uint64_t generation) { return {TargetState::Present, generation}; }

// One drain takes one request, in the order offered. The four requests queued here therefore need
// four drains, and the fifth finds the queue empty.
TEST(Mailbox, CodesAndCounters) {
  AccessibilityMailbox mailbox;
  EXPECT_FALSE(mailbox.offer(request(1)));  // nothing published: refused as pending by the bridge
  // Publishing sets the generation that requests are compared with when they are drained. A
  // request for generation 4 is still let into the queue while 5 is published, and gets its
  // refusal only at the drain.
  mailbox.publish(5);
  ASSERT_TRUE(mailbox.offer(request(4)));  // captured from an older generation
  ASSERT_TRUE(mailbox.offer(request(5, 2)));  // its target repainted since
  ASSERT_TRUE(mailbox.offer(request(5, 1)));
  ASSERT_TRUE(mailbox.offer(request(5, 1)));
  auto target = [](const MailboxRequest&) { return present(1); };
  auto accept = [](const MailboxRequest&) { return std::optional<std::uint8_t>(); };
  // Scene 4 is behind the published 5, which gives code 11. The next request has the right scene
  // but names node generation 2 where the target answers 1, which gives code 10.
  EXPECT_EQ(mailbox.drain_action_mailbox(target, accept).refusal_codes, std::vector<std::uint8_t>{11});
  EXPECT_EQ(mailbox.drain_action_mailbox(target, accept).refusal_codes, std::vector<std::uint8_t>{10});
  EXPECT_EQ(mailbox.drain_action_mailbox(target, accept).admitted.size(), 1u);
  // The second callback has the last word on a request that passed both generation checks. A value
  // it returns becomes the refusal code and is kept as the last adapter code; an empty optional
  // admits the request.
  auto declined = mailbox.drain_action_mailbox(target, [](const MailboxRequest&) { return std::optional<std::uint8_t>(42); });
  EXPECT_EQ(declined.refusal_codes, std::vector<std::uint8_t>{42});
  EXPECT_EQ(mailbox.last_adapter_code(), 42);
  EXPECT_EQ(mailbox.drain_action_mailbox(target, accept).taken, 0u);  // empty: nothing taken
  // Five offers were received but four enqueued, because the offer made before the first
  // publication was turned away at the door. Delivered stays at 1 although the callback's 42 shows
  // that a second request got as far as the adapter.
  auto c = mailbox.mailbox_counters();
  EXPECT_EQ(c.received, 5u);
  EXPECT_EQ(c.enqueued, 4u);
  EXPECT_EQ(c.delivered, 1u);
  EXPECT_EQ(c.refused_pending, 2u);
  EXPECT_EQ(c.refused_stale, 1u);

  ASSERT_TRUE(mailbox.offer(request(5)));
  // Withdrawing the tree also moves the generation on, from 5 to 6. The request still in the queue
  // carries 5, so the next drain answers it with the older-generation code instead of losing it
  // without an answer.
  mailbox.set_tree_published(false);  // the tree the request was captured from is gone
  EXPECT_EQ(mailbox.published_generation(), 6u);
  EXPECT_EQ(mailbox.drain_action_mailbox(target, accept).refusal_codes, std::vector<std::uint8_t>{11});
  // Publishing under the number the withdrawal already reached is enough to admit requests again.
  mailbox.publish(6);
  ASSERT_TRUE(mailbox.offer(request(6)));
  // A busy target is refused with its own code, although the request's scene generation is current
  // and the accept callback would have admitted it.
  EXPECT_EQ(mailbox.drain_action_mailbox([](const MailboxRequest&) { return TargetAnswer{TargetState::Busy}; }, accept).refusal_codes,
            std::vector<std::uint8_t>{1});
  mailbox.disconnect();
  // After a disconnect the drain reports code 9 even though no request was offered since the drain
  // before it, so a caller can learn of the disconnect from the result alone.
  EXPECT_EQ(mailbox.drain_action_mailbox(target, accept).refusal_codes, std::vector<std::uint8_t>{9});
}

// The step's plan reads the window's state and the mailbox and answers three things: whether to
// drain, whether to ask for a new tree, and how long to wait before the next step. The calls build
// on each other, since the step remembers what it has already asked for.
TEST(AccessibilityStep, DrainsOnlyAPublishedCurrentTree) {
  AccessibilityMailbox mailbox;
  AccessibilityStep step;
  StepInputs in;
  in.active = true;
  in.window.input_frame_ready = true;

  auto first = step.plan(in, mailbox);  // nothing published yet: ask for a tree, once
  EXPECT_FALSE(first.drain);
  EXPECT_TRUE(first.request_publication);
  EXPECT_EQ(first.interval, kIdleStepNanos);
  // The inputs are the same as in the plan before, and that plan's request is still open, so
  // asking again would only repeat it.
  EXPECT_FALSE(step.plan(in, mailbox).request_publication);

  // Reporting the publication through the step also publishes to the mailbox, so the two agree
  // that a tree is out before the next plan allows a drain.
  step.published(mailbox, 3);
  auto ready = step.plan(in, mailbox);
  EXPECT_TRUE(ready.drain);
  EXPECT_TRUE(mailbox.published());

  // Routing an action may change what is on screen, so the tree is withdrawn from the mailbox in
  // the same call. Requests made against it can then no longer be admitted.
  step.action_routed(mailbox);  // one routed request: nothing more until a new tree is out
  EXPECT_FALSE(mailbox.published());
  auto after = step.plan(in, mailbox);
  EXPECT_FALSE(after.drain);
  EXPECT_FALSE(after.request_publication);  // already requested, nothing changed

  // A pending contour drains nothing and asks again only on a change.
  step.published(mailbox, 5);
  // The tree just published is still out, so it is the pending contour alone that stops the drain
  // here.
  in.window.contour = {ContourPreparation::Kind::Pending, {}};
  auto pending = step.plan(in, mailbox);
  EXPECT_FALSE(pending.drain);
  EXPECT_TRUE(pending.request_publication);
  EXPECT_FALSE(step.plan(in, mailbox).request_publication);
  // A different input frame state counts as a change, which reopens the question: the same pending
  // contour now leads to one more request for a tree.
  in.window.input_frame_state = 2;
  EXPECT_TRUE(step.plan(in, mailbox).request_publication);

  // A failed publication neither drains nor asks.
  step.failed("tree too large");
  EXPECT_EQ(step.state().message, "Native semantics could not be published: tree too large");
  // The frame state changes again, which led to a new request under the pending contour above.
  // After a failure the same kind of change leads to none.
  in.window.input_frame_state = 3;
  auto failed = step.plan(in, mailbox);
  EXPECT_FALSE(failed.drain);
  EXPECT_FALSE(failed.request_publication);

  // With frames able to wake the step, the interval depends on how the last publication went: a
  // failed one keeps a timed interval, a tree that is out needs no timer.
  in.woken_by_frames = true;
  EXPECT_EQ(step.plan(in, mailbox).interval, kParkedStepNanos) << "a failed publication is tried again";
  step.published(mailbox, 7);
  // Clearing the window drops the pending contour and the frame state left by the earlier parts.
  // Readiness is cleared with them and has to be set again.
  in.window = {};
  in.window.input_frame_ready = true;
  EXPECT_EQ(step.plan(in, mailbox).interval, kWaitForWake) << "a tree that is out waits for a frame alone";
  // From here the conditions pile up without being taken back, so each answer also shows which one
  // wins: a size transition shortens the wait for a wake-up, and quitting stops the stepping even
  // during a transition.
  in.size_transition_pending = true;
  EXPECT_EQ(step.plan(in, mailbox).interval, kTransitionStepNanos);
  in.quitting = true;
  EXPECT_EQ(step.plan(in, mailbox).interval, kStopStepping);
  in.active = false;
  EXPECT_EQ(step.plan(in, mailbox).interval, kStopStepping);
}

// A quit that is abandoned (a document conflict refuses it) leaves a running window: its step,
// started again, must not drain against the tree the quit retracted, and must ask for a new one.
TEST(AccessibilityStep, AnAbandonedQuitAsksForATreeBeforeDrainingAgain) {
  // This test follows one step and one mailbox through publish, quit and resume. Sharing them
  // matters, because what the quit leaves behind in both decides what the resumed step does.
  AccessibilityMailbox mailbox;
  AccessibilityStep step;
  StepInputs in;
  in.active = true;
  in.window.input_frame_ready = true;
  (void)step.plan(in, mailbox);
  step.published(mailbox, 3);
  // This is the state the quit has to undo: a tree is out and the step would drain against it.
  ASSERT_TRUE(step.plan(in, mailbox).drain);

  in.quitting = true;
  // The plan that stops the stepping also retracts the tree. No separate call does it, so the
  // mailbox is already closed when the check below looks at it.
  EXPECT_EQ(step.plan(in, mailbox).interval, kStopStepping);
  EXPECT_FALSE(mailbox.published());
  // The request carries the mailbox's own current generation, so it is refused because no tree is
  // published and not because it is out of date.
  EXPECT_FALSE(mailbox.offer(request(mailbox.published_generation()))) << "nothing is admitted while quitting";

  in.quitting = false;
  // A tree was already asked for and published before the quit. The resumed plan asks again, so
  // the quit must also have cleared the step's memory of that request.
  auto resumed = step.plan(in, mailbox);
  EXPECT_FALSE(resumed.drain);
  EXPECT_TRUE(resumed.request_publication);
  step.published(mailbox, 4);
  // The offer comes after the new tree is reported, since the mailbox turns away what arrives
  // before it. With the tree out and the generation current, the plan allows a drain again.
  ASSERT_TRUE(mailbox.offer(request(mailbox.published_generation())));
  EXPECT_TRUE(step.plan(in, mailbox).drain);
}

// The dispatcher's clock is simulated and moves only when the test advances it. Elapsed time
// therefore tells whether a wait ended by its timer or by a wake-up.
TEST(AccessibilityWakeUp, AWakeUpEndsTheWaitAtOnceAndIsKeptUntilTheNextWait) {
  using namespace std::chrono_literals;
  glaze::test::WindowTest t;
  auto* dispatcher = t.platform->dispatcher().get();
  AccessibilityWake wake;
  int steps = 0;
  // The loop takes its own copy of the channel while the test wakes through another one, so copies
  // have to share one signal. Each of the three rounds waits for either the channel or a fresh 250
  // ms timer, then counts one step.
  auto loop = [&](AccessibilityWake channel) {
    return t.with([&](glaze::App& app) {
      return app.foreground_executor().spawn([&steps, channel, background = app.background_executor()]() -> glaze::Future<void> {
        for (int i = 0; i < 3; ++i) {
          co_await channel.wait(background.timer(250ms));
          ++steps;
        }
      });
    });
  };
  auto task = loop(wake);
  // Running until parked lets the task reach its first wait. Without this the wake-up below could
  // come before anybody waits, which is a different case, tested further down.
  dispatcher->run_until_parked();
  EXPECT_EQ(steps, 0) << "the step waits for its interval";
  // The bridge's thread queues a request: the step runs now, the clock unmoved.
  std::thread([wake] { wake.wake(); }).join();
  // The thread was joined first, so the wake-up is certain to have been given before the
  // dispatcher runs and the count does not depend on thread timing.
  dispatcher->run_until_parked();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(dispatcher->elapsed(), glaze::Duration::zero());
  // Without a wake-up the interval ends the wait; two wake-ups while it waits are one step.
  dispatcher->advance_clock(250ms);
  // The clock moved by exactly one interval, and that is enough to end the second wait with no
  // wake-up given.
  EXPECT_EQ(steps, 2);
  wake.wake();
  wake.wake();
  dispatcher->run_until_parked();
  EXPECT_EQ(steps, 3);

  // A wake-up that comes while nobody waits ends the next wait at once.
  AccessibilityWake early;
  // This channel is new and no task has seen it yet, so the wake-up has to be stored in the
  // channel itself for the loop started below to find it.
  early.wake();
  int before = steps;
  auto second = loop(early);
  dispatcher->run_until_parked();
  EXPECT_EQ(steps, before + 1);
  // The clock still stands at the single 250 ms advance made above, so the new loop's first step
  // cost no waiting time.
  EXPECT_EQ(dispatcher->elapsed(), 250ms);

  // A wait without an interval outlasts any clock and ends with the wake-up alone.
  AccessibilityWake parked;
  // This flag is set only after the wait returns, so it stays false for as long as the task is
  // suspended.
  bool woken = false;
  auto third = t.with([&](glaze::App& app) {
    return app.foreground_executor().spawn([&woken, parked]() -> glaze::Future<void> {
      co_await parked.wait();
      woken = true;
    });
  });
  dispatcher->run_until_parked();
  // An hour passes on the simulated clock, many times the interval used above. A wait with any
  // hidden timeout within that hour would end here and set the flag.
  dispatcher->advance_clock(3600s);
  EXPECT_FALSE(woken);
  parked.wake();
  dispatcher->run_until_parked();
  EXPECT_TRUE(woken);
}

// A control's key has a page prefix followed by three parts divided by colons: two parts are
// refused as lacking an owner, four as invalid. The page must also be the mode shown, in the
// workspace presentation, with no surface over it and no quit under way.
TEST(NativePageActions, AControlOfThePresentedPageOnly) {
  ViewState paper;
  paper.mode = WorkspaceMode::paper;
  paper.presentation = ShellPresentation::Workspace;
  ViewState projects = paper;
  projects.mode = WorkspaceMode::projects;
  ViewState compact_paper = paper;
  compact_paper.presentation = ShellPresentation::Results;
  ViewState surfaced = paper;
  surfaced.surface = AuxiliarySurface{AuxiliarySurface::Kind::Colors};
  // These requests differ from a default one in a single field each, and press is the default
  // itself. Text on a press makes it invalid, so typed is refused although its key and page are
  // right.
  accessibility::ActionRequest press, focus, typed, scroll;
  focus.action = semantic::ActionKind::Focus;
  typed.text = "x";
  scroll.action = semantic::ActionKind::ScrollDown;
  struct Case {
    std::string key;
    // The table holds references to the views and requests declared above, so those have to live
    // as long as the table does.
    const ViewState& view;
    bool quitting, project_preview;
    const accessibility::ActionRequest& request;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"native-page.paper:1:2:3", paper, false, false, press, ""},
      {"native-page.paper:1:2:3", paper, false, false, focus, ""},
      {"native-page.project:1:2:3", projects, false, true, press, ""},
      {"native-page.project:1:2:3", projects, false, false, press, "The Project preview is no longer active."},
      {"native-page.music:1:2:3", paper, false, false, press, "Unknown native page control."},
      {"native-page.paper:1:2:3", projects, false, true, press, "The captured page is no longer active."},
      {"native-page.paper:1:2:3", compact_paper, false, false, press, "The captured page is no longer active."},
      {"native-page.paper:1:2:3", surfaced, false, false, press, "The captured page is no longer active."},
      {"native-page.paper:1:2:3", paper, true, false, press, "The captured page is no longer active."},
      {"native-page.paper:1:2", paper, false, false, press, "Missing page control owner."},
      {"native-page.paper:1:2:3:4", paper, false, false, press, "Invalid page control action."},
      {"native-page.paper:1:2:3", paper, false, false, typed, "Invalid page control action."},
      // Another kind is refused by the page, once it knows the control is still its current one.
      {"native-page.paper:1:2:3", paper, false, false, scroll, ""},
  };
  for (const auto& c : cases) {
    auto checked = check_native_page_action(c.key, c.request, {c.view, c.quitting, c.project_preview});
    // An accepted check is turned into an empty string, so one comparison covers both the accepted
    // rows and the refused ones.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.refusal) << c.key;
    if (checked) {
      EXPECT_EQ(checked->paper, c.key.starts_with("native-page.paper:")) << c.key;
      // Focus sets neither of the two flags below. The page can thus tell three cases apart: a
      // press, a focus, and another kind that it has to refuse itself.
      EXPECT_EQ(checked->press, c.request.action == semantic::ActionKind::Click) << c.key;
      EXPECT_EQ(checked->other_kind, c.request.action == semantic::ActionKind::ScrollDown) << c.key;
    }
  }
}

// Routing answers with no value when a request was handed over and with a sentence when it was
// not. The context starts almost empty and gains one callback at a time, so the same kind of
// request is seen both before and after its owner is connected.
TEST(NativeRouting, RefusesWhatItCannotReachAndRunsCommands) {
  ViewState view;
  view.mode = WorkspaceMode::files;
  view.presentation = ShellPresentation::Expanded;
  std::vector<std::string> ran;
  RoutingContext c;
  c.view = &view;
  // A command route passes the captured semantic id on as the verb, so the id "size" arrives here
  // unchanged.
  c.run_shell_action = [&](const std::string& verb) -> std::optional<std::string> {
    ran.push_back(verb);
    return std::nullopt;
  };
  accessibility::ActionRequest press;
  EXPECT_EQ(route_native_action({"size", std::nullopt, SemanticRoute::Command}, press, c), std::nullopt);
  EXPECT_EQ(ran, std::vector<std::string>{"size"});
  EXPECT_EQ(route_native_action({"x", std::nullopt, SemanticRoute::Focus}, press, c), "This control has no native focus handle.");
  // The view is in Files mode and no terminal callback is set either. The sentence is about the
  // inactive workspace, so the view is checked before the callback is looked for.
  EXPECT_EQ(route_native_action({"terminal.tab.1", std::nullopt, SemanticRoute::TerminalControl}, press, c),
            "The Terminal workspace is no longer active.");
  EXPECT_EQ(route_native_action({"a", std::nullopt, SemanticRoute::UnconnectedSurface}, press, c),
            "This surface controller has not connected its native action yet.");
  EXPECT_EQ(route_native_action({"halvo.other.editor", std::nullopt, SemanticRoute::EditorControl}, press, c),
            "This editor is not attached to a native controller.");
  EXPECT_EQ(route_native_action({"somewhere", std::nullopt, SemanticRoute::TextField}, press, c),
            "This input controller is not connected to native actions yet.");
  // The terminal field in an expanded presentation belongs to the pane, not to the bar.
  EXPECT_EQ(route_native_action({"halvo.field.terminal", std::nullopt, SemanticRoute::TextField}, press, c),
            "The captured Terminal pane/session input owner changed; the action was not redirected.");
  std::optional<WorkspaceMode> reached;
  // The last part of a mode's field id is turned into the mode before the callback runs:
  // "halvo.field.web" arrives as the web mode, not as text.
  c.mode_field = [&](WorkspaceMode mode, const accessibility::ActionRequest&) -> std::optional<std::string> {
    reached = mode;
    return std::nullopt;
  };
  EXPECT_EQ(route_native_action({"halvo.field.web", std::nullopt, SemanticRoute::TextField}, press, c), std::nullopt);
  EXPECT_EQ(reached, WorkspaceMode::web);
  // The chat panel's search and response fields go to the chat panel, which answers for them.
  std::vector<std::string> chat_fields;
  c.chat_field = [&](const std::string& id, const accessibility::ActionRequest&) -> std::optional<std::string> {
    chat_fields.push_back(id);
    // The refusal returned here has to come back from routing word for word, since the panel alone
    // knows why it declined.
    return id == "chat.thread-search" ? std::optional<std::string>("Conversation search is closed.") : std::nullopt;
  };
  EXPECT_EQ(route_native_action({"chat.thread-search", std::nullopt, SemanticRoute::TextField}, press, c),
            "Conversation search is closed.");
  EXPECT_EQ(route_native_action({"halvo.chat.response.ab", std::nullopt, SemanticRoute::TextField}, press, c), std::nullopt);
  // The search id has to match exactly, so one letter more makes it unknown. Response ids match by
  // their beginning, with the rest naming the response.
  EXPECT_EQ(route_native_action({"chat.thread-searchx", std::nullopt, SemanticRoute::TextField}, press, c),
            "This input controller is not connected to native actions yet.");
  EXPECT_EQ(chat_fields, (std::vector<std::string>{"chat.thread-search", "halvo.chat.response.ab"}));
  // The spoken-replies fields reach the panel only while it is the surface shown.
  std::vector<std::string> voice_fields;
  c.voice_field = [&](const std::string& id, const accessibility::ActionRequest&) -> std::optional<std::string> {
    voice_fields.push_back(id);
    return std::nullopt;
  };
  // The callback is already set at this point, so the refusal comes from the view: no surface is
  // shown yet.
  EXPECT_EQ(route_native_action({"halvo-voice.api-key", std::nullopt, SemanticRoute::TextField}, press, c),
            "This input controller is not connected to native actions yet.");
  view.surface = AuxiliarySurface{AuxiliarySurface::Kind::Builtin, BuiltinTool::HalvoVoice};
  EXPECT_EQ(route_native_action({"halvo-voice.api-key", std::nullopt, SemanticRoute::TextField}, press, c), std::nullopt);
  EXPECT_EQ(voice_fields, std::vector<std::string>{"halvo-voice.api-key"});
  // The voice panel is put away so that the terminal cases below run on the plain workspace.
  view.surface.reset();
  // With the terminal workspace shown its controls go to the terminal workspace.
  view.mode = WorkspaceMode::terminal;
  view.presentation = ShellPresentation::Workspace;
  std::vector<std::string> controls;
  c.terminal_control = [&](const CapturedTarget& target, const accessibility::ActionRequest&) -> std::optional<std::string> {
    controls.push_back(target.semantic_id);
    return std::nullopt;
  };
  EXPECT_EQ(route_native_action({"terminal.tab.1", std::nullopt, SemanticRoute::TerminalControl}, press, c), std::nullopt);
  EXPECT_EQ(controls, std::vector<std::string>{"terminal.tab.1"});
  // Its pane inputs go to the terminal workspace's input choice, from a field route or a focus
  // route; a terminal node without a captured action has no owner to route to.
  const std::string composer = "terminal.input.composer.p.1.pending";
  // The workspace is active now, so the request passes that check and stops at the input callback,
  // which has not been set yet.
  EXPECT_EQ(route_native_action({composer, std::nullopt, SemanticRoute::TextField}, press, c),
            "This input controller is not connected to native actions yet.");
  std::vector<std::string> inputs;
  c.terminal_input = [&](const std::string& key, const accessibility::ActionRequest&) -> std::optional<std::string> {
    inputs.push_back(key);
    return std::nullopt;
  };
  // The handle belongs to a focus map of its own and to no window. The focus routes below need a
  // handle to get past the check for one, and here they end in the terminal callbacks instead of
  // moving focus.
  const glaze::FocusHandle handle = glaze::FocusHandle::create(std::make_shared<glaze::FocusMap>());
  EXPECT_EQ(route_native_action({composer, std::nullopt, SemanticRoute::TextField}, press, c), std::nullopt);
  EXPECT_EQ(route_native_action({composer, handle, SemanticRoute::Focus}, press, c), std::nullopt);
  EXPECT_EQ(inputs, (std::vector<std::string>{composer, composer}));
  EXPECT_EQ(route_native_action({"terminal.tab.1", handle, SemanticRoute::Focus}, press, c),
            "This Terminal control has no current owner route.");
  // The id, handle and route are those of the refused request above. The added painted action is
  // what gives it an owner, and it then goes to the terminal control callback, whose list grows to
  // two.
  EXPECT_EQ(route_native_action({"terminal.tab.1", handle, SemanticRoute::Focus, semantic::PaintedAction{}}, press, c),
            std::nullopt);
  EXPECT_EQ(controls.size(), 2u);
  view.presentation = ShellPresentation::CommandBar;
  // The input callback is connected by now, so the compact bar alone causes this refusal.
  EXPECT_EQ(route_native_action({composer, std::nullopt, SemanticRoute::TextField}, press, c),
            "The Terminal workspace is no longer active.");
  // The presentation is put back first, which leaves quitting as the single reason for the refusal
  // that follows.
  view.presentation = ShellPresentation::Workspace;
  c.quitting = true;
  EXPECT_EQ(route_native_action({"terminal.tab.1", std::nullopt, SemanticRoute::TerminalControl}, press, c),
            "The Terminal workspace is no longer active.");
}

// The five panel-control routes: what must hold before a request reaches the panel, the
// sentence when it does not, and which panel operation (given what) it reaches when it does. A
// panel's own refusal comes back as it is.
TEST(NativeRouting, PanelControlRoutesCheckTheirSurfaceBeforeHandingOver) {
  const std::string stale = "The Finder row changed. Select a row from the current folder.";
  std::vector<std::string> reached;
  RoutingContext c;
  // Ids that end in ".gone" play a panel that declines. The call is noted before the answer is
  // chosen, so a declined request still counts as having reached its panel.
  auto record = [&](std::string what) -> std::optional<std::string> {
    reached.push_back(what);
    if (what.ends_with(".gone")) return stale;
    return std::nullopt;
  };
  c.finder_row = [&](const CapturedTarget& t, const accessibility::ActionRequest&) { return record("finder " + t.semantic_id); };
  c.chat_control = [&](const CapturedTarget& t, const accessibility::ActionRequest&) { return record("chat " + t.semantic_id); };
  c.symbols_control = [&](const CapturedTarget& t, const accessibility::ActionRequest&) { return record("symbols " + t.semantic_id); };
  c.music_control = [&](const CapturedTarget& t, const accessibility::ActionRequest&) { return record("music " + t.semantic_id); };
  // Settings ids are sorted to three owners, and the name is passed on differently. The catalogue
  // and sign-in ids arrive whole, while a surface control loses its first part:
  // "surface:page:chat" arrives as "page:chat".
  c.settings_control = [&](SettingsControl which, const std::string& name, const accessibility::ActionRequest&) {
    const char* owner = which == SettingsControl::Catalogue ? "catalogue" : which == SettingsControl::AccountSignIn ? "sign-in" : "surface";
    return record(fmt::format("settings {} {}", owner, name));
  };
  // This leaves the view as the loop sets it up: Files mode in the workspace presentation with the
  // folder scope on, the one state in this table that accepts a Finder row.
  const auto search = [](ViewState&) {};
  const auto settings = [](ViewState& v) { v.mode = WorkspaceMode::settings; };
  struct Case {
    const char* what;
    std::string id;
    SemanticRoute route;
    std::function<void(ViewState&)> view;
    bool quitting;
    std::optional<std::string> answer;
    std::string reached;
  };
  const std::string finder_gone(kFinderInactive);
  // Each refused Finder row departs from the accepted state in one point, so a failure names the
  // condition that is no longer checked. The last column is empty where the panel must not be
  // called at all.
  const Case cases[] = {
      {"a row of the Search folders", "file.finder.row.1.a", SemanticRoute::FinderRow, search, false, std::nullopt, "finder file.finder.row.1.a"},
      {"a row that changed", "file.finder.row.1.gone", SemanticRoute::FinderRow, search, false, stale, "finder file.finder.row.1.gone"},
      {"a row under the compact bar", "file.finder.row.1.a", SemanticRoute::FinderRow,
       [](ViewState& v) { v.presentation = ShellPresentation::CommandBar; }, false, finder_gone, ""},
      {"a row while another mode shows", "file.finder.row.1.a", SemanticRoute::FinderRow,
       [](ViewState& v) { v.mode = WorkspaceMode::terminal; }, false, finder_gone, ""},
      {"a row under a surface", "file.finder.row.1.a", SemanticRoute::FinderRow,
       [](ViewState& v) { v.surface = AuxiliarySurface{AuxiliarySurface::Kind::Colors}; }, false, finder_gone, ""},
      {"a row while the whole catalogue is searched", "file.finder.row.1.a", SemanticRoute::FinderRow,
       [](ViewState& v) { v.search_folder_scope = false; }, false, finder_gone, ""},
      {"a row under a document", "file.finder.row.1.a", SemanticRoute::FinderRow,
       [](ViewState& v) { v.document_shown = true; }, false, finder_gone, ""},
      {"a row under the mode chooser", "file.finder.row.1.a", SemanticRoute::FinderRow,
       [](ViewState& v) { v.choose_mode = true; }, false, finder_gone, ""},
      {"a row while quitting", "file.finder.row.1.a", SemanticRoute::FinderRow, search, true, finder_gone, ""},
      {"a catalogue control", "catalogue:edit:q1", SemanticRoute::SettingsControl, settings, false, std::nullopt,
       "settings catalogue catalogue:edit:q1"},
      {"the account sign-in", "account.sign-in", SemanticRoute::SettingsControl, settings, false, std::nullopt,
       "settings sign-in account.sign-in"},
      {"a surface control", "surface:page:chat", SemanticRoute::SettingsControl, settings, false, std::nullopt,
       "settings surface page:chat"},
      {"a catalogue control outside Settings", "catalogue:edit:q1", SemanticRoute::SettingsControl, search, false,
       std::string(kCatalogueInactive), ""},
      {"the sign-in under a surface", "account.sign-in", SemanticRoute::SettingsControl,
       [](ViewState& v) {
         // The mode stays on Settings, which leaves the surface on top as the reason for the
         // refusal.
         v.mode = WorkspaceMode::settings;
         v.surface = AuxiliarySurface{AuxiliarySurface::Kind::Calculator};
       },
       false, std::string(kAccountSettingsInactive), ""},
      {"a surface control while quitting", "surface:save", SemanticRoute::SettingsControl, settings, true,
       std::string(kSurfaceControlsInactive), ""},
      {"a Settings id of no owner", "settings.back", SemanticRoute::SettingsControl, settings, false,
       std::string(kSurfaceNotConnected), ""},
      {"the sign-in id with more after it", "account.sign-in.x", SemanticRoute::SettingsControl, settings, false,
       std::string(kSurfaceNotConnected), ""},
      {"a chat control", "chat.send", SemanticRoute::ChatControl, search, false, std::nullopt, "chat chat.send"},
      {"a symbols control", "symbols.page.next", SemanticRoute::SymbolsControl, search, false, std::nullopt,
       "symbols symbols.page.next"},
      {"a music control", "music.play", SemanticRoute::MusicControl, search, false, std::nullopt, "music music.play"},
  };
  accessibility::ActionRequest press;
  for (const auto& k : cases) {
    // Every case gets a fresh view, so changes from one row cannot leak into the next. The context
    // only points at it, so the pointer must be set anew in each round.
    ViewState view;
    view.mode = WorkspaceMode::files;
    view.presentation = ShellPresentation::Workspace;
    view.search_folder_scope = true;
    // The row's change comes after the defaults; the other way round they would overwrite it.
    k.view(view);
    c.view = &view;
    c.quitting = k.quitting;
    // The record is shared by all rows because the callbacks were bound to it once, so it is
    // emptied before each request.
    reached.clear();
    EXPECT_EQ(route_native_action({k.id, std::nullopt, k.route}, press, c), k.answer) << k.what;
    EXPECT_EQ(reached, k.reached.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.reached}) << k.what;
  }
  // A panel that is not joined to routing answers as unconnected, after the same checks.
  ViewState view;
  view.mode = WorkspaceMode::settings;
  RoutingContext bare;
  bare.view = &view;
  // The view shows Settings, so the Finder row fails its own check and gets the Finder sentence.
  // The other three have nothing to fail here and get as far as the absent callback.
  for (auto route : {SemanticRoute::FinderRow, SemanticRoute::ChatControl, SemanticRoute::SymbolsControl, SemanticRoute::MusicControl})
    EXPECT_EQ(route_native_action({"x", std::nullopt, route}, press, bare),
              route == SemanticRoute::FinderRow ? std::string(kFinderInactive) : std::string(kSurfaceNotConnected));
  // Settings is the mode shown, so the surface control passes its check and it is the absent
  // callback that answers.
  EXPECT_EQ(route_native_action({"surface:save", std::nullopt, SemanticRoute::SettingsControl}, press, bare),
            std::string(kSurfaceNotConnected));
}

// A text field's request reaches its field only while the field's panel is in front: a mode's
// field is refused by its mode's sentence, a surface's field is left to no field at all, and
// what reaches the panel carries the sentence for an id the panel has no field for.
TEST(NativeRouting, TextFieldsReachOnlyThePanelInFront) {
  using Kind = AuxiliarySurface::Kind;
  // These helpers build the change that a row makes to its view: a surface, a built-in tool's
  // surface, or a mode. Rows that need two changes at once write their own lambda.
  const auto surface = [](Kind kind) { return [kind](ViewState& v) { v.surface = AuxiliarySurface{kind}; }; };
  const auto builtin = [](BuiltinTool tool) {
    return [tool](ViewState& v) { v.surface = AuxiliarySurface{Kind::Builtin, tool}; };
  };
  const auto mode = [](WorkspaceMode m) { return [m](ViewState& v) { v.mode = m; }; };
  const std::string unconnected(kInputNotConnected);
  struct Case {
    std::string id;
    std::function<void(ViewState&)> view;
    std::optional<std::string> answer;  // none: the field was reached
    std::string missing;                // what the field's lookup answers when it finds none
  };
  // An id is checked for form as well as place. A Quicklink id needs a request and an argument
  // after its prefix: "7.2" has both, "7" has no second part, "x.2" has a request that is no
  // number, and "7." has an empty argument. Each gets its own sentence. The Sources owner field is
  // refused with the same sentence as a failed lookup, but without any lookup.
  const Case cases[] = {
      {"sources.input.query", mode(WorkspaceMode::sources), std::nullopt, "Sources input is unavailable"},
      {"sources.input.query", mode(WorkspaceMode::files), "Sources is no longer active.", ""},
      {"sources.input.", mode(WorkspaceMode::sources), "Not a Sources input", ""},
      {"sources.input.owner", mode(WorkspaceMode::sources), "Sources input is unavailable", ""},
      {"personal-apps.search", surface(Kind::Colors), unconnected, ""},
      {"personal-apps.search", builtin(BuiltinTool::UserGen), std::nullopt, unconnected},
      {"personal-apps.search",
       [](ViewState& v) {
         // The surface is the one that accepts the search field in the row above, so the portal
         // flag set next is what takes the field away.
         v.surface = AuxiliarySurface{Kind::Builtin, BuiltinTool::UserGen};
         v.personal_apps_portal = true;
       },
       unconnected, ""},
      {"quicklink.argument.7.2", surface(Kind::Quicklink), std::nullopt, "This Quicklink argument no longer exists."},
      {"quicklink.argument.7", surface(Kind::Quicklink), "Invalid Quicklink argument identity.", ""},
      {"quicklink.argument.x.2", surface(Kind::Quicklink), "Invalid Quicklink request.", ""},
      {"quicklink.argument.7.", surface(Kind::Quicklink), "Invalid Quicklink argument.", ""},
      {"quicklink.argument.7.2", surface(Kind::Colors), "Quicklink arguments are no longer active.", ""},
      {"projects.input.3", mode(WorkspaceMode::projects), std::nullopt, "Projects input is unavailable"},
      {"projects.input.3",
       [](ViewState& v) {
         v.mode = WorkspaceMode::projects;
         // The mode is still Projects, which accepted this field in the row above. The published
         // view replaces the native workspace, and with it the field.
         v.published_project_view = true;
       },
       "The native Projects workspace is no longer active.", ""},
      {"halvo.settings.field.base-url", mode(WorkspaceMode::settings), std::nullopt, "This Settings input is unavailable."},
      {"halvo.settings.field.base-url", mode(WorkspaceMode::chat), "Settings is no longer active.", ""},
      {"halvo.settings.field.model",
       [](ViewState& v) {
         v.mode = WorkspaceMode::settings;
         // Settings is still the mode, yet a surface over it gives the same sentence as having
         // left it.
         v.surface = AuxiliarySurface{Kind::Calculator};
       },
       "Settings is no longer active.", ""},
      {"multi-tool.url", surface(Kind::MultiTool), std::nullopt, "Unknown tool input."},
      {"multi-tool.url", surface(Kind::Colors), unconnected, ""},
      {"scheduled.input.title", builtin(BuiltinTool::ScheduledTasks), std::nullopt, "Scheduled Tasks input is unavailable"},
      {"scheduled.input.title", builtin(BuiltinTool::Diagnose), unconnected, ""},
      {"native-commands.filter", surface(Kind::NativeCommands), std::nullopt, "This command field is no longer active."},
      {"colors.search", surface(Kind::Calculator), unconnected, ""},
      {"notes-gallery.new-note-name", surface(Kind::NotesGallery), std::nullopt, "The new note filename is not editable."},
      {"notes-gallery.search", surface(Kind::NotesGallery), std::nullopt, unconnected},
      {"notes-gallery.search", surface(Kind::Colors), unconnected, ""},
      {"libraries.query", surface(Kind::NotesGallery), unconnected, ""},
      {"plugins.name", mode(WorkspaceMode::files), std::nullopt, "This plugin field is no longer visible."},
      {"system.filter", mode(WorkspaceMode::files), std::nullopt, "This System field is not mounted."},
      {"symbols.search", mode(WorkspaceMode::files), std::nullopt, unconnected},
  };
  accessibility::ActionRequest press;
  for (const auto& k : cases) {
    ViewState view;
    view.presentation = ShellPresentation::Workspace;
    k.view(view);
    std::vector<std::string> reached;
    std::string missing;
    RoutingContext c;
    c.view = &view;
    // The third argument is the sentence to answer with if the panel finds no field under this id.
    // It is copied into a string here, because a view is not sure to be valid after the call.
    c.text_field = [&](const std::string& id, const accessibility::ActionRequest&, std::string_view m) -> std::optional<std::string> {
      reached.push_back(id);
      missing = m;
      return std::nullopt;
    };
    EXPECT_EQ(route_native_action({k.id, std::nullopt, SemanticRoute::TextField}, press, c), k.answer) << k.id;
    // A refused request must not touch the field at all, so an answer goes together with no call
    // and no answer with exactly one.
    EXPECT_EQ(reached.size(), k.answer ? 0u : 1u) << k.id;
    // The sentence is compared only for rows that reached the callback, since otherwise it was not
    // set.
    if (!k.answer) { EXPECT_EQ(missing, k.missing) << k.id; }
  }
}

// The Notes Library's two fields are reached only while the Library is the surface shown: the
// Notes view without it shows neither, so their requests fall through to the last row; the
// new-note filename, shown only while a note is being named, is refused when it is absent.
TEST(NativeRouting, NotesLibraryFieldsAreReachedOnlyWhileTheLibraryIsOpen) {
  using Kind = AuxiliarySurface::Kind;
  const std::string unconnected(kInputNotConnected);
  struct Case {
    const char* what;
    std::string id;
    std::optional<AuxiliarySurface> surface;
    // This plays the panel's own state, which routing cannot see. It affects only the filename
    // field.
    bool naming;  // the new-note filename field is shown
    std::optional<std::string> answer;  // none: the field was reached
  };
  const AuxiliarySurface library{Kind::NotesGallery};
  // The filename row without the Library has a note being named, so the field itself would accept
  // the request. Its refusal therefore has to come from the surface not being shown.
  const Case cases[] = {
      {"the search in the Library", "notes-gallery.search", library, false, std::nullopt},
      {"the filename while a note is named", "notes-gallery.new-note-name", library, true, std::nullopt},
      {"the filename while no note is named", "notes-gallery.new-note-name", library, false,
       "The new note filename is not editable."},
      {"the search in Notes without the Library", "notes-gallery.search", std::nullopt, false, unconnected},
      {"the filename in Notes without the Library", "notes-gallery.new-note-name", std::nullopt, true, unconnected},
      {"the search under another surface", "notes-gallery.search", AuxiliarySurface{Kind::Colors}, false, unconnected},
  };
  // These requests carry a value to set, where the table test above sends default ones; the
  // routing decision must not depend on that.
  accessibility::ActionRequest set;
  set.action = semantic::ActionKind::SetValue;
  set.text = "harbour";
  for (const auto& k : cases) {
    ViewState view;
    view.mode = WorkspaceMode::notes;
    view.presentation = ShellPresentation::Workspace;
    view.surface = k.surface;
    std::vector<std::string> reached;
    RoutingContext c;
    c.view = &view;
    // The gallery's fields as its panel holds them: the filename only while a note is named.
    c.text_field = [&](const std::string& id, const accessibility::ActionRequest&, std::string_view missing) -> std::optional<std::string> {
      // Routing hands the request over because the Library is shown, and the panel declines with
      // the sentence it was given. The return comes before the record, so such a row counts as not
      // reached.
      if (id == "notes-gallery.new-note-name" && !k.naming) return std::string(missing);
      reached.push_back(id);
      return std::nullopt;
    };
    EXPECT_EQ(route_native_action({k.id, std::nullopt, SemanticRoute::TextField}, set, c), k.answer) << k.what;
    EXPECT_EQ(reached, k.answer ? std::vector<std::string>{} : std::vector<std::string>{k.id}) << k.what;
  }
}

// The bar's terminal field takes a request only while the terminal's input still belongs to the
// route its composer captured (the same session, the pane and session its text was typed for)
// and carries the focus identity the request captured; no identity on either side is the same.
TEST(NativeRouting, TheTerminalFieldTakesOnlyTheInputItsRequestCaptured) {
  const auto focus_map = std::make_shared<glaze::FocusMap>();
  const glaze::FocusHandle input = glaze::FocusHandle::create(focus_map);
  const glaze::FocusHandle other = glaze::FocusHandle::create(focus_map);
  // All three conditions hold and the pane names an input. This is the state from which every row
  // below starts.
  const TerminalInputOwner owned{true, true, true, input.id()};
  // Each row changes a copy, so the shared starting state stays as it is and a row states only
  // what differs.
  const auto with = [&](auto change) {
    TerminalInputOwner now = owned;
    change(now);
    return now;
  };
  const std::string field_changed = "The captured Terminal pane/session input owner changed; the action was not redirected.";
  const std::string focus_changed = "The captured Terminal input owner changed before focus could be applied.";
  struct Case {
    const char* what;
    TerminalInputOwner now;
    std::optional<glaze::FocusHandle> captured;
    bool routed;
  };
  // The identity has to agree both ways. A request that captured none is refused when the pane now
  // has one, just as a request that captured one is refused when the pane has none.
  const Case cases[] = {
      {"the same input", owned, input, true},
      {"the session changed", with([](TerminalInputOwner& o) { o.session_current = false; }), input, false},
      {"the service selection changed", with([](TerminalInputOwner& o) { o.selection_current = false; }), input, false},
      {"another input holds the pane", owned, other, false},
      {"the pane has no input any more", with([](TerminalInputOwner& o) { o.focus.reset(); }), input, false},
      {"neither names an input", with([](TerminalInputOwner& o) { o.focus.reset(); }), std::nullopt, true},
      {"an identity the pane's input lacks", owned, std::nullopt, false},
      {"another mode is shown", with([](TerminalInputOwner& o) { o.terminal_mode = false; }), input, false},
  };
  accessibility::ActionRequest press;
  for (const auto& k : cases) {
    ViewState view;
    view.mode = WorkspaceMode::terminal;
    // In the command bar this field belongs to the bar, so the mode's field callback takes it. In
    // the expanded presentation, tested above, the same id was refused.
    view.presentation = ShellPresentation::CommandBar;
    std::vector<std::string> reached;
    RoutingContext c;
    c.view = &view;
    // Routing asks for the owner when the request arrives, so the answer describes the terminal as
    // it is then and can be compared with what the request captured earlier.
    c.terminal_input_owner = [&] { return k.now; };
    c.mode_field = [&](WorkspaceMode mode, const accessibility::ActionRequest&) -> std::optional<std::string> {
      reached.emplace_back(mode.key());
      return std::nullopt;
    };
    // The callback notes which handle it was given, so moving focus to the wrong input would show
    // up as a different record.
    c.focus = [&](const glaze::FocusHandle& handle) { reached.push_back(handle == input ? "focus input" : "focus other"); };
    // An accepted field request goes to the mode's field callback and does not move focus, so the
    // record checked next holds the mode's key and nothing else.
    EXPECT_EQ(route_native_action({"halvo.field.terminal", k.captured, SemanticRoute::TextField}, press, c),
              k.routed ? std::nullopt : std::optional(field_changed))
        << k.what;
    EXPECT_EQ(reached, k.routed ? std::vector<std::string>{"terminal"} : std::vector<std::string>{}) << k.what;
    // A focus request names its handle: the same owner decides whether focus moves to it.
    if (!k.captured) continue;
    // The field request above may have left a record, which would be mistaken for a focus move.
    // Rows without a handle have been skipped by now, because a focus route without one is refused
    // for that reason alone, whoever owns the input.
    reached.clear();
    // The same owner check decides, but a refusal has its own sentence, so the caller learns that
    // focus was what could not be applied.
    EXPECT_EQ(route_native_action({"halvo.field.terminal", k.captured, SemanticRoute::Focus}, press, c),
              k.routed ? std::nullopt : std::optional(focus_changed))
        << k.what;
    EXPECT_EQ(reached, k.routed ? std::vector<std::string>{"focus input"} : std::vector<std::string>{}) << k.what;
  }
}

// The symbols and music search fields go to their panels, which refuse while they close; no
// other field is handed to them.
TEST(NativeRouting, TheSearchFieldsOfSymbolsAndMusicGoToTheirPanels) {
  ViewState view;
  view.mode = WorkspaceMode::music;
  view.presentation = ShellPresentation::Workspace;
  std::vector<std::string> searched, named;
  RoutingContext c;
  c.view = &view;
  // With this callback set, the two search fields go here and not to the general one below. In the
  // table test above, which does not set it, "symbols.search" goes to the general text field
  // callback.
  c.search_field = [&](const std::string& id, const accessibility::ActionRequest&) -> std::optional<std::string> {
    searched.push_back(id);
    return id == "music.query" ? std::optional<std::string>("Music is closing.") : std::nullopt;
  };
  // This callback is connected too, so a search field sent the wrong way would be recorded here
  // instead of being refused unnoticed.
  c.text_field = [&](const std::string& id, const accessibility::ActionRequest&, std::string_view) -> std::optional<std::string> {
    named.push_back(id);
    return std::nullopt;
  };
  accessibility::ActionRequest set;
  set.action = semantic::ActionKind::SetValue;
  set.text = "harbour";
  EXPECT_EQ(route_native_action({"music.query", std::nullopt, SemanticRoute::TextField}, set, c), "Music is closing.");
  EXPECT_EQ(route_native_action({"symbols.search", std::nullopt, SemanticRoute::TextField}, set, c), std::nullopt);
  // The id also ends in "search", but it belongs to neither of the two panels, so it takes the
  // general path.
  EXPECT_EQ(route_native_action({"plugins.search", std::nullopt, SemanticRoute::TextField}, set, c), std::nullopt);
  EXPECT_EQ(searched, (std::vector<std::string>{"music.query", "symbols.search"}));
  EXPECT_EQ(named, (std::vector<std::string>{"plugins.search"}));
}

class TextFieldActionTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    // The atlas is put in place before the window is opened, so that it is there when the first
    // frame draws text.
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    field = with([](glaze::App& app) {
      return app.new_entity<input::TextInput>(
          [](glaze::Context<input::TextInput>& cx) { return input::TextInput::create("Type", cx); });
    });
    open([this](glaze::Window&, glaze::App&) { return glaze::into_any_element(glaze::div().size_full().child(field)); });
    // The requests in these tests name their target by the node id made from this same key. If the
    // two keys differed, the requests would be refused as meant for another input.
    with([&](glaze::App& app) {
      field.update(app, [](input::TextInput& t, glaze::Context<input::TextInput>& cx) {
        (void)t.set_semantic_id(nullptr, "halvo.field.web", cx);
      });
    });
  }
  // The request as a tool makes it: against the field as last painted (a frame is drawn first
  // unless `fresh_paint` is false).
  std::optional<std::string> act(accessibility::ActionRequest request, bool fresh_paint = true) {
    // Drawing a frame brings the painted state up to the field's present text and selection.
    // Passing false leaves the paint behind, which is how a test makes a request that is out of
    // date.
    if (fresh_paint) native->simulate_frame_request();
    return with([&](glaze::App& app) {
      return field.update(app, [&](input::TextInput& t, glaze::Context<input::TextInput>& cx) {
        return perform_accessibility_action(t, request, nullptr, cx);
      });
    });
  }
  // The text is copied into a string while the app is borrowed, so callers can keep it and compare
  // it after later edits.
  std::string text() {
    return with([&](glaze::App& app) { return std::string(field.read(app).text()); });
  }
  glaze::Entity<input::TextInput> field;
};

TEST_F(TextFieldActionTest, PeerTextIsBoundedAndFreeOfControlCharacters) {
  accessibility::ActionRequest set;
  set.action = semantic::ActionKind::SetValue;
  set.target = *semantic::node_id_from_key("halvo.field.web");
  // This is the longest text that is accepted; one byte more, tried below, is refused. The limit
  // counts bytes, so text outside ASCII reaches it with fewer characters.
  set.text = std::string(kMaxPeerTextBytes, 'a');
  EXPECT_EQ(act(set), std::nullopt);
  EXPECT_EQ(text().size(), kMaxPeerTextBytes);
  set.text = std::string(kMaxPeerTextBytes + 1, 'a');
  EXPECT_EQ(act(set), "unsupported input accessibility action or payload");
  // A line break counts as a control character. If it were entered, a field that feeds a command
  // line could take one pasted value as two lines.
  set.text = "ls\nrm -rf ~";
  EXPECT_EQ(act(set), "The text holds control characters and was not entered.");
  accessibility::ActionRequest replace = set;
  // Replacing the selection is a second way to bring text in, so it has to pass the same check;
  // here the text holds an escape character.
  replace.action = semantic::ActionKind::ReplaceSelectedText;
  replace.text = "x\x1b[0m";
  EXPECT_EQ(act(replace), "The text holds control characters and was not entered.");
  // The field still holds the longest accepted text from the first request, so none of the three
  // refusals entered a part of its text.
  EXPECT_EQ(text().size(), kMaxPeerTextBytes);  // unchanged by the refusals
  // The copied text would be refused for its line break, so it is replaced by a harmless one. That
  // leaves the wrong target as the reason for the refusal.
  accessibility::ActionRequest other = set;
  other.target = *semantic::node_id_from_key("halvo.field.chat");
  other.text = "hi";
  EXPECT_EQ(act(other), "semantic action targets a different input");
  accessibility::ActionRequest selection;
  // This request names the right field but carries nothing beyond its action and target, so there
  // is no selection to apply.
  selection.action = semantic::ActionKind::SetTextSelection;
  selection.target = set.target;
  EXPECT_EQ(act(selection), "unsupported input accessibility action or payload");
}

// A value a screen reader sets is an edit the field's followers hear, each time it is set, even
// when it is the text the field already holds.
TEST_F(TextFieldActionTest, EachValueSetIsAnEditItsFollowersHear) {
  std::vector<std::string> heard;
  auto listener = with([](glaze::App& app) {
    return app.new_entity<glaze::test::RootView>([](glaze::Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
  });
  auto subscription = with([&](glaze::App& app) {
    return listener.update(app, [&](glaze::test::RootView&, glaze::Context<glaze::test::RootView>& cx) {
      // The listener notes the text carried by each event, not the field's text read later, so two
      // equal edits appear as two entries.
      return cx.template subscribe<input::InputChanged>(
          field, [&](glaze::test::RootView&, const auto&, const input::InputChanged& changed, auto&) { heard.push_back(changed.text); });
    });
  });
  accessibility::ActionRequest set;
  set.action = semantic::ActionKind::SetValue;
  set.target = *semantic::node_id_from_key("halvo.field.web");
  set.text = "heron";
  EXPECT_EQ(act(set), std::nullopt);
  EXPECT_EQ(act(set), std::nullopt);
  EXPECT_EQ(heard, (std::vector<std::string>{"heron", "heron"}));
}

// A request made against an earlier paint lands on nothing: text or a selection changed since
// the paint the tool saw refuses it, and the field keeps what it holds.
TEST_F(TextFieldActionTest, ARequestAgainstAnEarlierPaintIsRefused) {
  accessibility::ActionRequest set;
  set.action = semantic::ActionKind::SetValue;
  set.target = *semantic::node_id_from_key("halvo.field.web");
  set.text = "first";
  // The field needs some text before the cases begin, and the rest of the test means nothing
  // without it, so a refusal here ends the test.
  ASSERT_EQ(act(set), std::nullopt);
  struct Case {
    const char* what;
    std::function<void(input::TextInput&, glaze::Context<input::TextInput>&)> change;
    std::string_view refusal;
  };
  // The first change alters the text, the second only the caret. The two sentences show that text
  // and selection are compared separately, so a moved caret is noticed even when the text is the
  // same.
  const Case cases[] = {
      {"typed since", [](input::TextInput& t, auto& cx) { t.set_text("first, then typed", cx); },
       "input changed since its captured paint"},
      {"caret moved since", [](input::TextInput& t, auto& cx) { t.move_to(0, cx); },
       "selection changed since its captured paint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The frame is drawn before the change and none is drawn after it, so the field is ahead of
    // its last paint when the request arrives.
    native->simulate_frame_request();
    with([&](glaze::App& app) { field.update(app, [&](input::TextInput& t, auto& cx) { c.change(t, cx); }); });
    // The text is read after the change, because what must survive the refusal is the newer
    // content and not what was painted.
    const std::string before = text();
    set.text = "replaced";
    EXPECT_EQ(act(set, false), c.refusal);
    EXPECT_EQ(text(), before);
    // Once the field is painted again, the same request lands.
    EXPECT_EQ(act(set), std::nullopt);
    EXPECT_EQ(text(), "replaced");
  }
}

}  // namespace native_actions_test
}  // namespace
}  // namespace halvo::workspace_view

#include "ui/workspace_view/frame_preparation.h"

namespace halvo::workspace_view {
namespace {
namespace native_actions_test {

// A steady frame notifies no panel: the pair is pushed once per change, and a field compares
// before it notifies.
TEST_F(TextFieldActionTest, ASteadyFrameNotifiesNoPanel) {
  int notified = 0;
  auto observer = with([&](glaze::App& app) {
    return root.update(app, [&](glaze::test::RootView&, glaze::Context<glaze::test::RootView>& cx) {
      return cx.observe(field, [&](glaze::test::RootView&, const glaze::Entity<input::TextInput>&,
                                   glaze::Context<glaze::test::RootView>&) { ++notified; });
    });
  });
  // This remembers the last pair it let through, so one object has to serve all the frames below.
  AppearancePush push;
  auto frame = [&](std::string_view preference) {
    auto pair = theme::resolve_appearance(preference, false);
    // An unchanged pair ends the frame here, before the field is even updated. The field's own
    // comparison is the second guard, for a pair that does get through.
    if (!push.take(pair)) return;
    with([&](glaze::App& app) {
      field.update(app, [&](input::TextInput& t, glaze::Context<input::TextInput>& cx) {
        t.set_display_flags(pair.dark, pair.palette, cx);
      });
    });
  };
  frame("light");
  platform->dispatcher()->run_until_parked();
  // The count after the first frame is taken as the base and not assumed, because the field may
  // already hold the flags that this frame pushes.
  const int after_first = notified;
  frame("olive");
  // Pending notifications are delivered before the count is read; without this a change could be
  // counted too late or not at all.
  platform->dispatcher()->run_until_parked();
  // The olive preference resolves to a dark appearance with palette 2, which differs from the pair
  // for light, so it is let through once.
  EXPECT_EQ(push.pushed(), (theme::Appearance{true, 2}));
  EXPECT_EQ(notified, after_first + 1);
  frame("olive");
  frame("olive");
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(notified, after_first + 1);
}

// The contour step shows a refusal of the last frame once: a refusal that lasts frame after
// frame stays quiet until a frame drew without one or the refusal changed.
TEST(ContourRefusalOnceTest, ShowsEachRefusalOnce) {
  struct Frame {
    std::optional<std::string_view> refusal;
    std::optional<std::string> notice;
  };
  // Frames 1 to 3 carry the same refusal and only frame 1 shows it. Frame 4 has another text and
  // shows it at once. Frame 6 repeats the text of frame 4, but frame 5 drew without a refusal in
  // between, so it is shown again.
  const std::vector<Frame> frames = {
      {std::nullopt, std::nullopt},
      {"contour mask budget exhausted", "The contour frame was refused: contour mask budget exhausted"},
      {"contour mask budget exhausted", std::nullopt},
      {"contour mask budget exhausted", std::nullopt},
      {"invalid source contour bounds", "The contour frame was refused: invalid source contour bounds"},
      {std::nullopt, std::nullopt},
      {"invalid source contour bounds", "The contour frame was refused: invalid source contour bounds"},
  };
  // The object carries the last refusal from frame to frame. One made anew for each frame would
  // have nothing to compare with and would repeat the notice.
  ContourRefusalOnce once;
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(once.take(frames[i].refusal), frames[i].notice) << "frame " << i;
}

}  // namespace native_actions_test
}  // namespace
}  // namespace halvo::workspace_view
