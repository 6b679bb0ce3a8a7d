/*
 * Runs the shell's quit protocol and its last steps against a test platform, and checks what
 * reaches the disk, which joins are asked and which sentences come out. A Shell lends its state to
 * the code under test through callbacks. Each test builds the panels or last steps inside an app
 * borrow; where the work goes on in the background, it then pumps the dispatcher until a flag or
 * notice shows up. ScriptedJoin stands in for a panel and writes its calls into a vector owned by
 * the test, so order can be compared exactly.
 */
#include "ui/quit/shell_quit.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/private_storage/private_storage.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::quit {
namespace {
namespace shell_quit_test {

using namespace std::chrono_literals;
using Worker = persistence::PersistenceWorker<std::string>;
using Handle = persistence::WorkerHandle<std::string>;

std::string stored(const std::string& directory) {
  auto store = private_storage::PrivateStore::open(directory, 1 << 20).value();
  auto bytes = private_store::read_private_data(store, "state.json").value();
  return bytes ? std::string(bytes->view()) : std::string("<none>");
}

// The callbacks from services() capture this, so a Shell must stay where it is and outlive the
// panels and steps built on them.
struct Shell {
  // Declared before the cell, because members are initialised in declaration order and the cell is
  // created from it.
  std::shared_ptr<glaze::testing::TestPlatform> platform = std::make_shared<glaze::testing::TestPlatform>();
  std::shared_ptr<glaze::AppCell> cell = glaze::App::create(platform);
  Handle handle;
  std::vector<std::string> notices;
  bool quit = false;
  int saves = 0;

