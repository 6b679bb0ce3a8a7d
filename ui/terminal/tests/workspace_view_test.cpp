// The terminal workspace view and the pane panel's own operations on the framework's test
// platform: the actions menu, divider drags, stable control focus, the input lock's requests and
// the screen's input-method composition.

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/terminal/tests/stalled_thread.h"
#include "ui/terminal/workspace.h"

namespace halvo::terminal::workspace {
namespace {
namespace workspace_view_test {

using glaze::App;
using glaze::Context;
using glaze::Window;

// Drives a TerminalWorkspace through window updates, simulated input and drawn frames, and
// compares the state it then exposes with fixed answers. ViewTest starts one workspace per test
// and counts its Changed events, while RestoreTest builds workspaces from retained snapshots.
// Tests that read tab bounds, painted nodes or arrow-key focus set the window's content and draw
// first, then draw again after a change, because a node kept from an earlier frame carries the
// owner of that earlier state. The numbers here are the ones the input-lock test compares with
// what thread.taken() returns.
constexpr std::size_t kAttach = 1, kWake = 7, kLockInput = 9, kInputLock = 10;

// Fixture whose workspace is running and shown before the test body starts. The window stays blank
// until a test assigns content, so tests about layout arithmetic supply sizes and bounds by hand.
class ViewTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // Nests the workspace update inside the window update, so the callback may use the workspace,
  // the window and the workspace's context together. The plain auto return types drop references,
  // so the caller gets a copy of the result.
  template <typename F>
  auto run(F&& f) {
    return update_window([&](Window& window, App& app) {
      return ws.update(app, [&](TerminalWorkspace& w, TerminalWorkspace::Cx& cx) { return f(w, window, cx); });
    });
  }
  void SetUp() override {
    ws = with([&](App& app) {
      return app.new_entity<TerminalWorkspace>([&](Context<TerminalWorkspace>& cx) {
        return TerminalWorkspace::create({.default_directory = "/tmp", .spawn = thread.spawner()}, nullptr, cx);
      });
    });
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();  // for drawn text
    // The builder looks at content each time it runs, not when the window opens, so a test can
    // assign content later and have it drawn at the next refresh.
    open([this](Window& window, App& app) {
      return content ? content(window, app) : glaze::into_any_element(glaze::div().size_full());
    });
    // The counter is an entity because the subscription is made from an entity's context; the
    // handler then receives the int itself as its first argument.
    changes = with([&](App& app) {
      return app.new_entity<int>([](Context<int>&) { return 0; });
    });
    // Made before the presentation change below, so the count can already include events from
    // set-up. Tests compare with a count they took themselves, not with zero.
    subscription = with([&](App& app) {
      return changes.update(app, [&](int&, Context<int>& cx) {
        return cx.template subscribe<TerminalWorkspaceEvent>(
            ws, [](int& n, const glaze::Entity<TerminalWorkspace>&, const TerminalWorkspaceEvent& e, Context<int>&) {
              if (std::holds_alternative<event::Changed>(e)) ++n;
            });
      });
    });
    // The first argument shows the workspace; the last case of the assistive-request test passes
    // false there to hide it.
    run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx& cx) {
      w.set_presentation(true, false, cx);
      return 0;
    });
  }
  // The spelled-out return type matters: without it the lambda would return a copy, and the
  // reference handed out here would dangle. A test that needs the earlier state after a change
  // copies the part it wants, as with tabs and groups below.
  const TerminalWorkspace& read() {
    return with([&](App& app) -> const TerminalWorkspace& { return ws.read(app); });
  }
  int changed() {
    return with([&](App& app) { return changes.read(app); });
  }
  // Sends a control request with the owner worked out in the same update, so the owner is the
  // current one. Requests with an outdated owner are tried through act_on in the semantic test
  // instead.
  Status act(std::string_view control) {
    return run([&](TerminalWorkspace& w, Window& window, TerminalWorkspace::Cx& cx) {
      return w.handle_action(w.owner_for(control, cx.app()), &window, cx);
    });
  }
  // Works only once the selected tab is split: on a single pane the root node holds another
  // alternative and std::get throws.
  float root_ratio() { return std::get<PaneTree::Split>(read().selected_tab().layout.node()).ratio; }

  // Declared before ws, so it is built earlier and destroyed later, and the object behind the
  // spawner given to the workspace outlives the fixture's handle to it.
  StalledThread thread;
  std::function<glaze::AnyElement(Window&, App&)> content;  // empty: a blank window
  glaze::Entity<TerminalWorkspace> ws;
  glaze::Entity<int> changes;
  glaze::Subscription subscription;
};

TEST_F(ViewTest, APaneShownAndFocusedAtOnceIsBoth) {
  with([&](App& app) {
    // The test takes no step of its own: the single set_presentation call in SetUp must have left
    // both flags set on the focused pane's panel.
    const auto& p = ws.read(app).focused_terminal_panel().read(app);
    EXPECT_TRUE(p.visible());
    EXPECT_TRUE(p.focused());
  });
}

TEST_F(ViewTest, TheActionsMenuListsFourteenEntriesAndNamesTheInputMode) {
  const auto entries = with([&](App& app) { return ws.read(app).action_entries(app); });
  ASSERT_EQ(entries.size(), 14u);
  EXPECT_EQ(entries.front(), (std::pair<std::string, std::string>{"terminal.workspace.new-group", "New group"}));
  // Entry 10 is the one whose label follows the input mode; the next test reads the same index, so
  // moving an entry ahead of it breaks both.
  EXPECT_EQ(entries[10], (std::pair<std::string, std::string>{"terminal.live", "Command draft"}));
  EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>{"terminal.move-tab", "Move tab to group"}));
  // A split is named by its path from the root, and the empty path is the root split itself, as in
  // the divider test's calls.
  EXPECT_EQ(split_path_text({}), "[]");
  EXPECT_EQ(split_path_text({0, 1}), "[0, 1]");
}

