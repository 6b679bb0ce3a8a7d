// A Foundation frontend over the real backend daemon.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <map>

#include "jux/test_support/scripted_backend.h"
#include "jux/test_support/tolv_fixture.h"
#include "jux/tolv_records/protocol.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace jux::testing {
namespace {
namespace frontend_test {

using halvo::json::Value;
using halvo::testing::built_program;
using halvo::testing::run_program;
using halvo::testing::TempDir;

std::string b64(const std::string& bytes) { return "\"" + tolv_records::base64_encode(bytes) + "\""; }

struct Pair {
  explicit Pair(const TempDir& dir, const std::string& program = "jux-supervisor")
      : backend(dir, {.args = {"--socket", dir / "backend/tolv.sock"}}),
        frontend(dir, {.args = {"--socket", dir / "front/jux.sock", "--state-dir", dir / "state"},
                       .env = {{"JUX_SESSION_SOCKET", dir / "backend/tolv.sock"}},
                       .program = program}) {}
  DaemonProcess backend;
  DaemonProcess frontend;
};

TEST(TolvFrontend, RefusesItsOwnSocketAsTheBackend) {
  TempDir dir;
  std::string socket = dir / "run/jux.sock";
  auto run = run_program(built_program("jux-supervisor"),
                         {.args = {"--socket", socket, "--state-dir", dir / "state"}, .env = {{"JUX_SESSION_SOCKET", socket}}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: JUX frontend and shared TOLV backend must use distinct sockets\n");

  auto missing = run_program(built_program("jux-supervisor"),
                             {.args = {"--socket", socket, "--state-dir", dir / "state"},
                              .env = {{"JUX_SESSION_SOCKET", dir / "run/none.sock"}}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: shared TOLV socket and parent must be private and owned\n");
}

TEST(TolvFrontend, ReportsItselfAsTheSupervisorOverTheBackend) {
  TempDir dir;
  Pair pair(dir, "tolv-daemon");  // a daemon started with a state directory is a frontend too
  auto client = TolvClient::connect(pair.frontend.socket_path());
  ASSERT_TRUE(client);
  auto info = data_of(client->request("daemon.info"));
  EXPECT_EQ(info.find("role")->as_string(), "jux_supervisor");
  EXPECT_EQ(info.find("backend")->as_string(), "shared_tolv");
  EXPECT_EQ(info.find("backend_pid")->as_unsigned(), static_cast<std::uint64_t>(pair.backend.pid()));
  EXPECT_EQ(info.find("supervisor")->find("foundation")->as_bool(), true);
  auto capabilities = data_of(client->request("device.capabilities"));
  // The supervisor's own 27 and the backend's 22, of which "device.capabilities" is listed once.
  EXPECT_EQ(capabilities.find("operations")->as_array().size(), 48u);
  EXPECT_EQ(capabilities.find("session_recovery_scope")->as_string(), "supervisor_restart_only");
  EXPECT_EQ(error_message(client->request("session.creation.abort", R"({"creation_id":"c","session":"s"})")),
            "backend creation control is internal");

  // Another frontend is not a backend.
  auto stacked = run_program(built_program("jux-supervisor"),
                             {.args = {"--socket", dir / "front2/jux.sock", "--state-dir", dir / "state2"},
                              .env = {{"JUX_SESSION_SOCKET", pair.frontend.socket_path()}}});
  EXPECT_EQ(stacked.err, "Error: selected shared TOLV endpoint is not an authenticated rich PTY backend\n");

  // Shutting the frontend down leaves the backend serving.
  EXPECT_EQ(halvo::json::write(data_of(client->request("daemon.shutdown"))).value(),
            R"({"scope":"frontend_only","state":"stopping","stopping":true})");
  EXPECT_EQ(pair.frontend.wait_exit(), 0);
  auto backend = TolvClient::connect(pair.backend.socket_path());
  ASSERT_TRUE(backend);
  EXPECT_EQ(error_message(backend->request("ping")), "");
}

TEST(TolvFrontend, GivesEachClientItsOwnBackendConnection) {
  TempDir dir;
  Pair pair(dir);
  auto a = TolvClient::connect(pair.frontend.socket_path());
  auto b = TolvClient::connect(pair.frontend.socket_path());
  ASSERT_TRUE(a && b);
  auto created = a->request("session.create", R"({"name":"cat","command":["cat"]})");
  ASSERT_EQ(error_message(created), "");
  EXPECT_EQ(error_message(a->request("session.attach", R"({"session":"cat"})")), "");
  auto token = data_of(a->request("session.select_input", R"({"session":"cat"})")).find("token")->as_string();
  EXPECT_EQ(error_message(a->request("session.input", R"({"session":"cat","lease":")" + token + R"(","data":)" + b64("via-front\n") + "}")), "");

  // The attached client itself receives the output.
  std::string output;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (output.find("via-front\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    auto event = a->next_event(1s);
    if (event && event->find("event")->as_string() == "session.output")
      output += tolv_records::base64_decode(event->find("data")->as_string()).value_or("");
  }
  EXPECT_NE(output.find("via-front\r\n"), std::string::npos);

  // Another client cannot use the lease, and b's exchanges are not disturbed by a's events.
  EXPECT_EQ(error_message(b->request("session.input", R"({"session":"cat","lease":")" + token + R"(","data":)" + b64("x") + "}")),
            "input is locked or belongs to a different selected pane");
  EXPECT_EQ(error_message(b->request("session.list")), "");

  // When a leaves, its lease goes with it: b can select and write.
  a.reset();
  auto taken = data_of(b->request("session.select_input", R"({"session":"cat"})")).find("token")->as_string();
  EXPECT_EQ(error_message(b->request("session.input", R"({"session":"cat","lease":")" + taken + R"(","data":)" + b64("y\n") + "}")), "");
  auto metadata = data_of(b->request("session.metadata", R"({"session":"cat"})"));
  EXPECT_EQ(metadata.find("recovery_scope")->as_string(), "supervisor_restart_only");
  EXPECT_EQ(metadata.find("supervisor_pid")->as_unsigned(), static_cast<std::uint64_t>(pair.frontend.pid()));
}

// A client that never attached reads its replies on the request's own thread, with nobody
// reading between requests: a backend that ended meanwhile is still found before the next
// request goes out, which is then refused as unsent rather than reported as uncertain.
TEST(TolvFrontend, ABackendThatEndedBetweenRequestsIsFoundBeforeTheNextIsSent) {
  TempDir dir;
  Pair pair(dir);
  auto client = TolvClient::connect(pair.frontend.socket_path());
  ASSERT_TRUE(client);
  ASSERT_EQ(error_message(client->request("session.list")), "");
  pair.backend.interrupt();
  ASSERT_TRUE(pair.backend.wait_exit());
  // The ended backend took its socket along: a new link is refused for it.
  EXPECT_EQ(error_message(client->request("session.list")), "shared TOLV socket and parent must be private and owned");
  EXPECT_EQ(error_message(client->request("ping")), "");
}

// A backend that answers its identity but leaves every session request unanswered.
std::optional<Value> never_answer(const std::string&, const Value&) { return std::nullopt; }

// The output of `session` that `client` (attached to it) receives within 20 s, until `wanted`.
std::string output_until(TolvClient& client, const std::string& wanted) {
  std::string output;
  auto until = std::chrono::steady_clock::now() + 20s;
  while (output.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < until) {
    auto event = client.next_event(1s);
    if (event && event->find("event")->as_string() == "session.output")
      output += tolv_records::base64_decode(event->find("data")->as_string()).value_or("");
  }
  return output;
}

// A backend killed outright is started again on the same socket: the frontend that served the
// first links to the second, for the clients it already has and for new ones.
TEST(TolvFrontend, LinksToABackendStartedAgainAfterTheFirstWasKilled) {
  TempDir dir;
  Pair pair(dir);
  auto client = TolvClient::connect(pair.frontend.socket_path());
  ASSERT_TRUE(client);
  ASSERT_EQ(error_message(client->request("session.create", R"({"name":"before","command":["cat"]})")), "");
  ASSERT_EQ(::kill(pair.backend.pid(), SIGKILL), 0);
  ASSERT_TRUE(pair.backend.wait_exit());
  DaemonProcess again(dir, {.args = {"--socket", dir / "backend/tolv.sock"}});

  auto fresh = TolvClient::connect(pair.frontend.socket_path());
  ASSERT_TRUE(fresh);
  for (TolvClient* asking : {&*client, &*fresh}) {
    const std::string name = asking == &*client ? "same" : "fresh";
    auto created = asking->request(
        "session.create", R"({"name":")" + name + R"(","command":["sh","-c","echo ran-$((1+1)); exec cat"]})");
    ASSERT_EQ(error_message(created), "") << name;
    ASSERT_EQ(error_message(asking->request("session.attach", R"({"session":")" + name + R"(","replay":true})")), "");
    EXPECT_NE(output_until(*asking, "ran-2").find("ran-2"), std::string::npos) << name;
  }
  auto info = data_of(client->request("daemon.info"));
  EXPECT_EQ(info.find("backend_pid")->as_unsigned(), static_cast<std::uint64_t>(again.pid()));
  // The killed backend's session is not carried over.
  EXPECT_EQ(error_message(client->request("session.get", R"({"session":"before"})")), "no session 'before'");
}

// While the backend it linked to still runs, a frontend takes no other backend on its socket.
TEST(TolvFrontend, RefusesAnotherBackendWhileTheLinkedOneRuns) {
  TempDir dir;
  // The scripted backend names this test's process as its own, which runs on.
  auto scripted = std::make_unique<ScriptedBackend>(dir, never_answer);
  const std::string socket = scripted->path();
  DaemonProcess frontend(dir, {.args = {"--socket", dir / "front/jux.sock", "--state-dir", dir / "state"},
                               .env = {{"JUX_SESSION_SOCKET", socket}},
                               .program = "jux-supervisor"});
  auto client = TolvClient::connect(frontend.socket_path());
  ASSERT_TRUE(client);
  scripted.reset();
  DaemonProcess other(dir, {.args = {"--socket", socket}});
  EXPECT_EQ(error_message(client->request("session.list")),
            "selected shared TOLV endpoint is not an authenticated rich PTY backend");
}

TEST(TolvFrontend, KeysAndALookAtTheirEchoSentTogetherAreAnsweredInOrder) {
  TempDir dir;
  Pair pair(dir);
  auto client = TolvClient::connect(pair.frontend.socket_path());
  ASSERT_TRUE(client);
  ASSERT_EQ(error_message(client->request("session.create", R"({"name":"cat","command":["cat"]})")), "");
  auto token = data_of(client->request("session.select_input", R"({"session":"cat"})")).find("token")->as_string();
  auto seq = data_of(client->request("session.viewport", R"({"session":"cat","after_seq":0,"screen_only":true})"))
                 .find("seq")
                 ->as_unsigned();
  auto input = [&](const std::string& id, const std::string& lease, const std::string& bytes) {
    return R"({"v":1,"id":")" + id + R"(","op":"session.input","args":{"session":"cat","lease":")" + lease +
           R"(","data":)" + b64(bytes) + "}}\n";
  };
  auto look = [&](const std::string& id) {
    return R"({"v":1,"id":")" + id + R"(","op":"session.viewport","args":{"session":"cat","after_seq":)" +
           std::to_string(seq) + R"(,"if_changed":true,"wait_ms":5000,"screen_only":true}})" + "\n";
  };

  // Keys, the look at their echo and a request behind them, in one write: each is answered, in
  // the order sent, and the look waits for the echo rather than answering "unchanged".
  ASSERT_TRUE(client->send(input("k1", token, "hi") + look("v1") + R"({"v":1,"id":"p1","op":"ping","args":{}})" + "\n"));
  auto replies = client->replies_in_order(3);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].first, "k1");
  EXPECT_EQ(data_of(replies[0].second).find("written")->as_unsigned(), 2u);
  EXPECT_EQ(replies[1].first, "v1");
  const std::string screen = halvo::json::write(data_of(replies[1].second)).value();
  EXPECT_EQ(screen.find("\"unchanged\""), std::string::npos) << screen;
  EXPECT_NE(screen.find(R"("c":"h")"), std::string::npos) << screen;
  EXPECT_NE(screen.find(R"("c":"i")"), std::string::npos) << screen;
  EXPECT_EQ(replies[2].first, "p1");
  EXPECT_EQ(error_message(replies[2].second), "");