  ShellServices<std::string> services() {
    return ShellServices<std::string>{[this] { return handle.clone(); },
                                      [this] {
                                        // A test that adopts no worker lands here: the save
                                        // reports false and is not counted.
                                        if (!handle) return false;
                                        // Counted before the text is built, so the first save
                                        // writes "state 1" and the third "state 3". A submit that
                                        // fails is counted too.
                                        ++saves;
                                        return handle.submit("state " + std::to_string(saves)).has_value();
                                      },
                                      [this](std::string s) { notices.push_back(std::move(s)); },
                                      [this] { quit = true; }};
  }
  template <typename F>
  decltype(auto) with(F&& f) {
    // The borrow is held until f has returned, so pumping is done after with() and not inside it.
    auto borrow = cell->borrow_mut();
    return f(borrow.app());
  }
  // Runs the dispatcher ahead of each check, so that results posted to the main thread are handled
  // before done() looks at them. Returns what wait_for reports, so callers must test it.
  bool pump_until(const std::function<bool()>& done) {
    return testing::wait_for([&] {
      platform->dispatcher()->run_until_parked();
      return done();
    });
  }
};

TEST(ShellQuit, TheOrderedShutdownFlushesTwiceInTheBackgroundAndThenQuits) {
  testing::TempDir dir;
  Shell shell;
  shell.handle = Handle::adopt(Worker::create(dir / "Store/state.json", 1024, [](const std::string& s) -> Result<std::string> {
                                 return s;
                               }).value());
  // Both outlive the borrow because the shutdown goes on while the test pumps. The protocol refers
  // to the panels, so it is declared second and destroyed first.
  std::unique_ptr<ShellQuitPanels<std::string>> panels;
  std::unique_ptr<QuitProtocol> protocol;
  shell.with([&](glaze::App& app) {
    panels = std::make_unique<ShellQuitPanels<std::string>>(app, shell.services());
    protocol = std::make_unique<QuitProtocol>(*panels);
    // Committed means the gate let the quit through; the flushes and the quit callback come later,
    // during the pump.
    EXPECT_EQ(protocol->prepare_quit(), GateOutcome::Committed);
  });
  ASSERT_TRUE(shell.pump_until([&] { return shell.quit; })) << (shell.notices.empty() ? "" : shell.notices.back());
  // The gate's save pass, then one before each of the two flushes.
  EXPECT_EQ(shell.saves, 3);
  // The text of the last of the three saves proves that the second flush reached the disk, not
  // just the first.
  EXPECT_EQ(stored(dir / "Store"), "state 3");
  EXPECT_EQ(shell.handle.handles(), 1);  // the extra handles were released
}

TEST(ShellQuit, AQuitFlushPastItsDeadlineIsOneLineAndTheLastStepsStillFinish) {
  testing::TempDir dir;
  Shell shell;
  shell.handle = Handle::adopt(Worker::create(dir / "Store/state.json", 1024, [](const std::string& s) -> Result<std::string> {
                                 // Saves count from 1, so the first text is already "state 1" and
                                 // each one sleeps here. The test relies on the flush deadline
                                 // being shorter than this sleep.
                                 if (s != "state 0") std::this_thread::sleep_for(3s);
                                 return s;
                               }).value());
  ::testing::internal::CaptureStderr();
  bool finished = false;
  std::shared_ptr<ShellLastSteps<std::string>> steps;
  shell.with([&](glaze::App& app) {
    steps = std::make_shared<ShellLastSteps<std::string>>(app, shell.services());
    run_last_steps(*steps, [&] { finished = true; });
  });
  // EXPECT and not ASSERT: an early return would skip the call below that ends the stderr capture.
  EXPECT_TRUE(shell.pump_until([&] { return finished; }));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string(kUnsavedDrafts)), std::string::npos) << err;
  EXPECT_NE(err.find(std::string(persistence::kUnsavedAtDeadline)), std::string::npos) << err;
  // A single newline shows that both sentences found above share one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// A panel's join that answers the steps it is given, each busy question with `busy`, and
// records every call it receives.
struct ScriptedJoin final : QuitJoin {
  // The vector is held by reference, so several joins can log into one list and show their
  // relative order. It must outlive the joins.
  ScriptedJoin(QuitSteps steps, std::vector<std::string>& calls, std::string name = "scripted")
      : steps_(steps), calls_(calls), name_(std::move(name)) {}
  std::string_view panel() const override { return name_; }
  QuitSteps answers() const override { return steps_; }
  // Logs before answering, so a question leaves a trace whatever the answer: name "busy" asked
  // about "notes" gives "busy notes".
  bool ask(const char* what) {
    calls_.push_back(name_ + " " + what);
    return busy;
  }
  bool notes_creating() override { return ask("notes"); }
  bool account_library_busy() override { return ask("account library"); }
  bool notes_paste_pending() override { return ask("paste"); }
  void cancel_notes_paste() override { calls_.push_back(name_ + " cancel paste"); }
  bool quicklink_launch_pending() override { return ask("quicklink"); }
  bool reviewed_command_running() override { return ask("reviewed command"); }
  bool plugins_busy() override { return ask("plugins"); }
  void settle_note_audio() override { calls_.push_back(name_ + " settle"); }
  void last_settle_note_audio() override { calls_.push_back(name_ + " stop now"); }
  // Calls done before returning, so the walk goes on within the same call. A join whose failure
  // was left at its default lets the next join have its turn.
  void shut_down_symbols(Done done) override {
    calls_.push_back(name_ + " symbols");
    done(failure);
  }
  void resume_panels() override { calls_.push_back(name_ + " resume"); }

  bool busy = false;
  Sentence failure;

 private:
  QuitSteps steps_;
  std::vector<std::string>& calls_;
  std::string name_;
};

TEST(ShellQuit, NoteAudioIsSettledByTheGateAndStoppedAtOnceByTheLastSteps) {
  Shell shell;
  std::vector<std::string> calls;
  auto services = shell.services();
  // One join answers both steps, so the gate and the last steps reach the same object and the log
  // tells them apart.
  services.joins = JoinWalk({std::make_shared<ScriptedJoin>(
      quit_steps({QuitStep::SettleNoteAudio, QuitStep::LastNoteAudio}), calls, "document")});
  shell.with([&](glaze::App& app) {
    ShellQuitPanels<std::string> panels(app, services);
    QuitProtocol protocol(panels);
    (void)protocol.prepare_quit();  // refused without draft storage, after the settle
    EXPECT_EQ(calls, std::vector<std::string>{"document settle"});
    ShellLastSteps<std::string> steps(app, services);
    ::testing::internal::CaptureStderr();
    // Nothing is pumped afterwards, so the stop has to be requested during this call.
    run_last_steps(steps, [] {});
    (void)::testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"document settle", "document stop now"}));
}

