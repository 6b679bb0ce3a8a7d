// Managed session creation through the real supervisor (jux-supervisor) in front of the real
// backend daemon (tolv-daemon).

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "jux/foundation_supervisor/foundation.h"
#include "jux/test_support/scripted_backend.h"
#include "jux/test_support/tolv_fixture.h"
#include "testing/temp_dir.h"

namespace jux::testing {
namespace {
namespace managed_session_test {

using halvo::json::Value;
using halvo::testing::TempDir;

// Results are compared as text, so expected strings must have their members in the order the
// writer gives them.
std::string text(const Value& value) { return halvo::json::write(value).value(); }

// Reads the document from disk instead of asking the supervisor, so the checks built on it show
// what was saved, not just what is held in memory.
Value runtime_state(const TempDir& dir) {
  std::ifstream in(dir / "state/runtime.json", std::ios::binary);
  return halvo::json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())).value();
}

// The backend and the supervisor listen in separate folders, so a test can reach the backend
// directly and compare its view with the supervisor's.
DaemonProcess::Options backend_options(const TempDir& dir) { return {.args = {"--socket", dir / "backend/tolv.sock"}}; }
DaemonProcess::Options supervisor_options(const TempDir& dir) {
  return {.args = {"--socket", dir / "front/jux.sock", "--state-dir", dir / "state"},
          .env = {{"JUX_SESSION_SOCKET", dir / "backend/tolv.sock"}},
          .program = "jux-supervisor"};
}

// The result points into the given list, which must outlive it; a temporary list would leave it
// dangling. No match gives nullptr.
const Value* find_session(const Value& list, const std::string& name) {
  for (const Value& session : list.find("sessions")->as_array())
    if (session.find("name")->as_string() == name) return &session;
  return nullptr;
}

TEST(JuxFoundationManagedSessions, CommitsRecordsAndAnnotatesAManagedCreation) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work");
  // The canonical path is used because the temporary directory may itself be reached through a
  // link.
  std::string work = std::filesystem::canonical(dir / "work").string();
  // The backend is started first, so the supervisor finds something to link to.
  DaemonProcess backend(dir, backend_options(dir));
  auto supervisor = std::make_unique<DaemonProcess>(dir, supervisor_options(dir));
  auto client = TolvClient::connect(supervisor->socket_path());
  ASSERT_TRUE(client);