TEST_F(ViewTest, AForegroundProgramLinksTheCommandInputToItsPanel) {
  auto panel = read().focused_terminal_panel();
  const auto pane = read().focused_pane_id();
  // Puts a running session's snapshot into the panel, lets the workspace follow it, and returns
  // the link flag with the menu label, so one comparison checks that the two agree.
  auto show = [&](bool alternate) {
    auto s = std::make_shared<CaptureSnapshot>();
    s->session.id = "s1";
    s->session.status = "Running";
    s->alternate_screen = alternate;
    with([&](App& app) {
      panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) { p.set_live_snapshot_for_test(s, "s1"); });
    });
    // The snapshot was set on the panel alone; this call makes the workspace bring that pane's
    // command input in line with it.
    run([&](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx& cx) {
      w.sync_live_input(pane, cx);
      return 0;
    });
    return with([&](App& app) { return std::pair{ws.read(app).focused_terminal().read(app).is_linked(), ws.read(app).action_entries(app)[10].second}; });
  };
  EXPECT_EQ(show(true), (std::pair<bool, std::string>{true, "Live input"}));  // vi or less on the alternate screen
  // Runs on the state the first call left, so it also checks that leaving the alternate screen
  // undoes the link while the session stays "s1".
  EXPECT_EQ(show(false), (std::pair<bool, std::string>{false, "Command draft"}));
}

TEST_F(ViewTest, ADividerDragIsClampedAndSavedOncePerDrag) {
  const auto first = read().focused_pane_id();
  // The window is blank in this test, so no layout measures the panel. It gets its size by hand
  // before the split is requested, and the split and divider bounds follow the same way.
  with([&](App& app) {
    ws.read(app).panes().at(first).panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) {
      p.set_measured_size({800, 400}, cx);
    });
  });
  ASSERT_TRUE(act("terminal.split.columns"));
  // Taken after the split, so that an event from the split itself is not counted as one from the
  // drag.
  const int before = changed();
  run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx&) {
    // The root split starts at x 100 and is 800 wide, so a pointer at x stands for the ratio (x -
    // 100) / 800.
    w.record_split_bounds({}, {{100, 50}, {800, 400}});
    w.record_divider_bounds({}, {{500, 50}, {6, 400}});
    return 0;
  });
  // There is one split, the root, so path {1} leads to a pane and not to a divider, and no drag
  // starts.
  EXPECT_FALSE(run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx&) { return w.begin_divider_drag({1}); }));
  ASSERT_TRUE(run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx&) { return w.begin_divider_drag({}); }));
  struct Move {
    float x;
    float ratio;
  };
  // For x 300 the ratio is (300 - 100) / 800 = 0.25, and for 500 it is 0.5. Far outside the split,
  // -5000 and 5000 stop at 0.15 and 0.85, so neither side can be dragged shut. The last move
  // leaves 0.5, which the checks below rely on.
  for (const auto& [x, ratio] : {Move{300, 0.25f}, Move{-5000, 0.15f}, Move{5000, 0.85f}, Move{500, 0.5f}}) {
    run([&](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx& cx) {
      w.drag_divider_to({x, 60}, true, cx);
      return 0;
    });
    EXPECT_FLOAT_EQ(root_ratio(), ratio) << x;
  }
  EXPECT_EQ(changed(), before);  // nothing saved while dragging
  run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx& cx) {
    w.drag_divider_to({300, 60}, false, cx);  // moved without the button: the drag ends
    w.drag_divider_to({300, 60}, true, cx);
    return 0;
  });
  // x 300 would give 0.25, so the unchanged 0.5 shows two things: the move without the button
  // ended the drag without applying its position, and the pressed move after it found no drag to
  // continue.
  EXPECT_FLOAT_EQ(root_ratio(), 0.5f);
  // Four ratio changes produce one event, raised when the drag ends.
  EXPECT_EQ(changed(), before + 1);
  EXPECT_FALSE(read().divider_drag().has_value());

  // A split of no width changes nothing.
  run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx& cx) {
    // With a width of 0 the ratio (x - 100) / width has no value, so the move must leave the old
    // one. Whether the drag starts at all is left open, which is why its result is discarded.
    w.record_split_bounds({}, {{100, 50}, {0, 400}});
    (void)w.begin_divider_drag({});
    w.drag_divider_to({300, 60}, true, cx);
    return 0;
  });
  EXPECT_FLOAT_EQ(root_ratio(), 0.5f);
}

TEST_F(ViewTest, AControlKeepsItsFocusHandleAcrossFrames) {
  auto ids = run([](TerminalWorkspace& w, Window& window, TerminalWorkspace::Cx& cx) {
    (void)w.labelled_control("terminal.zoom", "Zoom pane", window, cx);
    // The id is taken out before the second call, so the comparison is between two calls and not
    // between one registry entry and itself. If the id changed with each frame, a control would
    // lose keyboard focus on every redraw.
    const auto a = w.control_registry().at("terminal.zoom").id();
    (void)w.labelled_control("terminal.zoom", "Zoom pane", window, cx);
    return std::pair{a, w.control_registry().at("terminal.zoom").id()};
  });
  EXPECT_EQ(ids.first, ids.second);
}