  // Refused keys leave the look that follows them answered on its own.
  seq = data_of(replies[1].second).find("seq")->as_unsigned();
  ASSERT_TRUE(client->send(input("k2", "not-the-lease", "x") + look("v2")));
  replies = client->replies_in_order(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].first, "k2");
  EXPECT_EQ(error_message(replies[0].second), "input is locked or belongs to a different selected pane");
  EXPECT_EQ(replies[1].first, "v2");
  EXPECT_EQ(error_message(replies[1].second), "");

  // A look on its own goes on as its client wrote it: without "v" (version 1) and with a member
  // the backend ignores, it is answered under its own id with the screen.
  ASSERT_TRUE(client->send(R"({"id":"v3","op":"session.viewport","note":1,"args":{"session":"cat","screen_only":true}})"
                           "\n"));
  replies = client->replies_in_order(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, "v3");
  EXPECT_NE(halvo::json::write(data_of(replies[0].second)).value().find(R"("c":"h")"), std::string::npos);
}

TEST(TolvFrontend, RefusesABackendWithoutTheRequiredOperations) {
  TempDir dir;
  ScriptedBackend incomplete(dir, never_answer, {"session.scroll"});
  auto refused = run_program(built_program("jux-supervisor"),
                             {.args = {"--socket", dir / "front/jux.sock", "--state-dir", dir / "state"},
                              .env = {{"JUX_SESSION_SOCKET", incomplete.path()}}});
  EXPECT_EQ(refused.err, "Error: shared TOLV backend does not implement the required terminal and admission extensions\n");
}

TEST(TolvFrontend, DoesNotRetryARequestPastItsDeadline) {
  TempDir dir;
  ScriptedBackend stalling(dir, never_answer);
  DaemonProcess frontend(dir, {.args = {"--socket", dir / "front/jux.sock", "--state-dir", dir / "state"},
                               .env = {{"JUX_SESSION_SOCKET", stalling.path()}},
                               .program = "jux-supervisor"});
  auto client = TolvClient::connect(frontend.socket_path());
  ASSERT_TRUE(client);
  int before = stalling.connections();
  auto reply = client->request("session.list");
  EXPECT_EQ(error_message(reply), "shared TOLV deadline; request is not retried");
  // The next request connects again instead of reusing the failed link.
  client->request("session.list");
  EXPECT_EQ(stalling.connections(), before + 2);
}

}  // namespace frontend_test
}  // namespace
}  // namespace jux::testing
