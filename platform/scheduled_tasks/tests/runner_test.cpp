// The scheduler end to end on a temporary home: real system tools and `fx` stand-ins run through
// the runner thread, and every outcome is read back from the store on disk.

#include "platform/scheduled_tasks/scheduler.h"
#include "platform/scheduled_tasks/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <iterator>
#include <vector>

#include "foundation/child_process.h"
#include "testing/syscall_trace.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::scheduled_tasks {
namespace {
namespace runner_test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the scheduler through its own calls and checks what it leaves in memory and on disk. A
// typical test opens a store in a temporary folder, signs in this account, saves and enables a
// task, then polls copies of the state until the receipt is no longer Running. open() has to come
// before anything that uses shared(), and install_fx before the task that needs the script is
// enabled. The last test starts a copy of this program as another user; there a global test
// environment answers on standard output and exits before any test runs.
const Binding kAccount{"https://gateway.test", "acct-1"};

// A missing or unreadable file gives an empty string. The polls below rely on this: a file not
// written yet and a process already gone need no separate handling.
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
    // The mode is set to 0755 outright instead of being left to the umask, because an fx below a
    // folder that another user can change is not launched.
    fs::permissions(home / ".local/bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
  }
  // The scheduler goes first, while signed_in, which its account lookup reads through this
  // fixture, and the store's folder still exist.
  void TearDown() override { scheduler.reset(); }

  // The default limit is longer than the 20 seconds final_receipt waits, so a command that hangs
  // shows up as a missing receipt and not as a timeout.
  void open(std::chrono::milliseconds limit = 60s) {
    OpenJob job;
    job.directory = fs::path(dir.path()) / "ScheduledTasks";
    job.home = home;
    job.options.time_limit = limit;
    // With this list empty, fx is still found in the home's .local/bin, where install_fx puts it.
    job.options.fx_folders = std::vector<fs::path>{};
    auto opened = open_native_scheduler(std::move(job));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    scheduler = std::move(*opened);
    // The lookup reads signed_in when it is called and keeps no copy, so a test changes the
    // account by assigning the member.
    ASSERT_TRUE(acquire(shared(), [this]() -> Result<std::optional<Binding>> { return signed_in; }).has_value());
  }
  SchedulerShared& shared() { return scheduler->shared(); }
  fs::path store_file() const { return fs::path(dir.path()) / "ScheduledTasks" / std::string(kDocumentKey); }

  // Replaces any earlier script. The mode is 0755 plus `extra`, so others_write gives 0757, a file
  // that anyone can change.
  void install_fx(const std::string& body, fs::perms extra = fs::perms::none) {
    const fs::path fx = home / ".local/bin/fx";
    // The stream is a temporary and closes at the end of this statement. The system refuses to
    // execute a file that is still open for writing.
    std::ofstream(fx) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(fx, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec | extra);
  }

  // Saves a task, enables it (which makes a never-run task due at once) and returns it.
  ScheduledTask save_enabled(const std::string& command) {
    // No id and no revision means a new task; an edit passes both.
    Save save{std::nullopt, std::nullopt, kAccount, "job", command, "~/Halvo", Cadence::hourly};
    // The helper returns a value, so it can use EXPECT but not ASSERT, which returns from the
    // function with nothing.
    EXPECT_EQ(run_command(shared(), save), std::nullopt);
    auto copy = copy_state(shared());
    // A new task is added at the end of the list, and it starts disabled.
    const ScheduledTask task = copy->tasks.back();
    EXPECT_FALSE(task.enabled);
    // The copy returned was taken before this call and still says disabled. Tests that change the
    // task again fetch it with current() first, because a command with a stale revision is
    // refused.
    EXPECT_EQ(run_command(shared(), SetEnabled{task.id, task.revision, true}), std::nullopt);
    return task;
  }

  // The first final receipt of the task, waiting up to `within`.
  std::optional<Receipt> final_receipt(const std::string& task_id, std::chrono::milliseconds within = 20s) {
    std::optional<Receipt> found;
    // The result of the wait is not needed: if time runs out, `found` is still empty and the
    // caller sees nullopt.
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
  // An id that is not in the list gives a default-made task and no failure of its own.
  ScheduledTask current(const std::string& id) {
    const auto copy = copy_state(shared());
    for (const ScheduledTask& task : copy->tasks)
      if (task.id == id) return task;
    return {};
  }

  // Declared before the scheduler and so destroyed after it: the folder outlives whatever still
  // writes to it.
  testing::TempDir dir;
  fs::path home;
  // What the account lookup reports. Empty means nobody is signed in.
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
  // The output is the document as the running command read it. Had the receipt been kept in memory
  // until the end, cat could not have printed this status.
  EXPECT_NE(receipt->output.find("\"status\":\"Running\""), std::string::npos) << receipt->output;
  EXPECT_EQ(receipt->kind, "fx");
  // The final receipt is on disk too.
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Completed\""), std::string::npos);
}

