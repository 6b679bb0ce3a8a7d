// The terminal workspace on the framework's test platform: its actions and refusals through the
// owner a control would carry, with panels whose service thread is never started.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"
#include "ui/terminal/tests/stalled_thread.h"
#include "ui/terminal/composer_route.h"
#include "ui/terminal/workspace.h"

namespace halvo::terminal::workspace {
namespace {
namespace workspace_test {

using glaze::App;
using glaze::Context;
using glaze::Window;

class WorkspaceTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  template <typename F>
  auto run(F&& f) {
    return update_window([&](Window& window, App& app) {
      return ws.update(app, [&](TerminalWorkspace& w, TerminalWorkspace::Cx& cx) { return f(w, &window, cx); });
    });
  }
  void SetUp() override {
    ws = with([&](App& app) {
      return app.new_entity<TerminalWorkspace>([&](Context<TerminalWorkspace>& cx) {
        return TerminalWorkspace::create({.default_directory = "/tmp", .spawn = thread.spawner()}, nullptr, cx);
      });
    });
    open([](Window&, App&) { return glaze::into_any_element(glaze::div().size_full()); });
    run([](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
      w.set_presentation(true, false, cx);
      return 0;
    });
  }

  const TerminalWorkspace& read() {
    return with([&](App& app) -> const TerminalWorkspace& { return ws.read(app); });
  }
  const TerminalWorkspace& read(App& app) { return ws.read(app); }
  Status act(std::string_view control) {
    return run([&](TerminalWorkspace& w, Window* window, TerminalWorkspace::Cx& cx) {
      return w.handle_action(w.owner_for(control, cx.app()), window, cx);
    });
  }
  std::string refusal(std::string_view control) {
    auto s = act(control);
    return s ? std::string() : s.error().message;
  }
  std::vector<std::string> layout_panes() {
    std::vector<std::string> out;
    read().selected_tab().layout.pane_ids(out);
    return out;
  }
  void set_width(const std::string& pane, float width, float height = 400) {
    with([&](App& app) {
      read(app).panes().at(pane).panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>& cx) {
        p.set_measured_size({width, height}, cx);
      });
    });
  }
  std::string field_text(const glaze::Entity<input::TextInput>& field) {
    return with([&](App& app) { return std::string(field.read(app).text()); });
  }

  StalledThread thread;
  glaze::Entity<TerminalWorkspace> ws;
};

TEST_F(WorkspaceTest, TabAndGroupLimitsStopSilently) {
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(act("terminal.workspace.new-tab"));
  EXPECT_EQ(read().tabs().size(), 16u);
  EXPECT_EQ(read().tabs().back().title, "Tab 16");
  EXPECT_TRUE(act("terminal.workspace.new-tab"));  // the 17th: success, nothing made
  EXPECT_EQ(read().tabs().size(), 16u);
  EXPECT_TRUE(act("terminal.workspace.new-group"));  // at 16 tabs the new group stays empty
  EXPECT_EQ(read().groups().size(), 2u);
  EXPECT_EQ(read().groups().back().title, "Group 2");
  EXPECT_EQ(read().tabs().size(), 16u);
  for (int i = 2; i < 8; ++i) ASSERT_TRUE(act("terminal.workspace.new-group"));
  EXPECT_EQ(read().groups().size(), 8u);
  EXPECT_TRUE(act("terminal.workspace.new-group"));
  EXPECT_EQ(read().groups().size(), 8u);
}

TEST_F(WorkspaceTest, ASplitNeedsRoomOnlyOnceThePaneWasMeasured) {
  const std::string a = read().focused_pane_id();
  set_width(a, 325, 165);
  EXPECT_TRUE(act("terminal.split.columns"));
  EXPECT_TRUE(act("terminal.split.rows"));
  EXPECT_EQ(layout_panes().size(), 1u);
  set_width(a, 326, 166);
  EXPECT_TRUE(act("terminal.split.columns"));
  ASSERT_EQ(layout_panes().size(), 2u);
  EXPECT_EQ(layout_panes()[0], a);
  EXPECT_EQ(read().focused_pane_id(), layout_panes()[1]);  // the new pane, right of A, focused
  // The new pane was never measured: never refused on size, up to eight panes.
  for (int i = 2; i < 10; ++i) ASSERT_TRUE(act("terminal.split.rows"));
  EXPECT_EQ(layout_panes().size(), 8u);
}

