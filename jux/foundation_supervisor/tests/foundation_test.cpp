// The supervisor's state directory and runtime document.

#include "jux/foundation_supervisor/foundation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "jux/foundation_supervisor/tests/lease_fixture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace jux::foundation_supervisor {
namespace {
namespace foundation_test {

using halvo::testing::TempDir;

// A file that cannot be opened reads as an empty string, so a missing document shows up as a
// failed comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pads to four digits, so ("a", 1) gives "a0001". The number must not have more than four digits,
// because the subtraction is unsigned and would wrap.
std::string fmt_id(const std::string& prefix, int i) {
  std::string digits = std::to_string(i);
  return prefix + std::string(4 - digits.size(), '0') + digits;
}

// An empty result means the opening succeeded; the Foundation it produced is dropped on return, so
// it does not keep the directory owned.
std::string open_error(const std::string& path) {
  auto opened = Foundation::open_state_dir(path);
  return opened ? "" : opened.error().message;
}

// Without --state-dir: JUX_STATE_DIR exactly as set (even empty or relative, which the opening
// then refuses), else the folder under the home directory.
TEST(JuxFoundationState, TheDefaultDirectoryComesFromTheEnvironment) {
  // An unset variable is std::nullopt, which is a different case from one set to the empty string.
  struct Case {
    std::optional<std::string> configured, home;
    std::string expected;
  };
  const Case cases[] = {{"/srv/jux", "/home/u", "/srv/jux"},
                        {"relative/jux", "/home/u", "relative/jux"},
                        {"", "/home/u", ""},
                        {std::nullopt, "/home/u", "/home/u/.local/state/halvo/jux"}};
  for (const auto& c : cases) {
    halvo::testing::ScopedEnv configured("JUX_STATE_DIR", c.configured);
    halvo::testing::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_state_dir(), c.expected) << c.configured.value_or("(unset)");
  }
}

TEST(JuxFoundationState, StartsFreshDurablyAndKeepsItsDeviceAcrossRestarts) {
  TempDir dir;
  // None of a, b and state exists yet, so the opening has to create the whole chain.
  std::string state_dir = dir / "a/b/state";
  std::string device;
  {
    // The inner block bounds the life of this Foundation: the directory has one owner at a time,
    // and the reopening below needs it released.
    auto foundation = Foundation::open_state_dir(state_dir);
    ASSERT_TRUE(foundation) << foundation.error().message;
    device = (*foundation)->state().device_id;
    EXPECT_EQ(device.size(), 36u);
    // Written before anything is served.
    EXPECT_EQ(read_file(state_dir + "/runtime.json"),
              R"({"device_id":")" + device +
                  R"(","tasks":{},"processes":{},"session_executions":{},"pending_session_creations":{}})");
    struct stat info{};
    ASSERT_EQ(::stat(state_dir.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The refusal holds within one process too, while the first Foundation is still alive.
    EXPECT_EQ(open_error(state_dir), "JUX state already owned by a runtime");
  }
  auto again = Foundation::open_state_dir(state_dir);
  ASSERT_TRUE(again);
  // The same id can only come from the document on disk, since the first Foundation is gone.
  EXPECT_EQ((*again)->state().device_id, device);
}

TEST(JuxFoundationState, InterruptsTheLiveWorkOfAnEarlierRun) {
  TempDir dir;
  std::string spawn =
      R"({"argv":["true"],"cwd":"/","owner":"o","task_id":"t1","workspace_id":"w","fencing_token":1,"idempotency_key":"k"})";
  // Builds one table entry. Only id and state vary, so a difference between the three processes
  // after loading comes from their state alone.
  auto process = [&](const std::string& id, const std::string& state) {
    return "\"" + id + R"(":{"process_id":")" + id + R"(","request":)" + spawn + R"(,"state":")" + state +
           R"(","pid":12,"exit_code":null,"exit_signal":null,"stdout":"","stderr":"","stdout_truncated":false,"stderr_truncated":false})";
  };
  // The document has no session_executions member and still loads. The 0600 here and the 0700
  // below matter: looser modes are refused before the content counts.
  dir.write("state/runtime.json",
            R"({"device_id":"d-1","tasks":{"t1":{"task_id":"t1","owner":"o","goal":"g","state":"running","checkpoint":[1],"resume_count":2}},"processes":{)" +
                process("p1", "spawning") + "," + process("p2", "running") + "," + process("p3", "exited") +
                R"(},"pending_session_creations":{"c1":{"agent":"a","owner":"o","task_id":"t1"}}})",
            0600);
  ::chmod((dir / "state").c_str(), 0700);
  auto foundation = Foundation::open_state_dir(dir / "state");
  ASSERT_TRUE(foundation) << foundation.error().message;
  auto state = (*foundation)->state();
  EXPECT_EQ(state.device_id, "d-1");
  EXPECT_EQ(state.tasks.at("t1").state, "interrupted");
  // Being interrupted is not a resume, so the count stays at 2.
  EXPECT_EQ(state.tasks.at("t1").resume_count, 2u);
  EXPECT_EQ(state.processes.at("p1").state, "interrupted");
  EXPECT_EQ(state.processes.at("p2").state, "interrupted");
  // p3 had already ended, so there was nothing live to interrupt.
  EXPECT_EQ(state.processes.at("p3").state, "exited");
  // Only the state is rewritten; the rest of the record, such as the old pid, is kept.
  EXPECT_EQ(state.processes.at("p2").pid, 12u);
  // Opening the directory leaves the reservation in place: settling it is not part of the load.
  EXPECT_EQ(state.pending_session_creations.size(), 1u);
  // The interruption is on disk as well. The search text includes the checkpoint member that
  // follows a task's state, so it cannot match a process record, where pid follows.
  EXPECT_NE(read_file(dir / "state/runtime.json").find(R"("state":"interrupted","checkpoint")"), std::string::npos);
}