TEST_F(Runner, TheRunningReceiptIsRenamedIntoPlaceBeforeTheCommandIsExecuted) {
  open();
  std::string task_id;
  // The test above shows that the command can see the receipt; the trace shows the order of the
  // calls themselves. Waiting for the final receipt inside the traced block makes sure that the
  // command's start is part of the log.
  const std::string log = testing::process_syscalls_during("trace=write,rename,renameat,renameat2,execve,execveat", [&] {
    task_id = save_enabled("true").id;
    ASSERT_TRUE(final_receipt(task_id).has_value());
  });
  EXPECT_EQ(final_receipt(task_id)->status, ReceiptStatus::completed);
  // Each line: the thread's id, the call. The document is written to a temporary file, then
  // renamed over its name; the command's start is the child's execve of its program.
  std::vector<std::pair<std::string, std::string>> calls;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // strace pads short thread ids.
    const auto space = line.find(' ');
    // The first space ends the thread id and the padding after it is skipped: "123   write(1"
    // gives "123" and "write(1". A line without a space finds nothing and is left out.
    const auto call = line.find_first_not_of(' ', space);
    if (call != std::string::npos) calls.emplace_back(line.substr(0, space), line.substr(call));
  }
  // The first start of the command is the reference point; all that matters below is what came
  // before it.
  const auto started = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
    return call.second.starts_with("execve(") && call.second.find("\"/usr/bin/true\"") != std::string::npos;
  });
  ASSERT_NE(started, calls.end()) << log;
  // A reverse iterator made from `started` refers to the call just before it, so this walks back
  // to the nearest earlier rename. The prefix matches both renameat and renameat2.
  const auto renamed = std::find_if(std::make_reverse_iterator(started), calls.rend(), [](const auto& call) {
    return call.second.starts_with("renameat") && call.second.find(std::string(kDocumentKey)) != std::string::npos;
  });
  ASSERT_NE(renamed, calls.rend()) << "no rename of the store before the command started:\n" << log;
  // What that rename put in place is the last document its thread wrote: the Running receipt.
  const auto written = std::find_if(std::next(renamed), calls.rend(), [&](const auto& call) {
    // Calls of several threads are mixed in the log, so only a write by the renaming thread
    // counts. In this direction, std::next(renamed) is the call made just before the rename.
    return call.first == renamed->first && call.second.starts_with("write(") &&
           call.second.find("\\\"receipts\\\"") != std::string::npos;
  });
  ASSERT_NE(written, calls.rend()) << log;
  // strace prints the written bytes as a quoted string, with a backslash before each inner quote.
  // The search text therefore contains those backslashes, each escaped once more for C++.
  EXPECT_NE(written->second.find("\\\"status\\\":\\\"Running\\\""), std::string::npos) << written->second;
  EXPECT_EQ(written->second.find("\\\"status\\\":\\\"Completed\\\""), std::string::npos) << written->second;
}