// The open actions menu is walked with Up and Down, from its button as from its entries, round
// its ends; closed, the arrows move nothing.
TEST_F(ViewTest, TheArrowKeysWalkTheOpenActionsMenu) {
  content = [this](Window&, App&) { return glaze::into_any_element(ws); };
  // Requests a repaint, delivers one frame and then runs queued tasks until none is ready, so the
  // caller reads settled state.
  const auto draw = [&] {
    update_window([](Window& window, App&) {
      window.refresh();
      return 0;
    });
    native->simulate_frame_request();
    platform->dispatcher()->run_until_parked();
  };
  draw();
  // Valid only for a control that has been registered, so the menu must be open and drawn before
  // its entries are looked up.
  const auto registry_id = [&](const std::string& id) {
    return with([&](App& app) { return ws.read(app).control_registry().at(id).id(); });
  };
  // Returns an empty optional when nothing holds focus. That compares unequal to any id, so a lost
  // focus shows up as a failed expectation.
  const auto focused = [&] {
    return update_window([](Window& w, App& app) {
      auto f = w.focused(app);
      return f ? std::optional<glaze::FocusId>(f->id()) : std::nullopt;
    });
  };
  // Draws after each key, so the next key meets a window that already reflects the focus the last
  // one moved.
  const auto arrow = [&](const char* key) {
    native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{{}, key, std::nullopt}, false, 255});
    draw();
  };
  ASSERT_TRUE(act("terminal.workspace.actions"));
  draw();
  ASSERT_TRUE(read().actions_menu_open());
  const auto button = registry_id("terminal.workspace.actions");
  // Puts focus on the menu's own button, so the first Down tests entering the list from outside
  // it.
  update_window([&](Window& w, App&) { w.focus(button); return 0; });
  arrow("down");
  EXPECT_EQ(focused(), registry_id("terminal.workspace.new-group"));
  arrow("down");
  EXPECT_EQ(focused(), registry_id("terminal.split.columns"));
  // Focus is on the second entry. The first Up returns to the first entry and the second wraps to
  // the last one, terminal.move-tab, and not back to the button: the button is a way in, not part
  // of the round.
  arrow("up");
  arrow("up");
  EXPECT_EQ(focused(), registry_id("terminal.move-tab"));
  // The wrap in the other direction: Down from the last entry lands on the first.
  arrow("down");
  EXPECT_EQ(focused(), registry_id("terminal.workspace.new-group"));
}

// The workspace drawn under a semantic capture: every control is a node with its accessible
// name, focus handle and an action carrying its owner, and an action on a node is served by the
// control request routing, a stale one refused with its sentence.
// With two groups every group's tab records where it was drawn and has its remove button; a
// release over a drawn tab is the pending drop, over one not drawn it clears it.
TEST_F(ViewTest, GroupTabsRecordTheirBoundsAndTakeReleasedDrags) {
  ASSERT_TRUE(act("terminal.workspace.new-group"));
  content = [this](Window&, App&) { return glaze::into_any_element(ws); };
  const auto draw = [&] {
    update_window([](Window& window, App&) {
      window.refresh();
      return 0;
    });
    native->simulate_frame_request();
    platform->dispatcher()->run_until_parked();
  };
  draw();
  // A copy, so groups[0] and groups[1] keep meaning the original first and second group after the
  // drags below change the order.
  const auto groups = read().groups();
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(read().tab_bounds().size(), 2u);
  for (const auto& group : groups) {
    EXPECT_TRUE(read().tab_bounds().contains(group.id)) << group.id;
    EXPECT_TRUE(read().control_registry().contains("terminal.remove-group." + group.id)) << group.id;
  }
  // A press and release of the left button over the second group's tab.
  const auto target = read().tab_bounds().at(groups[1].id);
  // The centre of the tab, so the point is inside its recorded bounds whatever size the layout
  // gave it.
  const glaze::Point<float> at{target.origin.x + target.size.width / 2, target.origin.y + target.size.height / 2};
  // Only a move and a release are sent. With no button press before them no tab is being dragged,
  // so the recorded drop is not used up and can be read as pending_drop.
  native->simulate_input(glaze::MouseMoveEvent{at, std::nullopt, {}});
  native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, at, {}, 1});
  ASSERT_TRUE(read().pending_drop().has_value());
  EXPECT_EQ(read().pending_drop()->group, groups[1].id);
  EXPECT_EQ(read().pending_drop()->bounds, target);
  run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx&) {
    // This id has no recorded bounds, so the release counts as one over nothing and clears the
    // drop left by the release above. The drags that follow then start without a pending one.
    w.release_over_tab("not-drawn", true);
    return 0;
  });
  EXPECT_FALSE(read().pending_drop().has_value());

  // The first group's tab dragged onto the second half of the second one's: the first group
  // moves after it, and the drop is taken.
  const auto order = [&] {
    std::vector<std::string> ids;
    for (const auto& g : read().groups()) ids.push_back(g.id);
    return ids;
  };
  // Reads both bounds anew on each call, since an earlier drag may have swapped the tabs. The
  // fraction is the drop point along the target's width: on a tab 100 wide, 0.9 lands at 90, in
  // its second half.
  const auto drag = [&](const std::string& from, const std::string& onto, float fraction) {
    const auto a = read().tab_bounds().at(from);
    const auto b = read().tab_bounds().at(onto);
    const glaze::Point<float> start{a.origin.x + a.size.width / 2, a.origin.y + a.size.height / 2};
    const glaze::Point<float> end{b.origin.x + b.size.width * fraction, b.origin.y + b.size.height / 2};
    native->simulate_input(glaze::MouseMoveEvent{start, std::nullopt, {}});
    native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, start, {}, 1, false});
    native->simulate_input(glaze::MouseMoveEvent{end, glaze::MouseButton::Left, {}});
    native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, end, {}, 1});
    draw();
  };
  drag(groups[0].id, groups[1].id, 0.9f);
  EXPECT_EQ(order(), (std::vector<std::string>{groups[1].id, groups[0].id}));
  EXPECT_FALSE(read().pending_drop().has_value());
  // Onto the first half of a tab: before it.
  drag(groups[0].id, groups[1].id, 0.1f);
  // Before this drag the order was second, first. Dropping the first group on the front half of
  // the second puts it ahead again, which restores the original order.
  EXPECT_EQ(order(), (std::vector<std::string>{groups[0].id, groups[1].id}));
  // A press and release on the same tab is a click: the order stays.
  drag(groups[0].id, groups[0].id, 0.5f);
  EXPECT_EQ(order(), (std::vector<std::string>{groups[0].id, groups[1].id}));
}