  // A managed creation is admitted only for a running task of the same owner, so the task comes
  // first.
  ASSERT_EQ(error_message(client->request("task.start", R"({"task_id":"t1","owner":"ann","goal":"edit"})")), "");
  // Kept in a variable because the same request is sent twice more after the restart, once to be
  // refused and once to be accepted.
  std::string managed_args = R"({"name":"managed","command":["cat"],"cwd":")" + work +
                             R"(","execution":{"agent":"shell","owner":"ann","task_id":"t1"}})";
  auto created = client->request("session.create", managed_args);
  ASSERT_EQ(error_message(created), "");
  std::string device = runtime_state(dir).find("device_id")->as_string();
  // The client sent three members; the supervisor adds its own device_id, which is why the
  // expected value is built from the saved document.
  std::string expected_execution = R"({"agent":"shell","device_id":")" + device + R"(","owner":"ann","task_id":"t1"})";
  EXPECT_EQ(text(*data_of(created).find("execution")), expected_execution);
  std::string managed_id = data_of(created).find("id")->as_string();

  // A client's own creation id never reaches the backend.
  ASSERT_EQ(error_message(client->request("session.create", R"({"name":"plain","command":["cat"],"creation_id":"mine"})")), "");
  auto direct = TolvClient::connect(backend.socket_path());
  ASSERT_TRUE(direct);
  // Asked directly, the backend does not know the id "mine", though the session itself was
  // created.
  EXPECT_EQ(data_of(direct->request("session.creation.inspect", R"({"creation_id":"mine"})")).find("status")->as_string(),
            "absent");

  // Only the managed session carries its execution, in every view of it.
  auto list = data_of(client->request("session.list"));
  // Both pointers are dereferenced below, so a missing session has to end the test here.
  ASSERT_TRUE(find_session(list, "managed") && find_session(list, "plain"));
  EXPECT_EQ(text(*find_session(list, "managed")->find("execution")), expected_execution);
  // The member is left out for a plain session, not sent as null.
  EXPECT_EQ(find_session(list, "plain")->find("execution"), nullptr);
  EXPECT_EQ(text(*data_of(client->request("session.get", R"({"session":"managed"})")).find("execution")),
            expected_execution);
  auto metadata = data_of(client->request("session.metadata", R"({"session":"managed"})"));
  EXPECT_EQ(text(*metadata.find("execution")), expected_execution);
  EXPECT_EQ(metadata.find("recovery_scope")->as_string(), "supervisor_restart_only");
  auto viewport = data_of(client->request("session.viewport", R"({"session":"managed"})"));
  // The session member is looked at only when the viewport answer has one, so this check can be
  // passed over.
  if (const Value* session = viewport.find("session")) {
    EXPECT_EQ(text(*session->find("execution")), expected_execution);
  }
  // The backend's own answer has no execution: the supervisor adds it to replies from its saved
  // record.
  EXPECT_EQ(direct->request("session.get", R"({"session":"managed"})").find("data")->find("execution"), nullptr);

  // Durable: recorded under the session, no reservation left; the backend saw the commit.
  auto state = runtime_state(dir);
  // The whole table is compared, so this also shows that the plain session got no entry.
  EXPECT_EQ(text(*state.find("session_executions")), R"({")" + managed_id + R"(":)" + expected_execution + "}");
  EXPECT_EQ(text(*state.find("pending_session_creations")), "{}");

  // Refused admissions create nothing.
  std::size_t before = data_of(client->request("session.list")).find("sessions")->as_array().size();
  // Three separate reasons: no cwd at all, an owner who is not the task's, and an execution
  // without its task_id. The last two give a valid cwd, so that cannot be what fails.
  for (const auto& [args, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"name":"x","command":["cat"],"execution":{"agent":"a","owner":"ann","task_id":"t1"}})", "cwd required"},
           {R"({"name":"x","command":["cat"],"cwd":")" + work + R"(","execution":{"agent":"a","owner":"bob","task_id":"t1"}})",
            "task ownership or running state mismatch"},
           {R"({"name":"x","command":["cat"],"cwd":")" + work + R"(","execution":{"agent":"a","owner":"ann"}})",
            "execution requires agent, owner and task_id"}})
    EXPECT_EQ(error_message(client->request("session.create", args)), error) << args;
  // A creation the backend refuses leaves no reservation behind.
  EXPECT_EQ(error_message(client->request("session.create", R"({"name":"  ","command":["cat"],"cwd":")" + work +
                                                                R"(","execution":{"agent":"a","owner":"ann","task_id":"t1"}})")),
            "a session name cannot be blank");
  // The blank name passes admission and fails in the backend, so a reservation made on the way
  // must have been taken back.
  EXPECT_EQ(text(*runtime_state(dir).find("pending_session_creations")), "{}");
  EXPECT_EQ(data_of(client->request("session.list")).find("sessions")->as_array().size(), before);

  // The supervisor's operations and the backend's, in one list; the rest are not served here.
  auto capabilities = data_of(client->request("device.capabilities", R"({"protocol_versions":[1]})"));
  // The names are searched with their quotes, so a longer name that merely contains one does not
  // count.
  std::string operations = text(*capabilities.find("operations"));
  for (auto op : {"\"task.start\"", "\"task.resume\"", "\"device.health\"", "\"session.scroll\"", "\"session.create\""})
    EXPECT_NE(operations.find(op), std::string::npos) << op;
  // The supervisor's own 27 first, in their order, then the backend's session operations.
  const auto& listed = capabilities.find("operations")->as_array();
  // More than 27 means that at least one backend operation follows; it also keeps the fixed
  // indexes below within the list.
  ASSERT_GT(listed.size(), 27u);
  EXPECT_EQ(listed[0].as_string(), "device.capabilities");
  EXPECT_EQ(listed[2].as_string(), "process.spawn");
  EXPECT_EQ(listed[26].as_string(), "resource.release");
  // No supervisor operation may appear a second time among the backend's.
  for (std::size_t i = 27; i < listed.size(); ++i) EXPECT_FALSE(foundation_supervisor::is_foundation_op(listed[i].as_string())) << i;
  // The empty request is answered with the supervisor's own list of required fields, so the
  // operation is served here and not passed on.
  EXPECT_EQ(error_message(client->request("process.spawn", "{}")),
            "argv, cwd, owner, task_id, workspace_id, fencing_token, idempotency_key required");
  EXPECT_EQ(data_of(client->request("device.health")).find("device_id")->as_string(), device);

  // A committed session can be killed like any other, and its execution goes with it.
  EXPECT_EQ(error_message(client->request("session.kill", R"({"session":"managed"})")), "");
  // The kill goes through the supervisor, which is what lets it drop the saved execution.
  EXPECT_EQ(runtime_state(dir).find("session_executions")->find(managed_id), nullptr);

  // After a restart of the supervisor the task must be resumed before it admits again.
  EXPECT_EQ(error_message(client->request("daemon.shutdown")), "");
  EXPECT_EQ(supervisor->wait_exit(), 0);
  // The old connection belongs to the ended supervisor and is dropped before a new one starts on
  // the same socket path.
  client.reset();
  supervisor = std::make_unique<DaemonProcess>(dir, supervisor_options(dir));
  client = TolvClient::connect(supervisor->socket_path());
  ASSERT_TRUE(client);
  // The start marked t1 as interrupted, so the request accepted before is now refused.
  EXPECT_EQ(error_message(client->request("session.create", managed_args)), "task ownership or running state mismatch");
  EXPECT_EQ(data_of(client->request("task.resume", R"({"task_id":"t1","owner":"ann"})")).find("resume_count")->as_unsigned(), 1u);
  // The name "managed" can be used again because the first session was killed.
  EXPECT_EQ(error_message(client->request("session.create", managed_args)), "");
  // One entry, not two: the killed session's record did not come back with the restart.
  EXPECT_EQ(runtime_state(dir).find("session_executions")->as_object().size(), 1u);
}