TEST_F(Runner, EndsEachKindOfRunWithItsReceipt) {
  open();
  ::setenv("HALVO_SCHEDULED_VIEWER", "also kept", 1);
  ::setenv("SCHEDULED_VIEWER", "kept for the command", 1);
  // A descriptor some other part of the application left inheritable.
  int leaked[2];
  // pipe() does not set close-on-exec, so both ends would pass to a child unless something closes
  // them.
  ASSERT_EQ(::pipe(leaked), 0);
  // The script looks for this number among its own descriptors: if the write end is 9, it tests
  // /proc/$$/fd/9 and should print "closed".
  const std::string descriptor = std::to_string(leaked[1]);
  struct Case {
    std::string label;
    std::string fx;  // the stand-in's script, when the command is fx
    std::string command;
    ReceiptStatus status;
    std::optional<int> exit_code;
    std::string output;  // exact, or "" to skip
    // False in every row: neither a success nor an ordinary non-zero exit asks for review. The
    // timeout and cancellation tests cover the outcomes that do.
    bool review;
  };
  // Output is cut at 8,192 bytes: of the 10,000 a's the first 8,192 are kept and the note follows.
  // When both streams have text, a newline separates them, so "out\n" and "err\n" become
  // "out\n\nerr\n".
  const std::vector<Case> cases = {
      {"true", "", "true", ReceiptStatus::completed, 0, "", false},
      {"pwd in the workspace", "", "pwd", ReceiptStatus::completed, 0, home.string() + "/Halvo\n", false},
      {"ls of a missing path", "", "ls notes/missing", ReceiptStatus::failed, 2, "", false},
      {"10,000 bytes", "head -c 10000 /dev/zero | tr '\\0' 'a'", "fx", ReceiptStatus::completed, 0,
       std::string(8'192, 'a') + std::string(process::kTruncatedNote), false},
      {"both streams", "echo out; echo err >&2", "fx", ReceiptStatus::completed, 0, "out\n\nerr\n", false},
      {"environment", "env", "fx", ReceiptStatus::completed, 0, "", false},
      {"descriptors", "test -e /proc/$$/fd/" + descriptor + " && echo inherited || echo closed", "fx",
       ReceiptStatus::completed, 0, "closed\n", false},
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
    // An empty expected output normally means "do not compare", as for the message of ls, which
    // varies. For "true" it is a real expectation: the command prints nothing.
    if (!c.output.empty() || c.label == "true") {
      EXPECT_EQ(receipt->output, c.output);
    }
    EXPECT_EQ(current(task.id).review_required, c.review);
    if (c.label == "environment") {
      // This is the home given to the scheduler when it was opened, not the one this test program
      // was started with.
      EXPECT_NE(receipt->output.find("HOME=" + home.string() + "\n"), std::string::npos);
      // The rest of the application's environment, its own variables too, reaches the command.
      EXPECT_NE(receipt->output.find("\nSCHEDULED_VIEWER=kept for the command\n"), std::string::npos) << receipt->output;
      EXPECT_NE(receipt->output.find("HALVO_SCHEDULED_VIEWER=also kept\n"), std::string::npos) << receipt->output;
      EXPECT_NE(receipt->output.find("PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + "\n"), std::string::npos);
    }
    // Each task runs once an hour: disable it so the next case runs alone.
    const ScheduledTask now = current(task.id);
    EXPECT_EQ(run_command(shared(), SetEnabled{now.id, now.revision, false}), std::nullopt);
  }
  ::unsetenv("HALVO_SCHEDULED_VIEWER");
  ::unsetenv("SCHEDULED_VIEWER");
  ::close(leaked[0]);
  ::close(leaked[1]);
}

TEST_F(Runner, ATimeoutKillsTheWholeGroupAndAsksForReview) {
  // The limit appears in the receipt's text, so the sentence checked below depends on this value.
  open(2s);
  const std::string pids = home.string() + "/Halvo/pids";
  // The script records its own id and that of the background sleep, then waits so that the leader
  // is still alive at the limit. Killing only the leader would leave the sleep running for two
  // minutes.
  install_fx("sleep 120 & echo $$ $! > '" + pids + "'; wait");
  const ScheduledTask task = save_enabled("fx");
  auto receipt = final_receipt(task.id);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::timed_out);
  // The command was killed and never exited by itself, so there is no code to record.
  EXPECT_EQ(receipt->exit_code, std::nullopt);
  EXPECT_TRUE(receipt->output.ends_with("\nTimed out after 2 seconds; effects may already have occurred.")) << receipt->output;
  // A timeout also turns the task off, so the next hour does not repeat a command whose effects
  // are unknown.
  EXPECT_FALSE(current(task.id).enabled);
  EXPECT_TRUE(current(task.id).review_required);
  std::istringstream recorded(read_file(pids));
  // The ids are read in the order the script wrote them. If the file is missing, sleeper does not
  // become positive and the assertion stops the test before any look into /proc.
  pid_t leader = 0, sleeper = 0;
  recorded >> leader >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The background member of the group was killed too: gone, or a zombie awaiting its reaper.
  const auto dead = [](pid_t pid) {
    // The name in this file stands in parentheses and may itself contain spaces or parentheses, so
    // the state letter is taken two places after the last ")". In "4242 (sleep) Z 1" that is "Z".
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
  };
  // A killed process does not vanish at once, so its end is polled for.
  EXPECT_TRUE(testing::wait_for([&] { return dead(sleeper); }, 5s));
}

TEST_F(Runner, AChildThatLeftTheGroupNoLongerHoldsTheRunner) {
  open();
  const std::string pid_file = home.string() + "/Halvo/escaped";
  // setsid gives the child a session and group of its own, out of reach of a signal to the
  // command's group, but it keeps the output pipes open for 30 seconds. The short sleep gives it
  // time to write its id before the script ends.
  install_fx("setsid sh -c 'echo $$ > \"" + pid_file + "\"; exec sleep 30' & sleep 0.2; echo started");
  const ScheduledTask task = save_enabled("fx");
  // Ten seconds is less than the 30 for which the pipes stay open. A runner that waited for the
  // end of the output would miss this limit.
  auto receipt = final_receipt(task.id, 10s);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::completed);
  EXPECT_TRUE(receipt->output.starts_with("started\n")) << receipt->output;
  EXPECT_TRUE(receipt->output.ends_with(process::kHeldOpenNote)) << receipt->output;
  // The script itself ended well, hence Completed, but a process it started may still be at work.
  EXPECT_TRUE(current(task.id).review_required);
  // An empty file reads as 0, and kill with 0 would signal this test's own process group, hence
  // the check.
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
  // With this task off, the runner is free for the second one.
  ASSERT_EQ(run_command(shared(), SetEnabled{now.id, now.revision, false}), std::nullopt);

  // The script could run and would print "ran"; the refusal in its place shows that it was never
  // started.
  install_fx("echo ran", fs::perms::others_write);
  const ScheduledTask writable = save_enabled("fx");
  receipt = final_receipt(writable.id);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::not_launched);
  EXPECT_EQ(receipt->output, "Installed fx, or a folder above it, can be changed by another user");
}

TEST_F(Runner, DroppingTheSchedulerCancelsTheRunningCommand) {
  open();
  // exec replaces the shell, so the sleep is the command's own process with no shell waiting above
  // it.
  install_fx("exec sleep 120");
  const ScheduledTask task = save_enabled("fx");
  ASSERT_TRUE(testing::wait_for([&] { return copy_state(shared())->active_receipt_id.has_value(); }, 10s));
  // Has to be taken before the reset. It keeps the shared state alive, so the outcome can still be
  // read once the scheduler is gone.
  SharedHandle kept = scheduler->handle();
  scheduler.reset();
  {
    std::unique_lock lock(kept->exit_mutex);
    // The flag is read under its mutex and checked before waiting, so an exit that has already
    // happened is not missed.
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
  // Holds for both endings above, even for a cancellation before launch.
  EXPECT_TRUE(copy->tasks[0].review_required);
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Cancelled\""), std::string::npos);
}