TEST_F(ViewTest, ControlsAreSemanticNodesWhoseActionsReachTheControlRequests) {
  ASSERT_TRUE(act("terminal.workspace.new-group"));
  // The same scene must reach both the element that wraps the drawn workspace and the workspace
  // itself, through set_semantic_scene; node_of reads from it.
  auto scene = std::make_shared<semantic::SemanticScene>(
      update_window([](Window& w, App&) { return semantic::window_identity_of(w); }));
  content = [this, scene](Window&, App&) {
    return glaze::into_any_element(semantic::SemanticElement("terminal.window", scene, glaze::into_any_element(ws)).root());
  };
  // Everything is set up in one update before the first draw: the scene, a third tab beside the
  // first one and the new group's own, and the open menu, whose entries are among the nodes looked
  // up below.
  run([&](TerminalWorkspace& w, Window& window, TerminalWorkspace::Cx& cx) {
    w.set_semantic_scene(scene);
    (void)w.new_tab(std::nullopt, &window, cx);
    (void)w.handle_action(w.owner_for("terminal.workspace.actions", cx.app()), &window, cx);
    window.refresh();
    return 0;
  });
  // Unlike the draw helpers above, it also empties the task queue before painting, so work queued
  // by a preceding request is part of the frame.
  auto draw = [&] {
    platform->dispatcher()->run_until_parked();
    update_window([](Window& window, App&) {
      window.refresh();
      return 0;
    });
    native->simulate_frame_request();
    platform->dispatcher()->run_until_parked();
  };
  // Finds the first entry with this key that was painted and skips entries that were not. The
  // result is a copy, so a test can keep a node across later frames and use it on purpose once it
  // is out of date.
  auto node_of = [&](const std::string& key) -> std::optional<semantic::PaintedSemantics> {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key && entry.painted) return entry.painted;
    return std::nullopt;
  };
  draw();
  ASSERT_TRUE(read().actions_menu_open());
  // The three text fields carry the focused pane's identity ("pending": no session yet).
  with([&](App& app) {
    const auto& w = ws.read(app);
    // The identity is built from the field name, the pane id and the session generation, so it
    // changes with the focused pane and with each new generation.
    const std::string composer = fmt::format("terminal.input.composer.{}.{}.pending", w.focused_pane_id(),
                                             w.focused_terminal_panel().read(app).session_generation());
    EXPECT_EQ(w.input_semantic_id("composer", app), composer);
    ASSERT_EQ(w.field_identities().size(), 3u);
    EXPECT_EQ(w.field_identities().at("composer"), composer);
    ASSERT_TRUE(w.focused_terminal().read(app).semantic_identity());
    EXPECT_EQ(w.focused_terminal().read(app).semantic_identity()->id, composer);
    EXPECT_EQ(w.focused_terminal().read(app).semantic_identity()->label, "Command draft");
    ASSERT_TRUE(w.command_filter().read(app).semantic_identity());
    EXPECT_TRUE(w.command_filter().read(app).semantic_identity()->id.starts_with("terminal.input.history."));
    EXPECT_FALSE(w.binding_failure());
  });
  ASSERT_FALSE(scene->failure()) << "the capture failed";

  struct Expected {
    std::string id, label;
  };
  const auto tabs = read().tabs();  // a new group comes with its own tab
  ASSERT_EQ(tabs.size(), 3u);
  const auto groups = read().groups();
  ASSERT_EQ(groups.size(), 2u);
  for (const auto& [id, label] : std::vector<Expected>{
           {"terminal.workspace.new-tab", "New terminal tab"},
           {"terminal.workspace.new-group", "New terminal group"},
           {"terminal.split.columns", "Split columns"},
           {"terminal.live", "Command draft"},
           {"terminal.close." + tabs[0].id, "Close terminal tab " + tabs[0].title},
           {"terminal.group." + groups[0].id, groups[0].title},
       }) {
    auto node = node_of(id);
    ASSERT_TRUE(node) << id << " is not a semantic node";
    EXPECT_EQ(node->role, semantic::Role::Button) << id;
    EXPECT_EQ(node->label, label) << id;
    ASSERT_TRUE(node->focus_handle) << id;
    // The node carries the very handle kept in the registry, so an assistive focus request and the
    // keyboard reach the same control.
    EXPECT_EQ(*node->focus_handle, read().control_registry().at(id).id()) << id;
    // The order is fixed, Click and then Focus; the requests below pick actions by these indexes.
    ASSERT_EQ(node->actions.size(), 2u) << id;
    EXPECT_EQ(node->actions[0].kind, semantic::ActionKind::Click);
    EXPECT_EQ(node->actions[1].kind, semantic::ActionKind::Focus);
  }
  EXPECT_EQ(node_of("terminal.group." + groups[0].id)->expanded, std::optional<bool>(true));
  const std::string selected = read().selected_tab_id();
  for (const auto& tab : tabs) {
    auto node = node_of("terminal.tab." + tab.id);
    ASSERT_TRUE(node) << "tab " << tab.id;
    EXPECT_EQ(node->role, semantic::Role::Tab) << "tab " << tab.id;
    EXPECT_EQ(node->label, tab.title);
    // Tabs that are not selected must say false explicitly: an absent value would compare unequal
    // and fail.
    EXPECT_EQ(node->selected, std::optional<bool>(tab.id == selected)) << "tab " << tab.id;
  }

  // A press on the new-tab node adds a tab; the same node drawn before it is stale afterwards.
  auto new_tab = *node_of("terminal.workspace.new-tab");
  // Sends the action with the owner and focus id recorded when it was painted, where act() would
  // compute a new owner. This makes the stale cases possible.
  auto act_on = [&](const semantic::PaintedAction& action, std::optional<glaze::FocusId> captured,
                    std::optional<std::string> text = std::nullopt) {
    return run([&](TerminalWorkspace& w, Window& window, TerminalWorkspace::Cx& cx) {
      return w.handle_semantic_action(action, captured, text, &window, cx);
    });
  };
  ASSERT_TRUE(act_on(new_tab.actions[0], new_tab.focus_handle));
  EXPECT_EQ(read().tabs().size(), 4u);
  // The first press took the tabs from 3 to 4 and changed the state its owner described. The
  // identical action is now refused, so a repeated request cannot add a second tab.
  auto stale = act_on(new_tab.actions[0], new_tab.focus_handle);
  ASSERT_FALSE(stale);
  EXPECT_EQ(read().tabs().size(), 4u) << "a stale owner ran its action";
  // Drawn again, the control carries the owner of the state now (kept between frames only
  // while the tab, the pane and its session stay the same) and acts.
  draw();
  auto redrawn = *node_of("terminal.workspace.new-tab");
  ASSERT_TRUE(act_on(redrawn.actions[0], redrawn.focus_handle));
  EXPECT_EQ(read().tabs().size(), 5u) << "the control was drawn with the owner of an earlier state";

  // Focus: moves keyboard focus to the control; a node whose focus identity changed is refused.
  if (!read().actions_menu_open()) { ASSERT_TRUE(act("terminal.workspace.actions")); }
  draw();
  auto split = node_of("terminal.split.columns");
  ASSERT_TRUE(split);
  // Pairs the Split columns focus action with the focus id of the new-tab control. The owner is
  // current, so the refusal comes from the focus identity alone.
  auto wrong = act_on(split->actions[1], read().control_registry().at("terminal.workspace.new-tab").id());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, kFocusOwnerChanged);
  ASSERT_TRUE(act_on(split->actions[1], split->focus_handle));
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), split->focus_handle);
  // Text on a workspace control, or a press with an argument, is not a control request it serves.
  auto text = act_on({semantic::ActionKind::ReplaceSelectedText, split->actions[0].payload}, split->focus_handle, "ls");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, kUnsupportedControlAction);

  // The focused pane's screen and history controls are pane targets served by its panel.
  const std::string pane = read().focused_pane_id();
  for (const auto& [target, label] : std::vector<Expected>{
           {"grid", "Terminal grid"}, {"older", "Older"}, {"newer", "Newer"}, {"latest", "Latest"},
           {"copy-history", "Copy history"}}) {
    auto node = node_of("terminal.pane." + pane + "." + target);
    ASSERT_TRUE(node) << target << " is not a semantic node";
    EXPECT_EQ(node->role, target == "grid" ? semantic::Role::Grid : semantic::Role::Button) << target;
    EXPECT_EQ(node->label, label);
    ASSERT_TRUE(node->focus_handle) << target;
    ASSERT_FALSE(node->actions.empty());
    // The "panel:" prefix sets these payloads apart as requests for the pane's panel, although
    // they enter through the same handle_semantic_action.
    EXPECT_TRUE(std::get<std::string>(node->actions[0].payload).starts_with("panel:")) << target;
  }
  auto grid = *node_of("terminal.pane." + pane + ".grid");
  // The grid's handle belongs to the panel, so it is read from there and not from the workspace's
  // control registry.
  const auto grid_focus = with([&](App& app) { return ws.read(app).focused_terminal_panel().read(app).grid_focus().id(); });
  EXPECT_EQ(grid.focus_handle, grid_focus);
  ASSERT_TRUE(act_on(grid.actions[0], grid.focus_handle));
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), grid_focus) << "a press on the grid focuses it";
  ASSERT_EQ(grid.actions.size(), 3u);
  // Action 2 of the grid accepts text. An escape character makes the whole request fail; the
  // harmless "ls" before it is not sent on its own.
  auto escape = act_on(grid.actions[2], grid.focus_handle, std::string("ls\x1b[2J"));
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().message, kPeerTextControl);
  auto press_with_argument = act_on(grid.actions[0], grid.focus_handle, std::string("x"));
  ASSERT_FALSE(press_with_argument);
  EXPECT_EQ(press_with_argument.error().message, kUnsupportedGridAction);
  // A new session generation: the grid drawn before is stale, the grid drawn now acts.
  with([&](App& app) {
    ws.read(app).focused_terminal_panel().update(
        app, [](TerminalPanel& p, Context<TerminalPanel>&) { p.generation_counter()->fetch_add(1); });
  });
  EXPECT_FALSE(act_on(grid.actions[0], grid.focus_handle));
  draw();
  auto regrid = *node_of("terminal.pane." + pane + ".grid");
  EXPECT_NE(regrid.actions[0].payload, grid.actions[0].payload);
  EXPECT_TRUE(act_on(regrid.actions[0], regrid.focus_handle)) << "the grid was drawn with the owner of an earlier session";
}

