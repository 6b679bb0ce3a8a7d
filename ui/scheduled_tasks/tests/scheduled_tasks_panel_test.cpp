// The Scheduled Tasks panel over a real scheduler on a temporary home, drawn by the headless
// platform with its semantic capture; every control is reached by the token its render
// registered.

#include "ui/scheduled_tasks/scheduled_tasks_panel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "platform/scheduled_tasks/policy.h"
#include "platform/scheduled_tasks/store.h"

#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/scheduled_tasks/scheduled_tasks_text.h"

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
  semantic::SemanticSceneHandle scene;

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
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    // Nodes are captured under a root node, as the workspace window draws one.
    open([this](glaze::Window&, App&) {
      if (!scene) return glaze::into_any_element(glaze::div());
      semantic::PaintedSemantics window_node;
      window_node.author_key = "halvo.window";
      window_node.role = semantic::Role::Window;
      window_node.label = "Halvo";
      return glaze::into_any_element(
          semantic::SemanticElement("halvo.window", scene, glaze::into_any_element(glaze::div().size_full().child(panel)))
              .root()
              .snapshot(window_node));
    });
    update_window([&](glaze::Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
    panel = with([&](App& app) { return ScheduledTasksPanel::create(app, scheduler, false, 0, scene); });
    // The root drew before the panel existed: it draws again, now with the panel.
    with([&](App& app) { root.update(app, [](glaze::test::RootView&, Context<glaze::test::RootView>& cx) { cx.notify(); }); });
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
    draw();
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
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // Runs control `id` by its token of the last frame.
  std::optional<std::string> act(const std::string& id) {
    return in_panel([&](ScheduledTasksPanel& p, PanelCx& cx) { return p.handle_control(p.token(id), cx); });
  }
  // The published node of control `id` in the last frame, or of text "scheduled.<id>".
  std::optional<semantic::PaintedSemantics> node(const std::string& id) {
    const std::string control = "scheduled:" + read().token(id);
    for (const auto& e : scene->entries())
      if ((e.author_key == control || e.author_key == "scheduled." + id) && e.painted) return e.painted;
    return std::nullopt;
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
    draw();  // the filled editor enables Save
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
  EXPECT_TRUE(read().controls().contains(read().token("select." + id)));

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

// A command that every run would refuse is said at Save, with the run's own sentence; the
// schedule is kept, paused, for the user to change.
TEST_F(ScheduledTasksPanelTest, SaysAtSaveWhatARunWouldRefuse) {
  for (const std::string command : {"sh -c 'ls'", "sudo ls", "rsync -av --delete ~/Halvo/notes ~/Backups/notes",
                                    "ls notes/../../etc"}) {
    SCOPED_TRACE(command);
    const std::string id = save_schedule("Refused " + command, command);
    const auto* task = &read().snapshot()->tasks.back();
    EXPECT_EQ(task->id, id);
    EXPECT_FALSE(task->enabled);
    auto plan = st::policy::evaluate_command(command, home, home / "Halvo");
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(read().error(), std::string(kSavedButRefused) + plan.error().message);
  }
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
    draw();
    ASSERT_EQ(act("save"), std::nullopt);
    // The save waits on the background queue while the user goes on editing.
    EXPECT_EQ(act("save"), kBeingSaved);
    if (cadence_only)
      ASSERT_EQ(act("cadence.Weekly"), std::nullopt);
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
  // The question asked for the old revision is no longer drawn, so its answer cannot be given.
  EXPECT_EQ(act("delete"), kStaleControl);
  EXPECT_EQ(node("delete-warning"), std::nullopt);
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
  type(Field::command, "true");
  type(Field::workspace, "~/Halvo");
  ASSERT_TRUE(settle([](const st::StateCopy&) { return true; }));
  // Its save is drawn disabled with the reason, so no token of it runs.
  EXPECT_EQ(act("save"), kStaleControl);
  ASSERT_TRUE(node("account-required"));
  EXPECT_EQ(node("account-required")->label, kAccountRequired);
  EXPECT_EQ(text(Field::name), "Other account's");
  ASSERT_EQ(act("new"), std::nullopt);
  type(Field::name, "Mine");
  type(Field::command, "true");
  type(Field::workspace, "~/Halvo");
  draw();
  EXPECT_EQ(node("account-required"), std::nullopt);
  EXPECT_EQ(act("save"), std::nullopt);
  in_panel([](ScheduledTasksPanel& p, PanelCx& cx) { p.set_visible(false, cx); });
  EXPECT_EQ(act("new"), kHidden);
}

// An attempt the runner has claimed but not launched can be withdrawn from the panel: the
// schedule is paused at a new revision and no receipt is ever written for it.
TEST_F(ScheduledTasksPanelTest, WithdrawsAClaimedAttemptBeforeItLaunches) {
  const std::string id = save_schedule("Echo", "echo hi");
  ASSERT_EQ(act("select." + id), std::nullopt);
  draw();
  EXPECT_EQ(node("cancel-pending"), std::nullopt);
  const std::uint64_t revision = read().snapshot()->tasks.back().revision;
  {
    // The runner's claim, held while it checks the account, before its Running receipt.
    auto guard = scheduler->shared().state_mutex.lock();
    scheduler->shared().state.claimed = st::ClaimedAttempt{id, revision};
  }
  ASSERT_TRUE(settle([](const st::StateCopy& s) { return s.claimed.has_value(); }));
  ASSERT_TRUE(node("cancel-pending"));
  EXPECT_FALSE(node("cancel-pending")->disabled);
  ASSERT_EQ(act("cancel-pending"), std::nullopt);
  ASSERT_TRUE(settle([&](const st::StateCopy& s) { return !s.claimed && s.tasks.back().revision > revision; }));
  EXPECT_FALSE(read().snapshot()->tasks.back().enabled);
  EXPECT_TRUE(read().snapshot()->receipts.empty());
  EXPECT_EQ(read().error(), std::nullopt);
  EXPECT_EQ(node("cancel-pending"), std::nullopt);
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

// Which controls each state leaves enabled: a disabled control is published disabled and
// registers no token, so it cannot be run; a token of an earlier frame is refused too. The
// states follow one another.
TEST_F(ScheduledTasksPanelTest, EnablesEachControlOnlyInTheStatesItsRulesAllow) {
  const std::string id = save_schedule("Echo", "echo hi");
  const std::string earlier = read().token("new");
  draw();
  EXPECT_EQ(in_panel([&](ScheduledTasksPanel& p, PanelCx& cx) { return p.handle_control(earlier, cx); }), kStaleControl);

  const st::Binding other{"https://gateway.test", "acct-2"};
  const auto sign_in = [&](st::Binding binding) {
    in_panel([&](ScheduledTasksPanel& p, PanelCx& cx) { p.set_binding(binding, cx); });
  };
  using Expect = std::vector<std::pair<std::string, std::optional<bool>>>;  // none: not drawn
  const struct {
    const char* state;
    std::function<void()> enter;
    bool render_only;  // drawn while the command still waits on the background queue
    Expect controls;
  } cases[] = {
      {"empty new draft", [&] { ASSERT_EQ(act("new"), std::nullopt); }, false,
       {{"new", true}, {"history", true}, {"account", true}, {"choose-workspace", true}, {"save", false}, {"toggle", {}}}},
      {"name of white space only",
       [&] {
         type(Field::name, " \t ");
         type(Field::command, "true");
         type(Field::workspace, "~/Halvo");
       },
       false, {{"save", false}}},
      {"filled draft", [&] { type(Field::name, "Nightly"); }, false, {{"save", true}}},
      {"own paused schedule", [&] { ASSERT_EQ(act("select." + id), std::nullopt); }, false,
       {{"toggle", true}, {"run", true}, {"delete-review", true}, {"reload", {}}, {"cancel", {}}, {"save", true}}},
      {"paused schedule of another account", [&] { sign_in(other); }, false,
       {{"toggle", false}, {"run", false}, {"delete-review", true}, {"save", false}, {"account", true}}},
      {"enabled schedule of another account",
       [&] {
         sign_in(kAccount);
         draw();
         ASSERT_EQ(act("toggle"), std::nullopt);
         ASSERT_TRUE(settle([](const st::StateCopy& s) {
           return s.tasks.back().enabled && !s.active_receipt_id && !s.receipts.empty();
         }));
         sign_in(other);
       },
       false, {{"toggle", true}, {"run", false}}},
      {"a command being saved",
       [&] {
         sign_in(kAccount);
         draw();
         ASSERT_EQ(act("toggle"), std::nullopt);
       },
       true,
       {{"new", false}, {"history", false}, {"account", true}, {"select." + id, false}, {"toggle", false},
        {"run", false}, {"save", false}, {"choose-workspace", false}, {"cadence.Daily", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    c.enter();
    if (c.render_only) native->simulate_frame_request();
    else draw();
    if (c.render_only) { EXPECT_TRUE(node("busy")); }
    for (const auto& [control, expected] : c.controls) {
      const auto published = node(control);
      EXPECT_EQ(published.has_value(), expected.has_value()) << control;
      if (!published || !expected) continue;
      EXPECT_EQ(!published->disabled, *expected) << control;
      EXPECT_EQ(read().controls().contains(read().token(control)), *expected) << control;
    }
  }
}

// A 10,000-byte error reaches assistive technology as three pieces of at most 4,096 bytes that
// never split a character and together give the whole text back.
TEST_F(ScheduledTasksPanelTest, PublishesALongTextInPiecesOnCharacterBoundaries) {
  std::string long_error = "a";
  for (int i = 0; i < 4999; ++i) long_error += "\u00e9";
  long_error += "z";
  ASSERT_EQ(long_error.size(), 10000u);
  ASSERT_EQ(act("choose-workspace"), std::nullopt);
  ASSERT_EQ(folder_requests.size(), 1u);
  in_panel([&](ScheduledTasksPanel& p, PanelCx& cx) { p.folder_chosen(folder_requests[0], fail(long_error), cx); });
  draw();
  std::string joined;
  for (int n = 0; n < 3; ++n) {
    const auto piece = node(fmt::format("error.{}", n));
    ASSERT_TRUE(piece) << n;
    EXPECT_LE(piece->label.size(), kTextPieceBytes);
    EXPECT_TRUE(is_valid_utf8(piece->label)) << n;
    joined += piece->label;
  }
  EXPECT_EQ(node("error.3"), std::nullopt);
  EXPECT_EQ(joined, long_error);
}

TEST(ScheduledTasksText, ReceiptsAndSchedulesReadInWords) {
  st::Receipt receipt;
  receipt.id = "r-1";
  receipt.task_id = "t-1";
  receipt.task_revision = 3;
  receipt.binding = kAccount;
  receipt.workspace = "/home/u/Halvo";
  receipt.started_at = 100;
  receipt.command = "ls ~/Halvo";
  receipt.output = "notes";
  EXPECT_EQ(receipt_text(receipt),
            "r-1 \u00b7 Running\nTask t-1 \u00b7 Revision 3\nAccount https://gateway.test \u00b7 acct-1\n/home/u/Halvo\n"
            "Started 100 \u00b7 Finished pending \u00b7 Exit not reported\nls ~/Halvo\nnotes");
  receipt.finished_at = 160;
  receipt.exit_code = -9;
  const struct {
    st::ReceiptStatus status;
    const char* words;
  } statuses[] = {
      {st::ReceiptStatus::running, "Running"},
      {st::ReceiptStatus::completed, "Completed"},
      {st::ReceiptStatus::failed, "Failed"},
      {st::ReceiptStatus::cancelled, "Cancelled (effects may remain)"},
      {st::ReceiptStatus::timed_out, "Timed out (effects may remain)"},
      {st::ReceiptStatus::uncertain, "Uncertain \u2014 review required"},
      {st::ReceiptStatus::not_launched, "Not launched"},
  };
  for (const auto& c : statuses) {
    receipt.status = c.status;
    const std::string text = receipt_text(receipt);
    EXPECT_EQ(text.substr(0, text.find('\n')), fmt::format("r-1 \u00b7 {}", c.words));
    EXPECT_NE(text.find("Finished 160 \u00b7 Exit -9"), std::string::npos) << text;
  }

  st::ScheduledTask task;
  task.name = "Listing";
  task.binding = kAccount;
  task.workspace = "/home/u/Halvo";
  task.cadence = st::Cadence::hourly;
  const auto due = [](const std::string& details) { return details.substr(details.rfind('\n') + 1); };
  const struct {
    bool enabled, review;
    std::optional<std::uint64_t> last_run;
    const char* words;
  } dues[] = {
      {false, false, std::nullopt, "Next due: paused"},
      {true, true, 50, "Next due: held for explicit review"},
      {true, false, std::nullopt, "Next due: immediately when enabled and authorized"},
      {true, false, 1000, "Next due: Unix 4600; one deadline wake"},
      {true, false, std::numeric_limits<std::uint64_t>::max() - 10, "Next due: Unix 18446744073709551615; one deadline wake"},
  };
  for (const auto& c : dues) {
    task.enabled = c.enabled;
    task.review_required = c.review;
    task.last_run = c.last_run;
    EXPECT_EQ(due(schedule_details(task)), c.words);
  }
  EXPECT_EQ(schedule_details(task).substr(0, schedule_details(task).rfind('\n')),
            "Listing\nAccount: https://gateway.test \u00b7 acct-1\nFolder: /home/u/Halvo\nEvery hour");
}

}  // namespace
}  // namespace halvo::ui::scheduled_tasks

namespace halvo::ui::scheduled_tasks {
namespace {

// A store holding as many schedules as it may: the list builds only the rows in view, and every
// schedule, drawn or not, is still selected through its token.
struct FullStoreTest : ScheduledTasksPanelTest {
  std::vector<std::string> ids;
  void SetUp() override {
    const fs::path store = fs::path(dir.path()) / "ScheduledTasks";
    ASSERT_TRUE(halvo::ensure_private_directory(store.string()));
    st::Document document;
    for (std::size_t i = 0; i < st::kMaxTasks; ++i) {
      st::ScheduledTask task;
      task.id = fmt::format("00000000-0000-4000-8000-{:012x}", i + 1);
      task.revision = 1;
      task.binding = kAccount;
      task.name = fmt::format("Listing {:03}", i);
      task.command = "ls";
      task.workspace = fs::path(dir.path()) / "home/Halvo";
      ids.push_back(task.id);
      document.tasks.push_back(std::move(task));
    }
    const auto bytes = st::serialize_document(document);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(halvo::write_private_file((store / std::string(st::kDocumentKey)).string(), *bytes));
    ScheduledTasksPanelTest::SetUp();
  }
};

TEST_F(FullStoreTest, DrawsTheRowsInViewAndSelectsAnyOther) {
  ASSERT_TRUE(settle([&](const st::StateCopy& s) { return s.tasks.size() == ids.size(); }));
  draw();
  EXPECT_TRUE(node("select." + ids.front()).has_value());
  EXPECT_FALSE(node("select." + ids.back()).has_value()) << "a row far below the view was built";
  ASSERT_EQ(act("select." + ids.back()), std::nullopt);
  EXPECT_EQ(read().selected(), ids.back());
  // Selected, the last schedule's details show its name.
  draw();
  EXPECT_TRUE(node("selected.details.0").has_value());
}

}  // namespace
}  // namespace halvo::ui::scheduled_tasks