TEST_F(Runner, AQuitDuringARunSuspendsItUnlessItsReceiptIsOnlyInMemory) {
  open();
  install_fx("exec sleep 120");
  const ScheduledTask task = save_enabled("fx");
  ASSERT_TRUE(testing::wait_for([&] { return copy_state(shared())->active_receipt_id.has_value(); }, 10s));
  // The Running receipt is on disk; the store then refuses writes, so the final receipt that the
  // suspension's cancel brings stays in memory.
  const fs::path folder = fs::path(dir.path()) / "ScheduledTasks";
  // The refusal comes from the store's check of the folder's mode, so it also works for root, whom
  // permission bits would not stop.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Allowed, because at this moment no receipt is waiting to be saved. The cancel it brings
  // creates one.
  ASSERT_TRUE(suspend_for_shutdown(shared()).has_value());
  EXPECT_FALSE(snapshot(shared())->active);
  auto receipt = final_receipt(task.id);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::cancelled);
  // The failed save happens on the runner's side after the suspension has returned, so the error
  // is waited for.
  ASSERT_TRUE(testing::wait_for([&] { return copy_state(shared())->persist_error.has_value(); }, 10s));
  // Memory now says Cancelled while the disk still says Running. A quit here would lose the real
  // outcome.
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Running\""), std::string::npos);

  // The quit was abandoned and the runner resumed; the next quit is refused, and changes nothing,
  // until the receipt is saved.
  ASSERT_TRUE(acquire(shared(), [this]() -> Result<std::optional<Binding>> { return signed_in; }).has_value());
  // Compared after the refusal: an unchanged generation shows that the attempt did not suspend and
  // resume behind the scenes.
  const std::uint64_t generation = snapshot(shared())->generation;
  auto refused = suspend_for_shutdown(shared());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kPendingReceipt);
  EXPECT_TRUE(snapshot(shared())->active);
  EXPECT_EQ(snapshot(shared())->generation, generation);

  // The mode has to be restored before RetrySave, or the store would refuse the write again.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(run_command(shared(), RetrySave{}), std::nullopt);
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Cancelled\""), std::string::npos);
  ASSERT_TRUE(suspend_for_shutdown(shared()).has_value());
  EXPECT_TRUE(stop_for_quit(shared()).has_value());
}