// Every pane's service thread as the test plays it: its request queue, its reply sink and the
// shown and focused flags the pane shares with it, in the order the panes started them.
struct PaneThreads {
  struct Thread {
    channel::Receiver<ClientRequest> requests;
    ReplySink sink;
    SharedFlag shown, focused;
  };
  std::shared_ptr<std::vector<Thread>> threads = std::make_shared<std::vector<Thread>>();
  PaneClient::Spawner spawner() const {
    return [threads = threads](channel::Receiver<ClientRequest> rx, ReplySink sink, SharedCounter, SharedFlag shown,
                               SharedFlag focused) -> Status {
      threads->push_back({std::move(rx), std::move(sink), std::move(shown), std::move(focused)});
      return {};
    };
  }
  // How many requests of kind `R` thread `n` was sent since the last look.
  template <typename R>
  int count(std::size_t n) {
    int found = 0;
    while (auto r = (*threads)[n].requests.try_recv()) found += std::holds_alternative<R>(*r);
    return found;
  }
};

class PaneActivityTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    ws = with([&](App& app) {
      return app.new_entity<TerminalWorkspace>([&](Context<TerminalWorkspace>& cx) {
        return TerminalWorkspace::create({.default_directory = "/tmp", .spawn = panes.spawner()}, nullptr, cx);
      });
    });
    open([](Window&, App&) { return glaze::into_any_element(glaze::div().size_full()); });
    run([](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
      w.set_presentation(true, false, cx);
      return 0;
    });
  }
  std::vector<bool> shown() {
    std::vector<bool> out;
    for (const auto& t : *panes.threads) out.push_back(t.shown->load());
    return out;
  }
  PaneThreads panes;
};

// The shown workspace gives every pane of the selected tab its session, and only those; a zoomed
// pane is the only one shown, and a pane whose flags did not change is not woken.
TEST_F(PaneActivityTest, TheSelectedTabsPanesAreShownAndAZoomedPaneAlone) {
  ASSERT_TRUE(act("terminal.split.columns"));
  ASSERT_TRUE(act("terminal.split.rows"));  // A | (B / C), C focused
  ASSERT_EQ(panes.threads->size(), 3u);
  EXPECT_EQ(shown(), (std::vector<bool>{true, true, true}));
  for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(panes.count<request::Create>(n), 1) << n;
  const auto focused = [&] {
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n < panes.threads->size(); ++n)
      if ((*panes.threads)[n].focused->load()) out.push_back(n);
    return out;
  };
  ASSERT_EQ(focused(), std::vector<std::size_t>{2});

  ASSERT_TRUE(act("terminal.zoom"));
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(panes.count<request::Wake>(0), 1);
  EXPECT_EQ(panes.count<request::Wake>(1), 1);
  EXPECT_EQ(panes.count<request::Wake>(2), 0);  // still shown and focused: nothing changed

  // A new tab's pane is shown in their place; the hidden panes ask for nothing more.
  ASSERT_TRUE(act("terminal.workspace.new-tab"));
  ASSERT_EQ(panes.threads->size(), 4u);
  EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(panes.count<request::Create>(3), 1);
  for (std::size_t n = 0; n < 2; ++n) EXPECT_EQ(panes.count<request::Create>(n), 0) << n;
}

