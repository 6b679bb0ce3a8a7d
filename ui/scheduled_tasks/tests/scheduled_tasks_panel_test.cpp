// The Scheduled Tasks panel over a real scheduler on a temporary home, drawn by the headless
// platform; every control is reached by the key its render registered.

#include "ui/scheduled_tasks/scheduled_tasks_panel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::ui::scheduled_tasks {
namespace {
namespace fs = std::filesystem;
using glaze::App;
using glaze::Context;
using PanelCx = Context<ScheduledTasksPanel>;

const st::Binding kAccount{"https://gateway.test", "acct-1"};

struct ScheduledTasksPanelTest : ::testing::Test, glaze::test::WindowTest {
  halvo::testing::TempDir dir;
  fs::path home;
  glaze::Entity<ScheduledTasksPanel> panel;
  st::SchedulerHandle scheduler;
  std::vector<std::uint64_t> folder_requests;
  std::optional<glaze::Entity<glaze::test::RootView>> recorder;
  std::optional<glaze::Subscription> subscription;

  void SetUp() override {
    home = fs::canonical(dir.path()) / "home";
    fs::create_directories(home / "Halvo/notes");
    st::OpenJob job;
    job.directory = fs::path(dir.path()) / "ScheduledTasks";
    job.home = home;
    auto opened = st::open_native_scheduler(std::move(job));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    scheduler = *opened;
    ASSERT_TRUE(st::acquire(scheduler->shared(), [] { return Result<std::optional<st::Binding>>(kAccount); }));
    panel = with([&](App& app) { return ScheduledTasksPanel::create(app, scheduler, false, 0, nullptr); });
    auto entity = panel;
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    open([entity](glaze::Window&, App&) { return glaze::into_any_element(entity); });
    with([&](App& app) {
      recorder = app.new_entity<glaze::test::RootView>([&](Context<glaze::test::RootView>& cx) {
        subscription = cx.subscribe<ScheduledTasksPanelEvent>(
            panel, [this](glaze::test::RootView&, auto, const ScheduledTasksPanelEvent& e, auto&) {
              if (const auto* choose = std::get_if<ChooseWorkspace>(&e.event)) folder_requests.push_back(choose->sequence);
            });
        return glaze::test::RootView{};
      });
    });
    with([&](App& app) {
      panel.update(app, [](ScheduledTasksPanel& p, PanelCx& cx) {
        p.set_binding(kAccount, cx);
        p.set_visible(true, cx);
      });
    });
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  }
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) { return panel.update(app, [&](ScheduledTasksPanel& p, PanelCx& cx) { return f(p, cx); }); });
  }
  const ScheduledTasksPanel& read() {
    return with([&](App& app) -> const ScheduledTasksPanel& { return panel.read(app); });
  }
  std::string text(Field field) {
    return with([&](App& app) { return panel.read(app).field_text(field, app); });
  }
  void draw() {
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  }
  std::optional<std::string> act(const std::string& key) {
    auto refused = in_panel([&](ScheduledTasksPanel& p, PanelCx& cx) { return p.handle_named_action(key, cx); });
    return refused;
  }
  void type(Field field, std::string value) {
    in_panel([&](ScheduledTasksPanel& p, PanelCx& cx) { p.set_field_text(field, value, cx); });
  }
  // Waits for the panel's copy of the scheduler to satisfy `ready`.
  bool settle(const std::function<bool(const st::StateCopy&)>& ready) {
    return halvo::testing::wait_for([&] {
      in_panel([](ScheduledTasksPanel& p, PanelCx& cx) { p.request_refresh(cx); });
      draw();
      return read().snapshot() && ready(*read().snapshot());
    });
  }
  // A new schedule saved through the editor; its id.
  std::string save_schedule(const std::string& name, const std::string& command) {
    EXPECT_EQ(act("new"), std::nullopt);
    type(Field::name, name);
    type(Field::command, command);
    type(Field::workspace, "~/Halvo");
    EXPECT_EQ(act("save"), std::nullopt);
    draw();
    EXPECT_TRUE(settle([&](const st::StateCopy& s) { return !s.tasks.empty() && s.tasks.back().name == name; }));
    return read().snapshot()->tasks.back().id;
  }
};

