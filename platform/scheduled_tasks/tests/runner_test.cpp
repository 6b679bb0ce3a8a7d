// The scheduler end to end on a temporary home: real system tools and `fx` stand-ins run through
// the runner thread, and every outcome is read back from the store on disk.

#include "platform/scheduled_tasks/scheduler.h"
#include "platform/scheduled_tasks/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::scheduled_tasks {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Binding kAccount{"https://gateway.test", "acct-1"};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::canonical(dir.path()) / "home";
    fs::create_directories(home / "Halvo/notes");
    fs::create_directories(home / "Backups");
    fs::create_directories(home / ".local/bin");
    fs::permissions(home / ".local/bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override { scheduler.reset(); }

  void open(std::chrono::milliseconds limit = 60s) {
    OpenJob job;
    job.directory = fs::path(dir.path()) / "ScheduledTasks";
    job.home = home;
    job.options.time_limit = limit;
    job.options.fx_folders = std::vector<fs::path>{};
    auto opened = open_native_scheduler(std::move(job));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    scheduler = std::move(*opened);
    ASSERT_TRUE(acquire(shared(), [this]() -> Result<std::optional<Binding>> { return signed_in; }).has_value());
  }
  SchedulerShared& shared() { return scheduler->shared(); }
  fs::path store_file() const { return fs::path(dir.path()) / "ScheduledTasks" / std::string(kDocumentKey); }

  void install_fx(const std::string& body, fs::perms extra = fs::perms::none) {
    const fs::path fx = home / ".local/bin/fx";
    std::ofstream(fx) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(fx, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec | extra);
  }

  // Saves a task, enables it (which makes a never-run task due at once) and returns it.
  ScheduledTask save_enabled(const std::string& command) {
    Save save{std::nullopt, std::nullopt, kAccount, "job", command, "~/Halvo", Cadence::hourly};
    EXPECT_EQ(run_command(shared(), save), std::nullopt);
    auto copy = copy_state(shared());
    const ScheduledTask task = copy->tasks.back();
    EXPECT_FALSE(task.enabled);
    EXPECT_EQ(run_command(shared(), SetEnabled{task.id, task.revision, true}), std::nullopt);
    return task;
  }

  // The first final receipt of the task, waiting up to `within`.
  std::optional<Receipt> final_receipt(const std::string& task_id, std::chrono::milliseconds within = 20s) {
    std::optional<Receipt> found;
    testing::wait_for(
        [&] {
          auto copy = copy_state(shared());
          for (const Receipt& receipt : copy->receipts)
            if (receipt.task_id == task_id && receipt.status != ReceiptStatus::running) found = receipt;
          return found.has_value();
        },
        within);
    return found;
  }
  ScheduledTask current(const std::string& id) {
    const auto copy = copy_state(shared());
    for (const ScheduledTask& task : copy->tasks)
      if (task.id == id) return task;
    return {};
  }

  testing::TempDir dir;
  fs::path home;
  std::optional<Binding> signed_in = kAccount;
  SchedulerHandle scheduler;
};

TEST_F(Runner, RecordsTheRunningReceiptDurablyBeforeTheCommandStarts) {
  open();
  // The stand-in prints the store as the command sees it while it runs.
  install_fx("cat '" + store_file().string() + "'");
  const ScheduledTask task = save_enabled("fx");
  auto receipt = final_receipt(task.id);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::completed);
  EXPECT_NE(receipt->output.find("\"status\":\"Running\""), std::string::npos) << receipt->output;
  EXPECT_EQ(receipt->kind, "fx");
  // The final receipt is on disk too.
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Completed\""), std::string::npos);
}