TEST_F(WorkspaceTest, ClosingTheMiddlePaneOfThreeKeepsTheOuterSplitAndFocusesTheFirst) {
  const std::string a = read().focused_pane_id();
  ASSERT_TRUE(act("terminal.split.columns"));
  const std::string b = read().focused_pane_id();
  ASSERT_TRUE(act("terminal.split.rows"));  // A | (B / C)
  const std::string c = read().focused_pane_id();
  run([&](TerminalWorkspace& w, Window* window, TerminalWorkspace::Cx& cx) { return w.focus_pane(b, window, cx); });
  ASSERT_TRUE(act("terminal.zoom"));
  ASSERT_TRUE(read().selected_tab().zoomed);
  ASSERT_TRUE(act("terminal.close-pane"));
  EXPECT_EQ(read().focused_pane_id(), a);
  EXPECT_FALSE(read().selected_tab().zoomed);
  EXPECT_EQ(read().selected_tab().layout,
            PaneLayout::split(static_cast<PaneTree::Direction>(Axis::columns), 0.5f, PaneLayout::leaf(a), PaneLayout::leaf(c)));
  EXPECT_EQ(read().pane(b), nullptr);
  ASSERT_TRUE(act("terminal.close-pane"));
  EXPECT_TRUE(act("terminal.close-pane"));  // one pane left: nothing happens, success
  EXPECT_EQ(layout_panes(), std::vector<std::string>{c});
}

TEST_F(WorkspaceTest, StaleAndMalformedOwnersAreRefusedBeforeDispatch) {
  std::string old_owner = with([&](App& app) { return read(app).owner_for("terminal.workspace.new-tab", app); });
  // The focused panel gives up its session: the generation grows and the old owner is stale.
  with([&](App& app) {
    read(app).focused_pane().panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>&) {
      p.generation_counter()->fetch_add(1);
    });
  });
  const auto tabs_before = read().tabs().size();
  auto stale = run([&](TerminalWorkspace& w, Window* window, TerminalWorkspace::Cx& cx) {
    return w.handle_action(old_owner, window, cx);
  });
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, kStaleOwner);
  EXPECT_EQ(read().tabs().size(), tabs_before);

  const auto& tab = read().selected_tab_id();
  const auto& pane = read().focused_pane_id();
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"not json", kInvalidOwner},
      {fmt::format(R"(["{}","{}",1,null])", tab, pane), kInvalidOwner},
      {fmt::format(R"(["{}","{}",1,null,"terminal.zoom"]x)", tab, pane), kInvalidOwner},
      {fmt::format(R"(["{}","{}",-1,null,"terminal.zoom"])", tab, pane), kInvalidOwner},
      {fmt::format(R"(["{}","{}",1,7,"terminal.zoom"])", tab, pane), kInvalidOwner},
      {fmt::format(R"(["other","{}",1,null,"terminal.zoom"])", pane), kStaleOwner},
      {fmt::format(R"(["{}","{}",1,"s","terminal.zoom"])", tab, pane), kStaleOwner},
  };
  for (const auto& [owner, sentence] : cases) {
    auto r = run([&](TerminalWorkspace& w, Window* window, TerminalWorkspace::Cx& cx) {
      return w.handle_action(owner, window, cx);
    });
    ASSERT_FALSE(r) << owner;
    EXPECT_EQ(r.error().message, sentence) << owner;
  }
}

TEST_F(WorkspaceTest, RefusalSentencesOfUnknownTargetsAndClosedMenus) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"terminal.close." + read().selected_tab_id(), kTabCannotClose},  // the only tab
      {"terminal.tab.nope", kRetiredTab},
      {"terminal.group.nope", kRetiredGroup},
      {"terminal.remove-group." + read().groups()[0].id, kGroupCannotRemove},
      {"terminal.command.7", kRetiredControl},  // the history menu is closed
      {"terminal.move-group.x", kRetiredControl},
      {"terminal.retained.x", kRetiredControl},
      {"terminal.rename-save", kRetiredControl},
      {"terminal.nonsense", kRetiredControl},
  };
  for (const auto& [control, sentence] : cases) EXPECT_EQ(refusal(control), sentence) << control;
  ASSERT_TRUE(act("terminal.history"));
  EXPECT_EQ(refusal("terminal.command.x"), kRetiredControl);
}

