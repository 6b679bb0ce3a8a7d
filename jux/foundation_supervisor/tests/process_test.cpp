// Supervised processes through the real supervisor (jux-supervisor) in front of the real
// backend daemon (tolv-daemon), and the state's bounds in process.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "jux/foundation_supervisor/foundation.h"
#include "jux/foundation_supervisor/tests/lease_fixture.h"
#include "jux/supervisor_records/supervisor_records.h"
#include "jux/test_support/tolv_fixture.h"
#include "jux/workspace/leases.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace jux::testing {
namespace {
namespace process_test {

using halvo::json::Value;
using halvo::testing::TempDir;
using halvo::testing::wait_for;
using foundation_supervisor::test_leases::grant_lease;

// Drives jux-supervisor over its socket as a client would and checks both its replies and the
// runtime.json it leaves on disk. The Supervised fixture grants a lease, starts the backend, then
// the supervisor, and starts task t1, because a spawn needs a lease and a running task. Tests then
// spawn a child, take its process_id from the reply and poll its status until the record leaves
// "running". The later tests kill and restart the supervisor, fill the state with output, and
// start it on a handwritten state file.
std::string text(const Value& value) { return halvo::json::write(value).value(); }
// Quotes and escapes a string so that it can be pasted into a request literal.
std::string json_text(const std::string& s) { return text(Value(s)); }

// A file that cannot be opened reads as an empty string, so callers that parse the result fail
// there. gone() relies on this when a /proc entry disappears.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The default token 7 is the one the fixture's lease accepts; other values serve the refusal
// cases. Building the arguments as a Value escapes argv words that contain quotes, backslashes or
// newlines.
std::string spawn_args(const std::string& repo, const std::vector<std::string>& argv, const std::string& key,
                       std::uint64_t token = 7) {
  Value::Array words;
  for (const auto& word : argv) words.emplace_back(word);
  return text(Value::object({{"argv", Value(std::move(words))},
                             {"cwd", repo},
                             {"owner", "ann"},
                             {"task_id", "t1"},
                             {"workspace_id", "w1"},
                             {"fencing_token", token},
                             {"idempotency_key", key}}));
}

// Members are destroyed in reverse order: the client disconnects first, then the supervisor goes,
// then the backend it talks to, and the directory holding their sockets and state last.
struct Supervised {
  TempDir dir;
  std::string state = dir / "state";
  std::string repo = dir / "repo";
  std::unique_ptr<DaemonProcess> backend;
  std::unique_ptr<DaemonProcess> supervisor;
  std::optional<TolvClient> client;

  Supervised() {
    grant_lease(state, repo);
    // The path is resolved only after the lease is granted, since canonical() throws unless the
    // directory exists. Tests compare the recorded cwd with this spelling.
    repo = std::filesystem::canonical(repo).string();
    backend = std::make_unique<DaemonProcess>(dir, DaemonProcess::Options{.args = {"--socket", dir / "backend/tolv.sock"}});
    start();
    // Kept out of start(), so that a test that restarts the supervisor finds t1 as the restart
    // left it.
    EXPECT_EQ(error_message(client->request("task.start", R"({"task_id":"t1","owner":"ann","goal":"build"})")), "");
  }
  // The socket path must stay at args[1]: tests that run a second supervisor copy these options
  // and overwrite that element.
  DaemonProcess::Options options(std::optional<std::string> state_dir = {}) const {
    return {.args = {"--socket", dir / "front/jux.sock", "--state-dir", state_dir.value_or(state)},
            .env = {{"JUX_SESSION_SOCKET", dir / "backend/tolv.sock"}},
            .program = "jux-supervisor"};
  }
  // Also used to bring up a new supervisor on the same state directory after the first has died.
  // The caller must have waited for the old one to exit.
  void start() {
    supervisor = std::make_unique<DaemonProcess>(dir, options());
    client = TolvClient::connect(supervisor->socket_path());
    ASSERT_TRUE(client);
  }
  // Returns the whole response, so a caller can look at the error or take the record out with
  // data_of.
  Value spawn(const std::vector<std::string>& argv, const std::string& key) {
    return client->request("process.spawn", spawn_args(repo, argv, key));
  }
  Value status(const std::string& process_id) {
    return client->request("process.status", R"({"process_id":)" + json_text(process_id) + "}");
  }
  // The record once it has ended, or the last one seen at the deadline.
  Value wait_ended(const std::string& process_id, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    Value record;
    wait_for([&] {
      record = data_of(status(process_id));
      // A reply without a state, such as an error, does not count as ended and polling goes on.
      // Any state other than "running" does, including "interrupted".
      const Value* state = record.find("state");
      return state && state->as_string() != "running";
    }, deadline);
    return record;
  }
};

// True once the process no longer exists or is a zombie. A killed process whose parent has not
// collected it yet still answers signal 0, so that test alone would report it as alive.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain ")" or spaces, so the search
  // runs from the end. In "123 (sleep) Z 1" the last ")" is at index 10 and the state letter at
  // 12. If the process vanished after the kill() check, the text is empty, the answer is false,
  // and the next poll settles it.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(JuxFoundationProcesses, CapturesBoundedOutputAndTheExitAndSpawnsOncePerKey) {
  Supervised s;
  // Writes 100,000 letters to stdout, more than the 65,536 bytes kept, and three bytes to stderr
  // of which the middle one, 0xFF, is not valid UTF-8. Exit code 3 tells a real exit status from a
  // default.
  std::vector<std::string> chatty = {"sh", "-c", R"(head -c 100000 /dev/zero | tr "\0" a; printf 'x\377y' >&2; exit 3)"};
  auto spawned = s.spawn(chatty, "k1");
  ASSERT_EQ(error_message(spawned), "");
  std::string id = data_of(spawned).find("process_id")->as_string();
  EXPECT_EQ(data_of(spawned).find("state")->as_string(), "running");
  EXPECT_EQ(data_of(spawned).find("request")->find("cwd")->as_string(), s.repo);