TEST_F(ScheduledTasksPanelTest, SavesANewScheduleDisabledAndClearsTheEditor) {
  const std::string id = save_schedule("List Halvo", "ls ~/Halvo");
  const st::ScheduledTask& task = read().snapshot()->tasks.back();
  EXPECT_FALSE(task.enabled);
  EXPECT_EQ(task.workspace, home / "Halvo");
  EXPECT_EQ(task.cadence, st::Cadence::daily);
  EXPECT_EQ(text(Field::name), "");
  EXPECT_EQ(read().error(), std::nullopt);
  EXPECT_TRUE(read().controls().contains("select." + id));

  // Enabled, a never-run schedule is due at once; its receipt is in the history.
  ASSERT_EQ(act("select." + id), std::nullopt);
  draw();
  ASSERT_EQ(act("toggle"), std::nullopt);
  ASSERT_TRUE(settle([](const st::StateCopy& s) {
    return !s.receipts.empty() && s.receipts.front().status == st::ReceiptStatus::completed;
  }));
  EXPECT_EQ(read().snapshot()->receipts.front().output, "notes\n");
  ASSERT_EQ(act("history"), std::nullopt);
  draw();
  EXPECT_TRUE(read().history_shown());
}

// A change made behind the panel (a save through the scheduler itself, as another thread
// would) shows without a refresh being asked for and without any clock moving: the shown panel
// awaits the scheduler's change signal instead of looking on a timer. Hidden, it no longer follows.
TEST_F(ScheduledTasksPanelTest, FollowsChangesMadeBehindItWithoutATimer) {
  draw();
  ASSERT_TRUE(read().snapshot());
  EXPECT_TRUE(read().snapshot()->tasks.empty());
  EXPECT_EQ(platform->dispatcher()->pending_timers(), 0u) << "the shown panel keeps a timer running";
  const auto save_behind = [&](const char* name) {
    st::Save save;
    save.binding = kAccount;
    save.name = name;
    save.command = "true";
    save.workspace = "~/Halvo";
    ASSERT_EQ(st::run_command(scheduler->shared(), st::Command{save}), std::nullopt);
  };
  const auto names = [&] {
    std::vector<std::string> out;
    if (read().snapshot())
      for (const auto& task : read().snapshot()->tasks) out.push_back(task.name);
    return out;
  };
  save_behind("Behind");
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    platform->dispatcher()->run_until_parked();
    return names() == std::vector<std::string>{"Behind"};
  }));
  save_behind("Again");
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    platform->dispatcher()->run_until_parked();
    return names() == std::vector<std::string>{"Behind", "Again"};
  }));
  in_panel([](ScheduledTasksPanel& p, PanelCx& cx) { p.set_visible(false, cx); });
  save_behind("Unseen");
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(names(), (std::vector<std::string>{"Behind", "Again"}));
}

TEST_F(ScheduledTasksPanelTest, KeepsANewerDraftTypedWhileTheSaveRuns) {
  for (const bool cadence_only : {false, true}) {
    SCOPED_TRACE(cadence_only ? "cadence changed" : "name changed");
    ASSERT_EQ(act("new"), std::nullopt);
    type(Field::name, "Nightly");
    type(Field::command, "true");
    type(Field::workspace, "~/Halvo");
    ASSERT_EQ(act("save"), std::nullopt);
    // The save waits on the background queue while the user goes on editing.
    EXPECT_EQ(act("save"), kBeingSaved);
    if (cadence_only)
      ASSERT_EQ(act("cadence.2"), std::nullopt);
    else
      type(Field::name, "Nightly backup");
    draw();
    EXPECT_EQ(read().error(), kNewerDraftKept);
    EXPECT_EQ(text(Field::name), cadence_only ? "Nightly" : "Nightly backup");
    EXPECT_EQ(text(Field::command), "true");
  }
}