TEST_F(WorkspaceTest, ClosingTabsSelectsTheOneBefore) {
  ASSERT_TRUE(act("terminal.workspace.new-tab"));
  ASSERT_TRUE(act("terminal.workspace.new-tab"));
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& t : read().tabs()) out.push_back(t.id);
    return out;
  };
  auto t = ids();
  ASSERT_EQ(read().selected_tab_id(), t[2]);
  ASSERT_TRUE(act("terminal.close." + t[2]));
  EXPECT_EQ(read().selected_tab_id(), t[1]);
  ASSERT_TRUE(act("terminal.tab." + t[0]));
  ASSERT_TRUE(act("terminal.close." + t[0]));
  EXPECT_EQ(read().selected_tab_id(), t[1]);
  EXPECT_EQ(read().panes().size(), 1u);
}

TEST_F(WorkspaceTest, RenameTrimsCutsAndKeepsABlankRenameOpen) {
  ASSERT_TRUE(act("terminal.rename-tab"));
  EXPECT_EQ(field_text(read().rename_field()), "Tab 1");
  auto set_field = [&](std::string text) {
    with([&](App& app) {
      read(app).rename_field().update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text(text, cx); });
    });
  };
  set_field("    ");
  ASSERT_TRUE(act("terminal.rename-save"));
  EXPECT_TRUE(read().rename());
  EXPECT_EQ(read().selected_tab().title, "Tab 1");
  set_field("  " + std::string(40, 'x') + " ");
  ASSERT_TRUE(act("terminal.rename-save"));
  EXPECT_FALSE(read().rename());
  EXPECT_EQ(read().selected_tab().title, std::string(32, 'x'));
}

TEST_F(WorkspaceTest, HistoryBrowsingWalksBackAndReturnsTheDraft) {
  const std::string pane = read().focused_pane_id();
  run([&](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx&) {
    for (auto c : {"a", "b", "c"}) w.record_submission(pane, c);
    return 0;
  });
  const auto input = read().focused_terminal();
  with([&](App& app) { input.update(app, [](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text("draft", cx); }); });
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(act("terminal.history.older"));
    seen.push_back(field_text(input));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(act("terminal.history.newer"));
    seen.push_back(field_text(input));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "b", "a", "a", "b", "c", "draft"}));
}

// A pane walking its history gets the draft it had back, caret and all, once focus moves to
// another pane or the terminal is left; the walk then starts afresh from that draft.
TEST_F(WorkspaceTest, FocusElsewhereOrLeavingTheTerminalGivesAWalkingPaneItsDraftBack) {
  const std::string a = read().focused_pane_id();
  run([&](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx&) {
    for (auto c : {"ls", "pwd"}) w.record_submission(a, c);
    return 0;
  });
  const auto input = read().focused_terminal();
  auto caret = [&] { return with([&](App& app) { return input.read(app).selection_anchor_head(); }); };
  with([&](App& app) {
    input.update(app, [](input::TextInput& f, Context<input::TextInput>& cx) {
      f.set_text("git st", cx);
      ASSERT_TRUE(f.restore_draft(Draft{"git st", {2, 4}, 0}, cx));
    });
  });
  ASSERT_TRUE(act("terminal.history.older"));
  ASSERT_EQ(field_text(input), "pwd");
  ASSERT_TRUE(act("terminal.split.columns"));
  ASSERT_NE(read().focused_pane_id(), a);
  EXPECT_EQ(field_text(input), "git st");
  EXPECT_EQ(caret(), (std::pair<std::size_t, std::size_t>{2, 4}));

  ASSERT_TRUE(run([&](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) { return w.set_focused_pane(a, cx); }));
  ASSERT_TRUE(act("terminal.history.older"));
  ASSERT_TRUE(act("terminal.history.older"));
  ASSERT_EQ(field_text(input), "ls");
  run([](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
    w.set_presentation(false, false, cx);
    return 0;
  });
  EXPECT_EQ(field_text(input), "git st");
  // Nothing is kept any more: a step forward has no walk to end and changes nothing.
  run([](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
    w.set_presentation(true, false, cx);
    return 0;
  });
  ASSERT_TRUE(act("terminal.history.newer"));
  EXPECT_EQ(field_text(input), "git st");
}