TEST_F(Runner, TheApplicationsQuitEndsARunningCommandAndSavesItsReceipt) {
  open();
  install_fx("exec sleep 120");
  const ScheduledTask task = save_enabled("fx");
  ASSERT_TRUE(testing::wait_for([&] { return copy_state(shared())->active_receipt_id.has_value(); }, 10s));
  // No suspension first: the window closed without the ordered quit.
  ASSERT_TRUE(stop_for_quit(shared()).has_value());
  // The state can still be copied after the stop, so the same helper works here.
  auto receipt = final_receipt(task.id);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->status, ReceiptStatus::cancelled);
  // Read without polling: by the time stop_for_quit has returned, the receipt has to be on disk.
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Cancelled\""), std::string::npos);
}

TEST_F(Runner, CommandsRefuseWhatTheStateDoesNotAllow) {
  open();
  install_fx("exec sleep 120");
  const ScheduledTask running = save_enabled("fx");
  ASSERT_TRUE(testing::wait_for([&] { return copy_state(shared())->active_receipt_id.has_value(); }, 10s));
  const ScheduledTask live = current(running.id);
  // The id and revision are current and the fields are valid, so the running attempt is the only
  // reason left to refuse this edit.
  Save edit{live.id, live.revision, kAccount, "renamed", "fx", "~/Halvo", Cadence::daily};
  Save save_new{std::nullopt, std::nullopt, kAccount, "other", "true", "~/Halvo", Cadence::daily};
  // A running command does not block saving another task. This one stays disabled and serves as
  // the idle task in the table.
  EXPECT_EQ(run_command(shared(), save_new), std::nullopt);
  const ScheduledTask other = copy_state(shared())->tasks.back();
  struct Case {
    std::string label;
    Command command;
    std::string refusal;
  };
  // Each row breaks one rule and keeps to the others. The long name has 257 bytes, one more than
  // allowed, and the stale revision is the right one plus 1.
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
  // The rows were built once, from revisions read before the loop. They remain valid throughout
  // because a refused command changes nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(run_command(shared(), c.command), c.refusal);
  }
  const std::string receipt = *copy_state(shared())->active_receipt_id;
  // No refusal means only that the cancel was accepted. The command ends later, so its receipt is
  // awaited separately.
  EXPECT_EQ(run_command(shared(), CancelActive{receipt}), std::nullopt);
  auto ended = final_receipt(running.id);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->status, ReceiptStatus::cancelled);
  const ScheduledTask reviewed = current(running.id);
  // A command cancelled while it ran may have done part of its work, so the task cannot be enabled
  // until someone has acknowledged that.
  EXPECT_EQ(run_command(shared(), SetEnabled{reviewed.id, reviewed.revision, true}),
            "Review and acknowledge the uncertain receipt before enabling");
  // The revision is still the one read above, since the refused enabling did not change the task.
  // Acknowledging clears the review flag but leaves the task off; enabling it is a separate step.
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
  // Only the presence of an error is checked, since its wording comes from the store.
  auto failed = run_command(shared(), Save{task.id, task.revision, kAccount, "renamed", "true", "~/Halvo", Cadence::daily});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(current(task.id), task);  // the document is as it was
  // The last entry is a new task, so even a change that does not touch the failed one has to wait.
  for (const Command& command : std::vector<Command>{SetEnabled{task.id, task.revision, true}, RunNow{task.id, task.revision},
                                                     Delete{task.id, task.revision}, save})
    EXPECT_EQ(run_command(shared(), command), kPendingReceipt);
  // Cancelling is not held back by the unsaved write. It gives its usual answer for an unknown
  // attempt, so a running command could still be stopped.
  EXPECT_EQ(run_command(shared(), CancelActive{"none"}), "This attempt is no longer active");
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(run_command(shared(), RetrySave{}), std::nullopt);
  // The original revision is still accepted: the edit that failed was dropped, and RetrySave did
  // not apply it afterwards.
  EXPECT_EQ(run_command(shared(), SetEnabled{task.id, task.revision, true}), std::nullopt);
}