TEST_F(ViewTest, AnAssistiveRequestReachesOnlyTheFocusedInputItsKeyNames) {
  using semantic::ActionKind;
  auto key = [&](std::string_view field) { return with([&](App& app) { return ws.read(app).input_semantic_id(field, app); }); };
  // Turns either outcome into one string, the refusal's message or the name of the field that was
  // chosen, so a single column of the table holds every expected answer.
  auto choose = [&](const std::string& k, ActionKind action) -> std::string {
    return update_window([&](Window& window, App& app) -> std::string {
      auto chosen = ws.read(app).accessible_input(k, action, &window, app);
      if (!chosen) return chosen.error().message;
      const auto& w = ws.read(app);
      if (*chosen == w.focused_terminal()) return "composer";
      if (*chosen == w.command_filter()) return "history";
      if (*chosen == w.rename_field()) return "name";
      return "another field";
    });
  };
  auto focus = [&](glaze::Entity<input::TextInput> field) {
    update_window([&](Window& window, App& app) {
      window.focus(field.read(app).focus_handle().id());
      return 0;
    });
  };
  // The key a field carries now; "stale" is the composer's key of a later session generation.
  auto key_now = [&](std::string_view field) -> std::string {
    if (field != "stale") return key(field);
    const auto generation = with([&](App& app) { return ws.read(app).focused_terminal_panel().read(app).session_generation(); });
    return fmt::format("terminal.input.composer.{}.{}.pending", read().focused_pane_id(), generation + 1);
  };
  // The first case expects the composer not to hold focus, so any focus left from set-up is
  // removed.
  update_window([](Window& window, App&) {
    window.focus(std::nullopt);
    return 0;
  });
  struct Case {
    const char* what;
    std::function<void()> before;
    std::string_view field;
    ActionKind action;
    std::string_view answer;
  };
  // The cases share one workspace and run in order, each building on what the ones before it left.
  // History is opened in the fifth and still open in the eighth, and the foreground program set in
  // the ninth serves the two after it. Reordering them changes the answers.
  const std::vector<Case> cases = {
      {"the field does not hold focus", [] {}, "composer", ActionKind::SetValue, kInputFocusChanged},
      {"the composer holds focus", [&] { focus(read().focused_terminal()); }, "composer", ActionKind::SetValue, "composer"},
      {"an older session generation", [] {}, "stale", ActionKind::Focus, kInputRetired},
      {"history is closed", [] {}, "history", ActionKind::Focus, kInputRetired},
      {"history is open", [&] {
         ASSERT_TRUE(act("terminal.history"));
         focus(read().command_filter());
       }, "history", ActionKind::ReplaceSelectedText, "history"},
      {"no rename runs", [] {}, "name", ActionKind::Focus, kInputRetired},
      {"a locked composer", [&] {
         focus(read().focused_terminal());
         run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx& cx) {
           w.set_input_locked(true, cx);
           return 0;
         });
       }, "composer", ActionKind::Focus, kInputLocked},
      {"a locked workspace still serves history", [&] { focus(read().command_filter()); }, "history",
       ActionKind::SetValue, "history"},
      {"a foreground program: no draft replacement", [&] {
         // The lock from two cases earlier has to go first, or the composer could be refused for
         // being locked and not because a program runs in the foreground.
         run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx& cx) {
           w.set_input_locked(false, cx);
           return 0;
         });
         focus(read().focused_terminal());
         auto s = std::make_shared<CaptureSnapshot>();
         s->session.status = "Running";
         s->alternate_screen = true;
         with([&](App& app) {
           ws.read(app).focused_terminal_panel().update(
               app, [&](TerminalPanel& p, Context<TerminalPanel>&) { p.set_live_snapshot_for_test(s, std::nullopt); });
         });
       }, "composer", ActionKind::SetValue, kForegroundOwnsInput},
      {"a foreground program: focus still works", [] {}, "composer", ActionKind::Focus, "composer"},
      {"a foreground program: typed text still works", [] {}, "composer", ActionKind::ReplaceSelectedText, "composer"},
      {"the workspace is hidden", [&] {
         run([](TerminalWorkspace& w, Window&, TerminalWorkspace::Cx& cx) {
           w.set_presentation(false, false, cx);
           return 0;
         });
       }, "composer", ActionKind::Focus, kInputsHidden},
  };
  // The key is built after the case's preparation has run. Locking raises the session generation,
  // as the next test shows, so a composer key built earlier would be answered with kInputRetired.
  for (const auto& c : cases) {
    c.before();
    EXPECT_EQ(choose(key_now(c.field), c.action), c.answer) << c.what;
  }
}