TEST_F(WorkspaceTest, TheInputLockStopsNewTabsAndSplitsButNotGroups) {
  run([](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
    w.set_input_locked(true, cx);
    return 0;
  });
  EXPECT_TRUE(act("terminal.workspace.new-tab"));
  EXPECT_TRUE(act("terminal.split.columns"));
  EXPECT_TRUE(act("terminal.split.rows"));
  EXPECT_TRUE(act("terminal.workspace.new-group"));
  EXPECT_EQ(read().tabs().size(), 1u);
  EXPECT_EQ(layout_panes().size(), 1u);
  EXPECT_EQ(read().groups().size(), 2u);
  EXPECT_TRUE(with([&](App& app) { return read(app).focused_pane().panel.read(app).input_locked(); }));
}

TEST_F(WorkspaceTest, PaneRequestsAreCheckedAgainstThePanesSession) {
  const std::string a = read().focused_pane_id();
  ASSERT_TRUE(act("terminal.split.columns"));
  const std::string b = read().focused_pane_id();
  auto request = [&](const std::string& owner, ControlRequest r) {
    auto s = run([&](TerminalWorkspace& w, Window* window, TerminalWorkspace::Cx& cx) {
      return w.handle_control_request(owner, std::nullopt, r, window, cx);
    });
    return s ? std::string() : s.error().message;
  };
  using namespace control_request;
  auto generation = [&](const std::string& pane) {
    return with([&](App& app) { return read(app).panes().at(pane).panel.read(app).session_generation(); });
  };
  const auto ga = generation(a);
  EXPECT_EQ(request(R"(panel:["x",0,null,"grid",1])", Press{}), kInvalidGridOwner);
  EXPECT_EQ(request(pane_owner("gone", 0, std::nullopt, "grid"), Press{}), kPaneRetired);
  EXPECT_EQ(request(pane_owner(a, ga + 1, std::nullopt, "grid"), Press{}), kSessionOwnerChanged);
  // "older" on a 24-row panel pages back by 23 lines and focuses pane A; the history window
  // limits how far: 30 rows beyond a 24-row screen.
  auto show = [&](std::optional<jux::capture::HistoryWindow> history) {
    auto s = std::make_shared<CaptureSnapshot>();
    s->rows = 24;
    s->history = history;
    with([&](App& app) {
      read(app).panes().at(a).panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) {
        p.set_live_snapshot_for_test(s, std::nullopt);
      });
    });
  };
  auto offset = [&] { return with([&](App& app) { return read(app).panes().at(a).panel.read(app).scroll_offset(); }); };
  show(jux::capture::HistoryWindow{0, 54, 1000});
  EXPECT_EQ(request(pane_owner(a, ga, std::nullopt, "older"), Press{}), "");
  EXPECT_EQ(read().focused_pane_id(), a);
  EXPECT_EQ(offset(), 23u);
  EXPECT_EQ(request(pane_owner(a, ga, std::nullopt, "older"), Press{}), "");
  EXPECT_EQ(offset(), 30u);
  EXPECT_EQ(request(pane_owner(a, ga, std::nullopt, "newer"), Press{}), "");
  EXPECT_EQ(offset(), 7u);
  show(std::nullopt);
  EXPECT_EQ(request(pane_owner(a, ga, std::nullopt, "latest"), Press{}), "");
  EXPECT_EQ(offset(), 7u);
  EXPECT_EQ(with([&](App& app) { return read(app).panes().at(a).panel.read(app).view_status(); }),
            std::string(kHistoryUnavailable));
  EXPECT_EQ(request(pane_owner(b, generation(b), std::nullopt, "grid"), Text{2, "x"}), kUnsupportedGridAction);
  // Peer text with a control character never reaches the program.
  EXPECT_EQ(request(pane_owner(b, generation(b), std::nullopt, "grid"), Text{1, "rm -rf ~\r"}), kPeerTextControl);
  EXPECT_EQ(request(pane_owner(b, generation(b), std::nullopt, "grid"), Text{1, "ls\xc2\x9b"}), kPeerTextControl);
  const auto owner = with([&](App& app) { return read(app).owner_for("terminal.zoom", app); });
  EXPECT_EQ(request(owner, Focus{}), kRetiredControl);
  // A workspace control serves a press or a focus only without an argument: nothing is carried out.
  const auto tabs = read().tabs().size();
  const auto new_tab = with([&](App& app) { return read(app).owner_for("terminal.workspace.new-tab", app); });
  EXPECT_EQ(request(new_tab, Press{true}), kUnsupportedControlAction);
  EXPECT_EQ(request(new_tab, Focus{true}), kUnsupportedControlAction);
  EXPECT_EQ(read().tabs().size(), tabs);
}