TEST_F(Runner, EndsEachKindOfRunWithItsReceipt) {
  open();
  ::setenv("HALVO_CHAT_API_KEY", "sk-should-not-leak", 1);
  struct Case {
    std::string label;
    std::string fx;  // the stand-in's script, when the command is fx
    std::string command;
    ReceiptStatus status;
    std::optional<int> exit_code;
    std::string output;  // exact, or "" to skip
    bool review;
  };
  const std::vector<Case> cases = {
      {"true", "", "true", ReceiptStatus::completed, 0, "", false},
      {"pwd in the workspace", "", "pwd", ReceiptStatus::completed, 0, home.string() + "/Halvo\n", false},
      {"ls of a missing path", "", "ls notes/missing", ReceiptStatus::failed, 2, "", false},
      {"10,000 bytes", "head -c 10000 /dev/zero | tr '\\0' 'a'", "fx", ReceiptStatus::completed, 0,
       std::string(8'192, 'a') + std::string(process::kTruncatedNote), false},
      {"both streams", "echo out; echo err >&2", "fx", ReceiptStatus::completed, 0, "out\n\nerr\n", false},
      {"environment", "env", "fx", ReceiptStatus::completed, 0, "", false},
      {"exit 3", "exit 3", "fx", ReceiptStatus::failed, 3, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.fx.empty()) install_fx(c.fx);
    const ScheduledTask task = save_enabled(c.command);
    auto receipt = final_receipt(task.id);
    ASSERT_TRUE(receipt.has_value());
    EXPECT_EQ(receipt->status, c.status) << receipt->output;
    EXPECT_EQ(receipt->exit_code, c.exit_code);
    if (!c.output.empty() || c.label == "true") {
      EXPECT_EQ(receipt->output, c.output);
    }
    EXPECT_EQ(current(task.id).review_required, c.review);
    if (c.label == "environment") {
      EXPECT_EQ(receipt->output.find("HALVO_CHAT_API_KEY"), std::string::npos) << receipt->output;
      EXPECT_NE(receipt->output.find("HOME=" + home.string() + "\n"), std::string::npos);
      EXPECT_NE(receipt->output.find("PATH=/usr/bin:/bin:/usr/sbin:/sbin"), std::string::npos);
    }
    // Each task runs once an hour: disable it so the next case runs alone.
    const ScheduledTask now = current(task.id);
    EXPECT_EQ(run_command(shared(), SetEnabled{now.id, now.revision, false}), std::nullopt);
  }
  ::unsetenv("HALVO_CHAT_API_KEY");
}

TEST_F(Runner, ATimeoutKillsTheWholeGroupAndAsksForReview) {
  open(2s);
  const std::string pids = home.string() + "/Halvo/pids";
  install_fx("sleep 120 & echo $$ $! > '" + pids + "'; wait");
  const ScheduledTask task = save_enabled("fx");
  auto receipt = final_receipt(task.id);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::timed_out);
  EXPECT_EQ(receipt->exit_code, std::nullopt);
  EXPECT_TRUE(receipt->output.ends_with("\nTimed out after 2 seconds; effects may already have occurred.")) << receipt->output;
  EXPECT_FALSE(current(task.id).enabled);
  EXPECT_TRUE(current(task.id).review_required);
  std::istringstream recorded(read_file(pids));
  pid_t leader = 0, sleeper = 0;
  recorded >> leader >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The background member of the group was killed too: gone, or a zombie awaiting its reaper.
  const auto dead = [](pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
  };
  EXPECT_TRUE(testing::wait_for([&] { return dead(sleeper); }, 5s));
}

TEST_F(Runner, AChildThatLeftTheGroupNoLongerHoldsTheRunner) {
  open();
  const std::string pid_file = home.string() + "/Halvo/escaped";
  install_fx("setsid sh -c 'echo $$ > \"" + pid_file + "\"; exec sleep 30' & sleep 0.2; echo started");
  const ScheduledTask task = save_enabled("fx");
  auto receipt = final_receipt(task.id, 10s);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::completed);
  EXPECT_TRUE(receipt->output.starts_with("started\n")) << receipt->output;
  EXPECT_TRUE(receipt->output.ends_with(process::kHeldOpenNote)) << receipt->output;
  EXPECT_TRUE(current(task.id).review_required);
  if (const pid_t escaped = std::atoi(read_file(pid_file).c_str()); escaped > 0) ::kill(escaped, SIGKILL);
}

TEST_F(Runner, RefusesAnFxThatOthersCanChangeOrThatIsMissing) {
  open();
  const ScheduledTask missing = save_enabled("fx");
  auto receipt = final_receipt(missing.id);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::not_launched);
  EXPECT_EQ(receipt->exit_code, 127);
  EXPECT_EQ(receipt->output, "executable not found: fx (optional installed provider)");
  const ScheduledTask now = current(missing.id);
  ASSERT_EQ(run_command(shared(), SetEnabled{now.id, now.revision, false}), std::nullopt);

  install_fx("echo ran", fs::perms::others_write);
  const ScheduledTask writable = save_enabled("fx");
  receipt = final_receipt(writable.id);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::not_launched);
  EXPECT_EQ(receipt->output, "Installed fx, or a folder above it, can be changed by another user");
}