TEST_F(Runner, AChangeOfAccountRefusesAndCancels) {
  open();
  const ScheduledTask task = save_enabled("true");
  ASSERT_TRUE(final_receipt(task.id).has_value());
  // Revoking and acquiring each raise the generation by one, so a value of 1 here would be 3 after
  // both.
  const std::uint64_t before = snapshot(shared())->generation;
  ASSERT_TRUE(revoke(shared()).has_value());
  signed_in = Binding{"https://gateway.test", "acct-2"};
  ASSERT_TRUE(acquire(shared(), [this]() -> Result<std::optional<Binding>> { return signed_in; }).has_value());
  EXPECT_EQ(snapshot(shared())->generation, before + 2);
  const ScheduledTask now = current(task.id);
  // The task belongs to the first account, so its revision is right but the person signed in is
  // not.
  EXPECT_EQ(run_command(shared(), RunNow{now.id, now.revision}), kSignInBound);
  signed_in.reset();
  // Having no account is answered with the same sentence as having a different one.
  EXPECT_EQ(run_command(shared(), RunNow{now.id, now.revision}), kSignInBound);
  ASSERT_TRUE(revoke(shared()).has_value());
  // Once revoked, the suspension is reported ahead of the missing account.
  EXPECT_EQ(run_command(shared(), RunNow{now.id, now.revision}), kSuspended);
  stop(shared());
  // A stop is final: acquire, which brought the runner back after the revocation above, now
  // refuses.
  EXPECT_EQ(acquire(shared(), {}).error().message, kStopping);
}

TEST_F(Runner, ACrashDuringARunLeavesAnUncertainReceiptForReview) {
  const std::string pid_file = home.string() + "/Halvo/survivor";
  // exec keeps the process id, so the number written by the shell is that of the sleep.
  install_fx("echo $$ > '" + pid_file + "'; exec sleep 120");
  // The application that crashes is a process of its own, so it can be killed outright.
  const pid_t app = ::fork();
  // The fork comes before open() in this process: only the calling thread survives a fork, and the
  // store has to be free for the child. The child never leaves this block, so it does not run the
  // fixture's cleanup and delete the folder they share.
  if (app == 0) {
    open();
    save_enabled("fx");
    for (;;) ::pause();
  }
  ASSERT_TRUE(testing::wait_for([&] { return read_file(store_file()).find("\"status\":\"Running\"") != std::string::npos; },
                                20s));
  // The receipt is saved before the command starts, so seeing it is not enough. The id file shows
  // that there is a command to outlive the crash.
  ASSERT_TRUE(testing::wait_for([&] { return std::atoi(read_file(pid_file).c_str()) > 0; }, 10s));
  ::kill(app, SIGKILL);
  // Waits until the process has really ended; only then is the store opened again.
  ASSERT_EQ(::waitpid(app, nullptr, 0), app);
  // The command outlived the application, as the receipt's note warns; the test ends it.
  ::kill(-std::atoi(read_file(pid_file).c_str()), SIGKILL);

  open();
  auto copy = copy_state(shared());
  // Reopening closes the interrupted receipt and adds no second one.
  ASSERT_EQ(copy->receipts.size(), 1u);
  const Receipt& receipt = copy->receipts[0];
  EXPECT_EQ(receipt.status, ReceiptStatus::uncertain);
  EXPECT_TRUE(receipt.finished_at.has_value());
  EXPECT_TRUE(receipt.output.ends_with(kInterruptedNote));
  // The task is turned off as well, so a command that may still be running is not started a second
  // time.
  EXPECT_FALSE(copy->tasks[0].enabled);
  EXPECT_TRUE(copy->tasks[0].review_required);
  EXPECT_NE(read_file(store_file()).find("\"status\":\"Uncertain\""), std::string::npos);
}


// ---- cases where file permissions decide, run as user 65534 (root passes every check) ----

constexpr const char* kOtherUserRoot = "HALVO_SCHEDULER_OTHER_USER_ROOT";

// There is no default label, so a compiler can warn when a status is added. The last return covers
// only values outside the enum.
std::string status_name(ReceiptStatus status) {
  switch (status) {
    case ReceiptStatus::running: return "Running";
    case ReceiptStatus::completed: return "Completed";
    case ReceiptStatus::failed: return "Failed";
    case ReceiptStatus::cancelled: return "Cancelled";
    case ReceiptStatus::timed_out: return "TimedOut";
    case ReceiptStatus::uncertain: return "Uncertain";
    case ReceiptStatus::not_launched: return "NotLaunched";
  }
  return "?";
}