TEST(JuxFoundationManagedSessions, SettlesTheCreationsAnEarlierRunLeftOpen) {
  TempDir dir;
  DaemonProcess backend(dir, backend_options(dir));
  auto direct = TolvClient::connect(backend.socket_path());
  ASSERT_TRUE(direct);
  std::string execution = R"({"device_id":"d","agent":"shell","owner":"ann","task_id":"t1"})";
  // Talks to the backend directly, as a supervisor would. A session created with a creation_id
  // stays pending there until it is committed or aborted.
  auto create = [&](const std::string& name, const std::string& creation) {
    auto reply = direct->request("session.create", R"({"name":")" + name + R"(","command":["cat"],"creation_id":")" +
                                                        creation + R"(","execution":)" + execution + "}");
    EXPECT_EQ(error_message(reply), "") << name;
    return data_of(reply).find("id")->as_string();
  };
  std::string pending_id = create("left-pending", "c-pending");
  std::string aborted_id = create("left-aborted", "c-aborted");
  std::string committed_id = create("left-committed", "c-committed");
  // The three creations are now in three different states, and a fourth id, c-absent, is never
  // sent to the backend at all.
  ASSERT_EQ(error_message(direct->request("session.creation.abort", R"({"creation_id":"c-aborted","session":")" + aborted_id + "\"}")), "");
  ASSERT_EQ(error_message(direct->request("session.creation.commit", R"({"creation_id":"c-committed","session":")" + committed_id + "\"}")), "");

  // The earlier run reserved all four, and had recorded the committed one before it ended.
  dir.write("state/runtime.json",
            R"({"device_id":"d","tasks":{"t1":{"task_id":"t1","owner":"ann","goal":"g","state":"running","checkpoint":null,"resume_count":0}},)"
            R"("session_executions":{")" + committed_id + R"(":)" + execution + "},"
            R"("pending_session_creations":{"c-aborted":)" + execution + R"(,"c-absent":)" + execution +
                R"(,"c-committed":)" + execution + R"(,"c-pending":)" + execution + "}}",
            0600);
  ::chmod((dir / "state").c_str(), 0700);

  // No client request comes before the state is read, so settling the reservations is part of the
  // start.
  DaemonProcess supervisor(dir, supervisor_options(dir));
  auto state = runtime_state(dir);
  // Only the creation the backend never saw stays reserved.
  EXPECT_EQ(text(*state.find("pending_session_creations")), R"({"c-absent":{"agent":"shell","device_id":"d","owner":"ann","task_id":"t1"}})");
  auto executions = state.find("session_executions");
  // This session had no saved execution before, so the entry was made while its creation was being
  // settled.
  EXPECT_NE(executions->find(pending_id), nullptr);
  EXPECT_NE(executions->find(committed_id), nullptr);
  // The aborted creation lost its reservation and gained no execution.
  EXPECT_EQ(executions->find(aborted_id), nullptr);

  // The pending creation was committed in the backend, so it may now be killed there.
  EXPECT_EQ(data_of(direct->request("session.creation.inspect", R"({"creation_id":"c-pending"})")).find("status")->as_string(),
            "committed");
  auto client = TolvClient::connect(supervisor.socket_path());
  ASSERT_TRUE(client);
  // The recovered execution is served to clients as well as saved.
  EXPECT_NE(data_of(client->request("session.get", R"({"session":"left-pending"})")).find("execution"), nullptr);
  EXPECT_EQ(error_message(direct->request("session.kill", R"({"session":"left-pending"})")), "");
}