// What the pane's capture says about its session when a command draft is submitted, and whether
// the draft is refused with the foreground sentence.
struct DraftCase {
  const char* name;
  std::string status;
  bool alternate_screen = false;
  std::optional<bool> process_input;
  std::optional<std::uint32_t> shell, foreground;
  bool refused = false;
};

TEST_F(WorkspaceTest, CommandDraftsWaitWhileTheForegroundProgramOwnsInput) {
  const DraftCase cases[] = {
      {"a full-screen editor", "Running", true, std::nullopt, 10, 10, true},
      {"a program reading input", "Running", false, true, 10, 10, true},
      {"a job in the foreground", "Running", false, std::nullopt, 10, 42, true},
      {"the shell's own prompt", "Running", false, false, 10, 10, false},
      {"a shell whose group is unknown", "Running", false, std::nullopt, 10, std::nullopt, false},
      {"a session that ended", "Exited", true, true, 10, 42, false},
  };
  struct {
    glaze::Entity<TerminalPanel> panel;
    glaze::Entity<input::TextInput> command_input;
  } const pane{read().focused_terminal_panel(), read().focused_terminal()};
  for (const auto& c : cases) {
    auto capture = std::make_shared<CaptureSnapshot>();
    capture->session.status = c.status;
    capture->alternate_screen = c.alternate_screen;
    capture->process_input = c.process_input;
    capture->session.process_id = c.shell;
    capture->foreground_group = c.foreground;
    std::string refusal, status, before;
    with([&](App& app) {
      pane.command_input.update(app, [](input::TextInput& f, Context<input::TextInput>& cx) {
        f.set_text("make test", cx);
        f.move_to(0, cx);
        f.select_to(4, cx);
      });
      pane.panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>& cx) {
        p.set_live_snapshot_for_test(capture, "s1");
        before = p.view_status().value_or("");
        auto submitted = p.submit_command_draft("make test", cx);
        if (!submitted) refusal = submitted.error().message;
        status = p.view_status().value_or("");
      });
    });
    EXPECT_EQ(refusal, c.refused ? std::string(kForegroundOwnsDraft) : std::string()) << c.name;
    // A line sent leaves an earlier status text as it was.
    EXPECT_EQ(status, c.refused ? std::string(kForegroundOwnsDraft) : before) << c.name;
    // A refused draft stays as it was typed, selection and all.
    EXPECT_EQ(field_text(pane.command_input), "make test") << c.name;
    EXPECT_EQ(with([&](App& app) { return pane.command_input.read(app).selected_range(); }),
              (input::ByteRange{0, 4}))
        << c.name;
  }
}

TEST_F(WorkspaceTest, ALockedPaneRefusesItsDraftAndABlankDraftIsEmptiedWithoutASend) {
  struct {
    glaze::Entity<TerminalPanel> panel;
    glaze::Entity<input::TextInput> command_input;
  } const pane{read().focused_terminal_panel(), read().focused_terminal()};
  auto submit = [&](std::string text) {
    return with([&](App& app) {
      pane.command_input.update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text(text, cx); });
      return pane.panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>& cx) {
        auto s = p.submit_command_draft(text, cx);
        return s ? std::string() : s.error().message;
      });
    });
  };
  (void)thread.taken();
  run([](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
    w.set_input_locked(true, cx);
    return 0;
  });
  (void)thread.taken();
  EXPECT_EQ(submit("ls"), terminal::kInputLocked);
  EXPECT_EQ(field_text(pane.command_input), "ls");
  run([](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
    w.set_input_locked(false, cx);
    return 0;
  });
  (void)thread.taken();
  EXPECT_EQ(submit("  \t "), "");
  EXPECT_EQ(field_text(pane.command_input), "");
  EXPECT_TRUE(thread.taken().empty());
}