// In the copy of this program that setpriv starts: each case's answer as one line, then exit.
void answer_as_other_user(const fs::path& root) {
  const fs::path home = root / "home";
  // Returns the error and asserts nothing: this code runs outside any test, and its answers are
  // the printed lines.
  const auto open_at = [&](const fs::path& directory) {
    OpenJob job;
    job.directory = directory;
    job.home = home;
    job.options.fx_folders = std::vector<fs::path>{};
    return open_native_scheduler(std::move(job));
  };
  const auto line = [](const std::string& label, const std::string& answer) {
    std::printf("case %s: %s\n", label.c_str(), answer.c_str());
  };
  // Two different obstacles: in the first row the folder itself belongs to root, in the second the
  // folder is the user's own and only the lock file in it is root's.
  for (const auto& [label, directory] : std::vector<std::pair<std::string, fs::path>>{
           {"another user's store folder", root / "root-store"}, {"another user's owner lock", home / "locked-store"}}) {
    auto refused = open_at(directory);
    line(label, refused ? "opened" : refused.error().message);
  }
  // This folder does not exist yet. The user owns the home and can create it.
  auto opened = open_at(home / "state");
  // An early return prints the reason and leaves out the remaining lines, so the comparison in the
  // parent fails and shows it.
  if (!opened) return line("own store", opened.error().message);
  SchedulerShared& shared = (*opened)->shared();
  const std::optional<Binding> account = kAccount;
  (void)acquire(shared, [account]() -> Result<std::optional<Binding>> { return account; });
  // run_command gives a text only when it refuses, so "saved" would mean that the closed folder
  // was accepted.
  line("a workspace below a closed folder",
       run_command(shared, Save{std::nullopt, std::nullopt, kAccount, "x", "true", "~/Halvo/closed/inner", Cadence::daily})
           .value_or("saved"));
  // These commands are expected to pass when saved; their outcome is decided only when they run.
  // For the closed folder, the denial comes from ls itself.
  for (const auto& [label, command] : std::vector<std::pair<std::string, std::string>>{
           {"ls of a closed folder", "ls closed"},
           {"fx of root", "~/by-root/fx"},
           {"fx of another user", "~/by-other/fx"},
           {"fx in another user's folder", "~/other-folder/fx"}}) {
    if (auto refused = run_command(shared, Save{std::nullopt, std::nullopt, kAccount, label, command, "~/Halvo", Cadence::daily}))
      return line(label, *refused);
    ScheduledTask task = copy_state(shared)->tasks.back();
    if (auto refused = run_command(shared, SetEnabled{task.id, task.revision, true})) return line(label, *refused);
    std::optional<Receipt> receipt;
    testing::wait_for(
        [&] {
          const auto copy = copy_state(shared);
          for (const Receipt& entry : copy->receipts)
            if (entry.task_id == task.id && entry.status != ReceiptStatus::running) receipt = entry;
          return receipt.has_value();
        },
        20s);
    // With no receipt in time, the line carries whatever explains it: the refusal recorded for
    // this task, or else the number of receipts and the save error.
    if (!receipt) {
      const auto refusals = copy_state(shared)->refusals;
      const auto copy = copy_state(shared);
      return line(label, refusals.contains(task.id) ? refusals.at(task.id)
                                                    : fmt::format("no final receipt of {} ({})", copy->receipts.size(),
                                                                  copy->persist_error.value_or("")));
    }
    // The full message of ls contains more than the system's own words, so it is reduced to this
    // phrase. The line then reads "Failed 2 Permission denied".
    const bool permission_denied = receipt->output.find("Permission denied") != std::string::npos;
    line(label, fmt::format("{} {} {}", status_name(receipt->status), receipt->exit_code.value_or(-1),
                            permission_denied ? "Permission denied" : receipt->output));
    // A fresh copy, because disabling needs the task's present revision. With the task off, the
    // next command runs alone.
    const auto after = copy_state(shared);
    for (const ScheduledTask& now : after->tasks)
      if (now.id == task.id) (void)run_command(shared, SetEnabled{now.id, now.revision, false});
  }
}

// Environments are set up before the first test. With the variable present, the process answers
// and ends there, so the copy never runs the tests and cannot start further copies of itself.
struct OtherUserCases : ::testing::Environment {
  void SetUp() override {
    if (const char* root = std::getenv(kOtherUserRoot)) {
      answer_as_other_user(root);
      // _Exit does not flush stdio, and output to a pipe is held in a buffer, so without this the
      // answers would be lost.
      std::fflush(stdout);
      // Ends at once, without destructors or exit handlers. The parent requires the code 0.
      std::_Exit(0);
    }
  }
};
// Initialised before main, and so registered before the tests start. GoogleTest owns the object
// and deletes it.
[[maybe_unused]] ::testing::Environment* const other_user_cases = ::testing::AddGlobalTestEnvironment(new OtherUserCases);