  Value ended = s.wait_ended(id);
  EXPECT_EQ(ended.find("state")->as_string(), "exited");
  EXPECT_EQ(ended.find("exit_code")->as_unsigned(), 3u);
  EXPECT_TRUE(ended.find("exit_signal")->is_null());
  EXPECT_EQ(ended.find("stdout")->as_string(), std::string(65'536, 'a'));
  EXPECT_TRUE(ended.find("stdout_truncated")->as_bool());
  // The invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8, so that the record can be
  // written as JSON. The replacement makes the text longer but does not count as truncation.
  EXPECT_EQ(ended.find("stderr")->as_string(), "x\xEF\xBF\xBDy");
  EXPECT_FALSE(ended.find("stderr_truncated")->as_bool());

  // The same request again is the same process; nothing new was started or written.
  std::string before = read_file(s.state + "/runtime.json");
  auto again = s.spawn(chatty, "k1");
  EXPECT_EQ(data_of(again).find("process_id")->as_string(), id);
  EXPECT_EQ(read_file(s.state + "/runtime.json"), before);
  EXPECT_EQ(halvo::json::parse(before)->find("processes")->as_object().size(), 1u);

  struct Case {
    std::string args, error;
  };
  // The first two rows reuse k1 with another argv and another token. The second shows that the key
  // is compared before the lease is checked, since token 8 would otherwise be reported as stale.
  // All the k2 rows differ in payload, yet each gets its own error, so a refused request does not
  // claim its key.
  const std::vector<Case> refusals = {
      {spawn_args(s.repo, {"sh", "-c", "exit 4"}, "k1"), "idempotency key reused with different payload"},
      {spawn_args(s.repo, chatty, "k1", 8), "idempotency key reused with different payload"},
      {spawn_args(s.repo, {}, "k2"), "invalid bounded argv"},
      {spawn_args(s.repo, std::vector<std::string>(1025, "x"), "k2"), "invalid bounded argv"},
      {spawn_args(s.repo, {std::string(65'537, 'x')}, "k2"), "invalid bounded argv"},
      {spawn_args("relative", {"true"}, "k2"), "cwd must be absolute"},
      {spawn_args("/", {"true"}, "k2"), "cwd outside leased workspace"},
      {spawn_args(s.repo, {"true"}, "k2", 9), "stale or unauthorized workspace lease"},
      {R"({"argv":["true"]})", "argv, cwd, owner, task_id, workspace_id, fencing_token, idempotency_key required"},
  };
  // Only the start of the arguments is printed on failure, because one row holds a word of 65,537
  // bytes.
  for (const auto& c : refusals)
    EXPECT_EQ(error_message(s.client->request("process.spawn", c.args)), c.error) << c.args.substr(0, 200);
  // A status request may leave out the owner, but one that is given must match the record's.
  EXPECT_EQ(error_message(s.client->request("process.status", R"({"process_id":)" + json_text(id) + R"(,"owner":"bob"})")),
            "process scope mismatch");

  // A program that does not exist leaves a failed record that answers its key.
  auto missing = s.spawn({"/nonexistent/program"}, "k3");
  // The first attempt reports the failure itself. The repeat succeeds as a request and returns the
  // stored record, so a key whose program could not be started is not tried again.
  EXPECT_EQ(error_code(missing), "io");
  auto repeated = s.spawn({"/nonexistent/program"}, "k3");
  EXPECT_EQ(data_of(repeated).find("state")->as_string(), "spawn_failed");
}

TEST(JuxFoundationProcesses, TerminateEscalatesToKillOnTimeAndTakesTheGroup) {
  Supervised s;
  // Ignoring TERM is inherited by the grandchild, so only KILL ends either.
  auto spawned = s.spawn({"sh", "-c", R"(trap "" TERM; sleep 60 & echo $!; while :; do sleep 0.05; done)"}, "stubborn");
  ASSERT_EQ(error_message(spawned), "");
  std::string id = data_of(spawned).find("process_id")->as_string();
  std::string grandchild;
  // Waits for the newline, not just for some output, so the pid is not read while half written.
  // The shell sets its trap before the echo, so by then TERM is already being ignored.
  ASSERT_TRUE(wait_for([&] {
    grandchild = data_of(s.status(id)).find("stdout")->as_string();
    return grandchild.ends_with("\n");
  }));
  pid_t sleeper = std::stoi(grandchild);

  struct Case {
    std::string signal, error;
  };
  // Names are matched with case, and a number or name outside the supported set is refused in
  // different words. The "SIG" prefix may be present more than once. 18 is the number of SIGCONT
  // on x86 Linux; it and the named form change nothing for a process that is already running, so
  // the child is still there for the terminate below.
  for (const auto& c : std::vector<Case>{{R"("term")", "unsupported signal"},
                                         {R"("SIGUSR1")", "unsupported signal"},
                                         {"10", "signal required"},
                                         {R"(true)", "signal required"},
                                         {R"("SIGSIGCONT")", ""},
                                         {"18", ""}})
    EXPECT_EQ(error_message(s.client->request("process.signal", R"({"process_id":)" + json_text(id) +
                                                                    R"(,"signal":)" + c.signal + "}")),
              c.error)
        << c.signal;

  // Taken before the request is sent, so the measured time covers the whole wait between asking
  // and the end.
  auto asked = std::chrono::steady_clock::now();
  auto terminated = s.client->request("process.terminate", R"({"process_id":)" + json_text(id) + "}");
  // The reply reports that TERM was sent and does not wait for the process to end, so the end has
  // to be polled for.
  EXPECT_EQ(text(data_of(terminated)), R"({"process_id":)" + json_text(id) + R"(,"signal":15,"state":"signal_sent"})");
  Value ended = s.wait_ended(id, std::chrono::seconds(10));
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(ended.find("state")->as_string(), "exited");
  // Signal 9 and not 15: the shell ignores TERM, so only the later KILL can have ended it. A child
  // ended by a signal has no exit code.
  EXPECT_EQ(ended.find("exit_signal")->as_unsigned(), 9u);
  EXPECT_TRUE(ended.find("exit_code")->is_null());
  // The lower bound shows that the child was given time to react to TERM before KILL followed.
  EXPECT_GE(took, std::chrono::milliseconds(240));
  EXPECT_LT(took, std::chrono::seconds(10));
  // The sleep is a child of the shell, not of the supervisor, so it ends only if the signal goes
  // to the whole process group.
  EXPECT_TRUE(wait_for([&] { return gone(sleeper); }));
  EXPECT_EQ(error_message(s.client->request("process.terminate", R"({"process_id":)" + json_text(id) + "}")),
            "process not live in this supervisor; interrupted work is never signalled by stale pid");

  // A child that ends by itself takes what it left running in its group along.
  auto leaver = s.spawn({"sh", "-c", "sleep 60 & echo $!"}, "leaver");
  // The shell exits at once with 0 while its sleep would run for 60 seconds. wait_ended gives up
  // after 20, so an ended record cannot be the result of the sleep running out.
  Value left = s.wait_ended(data_of(leaver).find("process_id")->as_string());
  EXPECT_EQ(left.find("exit_code")->as_unsigned(), 0u);
  pid_t abandoned = std::stoi(left.find("stdout")->as_string());
  EXPECT_TRUE(wait_for([&] { return gone(abandoned); }));
}

TEST(JuxFoundationProcesses, ARestartAfterKillInterruptsWorkThatThenResumes) {
  Supervised s;
  auto spawned = s.spawn({"sleep", "60"}, "long");
  ASSERT_EQ(error_message(spawned), "");
  std::string id = data_of(spawned).find("process_id")->as_string();
  // Kept to check later that this process outlives its supervisor and is left alone by the next
  // one.
  pid_t orphan = static_cast<pid_t>(data_of(spawned).find("pid")->as_unsigned());

  // A second supervisor on the same directory, or on a path through a link, is refused.
  DaemonProcess second(s.dir, [&] {
    auto options = s.options();
    // A socket of its own leaves the state directory as the only thing the two supervisors compete
    // for. wait_ready is off because this one is expected to exit instead of serving.
    options.args[1] = s.dir / "front2/jux.sock";
    options.wait_ready = false;
    return options;
  }());
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.standard_error().find("JUX state already owned by a runtime"), std::string::npos)
      << second.standard_error();
  std::filesystem::create_directory_symlink(s.dir.path(), s.dir / "link");
  DaemonProcess linked(s.dir, [&] {
    // The link is a parent of the state directory, not the directory itself, so the check has to
    // cover every component it passes through. other-state is not the directory in use, so
    // ownership cannot be the reason for the refusal.
    auto options = s.options(s.dir / "link/other-state");
    options.args[1] = s.dir / "front3/jux.sock";
    options.wait_ready = false;
    return options;
  }());
  EXPECT_EQ(linked.wait_exit(), 1);
  EXPECT_NE(linked.standard_error().find("state symlink rejected"), std::string::npos) << linked.standard_error();

  ::kill(s.supervisor->pid(), SIGKILL);
  // The old supervisor must be gone before the new one starts, or the new one would be refused as
  // a second owner. SIGKILL gave it no chance to end its child or update the file, which still
  // says "running".
  s.supervisor->wait_exit();
  s.client.reset();
  s.start();
  EXPECT_EQ(data_of(s.client->request("task.status", R"({"task_id":"t1"})")).find("state")->as_string(), "interrupted");
  // The record keeps the old pid for information only. After a restart that number might belong to
  // another process, so signals are refused for any process this supervisor did not start itself.
  Value record = data_of(s.status(id));
  EXPECT_EQ(record.find("state")->as_string(), "interrupted");
  EXPECT_EQ(record.find("pid")->as_unsigned(), static_cast<std::uint64_t>(orphan));
  EXPECT_EQ(error_message(s.client->request("process.signal", R"({"process_id":)" + json_text(id) + R"(,"signal":"KILL"})")),
            "process not live in this supervisor; interrupted work is never signalled by stale pid");
  EXPECT_FALSE(gone(orphan));  // the stale pid was not signalled
  ::kill(-orphan, SIGKILL);

  // The lease is still valid, but t1 is interrupted, and that is enough to refuse a spawn. The
  // same key "after" works once the task has been resumed, because the refusal did not use it up.
  EXPECT_EQ(error_message(s.spawn({"true"}, "after")), "task ownership or running state mismatch");
  auto resumed = data_of(s.client->request("task.resume", R"({"task_id":"t1","owner":"ann"})"));
  EXPECT_EQ(resumed.find("state")->as_string(), "running");
  EXPECT_EQ(resumed.find("resume_count")->as_unsigned(), 1u);
  EXPECT_EQ(error_message(s.spawn({"true"}, "after")), "");

  // "daemon.shutdown" ends and records what still runs; the backend keeps running.
  auto sleeper = data_of(s.spawn({"sleep", "60"}, "at-shutdown")).find("process_id")->as_string();
  EXPECT_EQ(error_message(s.client->request("daemon.shutdown")), "");
  // The file is read only after the supervisor has exited, so it holds the final state. The
  // sleeping child appears there as ended by signal 9, not as interrupted.
  EXPECT_EQ(s.supervisor->wait_exit(), 0);
  auto state = halvo::json::parse(read_file(s.state + "/runtime.json")).value();
  const Value* ended = state.find("processes")->find(sleeper);
  EXPECT_EQ(ended->find("state")->as_string(), "exited");
  EXPECT_EQ(ended->find("exit_signal")->as_unsigned(), 9u);
  EXPECT_TRUE(s.backend->running());
}

TEST(JuxFoundationProcesses, ManyChattyProcessesNeverStopTheState) {
  Supervised s;
  // NUL bytes are written six-fold as "\u0000": each of these records weighs 768 KiB in runtime.json.
  std::vector<std::string> noisy = {"sh", "-c", "head -c 70000 /dev/zero; head -c 70000 /dev/zero >&2"};
  std::vector<std::string> finished;
  // At 768 KiB each, thirty records would come to 22.5 MiB. Waiting for each to end before the
  // next is spawned fixes the order in which they finish, which decides whose output is given up.
  for (int i = 0; i < 30; ++i) {
    auto spawned = s.spawn(noisy, "done-" + std::to_string(i));
    ASSERT_EQ(error_message(spawned), "") << i;
    finished.push_back(data_of(spawned).find("process_id")->as_string());
    s.wait_ended(finished.back());
  }
  EXPECT_EQ(error_message(s.client->request("task.checkpoint", R"({"task_id":"t1","checkpoint":{"step":1}})")), "");
  auto state = halvo::json::parse(read_file(s.state + "/runtime.json")).value();
  EXPECT_EQ(state.find("tasks")->find("t1")->find("checkpoint")->find("step")->as_unsigned(), 1u);
  // The newest finished output is kept, the oldest was given up first.
  const Value* oldest = state.find("processes")->find(finished.front());
  const Value* newest = state.find("processes")->find(finished.back());
  // Only the output is dropped; the record and its exit code stay. The truncated flag is true in
  // any case, since 70,000 bytes were written and 65,536 kept.
  EXPECT_EQ(oldest->find("stdout")->as_string(), "");
  EXPECT_TRUE(oldest->find("stdout_truncated")->as_bool());
  EXPECT_EQ(oldest->find("exit_code")->as_unsigned(), 0u);
  // The size is counted after parsing, so each NUL is one byte again and not the six characters it
  // takes in the file.
  EXPECT_EQ(newest->find("stdout")->as_string().size(), 65'536u);

  // Thirty still running, each holding its whole output, together past the document's bound.
  std::vector<std::string> running;
  for (int i = 0; i < 30; ++i) {
    std::vector<std::string> holding = {"sh", "-c", "head -c 70000 /dev/zero; head -c 70000 /dev/zero >&2; sleep 60"};
    auto spawned = s.spawn(holding, "live-" + std::to_string(i));
    ASSERT_EQ(error_message(spawned), "") << i;
    running.push_back(data_of(spawned).find("process_id")->as_string());
  }
  // The second head, which fills stderr, starts only after the first has written all of stdout. A
  // truncated stderr therefore means that both streams have reached their limit.
  for (const auto& id : running)
    EXPECT_TRUE(wait_for([&] { return data_of(s.status(id)).find("stderr_truncated")->as_bool(); })) << id;
  // Running processes cannot be treated as finished ones, yet the checkpoint still has to be
  // accepted, saved and kept within the size bound.
  EXPECT_EQ(error_message(s.client->request("task.checkpoint", R"({"task_id":"t1","checkpoint":{"step":2}})")), "");
  std::string document = read_file(s.state + "/runtime.json");
  EXPECT_LE(document.size(), supervisor_records::kMaxRuntimeStateBytes);
  state = halvo::json::parse(document).value();
  EXPECT_EQ(state.find("tasks")->find("t1")->find("checkpoint")->find("step")->as_unsigned(), 2u);
  // Files with this prefix must not be left in the state directory once saving is done.
  for (const auto& entry : std::filesystem::directory_iterator(s.state))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".runtime-")) << entry.path();
  for (const auto& id : running)
    EXPECT_EQ(error_message(s.client->request("process.terminate", R"({"process_id":)" + json_text(id) + "}")), "");
}


TEST(JuxFoundationSessions, ExecutionsOfSessionsTheBackendNoLongerRunsAreDropped) {
  TempDir dir;
  ::mkdir((dir / "state").c_str(), 0700);
  // The state is written by hand before either daemon starts. It names a session "ghost" that the
  // freshly started backend has never run.
  dir.write("state/runtime.json",
            R"({"device_id":"d","tasks":{},"session_executions":{"ghost":{"agent":"a","owner":"o","task_id":"t"}}})", 0600);
  DaemonProcess backend(dir, DaemonProcess::Options{.args = {"--socket", dir / "backend/tolv.sock"}});
  DaemonProcess supervisor(dir, {.args = {"--socket", dir / "front/jux.sock", "--state-dir", dir / "state"},
                                 .env = {{"JUX_SESSION_SOCKET", dir / "backend/tolv.sock"}},
                                 .program = "jux-supervisor"});
  // There is no polling here: the entry must already be dropped and the file saved by the time the
  // supervisor counts as started.
  auto state = halvo::json::parse(read_file(dir / "state/runtime.json")).value();
  EXPECT_EQ(text(*state.find("session_executions")), "{}");
  // The device id survives, which shows that the existing file was loaded and edited, not replaced
  // by an empty state.
  EXPECT_EQ(state.find("device_id")->as_string(), "d");
}

}  // namespace process_test
}  // namespace
}  // namespace jux::testing
