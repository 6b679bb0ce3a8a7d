// Task, device and session-execution operations of the supervisor.

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "jux/foundation_supervisor/foundation.h"
#include "jux/foundation_supervisor/tests/lease_fixture.h"
#include "jux/workspace/leases.h"
#include "testing/temp_dir.h"

namespace jux::foundation_supervisor {
namespace {
namespace operations_test {

using halvo::json::Value;
using halvo::testing::TempDir;

// Exercises the supervisor's operations in process, without a daemon or socket. Requests are
// written as JSON literals, parsed by json(), passed to a Foundation opened on a temporary state
// directory, and compared with the reply's text or with the message from error_of(). Task tests go
// through dispatch_foundation_op, while admission tests follow a session from admit through
// reserve and record to release. Several tests destroy the Foundation and open the same directory
// again, since only what reached the disk survives that.
Value json(const std::string& text) { return halvo::json::parse(text).value(); }
// Keys come out in sorted order, so expected strings list them alphabetically whatever order the
// input had: {"id":..,"execution":..} is written back with "execution" first.
std::string text(const Value& value) { return halvo::json::write(value).value(); }

// Success maps to the empty string, so one EXPECT_EQ against "" or a message covers both outcomes
// and prints the unexpected message on failure. It is a template because dispatch, admission,
// reservation and recording have different result types.
template <class T>
std::string error_of(const OpOutcome<T>& outcome) {
  return outcome ? "" : outcome.error().message;
}

// Member order matters: the initializer of foundation uses dir, and destruction runs in reverse,
// so the Foundation closes before its directory goes away.
struct Opened {
  TempDir dir;
  std::unique_ptr<Foundation> foundation = Foundation::open_state_dir(dir / "state").value();
  OpResult run(const std::string& op, const std::string& args) { return foundation->dispatch_foundation_op(op, json(args)); }
};

TEST(JuxFoundationTasks, StartsReadsCheckpointsAndResumes) {
  Opened f;
  auto started = f.run("task.start", R"({"task_id":"t1","owner":"ann","goal":"build"})");
  ASSERT_TRUE(started);
  EXPECT_EQ(text(*started),
            R"({"checkpoint":null,"goal":"build","owner":"ann","resume_count":0,"state":"running","task_id":"t1"})");
  // Starting the same id again with the same owner and goal is a repeat, not an error, and returns
  // the existing record. The first refusal below changes only the goal and is rejected.
  EXPECT_EQ(text(*f.run("task.start", R"({"task_id":"t1","owner":"ann","goal":"build"})")), text(*started));

  struct Case {
    std::string op, args, error;
  };
  // A missing field, a wrong type, an empty string, an embedded NUL and a 4,097-byte id all get
  // the same "required" message. Operation names are matched with case, so "Task.Start" is
  // unknown. The t2 rows fail before any task is created.
  const std::vector<Case> refusals = {
      {"task.start", R"({"task_id":"t1","owner":"ann","goal":"other"})", "task id already belongs to different work"},
      {"task.start", R"({"task_id":"t2","owner":"ann"})", "task_id and owner required"},
      {"task.start", R"({"task_id":"t2","owner":"ann","goal":5})", "task_id and owner required"},
      {"task.status", R"({"task_id":"t1","owner":"bob"})", "task owner mismatch"},
      {"task.status", R"({"task_id":"none"})", "task not found"},
      {"task.status", R"({"task_id":""})", "task_id required"},
      {"task.status", R"({"task_id":"a\u0000b"})", "task_id required"},
      {"task.status", R"({"task_id":7})", "task_id required"},
      {"task.status", R"({})", "task_id required"},
      {"task.status", R"({"task_id":")" + std::string(4097, 'x') + R"("})", "task_id required"},
      {"task.checkpoint", R"({"task_id":"t1"})", "checkpoint required"},
      {"task.resume", R"({"task_id":"t1"})", "only interrupted tasks may resume"},
      {"Task.Start", R"({"task_id":"t1"})", "unsupported foundation operation"},
      {"process.spawn", R"({})", "argv, cwd, owner, task_id, workspace_id, fencing_token, idempotency_key required"},
      {"workspace.acquire", R"({})", "owner required"},
  };
  for (const auto& c : refusals) EXPECT_EQ(error_of(f.run(c.op, c.args)), c.error) << c.op << " " << c.args;
  // None of the refusals above may have changed t1, so its record must still equal the first reply
  // exactly.
  EXPECT_EQ(text(*f.run("task.status", R"({"task_id":"t1"})")), text(*started));

  // A checkpoint's compact text may be exactly 65,536 bytes.
  std::string fits = "\"" + std::string(kMaxCheckpointBytes - 2, 'c') + "\"";
  // The two quotes count towards the limit: kMaxCheckpointBytes - 2 letters plus 2 quotes is
  // exactly the maximum, and one more letter in the next case is one byte over.
  EXPECT_EQ(error_of(f.run("task.checkpoint", R"({"task_id":"t1","checkpoint":)" + fits + "}")), "");
  std::string over = "\"" + std::string(kMaxCheckpointBytes - 1, 'c') + "\"";
  EXPECT_EQ(error_of(f.run("task.checkpoint", R"({"task_id":"t1","checkpoint":)" + over + "}")), "checkpoint too large");
  // The refused checkpoint must not replace the stored one, so the size is still that of the one
  // that fitted.
  EXPECT_EQ(f.foundation->state().tasks.at("t1").checkpoint.as_string().size(), kMaxCheckpointBytes - 2);

  // A checkpoint is admitted only if the saved document can still be read back with it.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The saved file wraps a checkpoint in three objects: the document, its "tasks" and the task
  // record. Depth 125 therefore becomes 128 on disk and is refused, while 124 becomes 127 and
  // passes. Depth 126 is only 127 levels inside the request, so the arguments still parse and the
  // refusal comes from the operation itself.
  for (int depth : {126, 125})
    EXPECT_EQ(error_of(f.run("task.checkpoint", R"({"task_id":"t1","checkpoint":)" + nested(depth) + "}")),
              "checkpoint nested too deeply")
        << depth;
  EXPECT_EQ(error_of(f.run("task.checkpoint", R"({"task_id":"t1","checkpoint":)" + nested(124) + "}")), "");

  // After a restart the task is interrupted and may resume once.
  std::string state_dir = f.dir / "state";
  // The reset has to come first. In the assignment below, the right-hand side runs before the old
  // object is destroyed, so without it two Foundations would hold the same directory at once.
  f.foundation.reset();
  f.foundation = Foundation::open_state_dir(state_dir).value();
  EXPECT_EQ(f.foundation->state().tasks.at("t1").state, "interrupted");
  auto resumed = f.run("task.resume", R"({"task_id":"t1","owner":"ann"})");
  ASSERT_TRUE(resumed);
  // The count goes from 0 to 1 with the resume, not with the restart. The task is running again
  // afterwards, which is why the second resume is refused.
  EXPECT_EQ(resumed->find("resume_count")->as_unsigned(), 1u);
  EXPECT_EQ(resumed->find("state")->as_string(), "running");
  EXPECT_EQ(error_of(f.run("task.resume", R"({"task_id":"t1"})")), "only interrupted tasks may resume");
}

TEST(JuxFoundationDevice, AnswersCapabilitiesAndHealth) {
  Opened f;
  // Version 1 is the common one: it is found anywhere in the list, and leaving the field out is
  // accepted. A list without it, the string "1" and a bare number all count as having no common
  // version.
  for (const auto& [args, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"protocol_versions":[2,1]})", ""},
           {R"({})", ""},
           {R"({"protocol_versions":[2]})", "no common protocol version"},
           {R"({"protocol_versions":["1"]})", "no common protocol version"},
           {R"({"protocol_versions":1})", "no common protocol version"}})
    EXPECT_EQ(error_of(f.run("device.capabilities", args)), error) << args;
  auto capabilities = f.run("device.capabilities", "{}");
  // The comparison is on the whole text, so adding, removing or reordering an operation in the
  // reply needs a matching change here.
  EXPECT_EQ(text(*capabilities->find("operations")),
            R"(["device.capabilities","device.health","process.spawn","process.status","process.signal",)"
            R"("process.terminate","task.start","task.status","task.checkpoint","task.resume","resource.inspect",)"
            R"("workspace.acquire","workspace.release","workspace.status","workspace.inspect","workspace.cleanup",)"
            R"("workspace.touch","storage.inspect","storage.configure","artifact.register","artifact.verify",)"
            R"("artifact.retrieve","build.acquire","build.release","build.status","resource.reserve",)"
            R"("resource.release"])");
  EXPECT_EQ(capabilities->find("output_limit_bytes")->as_unsigned(), 65536u);
  auto health = f.run("device.health", "{}");
  // The id in the reply must be the one kept in the state, not one made up for each request.
  EXPECT_EQ(health->find("device_id")->as_string(), f.foundation->state().device_id);
  EXPECT_EQ(health->find("state")->as_string(), "healthy");