TEST(ShellQuit, AGateIsAskedOnlyOfTheJoinsThatAnswerItAndRefusesWithItsSentence) {
  struct Case {
    QuitStep step;
    std::string_view sentence;
    // A pending paste is also cancelled by the gate, which is why that case expects two calls.
    std::vector<std::string> calls;  // of the busy join
  };
  const Case cases[] = {
      {QuitStep::NotesCreating, kNotesCreating, {"busy notes"}},
      {QuitStep::AccountLibraryBusy, kAccountLibraryBusy, {"busy account library"}},
      {QuitStep::NotesPastePending, kNotesPasteSettling, {"busy paste", "busy cancel paste"}},
      {QuitStep::QuicklinkLaunchPending, kQuicklinkLaunchPending, {"busy quicklink"}},
      {QuitStep::ReviewedCommandRunning, kReviewedCommandRunning, {"busy reviewed command"}},
      {QuitStep::PluginsBusy, kPluginsBusy, {"busy plugins"}},
  };
  for (const auto& c : cases) {
    Shell shell;
    std::vector<std::string> busy_calls, idle_calls;
    auto busy = std::make_shared<ScriptedJoin>(quit_steps({c.step}), busy_calls, "busy");
    busy->busy = true;
    // Busy in every question, but it answers none of them: it is never asked.
    auto bystander = std::make_shared<ScriptedJoin>(QuitSteps(), idle_calls, "bystander");
    bystander->busy = true;
    auto services = shell.services();
    // The bystander stands first, so a walk that ignored answers() would ask it before the busy
    // join and fill idle_calls.
    services.joins = JoinWalk({bystander, busy});
    shell.with([&](glaze::App& app) {
      ShellQuitPanels<std::string> panels(app, services);
      QuitProtocol protocol(panels);
      // No worker is adopted here, and that alone makes the gate refuse. The sentence and the
      // recorded calls below are what tie the refusal to this step.
      EXPECT_EQ(protocol.prepare_quit(), GateOutcome::Refused) << quit_step_name(c.step);
    });
    // Must stop the test on failure, as back() on an empty vector is undefined.
    ASSERT_FALSE(shell.notices.empty()) << quit_step_name(c.step);
    EXPECT_EQ(shell.notices.back(), c.sentence);
    EXPECT_EQ(busy_calls, c.calls) << quit_step_name(c.step);
    EXPECT_TRUE(idle_calls.empty()) << quit_step_name(c.step);
  }
}

TEST(ShellQuit, AStageRunsItsJoinsInTurnAndTheFirstFailureAbandonsTheQuitAndResumesEveryPanel) {
  testing::TempDir dir;
  Shell shell;
  // Without a worker the gate would refuse, and the symbols stage would not be reached.
  shell.handle = Handle::adopt(Worker::create(dir / "Store/state.json", 1024, [](const std::string& s) -> Result<std::string> {
                                 return s;
                               }).value());
  std::vector<std::string> calls;
  const auto steps = quit_steps({QuitStep::Symbols, QuitStep::ResumePanels});
  auto first = std::make_shared<ScriptedJoin>(steps, calls, "first");
  auto failing = std::make_shared<ScriptedJoin>(steps, calls, "failing");
  failing->failure = "a symbol is still being inserted.";
  auto last = std::make_shared<ScriptedJoin>(steps, calls, "last");
  auto services = shell.services();
  services.joins = JoinWalk({first, failing, last});
  std::unique_ptr<ShellQuitPanels<std::string>> panels;
  std::unique_ptr<QuitProtocol> protocol;
  shell.with([&](glaze::App& app) {
    panels = std::make_unique<ShellQuitPanels<std::string>>(app, services);
    protocol = std::make_unique<QuitProtocol>(*panels);
    // The gate passes even though a later stage fails, so the failure can reach the user only as a
    // notice.
    EXPECT_EQ(protocol->prepare_quit(), GateOutcome::Committed);
  });
  ASSERT_TRUE(shell.pump_until([&] { return !shell.notices.empty(); }));
  EXPECT_EQ(shell.notices.back(), std::string(kSymbolsUnfinished) + "a symbol is still being inserted.");
  // "last" is not asked about symbols, since "failing" ended the stage before its turn, yet it is
  // resumed like the other two.
  EXPECT_EQ(calls, (std::vector<std::string>{"first symbols", "failing symbols", "first resume", "failing resume",
                                             "last resume"}));
  EXPECT_FALSE(shell.quit);
  EXPECT_FALSE(protocol->closing());
}

}  // namespace shell_quit_test
}  // namespace
}  // namespace halvo::quit
