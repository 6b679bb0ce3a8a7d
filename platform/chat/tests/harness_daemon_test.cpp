// The session-harness client against the real `tolv-daemon chat`, its terminal in a running
// daemon and its model a scripted loopback server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jux/test_support/tolv_fixture.h"
#include "platform/chat/harness.h"
#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::platform::chat {
namespace {
namespace harness_daemon_test {

using halvo::testing::ChatServer;

// Sets variables for the test's children and puts the old values back.
class ScopedEnvironment {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not stay valid
  // after the variable changes.
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // A variable that was unset before is removed again, not left as an empty string.
    for (auto& [name, value] : saved_) value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
  }

 private:
  // Name and earlier value; nullopt means that the variable did not exist.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(BuiltInHarness, AComputerTurnRunsEchoHiInTheDaemon) {
  halvo::testing::TempDir daemon_dir;
  halvo::testing::TempDir state;
  jux::testing::DaemonProcess daemon(daemon_dir);
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [](const halvo::testing::ServerRequest& request) {
    // The model is asked twice. The first request has no command result, so the reply asks for
    // echo hi in a terminal block; the second carries the command's result and gets the closing
    // sentence.
    if (request.body.find("Command result from this machine") != std::string::npos)
      return ChatServer::sse({ChatServer::delta_event("It printed hi."), ChatServer::done_event()});
    return ChatServer::sse({ChatServer::delta_event("Checking.\n```terminal\n$ echo hi\n```"), ChatServer::done_event()});
  });
  // Declared after the server and the directories, so the old environment is back before they are
  // destroyed. The variables are set before the connection is prepared and the turn runs.
  ScopedEnvironment env;
  env.set("HALVO_CHAT_BASE_URL", server.base_url() + "/v1");
  env.set("HALVO_CHAT_API_KEY", "test-key");
  env.set("XDG_STATE_HOME", state.path());

  ChatTransport transport;
  transport.kind = ProviderKind::halvo_computer;
  transport.base_url = "halvo-computer://local";
  transport.model = "stub-model";
  transport.request_timeout = std::chrono::milliseconds(30'000);
  auto connection = prepare_connection(transport);
  ASSERT_TRUE(connection) << connection.error().message;

  ComputerTurn turn;
  turn.connection = *connection;
  turn.number = 1;
  turn.message = "say hi";
  // The emitter holds both the shared cell and the number read from it; they are equal here, so
  // the turn belongs to the current generation.
  auto generation = std::make_shared<GenerationCell>(1);
  turn.emitter.shared_generation = generation;
  turn.emitter.generation = generation->load();
  turn.emitter.queue = std::make_shared<OutputQueue>(1024);
  turn.emitter.snapshot = std::make_shared<ReplySnapshot>();
  turn.delivered = std::make_shared<DeliveryMark>(false);
  turn.stop = std::make_shared<StopSignal>();
  std::string socket = daemon.socket_path();
  // The socket path is captured by value, so the callback does not refer to a local string.
  turn.discover_backend = [socket]() -> Result<BackendLocation> {
    return BackendLocation{halvo::testing::built_program("tolv-daemon"), socket};
  };
  auto reply = computer_turn_or_stop(turn);
  ASSERT_TRUE(reply) << reply.error().message;
  // The match covers the command, its output and the exit code, and stops before the elapsed time,
  // which varies between runs.
  EXPECT_NE(reply->text.find("```terminal\n$ echo hi\nhi\n[exit 0 in "), std::string::npos) << reply->text;
  EXPECT_NE(reply->text.find("It printed hi."), std::string::npos) << reply->text;
  // The session outlives the turn, so it is stopped here while the daemon is still running. Both
  // pointers are checked because either may be null.
  if (connection->harness && connection->harness->session) stop_session_harness(*connection->harness->session);
}

}  // namespace harness_daemon_test
}  // namespace
}  // namespace halvo::platform::chat