// Keys typed live into a program in the moment it ends come back from the shell's prompt one by
// one, some after the next was sent: they go back into the field in the order they were typed,
// and the first one ends live input although the capture shown still has the program in front,
// so what follows is typed into the command line and a returned Enter is not refused as the
// program's.
TEST_F(WorkspaceTest, KeysTheShellRefusedGoBackInTheOrderTypedAndEndLiveInput) {
  struct {
    glaze::Entity<TerminalPanel> panel;
    glaze::Entity<input::TextInput> command_input;
  } const pane{read().focused_terminal_panel(), read().focused_terminal()};
  const std::string pane_id = read().focused_pane_id();
  // A capture with a full-screen program in front, shown anew: the pane's command line types live.
  const auto program_in_front = [&] {
    auto editor = std::make_shared<CaptureSnapshot>();
    editor->session.id = "s1";
    editor->session.status = "Running";
    editor->alternate_screen = true;
    with([&](App& app) {
      pane.command_input.update(app, [](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text("", cx); });
      pane.panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) { p.set_live_snapshot_for_test(editor, "s1"); });
    });
    run([&](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
      w.sync_live_input(pane_id, cx);
      return 0;
    });
  };
  const auto linked = [&] { return with([&](App& app) { return pane.command_input.read(app).is_linked(); }); };
  const auto type = [&](std::string_view key) {
    with([&](App& app) {
      pane.command_input.update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) {
        f.replace_text_in_range(std::nullopt, key, cx);
      });
    });
  };
  const auto refused = [&](std::string bytes) {
    with([&](App& app) {
      pane.panel.update(app, [&](TerminalPanel&, Context<TerminalPanel>& cx) {
        cx.emit(TerminalPanelEvent{PaneEvent{pane_event::InputReturned{"s1", std::move(bytes)}}});
      });
    });
  };
  const auto status = [&] { return with([&](App& app) { return pane.panel.read(app).view_status().value_or(""); }); };

  program_in_front();
  ASSERT_TRUE(linked());
  type("e");
  type("c");
  refused("e");
  EXPECT_FALSE(linked());
  EXPECT_FALSE(with([&](App& app) { return pane.panel.read(app).program_owns_input(); }));
  type("h");  // into the command line now, behind the "c" still on its way back
  refused("c");
  EXPECT_EQ(field_text(pane.command_input), "ech");

  // The whole line and its Enter went to the program before the first came back: the returned
  // Enter submits the line as a command draft, which the stale capture does not refuse.
  program_in_front();
  ASSERT_TRUE(linked());
  for (const char* key : {"l", "s"}) type(key);  // and Enter, sent as a key
  for (const char* key : {"l", "s", "\r"}) refused(key);
  EXPECT_FALSE(linked());
  EXPECT_NE(status(), terminal::kForegroundOwnsDraft);
}

