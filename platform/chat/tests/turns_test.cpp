#include <gtest/gtest.h>

#include <atomic>

#include "platform/chat/native_frames.h"
#include "platform/chat/turns.h"
#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::platform::chat {
namespace {
namespace turns_test {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;

ChatConnection connect(const ChatServer& server, ProviderKind kind = ProviderKind::open_ai_compatible) {
  ChatTransport transport;
  transport.kind = kind;
  // Has no /v1 at the end, yet requests arrive at /v1/chat/completions, just as they do in the
  // stream tests, whose base URL includes it.
  transport.base_url = server.base_url();
  transport.model = "scripted-model";
  transport.credential = ChatCredential{[](std::string_view) -> ServiceResult<std::vector<HeaderField>> {
    return std::vector<HeaderField>{{"Authorization", "Bearer k"}};
  }};
  return *prepare_connection(transport);
}

ChatRequest request_for(const ChatConnection& connection) {
  return *build_request(connection, {ChatMessage{Role::user, "hi", std::nullopt, {}}}, {});
}

// A computer session's connection; `command` empty: the built-in harness.
ChatConnection computer_connection(std::string command = {}) {
  ChatTransport transport;
  transport.kind = ProviderKind::halvo_computer;
  transport.base_url = "halvo-computer://local";
  transport.model = "m";
  transport.computer_command = std::move(command);
  return *prepare_connection(transport);
}

// Polls for up to 20 seconds and returns nothing if the turn has not ended by then, so callers
// assert on the result before using it.
std::optional<TurnOutcome> wait_outcome(TurnHandle& handle) {
  std::optional<TurnOutcome> outcome;
  // The outcome is kept by the same expression that tests for it, so a successful take is not
  // thrown away.
  halvo::testing::wait_for([&] { return bool(outcome = handle.take_outcome()); }, std::chrono::seconds(20));
  return outcome;
}

TEST(ChatTurns, NewerGenerationSupersedesTheStreamingTurn) {
  ChatServer server;
  std::atomic<int> calls{0};
  server.route("POST", "/v1/chat/completions", [&](const auto&) {
    // The first request gets a stream that stalls after "old", and later ones a complete reply.
    // Which turn gets which depends purely on arrival order.
    if (calls++ == 0) {
      auto slow = ChatServer::sse({ChatServer::delta_event("old")});
      slow.ending = ScriptedResponse::Ending::stall;
      return slow;
    }
    return ChatServer::sse({ChatServer::delta_event("new"), ChatServer::finish_event("stop"), ChatServer::done_event()});
  });
  auto connection = connect(server);
  ChatWorkerState state;
  std::atomic<int> wakes{0};
  auto first = start_worker_generation(state, TurnStart{connection, request_for(connection), 64, {}, [&] { ++wakes; }});
  ASSERT_TRUE(first);
  // The second turn may start only when "old" has arrived. Before that its request could reach the
  // server first and take the stalled answer.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (*first)->reply->read().text == "old"; }));
  auto second = start_worker_generation(state, TurnStart{connection, request_for(connection), 64, {}, {}});
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->turn, 2u);

  auto old_outcome = wait_outcome(**first);
  ASSERT_TRUE(old_outcome);
  // Superseded is a failure the service may have seen, never a turn known not to be received.
  EXPECT_EQ(old_outcome->kind, TurnOutcome::Kind::failed);
  EXPECT_EQ(old_outcome->error->message, "A newer Chat request superseded this worker.");
  EXPECT_TRUE(old_outcome->may_have_reached);
  EXPECT_EQ(old_outcome->reply.text, "old");
  // The waiter passed in TurnStart was called, so a consumer can sleep on it instead of polling.
  EXPECT_GT(wakes.load(), 0);