TEST_F(ViewTest, TheInputLockQueuesOnlyWhatTheChangeNeeds) {
  auto panel = read().focused_terminal_panel();
  // Returns what this change alone queued: each call to taken() also empties the list, which is
  // why the requests of the start are discarded before the first use.
  auto lock = [&](bool locked) {
    with([&](App& app) {
      panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>& cx) { p.set_input_locked(locked, cx); });
    });
    return thread.taken();
  };
  (void)thread.taken();  // the start: the session request and the wake
  const auto generation = with([&](App& app) { return panel.read(app).session_generation(); });
  // Without a session: locking sends the lock request alone, unlocking sends nothing.
  EXPECT_EQ(lock(true), std::vector<std::size_t>{kLockInput});
  // Locking counts as a new generation, so keys and painted actions made before the lock no longer
  // match the panel.
  EXPECT_GT(with([&](App& app) { return panel.read(app).session_generation(); }), generation);
  EXPECT_EQ(lock(true), std::vector<std::size_t>{});  // the same value again
  EXPECT_EQ(lock(false), std::vector<std::size_t>{});
  // With a session, unlocking views it again taking input.
  with([&](App& app) {
    panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>&) {
      p.set_live_snapshot_for_test(std::make_shared<CaptureSnapshot>(), "s1");
    });
  });
  // With a session there are two requests, the general lock first and then the input lock. The
  // case without a session had the first alone.
  EXPECT_EQ(lock(true), (std::vector<std::size_t>{kLockInput, kInputLock}));
  // The view request comes before the input-lock request.
  EXPECT_EQ(lock(false), (std::vector<std::size_t>{kAttach, kInputLock}));
  (void)kWake;
}

TEST_F(ViewTest, TheScreensCompositionFollowsTheInputMethod) {
  auto panel = read().focused_terminal_panel();
  // One call to compose with the marked text and selection expected after it. An absent range
  // replaces the whole composition. A given selection is relative to the inserted text, and an
  // absent one puts the caret after it.
  struct Step {
    std::optional<glaze::Utf16Range> range;
    std::string text;
    std::optional<glaze::Utf16Range> selection;
    std::string marked;
    glaze::Utf16Range selected;
  };
  // Offsets count UTF-16 units, not bytes: one kana is 3 bytes but 1 unit, and the last character
  // is 2 units. In the fourth step the kana goes in at 1, so its own selection 0 to 1 becomes 1 to
  // 2. In the last, 5 to 9 lies past the 2 units and is cut to 2, 2.
  const std::vector<Step> steps = {
      {std::nullopt, "k", std::nullopt, "k", {1, 1}},
      {std::nullopt, "ka", std::nullopt, "ka", {2, 2}},
      {glaze::Utf16Range{0, 2}, "\xe3\x81\x8b", std::nullopt, "\xe3\x81\x8b", {1, 1}},  // one kana
      {glaze::Utf16Range{1, 1}, "\xe3\x82\x93", glaze::Utf16Range{0, 1}, "\xe3\x81\x8b\xe3\x82\x93", {1, 2}},
      {glaze::Utf16Range{0, 2}, "\xf0\x9f\x98\x80", glaze::Utf16Range{5, 9}, "\xf0\x9f\x98\x80", {2, 2}},  // a surrogate pair
  };
  // The panel is not reset between steps, so each range refers to the text the step before it left
  // marked.
  for (const auto& step : steps) {
    with([&](App& app) {
      panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>& cx) { p.compose(step.range, step.text, step.selection, cx); });
    });
    const auto& p = with([&](App& app) -> const TerminalPanel& { return panel.read(app); });
    EXPECT_EQ(p.marked_text(), step.marked) << step.text;
    EXPECT_EQ(p.marked_selection(), step.selected) << step.text;
  }
}