// Lines the service handed back unrun come into the pane's command line one after another, in
// sight even while a program in front would take live keys; the next comes once the one before
// it left, and after the last the line types live again. A line the user typed is never replaced.
TEST_F(WorkspaceTest, HandedBackLinesComeIntoTheCommandLineOneAfterAnother) {
  const auto panel = read().focused_terminal_panel();
  const auto field = read().focused_terminal();
  const std::string pane_id = read().focused_pane_id();
  const auto linked = [&] { return with([&](App& app) { return field.read(app).is_linked(); }); };
  const auto set_text = [&](std::string_view text) {
    with([&](App& app) { field.update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text(text, cx); }); });
  };
  const auto handed_back = [&](std::string line) {
    with([&](App& app) {
      panel.update(app, [&](TerminalPanel&, Context<TerminalPanel>& cx) {
        cx.emit(TerminalPanelEvent{PaneEvent{pane_event::CommandRefused{"s1", std::move(line), "The shell ended.", true}}});
      });
    });
  };
  const auto program_in_front = [&](bool in_front) {
    auto capture = std::make_shared<CaptureSnapshot>();
    capture->session.id = "s1";
    capture->session.status = "Running";
    capture->alternate_screen = in_front;
    with([&](App& app) { panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>&) { p.set_live_snapshot_for_test(capture, "s1"); }); });
    run([&](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
      w.sync_live_input(pane_id, cx);
      return 0;
    });
  };

  program_in_front(false);
  set_text("mine");
  handed_back("lost?");
  EXPECT_EQ(field_text(field), "mine");
  set_text("");

  program_in_front(true);
  ASSERT_TRUE(linked());
  handed_back("first");
  handed_back("second");
  EXPECT_FALSE(linked());
  EXPECT_EQ(field_text(field), "first");
  set_text("");
  EXPECT_EQ(field_text(field), "second");
  EXPECT_FALSE(linked());
  set_text("");
  EXPECT_EQ(field_text(field), "");
  EXPECT_TRUE(linked());
}

TEST_F(WorkspaceTest, PresentationFlagsFollowTheTerminalModeAndCloseTheActionsMenu) {
  ASSERT_TRUE(act("terminal.workspace.actions"));
  ASSERT_TRUE(read().actions_menu_open());
  auto present = [&](bool full, bool bar) {
    run([&](TerminalWorkspace& w, Window*, TerminalWorkspace::Cx& cx) {
      w.set_presentation(full, bar, cx);
      return 0;
    });
  };
  auto activity = [&] {
    return with([&](App& app) {
      const auto& p = read(app).focused_terminal_panel().read(app);
      return std::pair{p.visible(), p.focused()};
    });
  };
  EXPECT_EQ(activity(), (std::pair{true, true}));
  // From the full view to the command bar: the bar previews the focused pane, the menu closes.
  present(false, true);
  EXPECT_FALSE(read().visible());
  EXPECT_TRUE(read().shown_in_command_bar());
  EXPECT_FALSE(read().actions_menu_open());
  EXPECT_EQ(activity(), (std::pair{false, true}));
  // Another mode: neither.
  present(false, false);
  EXPECT_FALSE(read().shown_in_command_bar());
  EXPECT_EQ(activity(), (std::pair{false, false}));
  present(true, false);
  EXPECT_FALSE(read().actions_menu_open());
  EXPECT_EQ(activity(), (std::pair{true, true}));
}

TEST_F(WorkspaceTest, TextCapturedForATabDoesNotFollowTheUserToAnotherTabOrSession) {
  auto matches = [&](const CapturedTerminalSelection& captured) {
    return with([&](App& app) {
      return route_matches_terminal_selection({WorkspaceMode::terminal, current_terminal_route(read(app), app)}, captured);
    });
  };
  const auto captured = with([&](App& app) { return capture_terminal_selection(read(app), app); });
  EXPECT_EQ(captured, (CapturedTerminalSelection{read().selected_tab_id(), std::nullopt}));
  EXPECT_TRUE(matches(captured));
  const std::string first_tab = read().selected_tab_id();
  ASSERT_TRUE(act("terminal.workspace.new-tab"));
  EXPECT_FALSE(matches(captured));
  run([&](TerminalWorkspace& w, Window* window, TerminalWorkspace::Cx& cx) { return w.select_tab(first_tab, window, cx); });
  EXPECT_TRUE(matches(captured));
  // Once the tab's pane shows a session, the route names the session and the tab's text waits.
  with([&](App& app) {
    read(app).focused_pane().panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>&) {
      p.set_live_snapshot_for_test(std::make_shared<CaptureSnapshot>(), "s1");
    });
  });
  EXPECT_FALSE(matches(captured));
  EXPECT_TRUE(matches(with([&](App& app) { return capture_terminal_selection(read(app), app); })));
}

}  // namespace workspace_test
}  // namespace
}  // namespace halvo::terminal::workspace