TEST(JuxFoundationState, RefusesUnsafeOrOversizedState) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real/state");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  // The link is a parent here and the last component is a real directory, so checking only the
  // final component would miss it.
  EXPECT_EQ(open_error(dir / "link/state"), "state symlink rejected");
  EXPECT_EQ(open_error("relative/state"), "absolute state path required");
  // This path would resolve to an existing directory; it is refused for containing the ".." at
  // all.
  EXPECT_EQ(open_error(dir / "real/../real/state"), "path traversal rejected");

  std::filesystem::create_directories(dir / "wide");
  ::chmod((dir / "wide").c_str(), 0750);
  // 0750 lets the group in, which is enough for a refusal. The directory is not quietly tightened
  // to 0700.
  EXPECT_EQ(open_error(dir / "wide"), "JUX state directory must be private and owned");

  // Each case damages a document that a first opening wrote, then names the error the second
  // opening must give.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> prepare;
    std::string error;
  };
  std::vector<Case> cases = {
      {"readable by others", [](const std::string& d) { ::chmod((d + "/runtime.json").c_str(), 0644); },
       "unsafe JUX state file"},
      {"hard linked", [](const std::string& d) { ::link((d + "/runtime.json").c_str(), (d + "/copy").c_str()); },
       "unsafe JUX state file"},
      {"one byte over the bound",
       [](const std::string& d) {
         // The growth is filled with zero bytes, which are not valid JSON either. The expected
         // message therefore also shows that the size is judged before the text is parsed.
         std::filesystem::resize_file(d + "/runtime.json", supervisor_records::kMaxRuntimeStateBytes + 1);
       },
       "JUX state exceeds limit"},
  };
  for (const auto& c : cases) {
    // The index of the case gives each one its own directory, so one case's damage cannot reach
    // the next.
    std::string state_dir = dir / ("case-" + std::to_string(&c - cases.data()));
    // The Foundation is a temporary that ends with this check, so the second opening below meets
    // the damaged file and not an ownership conflict.
    ASSERT_TRUE(Foundation::open_state_dir(state_dir)) << c.name;
    c.prepare(state_dir);
    std::string before = read_file(state_dir + "/runtime.json");
    EXPECT_EQ(open_error(state_dir), c.error) << c.name;
    EXPECT_EQ(read_file(state_dir + "/runtime.json"), before) << c.name << ": refused state is never replaced";
  }
}