TEST_F(ScheduledTasksPanelTest, RefusesStaleControlsAndStaleConfirmations) {
  const std::string id = save_schedule("Echo", "echo hi");
  EXPECT_EQ(act("select.00000000-0000-4000-8000-000000000000"), kStaleControl);
  EXPECT_EQ(act("delete"), kStaleControl);
  ASSERT_EQ(act("select." + id), std::nullopt);
  draw();
  ASSERT_EQ(act("delete-review"), std::nullopt);
  draw();
  // The schedule changes after the review: its confirmation no longer matches.
  ASSERT_EQ(act("toggle"), std::nullopt);
  // Enabled, it runs at once; a schedule is deleted only once its run has its final receipt.
  ASSERT_TRUE(settle([](const st::StateCopy& s) {
    return s.tasks.back().enabled && !s.active_receipt_id && !s.receipts.empty() &&
           s.receipts.front().status == st::ReceiptStatus::completed;
  }));
  EXPECT_EQ(act("delete"), kReviewDelete);
  ASSERT_EQ(act("delete-dismiss"), std::nullopt);
  draw();
  ASSERT_EQ(act("delete-review"), std::nullopt);
  draw();
  ASSERT_EQ(act("delete"), std::nullopt);
  ASSERT_TRUE(settle([](const st::StateCopy& s) { return s.tasks.empty(); }));
  EXPECT_EQ(read().selected(), std::nullopt);

  // A draft begun for another account is not sent, nor moved to the account signed in now, even
  // across a refresh; New schedule gives one for the current account.
  in_panel([](ScheduledTasksPanel& p, PanelCx& cx) { p.set_binding(st::Binding{"https://gateway.test", "acct-2"}, cx); });
  ASSERT_EQ(act("new"), std::nullopt);
  type(Field::name, "Other account's");
  in_panel([](ScheduledTasksPanel& p, PanelCx& cx) { p.set_binding(kAccount, cx); });
  ASSERT_TRUE(settle([](const st::StateCopy&) { return true; }));
  EXPECT_EQ(act("save"), kForeignDraft);
  EXPECT_EQ(text(Field::name), "Other account's");
  ASSERT_EQ(act("new"), std::nullopt);
  draw();
  EXPECT_EQ(act("save"), std::nullopt);
  in_panel([](ScheduledTasksPanel& p, PanelCx& cx) { p.set_visible(false, cx); });
  EXPECT_EQ(act("new"), kHidden);
}

TEST_F(ScheduledTasksPanelTest, AppliesOnlyTheNewestFolderAnswer) {
  type(Field::workspace, "typed");
  ASSERT_EQ(act("choose-workspace"), std::nullopt);
  ASSERT_EQ(act("choose-workspace"), std::nullopt);
  ASSERT_EQ(folder_requests, (std::vector<std::uint64_t>{1, 2}));
  const auto answer = [&](std::uint64_t sequence, Result<std::string> path) {
    in_panel([&](ScheduledTasksPanel& p, PanelCx& cx) { p.folder_chosen(sequence, std::move(path), cx); });
  };
  answer(1, std::string("/first"));
  EXPECT_EQ(text(Field::workspace), "typed");
  answer(2, std::string("/second"));
  EXPECT_EQ(text(Field::workspace), "/second");
  answer(1, std::string("/first"));
  EXPECT_EQ(text(Field::workspace), "/second");

  // A cancelled chooser says so and leaves the field; typing meanwhile drops the answer.
  ASSERT_EQ(act("choose-workspace"), std::nullopt);
  answer(3, fail(std::string(kNoWorkspaceSelected)));
  EXPECT_EQ(read().error(), kNoWorkspaceSelected);
  EXPECT_EQ(text(Field::workspace), "/second");
  ASSERT_EQ(act("choose-workspace"), std::nullopt);
  type(Field::workspace, "edited");
  answer(4, std::string("/late"));
  EXPECT_EQ(text(Field::workspace), "edited");
}

// Tab walks the editor's fields from wherever the focus is: Shift goes back, any other
// modifier still goes forward, and another key moves nothing.
TEST_F(ScheduledTasksPanelTest, TabMovesBetweenTheFieldsAndShiftTabMovesBack) {
  ASSERT_EQ(act("new"), std::nullopt);
  draw();
  const auto focus_of = [&](Field f) {
    return with([&](App& app) { return panel.read(app).field(f).read(app).focus_handle().id(); });
  };
  const auto first = focus_of(Field::name);
  update_window([&](glaze::Window& window, App&) { window.focus(first); });
  draw();
  glaze::Modifiers shift, control;
  shift.shift = true;
  control.control = true;
  const struct {
    const char* key;
    glaze::Modifiers mods;
    Field focused;
  } steps[] = {
      {"tab", {}, Field::command},
      {"tab", shift, Field::name},
      {"tab", control, Field::command},
      {"tab", {}, Field::workspace},
      {"tab", shift, Field::command},
      {"a", shift, Field::command},
  };
  for (const auto& step : steps) {
    native->simulate_input(glaze::KeyDownEvent{{step.mods, step.key, std::nullopt}});
    draw();
    const auto focused = update_window([](glaze::Window& window, App&) { return window.focus_id(); });
    EXPECT_EQ(focused, focus_of(step.focused))
        << step.key << " shift=" << step.mods.shift << " control=" << step.mods.control;
  }
}

}  // namespace
}  // namespace halvo::ui::scheduled_tasks