TEST(JuxFoundationManagedSessions, KeepsAnUnconfirmedCommitForTheNextLink) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work");
  // Counted inside the backend's handler and read by the test, hence atomic.
  std::atomic<int> commits{0};
  Value created = Value::object({{"id", "s1"}, {"pty_pid", std::uint64_t{4343}}, {"name", "managed"}});
  // The handler plays the backend. Returning std::nullopt leaves a request without an answer,
  // while a value becomes its reply.
  ScriptedBackend backend(dir, [&](const std::string& op, const Value& args) -> std::optional<Value> {
    std::string creation = args.find("creation_id") ? args.find("creation_id")->as_string() : "";
    Value session = Value::object({{"id", "s1"}, {"pty_pid", std::uint64_t{4343}}});
    if (op == "session.create") return created;
    // The first commit is never answered; the link runs into its deadline.
    if (op == "session.creation.commit" && commits++ == 0) return std::nullopt;
    if (op == "session.creation.commit")
      return Value::object({{"creation_id", creation}, {"status", "committed"}, {"session", session}});
    // Reporting "pending" is what obliges the supervisor to commit again; "committed" would let it
    // settle without a second commit.
    if (op == "session.creation.inspect")
      return Value::object({{"creation_id", creation}, {"status", "pending"}, {"session", session}});
    if (op == "session.list") return Value::object({{"sessions", Value::Array{created}}});
    return std::nullopt;
  });
  auto options = supervisor_options(dir);
  // Points the supervisor at the scripted backend in place of the daemon's socket.
  options.env["JUX_SESSION_SOCKET"] = backend.path();
  DaemonProcess supervisor(dir, options);
  auto client = TolvClient::connect(supervisor.socket_path());
  ASSERT_TRUE(client);
  ASSERT_EQ(error_message(client->request("task.start", R"({"task_id":"t1","owner":"ann","goal":"edit"})")), "");

  auto reply = client->request("session.create", R"({"name":"managed","cwd":")" + dir / "work" +
                                                     R"(","execution":{"agent":"shell","owner":"ann","task_id":"t1"}})");
  // The client gets an error although the session exists in the backend, since the supervisor
  // cannot tell whether the commit arrived.
  EXPECT_EQ(error_message(reply), "shared TOLV creation commit unconfirmed; admission retained");
  auto state = runtime_state(dir);
  // Both records are kept: the execution, so that the session can still be annotated, and the
  // reservation, so that the next link knows there is something to settle.
  EXPECT_EQ(state.find("pending_session_creations")->as_object().size(), 1u);
  EXPECT_NE(state.find("session_executions")->find("s1"), nullptr);

  // The next request links again, and linking settles the creation before it is served.
  auto list = data_of(client->request("session.list"));
  // Two commits: the unanswered one and the one sent when the link was made again.
  EXPECT_EQ(commits.load(), 2);
  EXPECT_EQ(text(*runtime_state(dir).find("pending_session_creations")), "{}");
  // The listing is already annotated, so the client sees no gap between the failed commit and its
  // repair.
  EXPECT_EQ(list.find("sessions")->as_array().at(0).find("execution")->find("task_id")->as_string(), "t1");
}