TEST_F(Runner, DroppingTheSchedulerCancelsTheRunningCommand) {
  open();
  install_fx("exec sleep 120");
  const ScheduledTask task = save_enabled("fx");
  ASSERT_TRUE(testing::wait_for([&] { return copy_state(shared())->active_receipt_id.has_value(); }, 10s));
  SharedHandle kept = scheduler->handle();
  scheduler.reset();
  {
    std::unique_lock lock(kept->exit_mutex);
    ASSERT_TRUE(kept->exit_condition.wait_for(lock, 10s, [&] { return kept->exited; }));
  }
  auto copy = copy_state(*kept);
  ASSERT_FALSE(copy->receipts.empty());
  EXPECT_EQ(copy->receipts[0].status, ReceiptStatus::cancelled);
  // The stop may come just before the start or while the command runs; each says which.
  const std::string& output = copy->receipts[0].output;
  EXPECT_TRUE(output == "Cancelled before launch; no command was submitted" ||
              output.ends_with("\nCancelled; effects may already have occurred. Cancellation is not rollback."))
      << output;
  EXPECT_TRUE(copy->tasks[0].review_required);
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Cancelled\""), std::string::npos);
}

TEST_F(Runner, CommandsRefuseWhatTheStateDoesNotAllow) {
  open();
  install_fx("exec sleep 120");
  const ScheduledTask running = save_enabled("fx");
  ASSERT_TRUE(testing::wait_for([&] { return copy_state(shared())->active_receipt_id.has_value(); }, 10s));
  const ScheduledTask live = current(running.id);
  Save edit{live.id, live.revision, kAccount, "renamed", "fx", "~/Halvo", Cadence::daily};
  Save save_new{std::nullopt, std::nullopt, kAccount, "other", "true", "~/Halvo", Cadence::daily};
  EXPECT_EQ(run_command(shared(), save_new), std::nullopt);
  const ScheduledTask other = copy_state(shared())->tasks.back();
  struct Case {
    std::string label;
    Command command;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"edit while running", edit, "Cancel and await the active receipt before editing this task"},
      {"delete while running", Delete{live.id, live.revision}, "Cancel and await the final receipt before deleting this task"},
      {"stale revision", Delete{other.id, other.revision + 1}, std::string(kScheduleChanged)},
      {"run beside the active one", RunNow{other.id, other.revision}, "Another scheduled attempt is active or waiting"},
      {"cancel another attempt", CancelActive{"not-this-one"}, "This attempt is no longer active"},
      {"name of 257 bytes", Save{std::nullopt, std::nullopt, kAccount, std::string(257, 'n'), "true", "~/Halvo", Cadence::daily},
       "Enter a name (up to 256 bytes) and command (up to 8192 bytes)"},
      {"blank name", Save{std::nullopt, std::nullopt, kAccount, "   ", "true", "~/Halvo", Cadence::daily},
       "Enter a name (up to 256 bytes) and command (up to 8192 bytes)"},
      {"folder outside ~/Halvo", Save{std::nullopt, std::nullopt, kAccount, "x", "true", "~/Backups", Cadence::daily},
       std::string(policy::kStayInside)},
      {"another account's draft", Save{std::nullopt, std::nullopt, Binding{"https://gateway.test", "acct-2"}, "x", "true",
                                       "~/Halvo", Cadence::daily},
       std::string(kSignInBound)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(run_command(shared(), c.command), c.refusal);
  }
  const std::string receipt = *copy_state(shared())->active_receipt_id;
  EXPECT_EQ(run_command(shared(), CancelActive{receipt}), std::nullopt);
  auto ended = final_receipt(running.id);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->status, ReceiptStatus::cancelled);
  const ScheduledTask reviewed = current(running.id);
  EXPECT_EQ(run_command(shared(), SetEnabled{reviewed.id, reviewed.revision, true}),
            "Review and acknowledge the uncertain receipt before enabling");
  EXPECT_EQ(run_command(shared(), Acknowledge{reviewed.id, reviewed.revision}), std::nullopt);
  EXPECT_FALSE(current(running.id).review_required);
  EXPECT_FALSE(current(running.id).enabled);
}