TEST(JuxFoundationState, ReadsADocumentOfExactlyTheBound) {
  TempDir dir;
  std::string head = R"({"device_id":"d","tasks":{}})";
  // Spaces after the closing brace are legal JSON, so padding reaches the exact size without
  // changing the meaning. One byte more is the refused case above.
  std::string text = head + std::string(supervisor_records::kMaxRuntimeStateBytes - head.size(), ' ');
  dir.write("state/runtime.json", text, 0600);
  ::chmod((dir / "state").c_str(), 0700);
  auto foundation = Foundation::open_state_dir(dir / "state");
  ASSERT_TRUE(foundation) << foundation.error().message;
  EXPECT_EQ((*foundation)->state().device_id, "d");
}


// Owner, task, workspace and token match the lease that grant_lease writes; only the directory and
// the key vary. A different key asks for a new process.
std::string spawn_request(const std::string& cwd, const std::string& key) {
  return R"({"argv":["true"],"cwd":")" + cwd +
         R"(","owner":"ann","task_id":"t1","workspace_id":"w1","fencing_token":7,"idempotency_key":")" + key + "\"}";
}

TEST(JuxFoundationState, FullTaskAndProcessTablesRefuseNewWorkAndKeepEveryRecord) {
  TempDir dir;
  std::string state_dir = dir / "state";
  // This comes before the opening because it writes the registry file directly and creates the
  // private state directory on the way.
  test_leases::grant_lease(state_dir, dir / "repo");
  // The lease records the canonical path, so requests must name the same one even when the
  // temporary directory is reached through a link.
  std::string repo = std::filesystem::canonical(dir / "repo").string();
  // 4,096 tasks (all interrupted by the restart, none referred to) and 1,024 ended processes.
  std::string tasks;
  auto task = [](const std::string& id) {
    return "\"" + id + R"(":{"task_id":")" + id + R"(","owner":"ann","goal":"g","state":"running","checkpoint":{"kept":true},"resume_count":0})";
  };
  // 4,095 fillers, a0000 to a4094, and t1 after them make the table exactly full.
  for (int i = 0; i < 4'095; ++i) tasks += task(fmt_id("a", i)) + ",";
  tasks += task("t1");
  std::string processes;
  for (int i = 0; i < 1'024; ++i) {
    // The id doubles as the idempotency key of the stored request, which is what lets the repeat
    // of p0000 be recognised further down.
    std::string id = fmt_id("p", i);
    processes += (i ? "," : "") + ("\"" + id + R"(":{"process_id":")" + id + R"(","request":)" + spawn_request(repo, id) +
                                   R"(,"state":"exited","exit_code":0,"stdout":"","stderr":"","stdout_truncated":false,"stderr_truncated":false})");
  }
  dir.write("state/runtime.json", R"({"device_id":"d","tasks":{)" + tasks + R"(},"processes":{)" + processes + "}}", 0600);
  auto foundation = Foundation::open_state_dir(state_dir).value();
  auto run = [&](const std::string& op, const std::string& args) {
    return foundation->dispatch_foundation_op(op, halvo::json::parse(args).value());
  };
  // Loading turned t1 from running to interrupted. With it running again, the refused spawn below
  // can be put down to the full table and not to the task's state.
  ASSERT_TRUE(run("task.resume", R"({"task_id":"t1"})"));

  auto started = run("task.start", R"({"task_id":"fresh","owner":"ann","goal":"g"})");
  ASSERT_FALSE(started);
  // The whole error is compared, so the code has to be a conflict as well as the text.
  EXPECT_EQ(started.error(), ProtocolError::conflict("task limit reached"));
  // A repeat of known work is still accepted.
  EXPECT_TRUE(run("task.start", R"({"task_id":"a0001","owner":"ann","goal":"g"})"));

  // The key "new" matches no stored record, so this one would need a 1,025th entry.
  auto spawned = run("process.spawn", spawn_request(repo, "new"));
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), ProtocolError::conflict("process limit reached"));
  // The idempotent answer comes before the limit.
  auto repeated = run("process.spawn", spawn_request(repo, "p0000"));
  ASSERT_TRUE(repeated) << repeated.error().message;
  // The answer is the old record's id; no process is started for it, and the table size checked
  // below stays the same.
  EXPECT_EQ(repeated->find("process_id")->as_string(), "p0000");

  // Nothing was given up, in memory or on disk.
  auto reopened_text = read_file(state_dir + "/runtime.json");
  // The same checks run on the live state and on the decoded file, so a record dropped from just
  // one of them is caught.
  for (const auto& state : {foundation->state(), supervisor_records::decode_runtime_state(reopened_text).value()}) {
    EXPECT_EQ(state.tasks.size(), kMaxTasks);
    EXPECT_EQ(state.processes.size(), kMaxProcessRecords);
    EXPECT_TRUE(state.tasks.contains("a0000"));
    // The payload is compared and not only its presence: a record emptied to save room would fail
    // here.
    EXPECT_EQ(halvo::json::write(state.tasks.at("a0001").checkpoint).value(), R"({"kept":true})");
    EXPECT_TRUE(state.processes.contains("p0000"));
    EXPECT_FALSE(state.tasks.contains("fresh"));
  }
}