TEST(JuxFoundationManagedSessions, GivesTheReservationBackWhenTheBackendIsGone) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work");
  auto backend = std::make_unique<DaemonProcess>(dir, backend_options(dir));
  DaemonProcess supervisor(dir, supervisor_options(dir));
  auto client = TolvClient::connect(supervisor.socket_path());
  ASSERT_TRUE(client);
  ASSERT_EQ(error_message(client->request("task.start", R"({"task_id":"t1","owner":"ann","goal":"edit"})")), "");
  backend->interrupt();
  // Waiting for the exit makes sure the backend is gone before the request is sent; otherwise the
  // creation might still reach it.
  ASSERT_EQ(backend->wait_exit(), 0);
  backend.reset();

  // The request never left the supervisor, so nothing stays reserved for it.
  auto reply = client->request("session.create", R"({"name":"managed","cwd":")" + dir / "work" +
                                                     R"(","execution":{"agent":"shell","owner":"ann","task_id":"t1"}})");
  // Only the beginning of the message is compared; the rest is printed if the check fails.
  EXPECT_TRUE(error_message(reply).starts_with("shared TOLV")) << error_message(reply);
  // A reservation kept here would wait for a session that was never asked for.
  EXPECT_EQ(text(*runtime_state(dir).find("pending_session_creations")), "{}");
}

// A backend that ended and was started again on the same socket holds none of the sessions the
// supervisor knew: the supervisor serves over it (rather than refusing it for good), and what it
// recorded of the ended backend's sessions is not carried over to the new one's, whose session
// ids start afresh.
TEST(JuxFoundationManagedSessions, AReplacedBackendIsServedWithoutTheEndedOnesSessions) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work");
  const std::string work = std::filesystem::canonical(dir / "work").string();
  // Held by pointer so that it can be replaced while the supervisor goes on running.
  auto backend = std::make_unique<DaemonProcess>(dir, backend_options(dir));
  DaemonProcess supervisor(dir, supervisor_options(dir));
  auto client = TolvClient::connect(supervisor.socket_path());
  ASSERT_TRUE(client);
  ASSERT_EQ(error_message(client->request("task.start", R"({"task_id":"t1","owner":"ann","goal":"edit"})")), "");
  auto managed = client->request("session.create", R"({"name":"managed","command":["cat"],"cwd":")" + work +
                                                       R"(","execution":{"agent":"shell","owner":"ann","task_id":"t1"}})");
  ASSERT_EQ(error_message(managed), "");
  // Kept for the failure message below, where equal ids would point to an old record being reused.
  const std::string old_id = data_of(managed).find("id")->as_string();

  backend->interrupt();
  ASSERT_EQ(backend->wait_exit(), 0);
  // The same options give the same socket path, so the supervisor needs no new setting to find the
  // replacement.
  backend = std::make_unique<DaemonProcess>(dir, backend_options(dir));
  auto list = client->request("session.list");
  // The first request after the change must already succeed; the client does not have to connect
  // again or retry.
  ASSERT_EQ(error_message(list), "");
  EXPECT_EQ(find_session(data_of(list), "managed"), nullptr);
  auto plain = client->request("session.create", R"({"name":"plain","command":["cat"]})");
  ASSERT_EQ(error_message(plain), "");
  const std::string new_id = data_of(plain).find("id")->as_string();
  // If the new backend hands out the old id again, a leftover record would mark this plain session
  // as managed.
  EXPECT_EQ(data_of(plain).find("execution"), nullptr) << new_id << " after " << old_id;
  EXPECT_EQ(data_of(client->request("session.get", R"({"session":")" + new_id + R"("})")).find("execution"), nullptr);
  // The old entry is gone from disk too, so a later start cannot bring it back.
  EXPECT_EQ(text(*runtime_state(dir).find("session_executions")), "{}");
}

}  // namespace managed_session_test
}  // namespace
}  // namespace jux::testing