TEST_F(Runner, AFailedWriteBlocksEveryChangeUntilItIsSaved) {
  open();
  Save save{std::nullopt, std::nullopt, kAccount, "job", "true", "~/Halvo", Cadence::hourly};
  ASSERT_EQ(run_command(shared(), save), std::nullopt);
  const ScheduledTask task = copy_state(shared())->tasks.back();
  const fs::path folder = fs::path(dir.path()) / "ScheduledTasks";
  // The private store refuses a directory whose mode is no longer owner-only.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto failed = run_command(shared(), Save{task.id, task.revision, kAccount, "renamed", "true", "~/Halvo", Cadence::daily});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(current(task.id), task);  // the document is as it was
  for (const Command& command : std::vector<Command>{SetEnabled{task.id, task.revision, true}, RunNow{task.id, task.revision},
                                                     Delete{task.id, task.revision}, save})
    EXPECT_EQ(run_command(shared(), command), kPendingReceipt);
  EXPECT_EQ(run_command(shared(), CancelActive{"none"}), "This attempt is no longer active");
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(run_command(shared(), RetrySave{}), std::nullopt);
  EXPECT_EQ(run_command(shared(), SetEnabled{task.id, task.revision, true}), std::nullopt);
}

TEST_F(Runner, AChangeOfAccountRefusesAndCancels) {
  open();
  const ScheduledTask task = save_enabled("true");
  ASSERT_TRUE(final_receipt(task.id).has_value());
  const std::uint64_t before = snapshot(shared())->generation;
  ASSERT_TRUE(revoke(shared()).has_value());
  signed_in = Binding{"https://gateway.test", "acct-2"};
  ASSERT_TRUE(acquire(shared(), [this]() -> Result<std::optional<Binding>> { return signed_in; }).has_value());
  EXPECT_EQ(snapshot(shared())->generation, before + 2);
  const ScheduledTask now = current(task.id);
  EXPECT_EQ(run_command(shared(), RunNow{now.id, now.revision}), kSignInBound);
  signed_in.reset();
  EXPECT_EQ(run_command(shared(), RunNow{now.id, now.revision}), kSignInBound);
  ASSERT_TRUE(revoke(shared()).has_value());
  EXPECT_EQ(run_command(shared(), RunNow{now.id, now.revision}), kSuspended);
  stop(shared());
  EXPECT_EQ(acquire(shared(), {}).error().message, kStopping);
}

TEST_F(Runner, ACrashDuringARunLeavesAnUncertainReceiptForReview) {
  const std::string pid_file = home.string() + "/Halvo/survivor";
  install_fx("echo $$ > '" + pid_file + "'; exec sleep 120");
  // The application that crashes is a process of its own, so it can be killed outright.
  const pid_t app = ::fork();
  if (app == 0) {
    open();
    save_enabled("fx");
    for (;;) ::pause();
  }
  ASSERT_TRUE(testing::wait_for([&] { return read_file(store_file()).find("\"status\":\"Running\"") != std::string::npos; },
                                20s));
  ASSERT_TRUE(testing::wait_for([&] { return std::atoi(read_file(pid_file).c_str()) > 0; }, 10s));
  ::kill(app, SIGKILL);
  ASSERT_EQ(::waitpid(app, nullptr, 0), app);
  // The command outlived the application, as the receipt's note warns; the test ends it.
  ::kill(-std::atoi(read_file(pid_file).c_str()), SIGKILL);

  open();
  auto copy = copy_state(shared());
  ASSERT_EQ(copy->receipts.size(), 1u);
  const Receipt& receipt = copy->receipts[0];
  EXPECT_EQ(receipt.status, ReceiptStatus::uncertain);
  EXPECT_TRUE(receipt.finished_at.has_value());
  EXPECT_TRUE(receipt.output.ends_with(kInterruptedNote));
  EXPECT_FALSE(copy->tasks[0].enabled);
  EXPECT_TRUE(copy->tasks[0].review_required);
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Uncertain\""), std::string::npos);
}

}  // namespace
}  // namespace halvo::scheduled_tasks