TEST(JuxFoundationState, ConcurrentRequestsAndTheReaperAgree) {
  TempDir dir;
  std::string state_dir = dir / "state";
  test_leases::grant_lease(state_dir, dir / "repo");
  std::string repo = std::filesystem::canonical(dir / "repo").string();
  auto foundation = Foundation::open_state_dir(state_dir).value();
  auto run = [&](const std::string& op, const std::string& args) {
    return foundation->dispatch_foundation_op(op, halvo::json::parse(args).value());
  };
  ASSERT_TRUE(run("task.start", R"({"task_id":"t1","owner":"ann","goal":"g"})"));
  std::vector<std::thread> clients;
  std::atomic<int> exited{0};
  // Four clients with five spawns each make 20 processes. The keys k0-0 to k3-4 are all different,
  // so no request is answered as a repeat of another.
  for (int c = 0; c < 4; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < 5; ++i) {
        auto spawned = run("process.spawn", spawn_request(repo, "k" + std::to_string(c) + "-" + std::to_string(i)));
        // A failed spawn is not reported here; it is seen as a total below 20 after the join.
        if (!spawned) continue;
        std::string id = spawned->find("process_id")->as_string();
        // The client polls until the exit has been recorded, so status requests and the recording
        // of exits overlap across the four threads.
        bool ended = halvo::testing::wait_for([&] {
          auto status = run("process.status", R"({"process_id":")" + id + "\"}");
          return status && status->find("state")->as_string() == "exited";
        });
        if (ended) ++exited;
      }
    });
  for (auto& client : clients) client.join();
  EXPECT_EQ(exited.load(), 20);
  // The command is "true", so a code other than 0 would mean that an exit was lost or given to the
  // wrong record.
  for (const auto& [id, record] : foundation->state().processes) EXPECT_EQ(record.exit_code, 0) << id;
}

TEST(JuxFoundationState, SixtyFourLiveProcessesFillTheTableAndEndWithTheSupervisor) {
  TempDir dir;
  std::string state_dir = dir / "state";
  test_leases::grant_lease(state_dir, dir / "repo");
  std::string repo = std::filesystem::canonical(dir / "repo").string();
  auto foundation = Foundation::open_state_dir(state_dir).value();
  auto run = [&](const std::string& op, const std::string& args) {
    return foundation->dispatch_foundation_op(op, halvo::json::parse(args).value());
  };
  ASSERT_TRUE(run("task.start", R"({"task_id":"t1","owner":"ann","goal":"g"})"));
  // Sleeping for 60 seconds keeps these processes alive through the checks, so they count as live
  // and not as ended records.
  auto sleeper = [&](const std::string& key) {
    return R"({"argv":["sleep","60"],"cwd":")" + repo +
           R"(","owner":"ann","task_id":"t1","workspace_id":"w1","fencing_token":7,"idempotency_key":")" + key + "\"}";
  };
  // Separate keys are essential: a repeated key would return the earlier process and leave a place
  // free.
  for (std::size_t i = 0; i < kMaxLiveProcesses; ++i) ASSERT_TRUE(run("process.spawn", sleeper(std::to_string(i)))) << i;
  auto refused = run("process.spawn", sleeper("one-more"));
  ASSERT_FALSE(refused);
  // The same message as for a full record table, though here only live processes have reached a
  // limit.
  EXPECT_EQ(refused.error().message, "process limit reached");

  // Destroying the Foundation is the act under test: it has to end the children and save their
  // final state before it returns, as the file is read straight after.
  foundation.reset();
  auto state = halvo::json::parse(read_file(state_dir + "/runtime.json")).value();
  ASSERT_EQ(state.find("processes")->as_object().size(), kMaxLiveProcesses);
  for (const auto& member : state.find("processes")->as_object()) {
    // The state is "exited" and not "interrupted", because the supervisor saw these processes end
    // itself.
    EXPECT_EQ(member.value.find("state")->as_string(), "exited") << member.key;
    // Signal 9 is SIGKILL, so the sleepers were killed and did not run out.
    EXPECT_EQ(member.value.find("exit_signal")->as_unsigned(), 9u) << member.key;
  }
}