TEST(RunnerAsAnotherUser, FilesOfOtherUsersAreRefusedWithTheSystemsOwnWords) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as user 65534";
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path home = root / "home";
  // Parents have to be made by earlier calls: create_directories would create a missing one as
  // root with a default mode. The mode is set explicitly so that the umask has no say.
  const auto make = [](const fs::path& folder, uid_t owner, fs::perms mode) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    fs::permissions(folder, mode);
  };
  const auto write_fx = [](const fs::path& file, uid_t owner) {
    std::ofstream(file) << "#!/bin/sh\necho ran\n";
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  };
  // chown takes plain numbers, so neither user needs an account on this machine. The second serves
  // only as an owner who is neither root nor the user under test.
  constexpr uid_t kUser = 65534, kOther = 1000;
  const fs::perms shared_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
  // User 65534 has to pass through this folder to reach anything below it, including the copy of
  // the program.
  fs::permissions(root, shared_folder);
  make(home, kUser, shared_folder);
  make(home / "Halvo", kUser, shared_folder);
  make(home / "Halvo/closed", 0, fs::perms::owner_all);
  make(root / "root-store", 0, fs::perms::owner_all);
  make(home / "locked-store", kUser, fs::perms::owner_all);
  // The stream is closed at once and leaves an empty file. Owned by root with mode 0600, it cannot
  // be opened by the user although the folder around it can.
  std::ofstream(home / "locked-store/scheduler-owner.lock");
  ASSERT_EQ(::chown((home / "locked-store/scheduler-owner.lock").c_str(), 0, 0), 0);
  fs::permissions(home / "locked-store/scheduler-owner.lock", fs::perms::owner_read | fs::perms::owner_write);
  make(home / "by-root", kUser, shared_folder);
  // An fx owned by root is expected to run: root does not count as another user here.
  write_fx(home / "by-root/fx", 0);
  make(home / "by-other", kUser, shared_folder);
  write_fx(home / "by-other/fx", kOther);
  make(home / "other-folder", kOther, shared_folder);
  // The file belongs to the user, but the owner of the folder could put another in its place, so
  // the folder alone is the reason to refuse.
  write_fx(home / "other-folder/fx", kUser);

  // A copy of this program that user 65534 can run, wherever the build tree lives.
  const fs::path program = root / "runner-test";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  fs::permissions(program, shared_folder);
  ChildSpec launch;
  launch.program = "/usr/bin/setpriv";
  // Changing the user and group is not enough: supplementary groups kept from root could still
  // open files to the copy.
  launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program.string()};
  // This list is the copy's whole environment. The variable is what makes it answer in place of
  // running the tests.
  launch.environment = std::vector<std::string>{std::string(kOtherUserRoot) + "=" + root.string(), "PATH=/usr/bin:/bin"};
  // Four commands may each wait 20 seconds for a receipt, 80 in all, so the deadline leaves room
  // for every line to be printed.
  auto run = run_child(launch, "", RunLimits{.deadline = 120s});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  ASSERT_EQ(run->exit.exit_code, 0) << run->standard_output << run->standard_error;
  const std::string changeable = "NotLaunched 127 Installed fx, or a folder above it, can be changed by another user";
  std::string answers;
  std::istringstream lines(run->standard_output);
  // Whatever the test framework prints before the first "case " line is dropped. Later lines
  // without that prefix belong to the answer above them: the output "ran\n" adds an empty line,
  // hence the two line breaks in the expected text.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("case ")) answers += line.substr(5) + "\n";
    else if (!answers.empty()) answers += line + "\n";  // a receipt's own line breaks
  EXPECT_EQ(answers,
            "another user's store folder: The private credential directory could not be opened.\n"
            "another user's owner lock: Permission denied\n"
            "a workspace below a closed folder: Permission denied\n"
            "ls of a closed folder: Failed 2 Permission denied\n"
            "fx of root: Completed 0 ran\n\n"
            "fx of another user: " + changeable + "\n"
            "fx in another user's folder: " + changeable + "\n")
      << run->standard_error;
  // Refused opens leave what was there as it was.
  EXPECT_EQ(read_file(home / "locked-store/scheduler-owner.lock"), "");
  // The folder belongs to root, as does this process, so a document left there would be visible to
  // this check.
  EXPECT_FALSE(fs::exists(root / "root-store" / std::string(kDocumentKey)));
}

}  // namespace runner_test
}  // namespace
}  // namespace halvo::scheduled_tasks