  auto resources = f.run("resource.inspect", "{}");
  ASSERT_TRUE(resources) << resources.error().message;
  // These figures come from the machine running the test, so only lower bounds can be checked. The
  // parser is tested below on fixed text instead.
  EXPECT_GE(resources->find("cpu_count")->as_unsigned(), 1u);
  EXPECT_GT(resources->find("memory_available_bytes")->as_unsigned(), 0u);
  EXPECT_GT(resources->find("disk_available_bytes")->as_unsigned(), 0u);
  // The value is converted from kB to bytes: 2048 * 1024 = 2,097,152. The MemTotal line before it
  // must be skipped. Text without a MemAvailable line, or with no number on it, is an error rather
  // than zero.
  EXPECT_EQ(mem_available_bytes("MemTotal:  9 kB\nMemAvailable:    2048 kB\n").value(), 2'097'152u);
  EXPECT_FALSE(mem_available_bytes("MemTotal: 9 kB\n"));
  EXPECT_FALSE(mem_available_bytes("MemAvailable: lots\n"));

  EXPECT_TRUE(is_foundation_op("workspace.acquire"));
  EXPECT_TRUE(is_foundation_op("resource.inspect"));
  // Names outside the foundation set, such as session operations, must answer false, and so must a
  // known name in different case.
  EXPECT_FALSE(is_foundation_op("session.create"));
  EXPECT_FALSE(is_foundation_op("Device.Health"));
}

TEST(JuxFoundationAdmission, ChecksTheExecutionItsTaskAndItsDirectory) {
  Opened f;
  ASSERT_TRUE(f.run("task.start", R"({"task_id":"t1","owner":"ann","goal":"g"})"));
  std::filesystem::create_directories(f.dir / "work");
  std::string file = f.dir.write("plain.txt", "x");
  std::filesystem::create_symlink(f.dir / "work", f.dir / "linked");
  // The execution is pasted in as raw JSON so that a case can pass something other than an object,
  // such as "shell". The cwd is pasted without escaping, so it must not hold quotes or
  // backslashes.
  auto admit = [&](const std::string& execution, const std::string& cwd) {
    return f.foundation->admit_session_execution(
        json(R"({"name":"s","cwd":")" + cwd + R"(","execution":)" + execution + "}"));
  };
  std::string work = f.dir / "work";
  // The caller supplies a device_id here to show that it has no effect: the admitted execution
  // carries the device id from the state.
  std::string good = R"({"agent":"shell","owner":"ann","task_id":"t1","device_id":"forged"})";

  auto admitted = admit(good, work);
  ASSERT_TRUE(admitted) << admitted.error().message;
  // The result is an optional inside an outcome. The line above checks that admission did not
  // fail, and this one that there is an execution to use.
  ASSERT_TRUE(*admitted);
  EXPECT_EQ((*admitted)->device_id, f.foundation->state().device_id);
  // A request without an execution, or with a null one, is not an error: the outcome succeeds and
  // holds an empty optional.
  EXPECT_FALSE(*f.foundation->admit_session_execution(json(R"({"name":"s"})")));
  EXPECT_FALSE(*f.foundation->admit_session_execution(json(R"({"name":"s","execution":null})")));

  struct Case {
    std::string execution, cwd, error;
  };
  // Each row breaks one condition of the good request. Three spaces are "blank" while an empty
  // string is "required", so these are separate checks. The paths through ".." and through the
  // link both lead to the existing work directory and are still refused, because the spelling of
  // the path is judged and not just its target. A workspace_id needs a fencing_token beside it
  // before the workspace is looked up at all.
  const std::vector<Case> refusals = {
      {R"({"agent":"shell","owner":"ann"})", work, "execution requires agent, owner and task_id"},
      {R"("shell")", work, "execution requires agent, owner and task_id"},
      {R"({"agent":"   ","owner":"ann","task_id":"t1"})", work, "execution identity cannot be blank"},
      {R"({"agent":"","owner":"ann","task_id":"t1"})", work, "agent required"},
      {R"({"agent":"a","owner":"ann","task_id":"t9"})", work, "task not found"},
      {R"({"agent":"a","owner":"bob","task_id":"t1"})", work, "task ownership or running state mismatch"},
      {good, "relative", "cwd must be absolute"},
      {good, f.dir / "work/../work", "path traversal rejected"},
      {good, f.dir / "linked", "state symlink rejected"},
      {good, file, "Not a directory"},
      {good, f.dir / "missing", "No such file or directory"},
      {R"({"agent":"a","owner":"ann","task_id":"t1","workspace_id":"w"})", work,
       "workspace_id and fencing_token must be supplied together"},
      {R"({"agent":"a","owner":"ann","task_id":"t1","workspace_id":"w","fencing_token":3})", work,
       "workspace not found"},
  };
  for (const auto& c : refusals) EXPECT_EQ(error_of(admit(c.execution, c.cwd)), c.error) << c.execution << " " << c.cwd;
  // cwd may be absent only when there is no execution; the request {"name":"s"} passed above
  // without one.
  EXPECT_EQ(error_of(f.foundation->admit_session_execution(json(R"({"name":"s","execution":)" + good + "}"))),
            "cwd required");
}

TEST(JuxFoundationAdmission, ReservesRecordsAndAnnotatesDurably) {
  Opened f;
  ASSERT_TRUE(f.run("task.start", R"({"task_id":"t1","owner":"ann","goal":"g"})"));
  SessionExecution execution{f.foundation->state().device_id, "shell", "ann", "t1", std::nullopt, std::nullopt};
  // The order is reserve, record, release. The reservation is dropped only after the session has
  // its own record, so the execution is on file under one key or the other throughout.
  ASSERT_TRUE(f.foundation->reserve_pending_session("c1", execution));
  ASSERT_EQ(f.foundation->list_pending_sessions().size(), 1u);
  ASSERT_TRUE(f.foundation->record_session_execution("s1", execution, 99));
  ASSERT_TRUE(f.foundation->release_pending_session("c1"));

  Value mine = json(R"({"id":"s1","name":"x"})");
  Value other = json(R"({"id":"s2","execution":"kept"})");
  Value nameless = json(R"({"name":"x"})");
  // Annotation edits the session in place. s1 has a record and gains it, without the two unset
  // optional fields. s2 has none, so the execution it came with stays. A session without an id is
  // left as it is, and that is still a success.
  for (Value* session : {&mine, &other, &nameless}) ASSERT_TRUE(f.foundation->annotate_session_execution(*session));
  EXPECT_EQ(text(mine), R"({"execution":{"agent":"shell","device_id":")" + execution.device_id +
                            R"(","owner":"ann","task_id":"t1"},"id":"s1","name":"x"})");
  EXPECT_EQ(text(other), R"({"execution":"kept","id":"s2"})");
  EXPECT_EQ(text(nameless), R"({"name":"x"})");

  std::string state_dir = f.dir / "state";
  f.foundation.reset();
  auto reopened = Foundation::open_state_dir(state_dir).value();
  // The new object knows only what was read from disk, so this shows that both the release and the
  // record had been saved.
  EXPECT_TRUE(reopened->list_pending_sessions().empty());
  EXPECT_EQ(reopened->state().session_executions.at("s1"), execution);
}