TEST(JuxFoundationState, AFailedSaveKeepsItsStagingFileAndTheChange) {
  TempDir dir;
  std::string state_dir = dir / "state";
  auto foundation = Foundation::open_state_dir(state_dir).value();
  std::filesystem::remove(state_dir + "/runtime.json");
  // A file cannot be renamed over a directory. This makes the save fail at its last step whatever
  // rights the test runs with.
  std::filesystem::create_directories(state_dir + "/runtime.json/held");
  auto refused = foundation->dispatch_foundation_op("task.start", halvo::json::parse(R"({"task_id":"t","owner":"o","goal":"g"})").value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, tolv_records::ErrorCode::Io);
  // The rename failed after the whole text was written: that staging file is left as it is.
  std::size_t staged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(state_dir))
    if (entry.path().filename().string().starts_with(".runtime-")) {
      ++staged;
      EXPECT_NE(read_file(entry.path().string()).find(R"("t":{"task_id":"t")"), std::string::npos);
    }
  // One failed save leaves exactly one staging file.
  EXPECT_EQ(staged, 1u);
  std::filesystem::remove_all(state_dir + "/runtime.json");
  // The request was answered with an error, yet the task is known: the change stays in memory
  // after a failed rename.
  ASSERT_TRUE(foundation->dispatch_foundation_op("task.status", halvo::json::parse(R"({"task_id":"t"})").value()));
  // With the obstacle gone, the next change saves the whole state, which carries the earlier task
  // to disk too.
  ASSERT_TRUE(foundation->dispatch_foundation_op("task.checkpoint", halvo::json::parse(R"({"task_id":"t","checkpoint":1})").value()));
  EXPECT_NE(read_file(state_dir + "/runtime.json").find(R"("t":{"task_id":"t")"), std::string::npos);

  // A change that could never fit the document is undone rather than kept to fail every later save.
  std::string huge = R"({"task_id":"big","owner":"o","goal":")" + std::string(supervisor_records::kMaxRuntimeStateBytes, 'g') + "\"}";
  // The goal alone is as long as the limit, so the document around it must exceed it.
  auto oversized = foundation->dispatch_foundation_op("task.start", halvo::json::parse(huge).value());
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().message, "JUX state exceeds limit");
  EXPECT_FALSE(foundation->state().tasks.contains("big"));
  // This save could not succeed if the oversized task were still in memory.
  EXPECT_TRUE(foundation->dispatch_foundation_op("task.checkpoint", halvo::json::parse(R"({"task_id":"t","checkpoint":2})").value()));
}

// A crash during a rewrite leaves staging files; the next start removes the registry's and leaves
// the runtime record's, which the supervisor never deletes.
TEST(JuxFoundationState, AStartRemovesOnlyTheRegistryStagingFilesOfACrashedWrite) {
  TempDir dir;
  std::string state_dir = dir / "state";
  // A first start creates the directory and the registry folder, and the reset releases them for
  // the second start.
  Foundation::open_state_dir(state_dir).value().reset();
  const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  std::string registry = state_dir + "/" + std::string(kStorageRootName);
  auto plant = [](const std::string& path) { std::ofstream(path) << "partial"; };
  plant(state_dir + "/.runtime-" + uuid);
  plant(registry + "/.state-" + uuid);
  plant(state_dir + "/.runtime-notes");  // not a name this supervisor writes
  auto reopened = Foundation::open_state_dir(state_dir);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_TRUE(std::filesystem::exists(state_dir + "/.runtime-" + uuid));
  // Both planted files carry the same id, so the folder and the prefix decide which one goes.
  EXPECT_FALSE(std::filesystem::exists(registry + "/.state-" + uuid));
  EXPECT_TRUE(std::filesystem::exists(state_dir + "/.runtime-notes"));
  EXPECT_TRUE(std::filesystem::exists(state_dir + "/runtime.json"));
}

}  // namespace foundation_test
}  // namespace
}  // namespace jux::foundation_supervisor