  auto new_outcome = wait_outcome(**second);
  ASSERT_TRUE(new_outcome);
  ASSERT_EQ(new_outcome->kind, TurnOutcome::Kind::completed) << new_outcome->error->message;
  EXPECT_EQ(new_outcome->reply.text, "new");
  // Events of the replaced turn must not turn up in the new turn's queue.
  for (const auto& event : (*second)->notifications->drain()) EXPECT_EQ(event.generation, 2u);
  (*first)->thread.join();
  (*second)->thread.join();
}

TEST(ChatTurns, ComputerTurnRunsOnItsOwnThreadKind) {
  // Plays the harness side of the exchange: read the greeting, report ready, read the message,
  // send one delta and done. The last read keeps the process alive until its input closes or
  // brings another line.
  auto connection = computer_connection(
      "read -r hello; printf '{\"event\":\"ready\"}\\n'; read -r message; "
      "printf '{\"event\":\"delta\",\"text\":\"done: \"}\\n{\"event\":\"done\"}\\n'; read -r rest");
  ChatWorkerState state;
  // A plain string as the work selects a computer turn, where a built request selects a chat turn.
  auto handle = start_worker_generation(state, TurnStart{connection, std::string("run it"), 64, {}, {}});
  ASSERT_TRUE(handle);
  auto outcome = wait_outcome(**handle);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->kind, TurnOutcome::Kind::completed) << outcome->error->message;
  EXPECT_EQ(outcome->reply.text, "done: ");
  (*handle)->thread.join();
}

// Without a custom command the turn asks the terminal client for the daemon; its refusal is the
// turn's failure, word for word. The socket name is refused before anything is started.
TEST(ChatTurns, BuiltInComputerTurnFindsTheDaemonThroughTheTerminalClient) {
  halvo::testing::TempDir dir;
  halvo::testing::ScopedEnv exe("HALVO_SESSION_DAEMON_EXE", halvo::testing::built_program("tolv-daemon"));
  halvo::testing::ScopedEnv home("HOME", dir.path());
  // A name of 120 characters is longer than a Unix socket address can hold (108 bytes on Linux),
  // so the path is refused whatever the temporary directory is called.
  halvo::testing::ScopedEnv socket("TOLV_SOCKET", dir.path() + "/" + std::string(120, 's'));
  auto connection = computer_connection();
  ChatWorkerState state;
  auto handle = start_worker_generation(state, TurnStart{connection, std::string("run it"), 64, {}, {}});
  ASSERT_TRUE(handle);
  auto outcome = wait_outcome(**handle);
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->kind, TurnOutcome::Kind::failed);
  EXPECT_EQ(outcome->error->message, "TOLV socket pathname is invalid or too long");
  (*handle)->thread.join();
}

// Kept at namespace scope because the stop callback is a plain function pointer and cannot capture
// a counter.
std::atomic<int> stops{0};
void fake_stop(void*) { ++stops; }
int fake_send(void*, const char*) { return 1; }

TEST(ChatTurns, NativeSessionStopsOnceAndRefusesLaterFrames) {
  stops = 0;
  int token = 0;
  auto session = std::make_unique<ReplSession>();
  session->handle.send = fake_send;
  session->handle.session = &token;
  session->stop = fake_stop;
  // Queued before the stop, so the first stop must still hand this event back.
  repl_event_callback(&session->queue, R"({"event":"delta","text":"x","v":1})");
  auto drained = stop_repl_session(*session);
  EXPECT_EQ(drained.events.size(), 1u);
  // Stopping again must be harmless: the count stays at 1, so the library's stop is not called
  // twice for one session.
  stop_repl_session(*session);
  EXPECT_EQ(stops.load(), 1);
  jux::tolv_records::ClientFrame frame;
  frame.op = "interrupt";
  EXPECT_EQ(admit_repl_frame(session->handle, frame).error().message,
            "The native REPL stopped before admitting the frame.");
  drop_repl_session(std::move(session));
  EXPECT_EQ(stops.load(), 1);
}

}  // namespace turns_test
}  // namespace
}  // namespace halvo::platform::chat