// A valid snapshot with every pane in exactly one layout: a, b and c in the first tab, d alone in
// the second. The panes are stored in that order, and tests address them by index, so panes[1] is
// b, the one with a draft and commands.
retained::WorkspaceSnapshot two_tab_snapshot() {
  using retained::PaneLayout;
  retained::WorkspaceSnapshot s;
  s.groups = {{"g1", "Work", false}, {"g2", "Play", true}};
  s.tabs = {{"t1", "Build", "g1",
             PaneLayout::of_split(retained::SplitAxis::columns, 0.3f, PaneLayout::leaf("a"),
                                  PaneLayout::of_split(retained::SplitAxis::rows, 0.6f, PaneLayout::leaf("b"),
                                                       PaneLayout::leaf("c"))),
             "b", std::nullopt},
            {"t2", "Logs", "g2", PaneLayout::leaf("d"), "d", "d"}};
  s.selected_tab = "t2";
  for (std::string id : {"a", "b", "c", "d"}) {
    retained::RetainedPane p;
    p.id = id;
    p.session = "session-" + id;
    p.cwd = "/tmp";
    p.draft = Draft::with_text(id == "b" ? "make -j4" : "");
    if (id == "b") p.commands = {"ls", "make"};
    s.panes.push_back(std::move(p));
  }
  return s;
}

TEST(WorkspaceRestoreTest, EachFaultOfASnapshotHasItsSentence) {
  struct Case {
    std::string_view name;
    std::function<void(retained::WorkspaceSnapshot&)> spoil;
    std::string_view sentence;
  };
  // Each entry spoils a fresh valid snapshot. The resize to nine fills up with copies of the first
  // group, so ids repeat too; the answer kRestoreBounds shows that sizes are checked before
  // duplicates. The directory with a NUL passes its length, 6, because a plain literal would end
  // at the NUL and leave a valid "/tmp".
  const std::vector<Case> cases = {
      {"no tab", [](auto& s) { s.tabs.clear(); }, kRestoreBounds},
      {"nine groups", [](auto& s) { s.groups.resize(9, s.groups[0]); }, kRestoreBounds},
      {"a group twice", [](auto& s) { s.groups.push_back(s.groups[0]); }, kRestoreGroups},
      {"a blank group title", [](auto& s) { s.groups[1].title = "  "; }, kRestoreGroups},
      {"an untrimmed group title", [](auto& s) { s.groups[0].title = " Work"; }, kRestoreGroups},
      {"a group title of 33 characters", [](auto& s) { s.groups[0].title = std::string(33, 'w'); }, kRestoreGroups},
      {"a pane twice", [](auto& s) { s.panes.push_back(s.panes[0]); }, kRestorePanes},
      {"1001 commands", [](auto& s) { s.panes[0].commands.assign(1001, "x"); }, kRestorePanes},
      {"a relative directory", [](auto& s) { s.panes[2].cwd = "projects/halvo"; }, kRestorePanes},
      {"a directory with a NUL", [](auto& s) { s.panes[2].cwd = std::string("/tmp\0x", 6); }, kRestorePanes},
      // The rules run in order: the first fault found is the one named.
      {"a relative directory and a blank group title",
       [](auto& s) {
         // Two faults at once: kRestorePanes as the answer means pane records are checked before
         // group titles.
         s.panes[0].cwd = "relative";
         s.groups[0].title = "";
       },
       kRestorePanes},
      {"a renamed group that tabs still name and a relative directory",
       [](auto& s) {
         // The rename leaves the second tab naming a group that is gone and also gives two groups
         // the id g1. The answer kRestoreLayout shows that tab references are checked before both
         // pane records and group ids.
         s.groups[1].id = "g1";
         s.panes[0].cwd = "relative";
       },
       kRestoreLayout},
      {"unknown group", [](auto& s) { s.tabs[0].group = "g9"; }, kRestoreLayout},
      {"unknown pane", [](auto& s) { s.tabs[1].layout = retained::PaneLayout::leaf("z"); }, kRestoreLayout},
      {"focus elsewhere", [](auto& s) { s.tabs[0].focused = "d"; }, kRestoreLayout},
      {"no such selected tab", [](auto& s) { s.selected_tab = "t9"; }, kRestoreLayout},
      {"a pane in no layout",
       [](auto& s) {
         // The extra pane has an empty directory, which is accepted, so its only fault is that no
         // tab's layout names it.
         retained::RetainedPane extra;
         extra.id = "e";
         s.panes.push_back(extra);
       },
       kRestoreOrphans},
  };
  // The unspoiled snapshot must pass, or the refusals below would prove nothing about the faults
  // added to it.
  EXPECT_TRUE(validate_snapshot(two_tab_snapshot()));
  {
    // An empty recorded directory and exactly 1000 commands are kept.
    auto s = two_tab_snapshot();
    // An empty path is not absolute either, yet it passes, while "projects/halvo" is refused: only
    // a directory that was recorded has to be absolute.
    s.panes[0].cwd = std::filesystem::path();
    s.panes[1].commands.assign(1000, "x");
    EXPECT_TRUE(validate_snapshot(s));
  }
  for (const auto& c : cases) {
    // A new copy for each case, so faults do not add up from one case to the next.
    auto s = two_tab_snapshot();
    c.spoil(s);
    auto valid = validate_snapshot(s);
    ASSERT_FALSE(valid) << c.name;
    EXPECT_EQ(valid.error().message, c.sentence) << c.name;
  }
  EXPECT_EQ(restore_failure(kRestoreOrphans),
            "Terminal workspace restore failed: Terminal workspace contains orphaned state. Using a temporary new "
            "workspace; saved bytes are unchanged.");
}

class RestoreTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // Gives back a workspace for a faulty snapshot as well. The notice is how the caller tells the
  // two apart: it stays empty on success and holds the failure text otherwise.
  glaze::Entity<TerminalWorkspace> restore(const retained::WorkspaceSnapshot& s, std::optional<std::string>& notice) {
    return with([&](App& app) {
      return app.new_entity<TerminalWorkspace>([&](Context<TerminalWorkspace>& cx) {
        return TerminalWorkspace::restore({.default_directory = "/tmp", .spawn = thread.spawner()}, s, nullptr, cx, notice);
      });
    });
  }
  StalledThread thread;
};

TEST_F(RestoreTest, ARetainedWorkspaceComesBackAndIsSnapshottedTheSame) {
  std::optional<std::string> notice;
  auto ws = restore(two_tab_snapshot(), notice);
  EXPECT_EQ(notice, std::nullopt);
  with([&](App& app) {
    const auto& w = ws.read(app);
    EXPECT_EQ(w.tabs().size(), 2u);
    EXPECT_EQ(w.selected_tab_id(), "t2");
    EXPECT_EQ(w.visible_pane_ids(), std::vector<std::string>{"d"});  // zoomed
    const auto& b = w.panes().at("b");
    EXPECT_EQ(b.submitted.entries().size(), 2u);
    EXPECT_EQ(b.command_input.read(app).text(), "make -j4");
    auto again = w.snapshot(app);
    auto expected = two_tab_snapshot();
    // Not re-attached yet, each pane still keeps its session.
    for (const auto& p : again.panes) EXPECT_EQ(p.session, "session-" + p.id);
    // The layouts, ratios, focus and zoom travel with the tabs, so this comparison covers the
    // whole arrangement and not just the ids.
    EXPECT_EQ(again.tabs, expected.tabs);
    EXPECT_EQ(again.groups, expected.groups);
    EXPECT_EQ(again.selected_tab, expected.selected_tab);
    ASSERT_EQ(again.panes.size(), 4u);
    EXPECT_EQ(again.panes[1].commands, expected.panes[1].commands);
    EXPECT_EQ(again.panes[1].draft.text, "make -j4");
  });
}

TEST_F(RestoreTest, AFaultySnapshotGivesANewWorkspaceAndSaysSo) {
  auto s = two_tab_snapshot();
  // Pane d exists, but in the other tab, so this is a layout fault. One such fault rejects the
  // snapshot as a whole: the result has one tab and one group, not the sound remainder of the two.
  s.tabs[0].focused = "d";
  std::optional<std::string> notice;
  auto ws = restore(s, notice);
  EXPECT_EQ(notice, restore_failure(kRestoreLayout));
  with([&](App& app) {
    EXPECT_EQ(ws.read(app).tabs().size(), 1u);
    EXPECT_EQ(ws.read(app).groups().size(), 1u);
  });
}

// A restored pane whose name makes its fields' identities too long for the semantic tree: the
// fields stay, unpublished, the workspace keeps the refusal, and the line saying so is printed
// once however many frames bind again.
TEST_F(RestoreTest, ARefusedFieldIdentityIsPrintedOnceAndTheFieldsStay) {
  // "terminal.input.composer." has 24 characters, so with this pane id the composer's identity is
  // at 264 before the generation is added. The snapshot check accepts the id, so the refusal comes
  // later, when the fields are bound to the scene.
  const std::string pane(240, 'p');
  retained::WorkspaceSnapshot s;
  s.groups = {{"g", "Local", false}};
  s.tabs = {{"t", "Tab 1", "g", retained::PaneLayout::leaf(pane), pane, std::nullopt}};
  s.selected_tab = "t";
  retained::RetainedPane record;
  record.id = pane;
  record.cwd = "/tmp";
  s.panes.push_back(record);
  std::optional<std::string> notice;
  auto ws = restore(s, notice);
  ASSERT_EQ(notice, std::nullopt) << "the snapshot itself is sound";
  std::shared_ptr<semantic::SemanticScene> scene;
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();  // for drawn text
  open([&](Window& window, App&) {
    // The scene needs the window's identity, which is first at hand inside this callback. Later
    // runs keep the same scene, so all frames and the draw helper below share one.
    if (!scene) scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(window));
    return glaze::into_any_element(semantic::SemanticElement("terminal.window", scene, glaze::into_any_element(ws)).root());
  });
  const auto draw = [&] {
    update_window([&](Window& window, App& app) {
      ws.update(app, [&](TerminalWorkspace& w, TerminalWorkspace::Cx& cx) {
        w.set_semantic_scene(scene);
        w.set_presentation(true, false, cx);
      });
      window.refresh();
      return 0;
    });
    native->simulate_frame_request();
    platform->dispatcher()->run_until_parked();
  };
  ::testing::internal::CaptureStderr();
  // All three frames fall inside the capture, so a line printed again on a later frame would be
  // seen.
  for (int frame = 0; frame < 3; ++frame) draw();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  with([&](App& app) {
    const auto& w = ws.read(app);
    ASSERT_TRUE(w.binding_failure());
    const std::string line = std::string(kBindingFailed) + w.binding_failure()->text() + "\n";
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    // The first and the last match at the same position mean the line occurs once. The check
    // before it is needed, since with no match both searches return npos and would compare equal.
    EXPECT_EQ(printed.find(line), printed.rfind(line)) << "printed again: " << printed;
    // The refusal leaves the composer without a semantic identity, while the two other fields
    // still exist and show their usual placeholders.
    EXPECT_FALSE(w.focused_terminal().read(app).semantic_identity());
    EXPECT_EQ(w.command_filter().read(app).placeholder(), "Filter submitted commands");
    EXPECT_EQ(w.rename_field().read(app).placeholder(), "Name");
  });
}

}  // namespace workspace_view_test
}  // namespace
}  // namespace halvo::terminal::workspace