TEST(JuxFoundationAdmission, TiesAWorkspaceExecutionToItsLease) {
  TempDir dir;
  std::string state_dir = dir / "state";
  // The lease for w1 is written before the Foundation opens the same state directory. The calls
  // below show that token 7 and any directory under repo match it.
  test_leases::grant_lease(state_dir, dir / "repo");
  std::filesystem::create_directories(dir / "repo/sub");
  std::filesystem::create_directories(dir / "elsewhere");
  auto foundation = Foundation::open_state_dir(state_dir).value();
  ASSERT_TRUE(foundation->dispatch_foundation_op("task.start", json(R"({"task_id":"t1","owner":"ann","goal":"g"})")));
  auto admit = [&](const std::string& cwd, std::uint64_t token) {
    return foundation->admit_session_execution(json(R"({"name":"s","cwd":")" + cwd +
                                                    R"(","execution":{"agent":"a","owner":"ann","task_id":"t1",)"
                                                    R"("workspace_id":"w1","fencing_token":)" +
                                                    std::to_string(token) + "}}"));
  };
  // The two refusals separate the conditions: first the right token with a directory outside the
  // workspace, then a directory inside it with the wrong token. Only both together are admitted.
  EXPECT_EQ(error_of(admit(dir / "elsewhere", 7)), "cwd outside leased workspace");
  EXPECT_EQ(error_of(admit(dir / "repo/sub", 8)), "stale or unauthorized workspace lease");
  auto admitted = admit(dir / "repo/sub", 7);
  ASSERT_TRUE(admitted) << admitted.error().message;

  workspace::RegistryHandle registry = workspace::open_storage_root(state_dir + "/workspaces").value();
  // Loads the registry afresh on each call, through a handle of its own, so the checks see what
  // the Foundation stored and not a copy taken earlier.
  auto lease = [&] { return workspace::load_registry(registry).value().state.workspaces.at("w1"); };
  // For an execution with a workspace, each step also shows in the lease: reserving adds c1 to its
  // pending creations, recording adds the process id, and releasing takes c1 out again.
  ASSERT_TRUE(foundation->reserve_pending_session("c1", **admitted));
  EXPECT_EQ(lease().pending_session_creations, std::vector<std::string>{"c1"});
  ASSERT_TRUE(foundation->record_session_execution("s1", **admitted, static_cast<std::uint32_t>(::getpid())));
  EXPECT_EQ(lease().processes, std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())});
  ASSERT_TRUE(foundation->release_pending_session("c1"));
  EXPECT_TRUE(lease().pending_session_creations.empty());
  // With a workspace the process id is mandatory, because the lease tracks its processes.
  EXPECT_EQ(error_of(foundation->record_session_execution("s2", **admitted, std::nullopt)),
            "shared TOLV backend omitted valid PTY process identity");
}

TEST(JuxFoundationAdmission, RefusesPastTheExecutionLimit) {
  TempDir dir;
  std::string executions, pending;
  std::string record = R"({"agent":"a","owner":"ann","task_id":"t1"})";
  // Session records and pending reservations count towards one limit: 4,000 + 95 = 4,095 leaves
  // room for exactly one more. They are put straight into the state file, each under its own key.
  for (int i = 0; i < 4000; ++i) executions += (i ? "," : "") + ("\"s" + std::to_string(i) + "\":") + record;
  for (int i = 0; i < 95; ++i) pending += (i ? "," : "") + ("\"c" + std::to_string(i) + "\":") + record;
  dir.write("state/runtime.json",
            R"({"device_id":"d","tasks":{"t1":{"task_id":"t1","owner":"ann","goal":"g","state":"running","checkpoint":null,"resume_count":0}},"session_executions":{)" +
                executions + R"(},"pending_session_creations":{)" + pending + "}}",
            0600);
  ::chmod((dir / "state").c_str(), 0700);
  auto foundation = Foundation::open_state_dir(dir / "state").value();
  // The file says "running", but opening a state directory turns running tasks into interrupted
  // ones, so t1 must be resumed before an execution can be admitted for it.
  ASSERT_TRUE(foundation->dispatch_foundation_op("task.resume", json(R"({"task_id":"t1"})")));
  std::filesystem::create_directories(dir / "work");
  Value args = json(R"({"cwd":")" + dir / "work" + R"(","execution":)" + record + "}");
  auto admitted = foundation->admit_session_execution(args);
  ASSERT_TRUE(admitted) << admitted.error().message;
  ASSERT_TRUE(foundation->reserve_pending_session("c95", **admitted));  // 4,096 now
  // Admission alone takes no place, so the limit is checked again when reserving. An execution
  // admitted earlier is still refused there once the 4,096 places are taken.
  EXPECT_EQ(error_of(foundation->admit_session_execution(args)), "session execution limit reached");
  EXPECT_EQ(error_of(foundation->reserve_pending_session("c96", **admitted)), "session execution limit reached");
}

}  // namespace operations_test
}  // namespace
}  // namespace jux::foundation_supervisor
