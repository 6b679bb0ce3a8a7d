// The Vey client against the loopback server standing in for Vey's routes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/vey/client.h"
#include "testing/chat_server/chat_server.h"
#include "testing/wait_for.h"

namespace halvo::platform::vey {
namespace {
namespace client_test {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;

// Names turn t1, which delta() and the expected body of the cancel request also use.
const std::string kStarted = R"({"type":"turn.started","meta":{"id":"e0"},"data":{"turnId":"t1"}})";
// The number becomes the event id, so 1 gives "a1"; events meant to be distinct need different
// numbers. The text is spliced in unescaped and must hold no quote or backslash.
std::string delta(int n, std::string text) {
  return R"({"type":"message.appended","meta":{"id":"a)" + std::to_string(n) +
         R"("},"data":{"turnId":"t1","stepIndex":0,"messageDelta":")" + text + R"("}})";
}
const std::string kWaiting = R"({"type":"session.waiting","meta":{"id":"w1"}})";

// Each string becomes one piece of the body, not one line. Callers add the line feeds themselves
// and can therefore cut a line anywhere. An empty version leaves the header out.
ScriptedResponse stream(std::vector<std::string> lines, std::string version = "25") {
  ScriptedResponse response;
  response.headers = {{"Content-Type", "application/x-ndjson"}};
  if (!version.empty()) response.headers.emplace_back("x-vey-stream-version", version);
  for (auto& line : lines) response.pieces.push_back({std::move(line), {}, {}});
  return response;
}

class VeyClient : public ::testing::Test {
 protected:
  // The endpoint ends in a slash, yet the tests expect paths such as /vey/v1/sessions with a
  // single one. Tests replace the default routes or the connection when they need other replies or
  // limits.
  void SetUp() override {
    auto made = std::make_shared<VeyConnection>();
    made->endpoint = server.base_url() + "/";
    made->credential = [](std::string_view) -> ServiceResult<std::vector<chat::HeaderField>> {
      return std::vector<chat::HeaderField>{{"Authorization", "Bearer vey-token"}};
    };
    connection = made;
    server.route("POST", "/vey/v1/sessions", [](const auto&) { return ChatServer::json(200, R"({"sessionId":"s1"})"); });
    server.route("POST", "/vey/v1/sessions/s1/cancel", [](const auto&) { return ChatServer::json(200, "{}"); });
  }

  // A turn not yet sent: there is no session id, so the worker has to create the session, and the
  // receipt is neither dispatched nor accepted.
  VeySnapshot fresh_turn() {
    VeySnapshot snapshot;
    snapshot.invitation_id = "inv";
    snapshot.endpoint = connection->endpoint;
    std::string payload = R"({"message":"hello"})";
    snapshot.receipt = VeyReceipt{{payload.begin(), payload.end()}, "idem-0123456789abcdef", false, false};
    snapshot.awaiting_turn = true;
    return snapshot;
  }

  std::shared_ptr<VeyWorkerState> new_state() {
    auto state = std::make_shared<VeyWorkerState>();
    state->generation = connection->generation->load();
    state->notices = std::make_shared<chat::BoundedQueue<VeyNotice>>(100'000);
    return state;
  }

  // Runs one worker to its end and returns its outcome. A caller that passes its own state can
  // inspect it afterwards; meanwhile runs on the test thread while the worker is busy.
  VeyOutcome run(VeySnapshot snapshot, bool dispatch, std::shared_ptr<VeyWorkerState> state = nullptr,
                 std::function<void(VeyWorkerState&)> meanwhile = {}) {
    if (!state) state = new_state();
    std::thread worker(run_worker, VeyWork{connection, std::move(snapshot), dispatch, state});
    if (meanwhile) meanwhile(*state);
    // The join comes before the outcome and the notices are read, so both are final. A failed
    // ASSERT inside meanwhile returns from that callback alone, so this line is still reached.
    worker.join();
    std::lock_guard lock(state->outcome_mutex);
    EXPECT_TRUE(state->outcome);
    auto notices = state->notices->drain();
    EXPECT_FALSE(notices.empty());
    // EXPECT does not leave the function, so back() needs its own guard against an empty list.
    if (!notices.empty()) {
      EXPECT_EQ(notices.back().kind, 1);
    }
    return *state->outcome;
  }

  // Compares the path without its query, so a stream request counts whatever its startIndex.
  std::size_t count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.path == path;
    return n;
  }

  ChatServer server;
  std::shared_ptr<VeyConnection> connection;
};

TEST_F(VeyClient, FirstTurnCreatesTheSessionAndFollowsItsStreamToTheBoundary) {
  server.route("GET", "/vey/v1/sessions/s1/stream", [](const auto&) {
    // The first delta is cut after 20 bytes and ends in CR LF, and the second is followed by a
    // blank line. The worker has to join pieces into lines, drop the carriage return and skip the
    // blank: started, two deltas and waiting make the cursor 4.
    return stream({kStarted + "\n", delta(1, "Hel").substr(0, 20), delta(1, "Hel").substr(20) + "\r\n",
                   delta(2, "lo") + "\n\n", kWaiting + "\n", R"({"type":"message.appended"})" "\n"});
  });
  auto outcome = run(fresh_turn(), true);
  ASSERT_EQ(outcome.kind, VeyOutcome::Kind::parked) << (outcome.error ? outcome.error->message : "");
  EXPECT_EQ(outcome.snapshot.session_id, "s1");
  ASSERT_EQ(outcome.snapshot.messages.size(), 1u);
  EXPECT_EQ(outcome.snapshot.messages[0].text, "Hello");
  EXPECT_EQ(outcome.snapshot.cursor, 4u);  // the line after the boundary is not read
  EXPECT_TRUE(outcome.snapshot.receipt->dispatched);
  EXPECT_TRUE(outcome.snapshot.receipt->accepted);
  EXPECT_TRUE(outcome.snapshot.confirmed_parked);

  auto requests = server.requests();
  // Two requests in all: the one that creates the session also carries the message, so no separate
  // turn request follows.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/vey/v1/sessions");
  EXPECT_EQ(requests[0].body, R"({"message":"hello"})");
  EXPECT_EQ(requests[0].header("idempotency-key"), "idem-0123456789abcdef");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer vey-token");
  EXPECT_EQ(requests[1].target, "/vey/v1/sessions/s1/stream?startIndex=0");
}

TEST_F(VeyClient, ReconnectingReplaysFromTheCursorWithoutChange) {
  const std::vector<std::string> events = {kStarted, delta(1, "Hel"), delta(2, "lo"), kWaiting};
  std::atomic<int> streams{0};
  server.route("GET", "/vey/v1/sessions/s1/stream", [&](const halvo::testing::ServerRequest& request) {
    // startIndex counts events, not bytes: a cursor of 2 resumes at events[2], the "lo" delta.
    std::size_t from = std::stoul(request.query_value("startIndex").value_or("0"));
    // The first stream breaks off right after an append; the second serves the rest.
    std::size_t to = streams++ == 0 ? 2 : events.size();
    std::vector<std::string> lines;
    for (std::size_t i = from; i < to; ++i) lines.push_back(events[i] + "\n");
    return stream(lines);
  });
  auto first = run(fresh_turn(), true);
  ASSERT_EQ(first.kind, VeyOutcome::Kind::failed);
  EXPECT_EQ(first.error->message, kNoBoundary);
  // The turn was posted but its stream broke off before a boundary, so the failure leaves the
  // result of the turn open.
  EXPECT_TRUE(first.error->unconfirmed);
  EXPECT_EQ(first.snapshot.cursor, 2u);
  EXPECT_EQ(first.snapshot.messages.at(0).text, "Hel");

  // With dispatch false the worker follows the session stored in the first snapshot and posts no
  // turn.
  auto second = run(first.snapshot, false);
  ASSERT_EQ(second.kind, VeyOutcome::Kind::parked) << second.error->message;
  EXPECT_EQ(server.requests().back().query, "startIndex=2");
  EXPECT_EQ(second.snapshot.messages.at(0).text, "Hello");
  EXPECT_EQ(second.snapshot.cursor, 4u);
  EXPECT_EQ(count("/vey/v1/sessions"), 1u);  // nothing was resent
}

TEST_F(VeyClient, StreamVersionHeaderAndBodyEnds) {
  // Versions 21 and 25 are accepted, while their neighbours 20 and 26 are refused, as are a
  // leading zero and a plus sign. The 300,000 byte line exceeds the default 262,144 for one line
  // but stays far below the limit for the whole stream, so it is the line limit that ends the
  // request.
  struct Case {
    std::string version;
    std::string body;
    VeyOutcome::Kind kind;
    std::string message;
  } cases[] = {
      {"25", kStarted + "\n" + kWaiting, VeyOutcome::Kind::parked, ""},  // last line without a line feed
      {"21", kStarted + "\n" + kWaiting + "\n", VeyOutcome::Kind::parked, ""},
      {"026", kWaiting + "\n", VeyOutcome::Kind::failed, std::string(kInvalidStream)},
      {"+25", kWaiting + "\n", VeyOutcome::Kind::failed, std::string(kInvalidStream)},
      {"20", kWaiting + "\n", VeyOutcome::Kind::failed, std::string(kInvalidStream)},
      {"26", kWaiting + "\n", VeyOutcome::Kind::failed, std::string(kInvalidStream)},
      {"25", kStarted + "\n", VeyOutcome::Kind::failed, std::string(kNoBoundary)},
      {"25", kStarted + "\n" + std::string(300'000, 'x'), VeyOutcome::Kind::failed, std::string(kOverLimit)},
  };
  // The handler reads the index while the test thread waits in join, so the two run on different
  // threads.
  std::atomic<std::size_t> index{0};
  server.route("GET", "/vey/v1/sessions/s1/stream",
               [&](const auto&) { return stream({cases[index].body}, cases[index].version); });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    index = i;
    // A session id and no receipt are enough to follow a stream, so each case starts at the stream
    // request.
    VeySnapshot snapshot;
    snapshot.session_id = "s1";
    auto outcome = run(snapshot, false);
    EXPECT_EQ(outcome.kind, cases[i].kind) << i;
    EXPECT_EQ(outcome.error ? outcome.error->message : std::string(), cases[i].message) << i;
  }
}

TEST_F(VeyClient, StatusesRefuseAndDecideTheReceipt) {
  // 401 and 404 settle that the turn was not taken, and 401 also asks for new credentials. After
  // 409, 429 or 500 the turn may have been taken, so the error stays unconfirmed.
  struct Case {
    int status;
    bool reauthenticate;
    bool unconfirmed;
  } cases[] = {{401, true, false}, {404, false, false}, {409, false, true}, {429, false, true}, {500, false, true}};
  std::atomic<std::size_t> index{0};
  server.route("POST", "/vey/v1/sessions", [&](const auto&) { return ChatServer::json(cases[index].status, "{}"); });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    index = i;
    auto outcome = run(fresh_turn(), true);
    ASSERT_EQ(outcome.kind, VeyOutcome::Kind::failed);
    EXPECT_EQ(outcome.error->message, kRefused);
    EXPECT_EQ(outcome.error->status, cases[i].status);
    EXPECT_EQ(outcome.error->reauthenticate, cases[i].reauthenticate) << cases[i].status;
    EXPECT_EQ(outcome.error->unconfirmed, cases[i].unconfirmed) << cases[i].status;
    // fresh_turn() sets awaiting_turn, so a settled refusal has to clear it; otherwise the
    // conversation would go on waiting for a turn that does not exist.
    if (!cases[i].unconfirmed) {
      EXPECT_FALSE(outcome.snapshot.awaiting_turn || outcome.snapshot.active);
    }
  }
  // The session id becomes a path segment of later requests, where "." would mean the current
  // directory, so the reply is refused even though its JSON is well formed.
  server.route("POST", "/vey/v1/sessions", [](const auto&) { return ChatServer::json(200, R"({"sessionId":"."})"); });
  auto dot = run(fresh_turn(), true);
  EXPECT_EQ(dot.error->message, kInvalidStream);
}

TEST_F(VeyClient, StopBeforeDispatchSendsNothing) {
  auto state = new_state();
  // Set before run() starts the thread, so the worker meets the stop at its first check, ahead of
  // the session request.
  state->control.kind = VeyWorkerControl::Kind::stop;
  auto outcome = run(fresh_turn(), true, state);
  EXPECT_EQ(outcome.kind, VeyOutcome::Kind::stopped);
  EXPECT_FALSE(outcome.unconfirmed);
  EXPECT_EQ(outcome.error->message, kStopped);
  EXPECT_FALSE(state->request_sent.load());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(outcome.snapshot.awaiting_turn);
}

TEST_F(VeyClient, CancelIsPostedOnceAndEndsAtTheNextWaiting) {
  std::atomic<bool> cancelled{false};
  server.route("POST", "/vey/v1/sessions/s1/cancel", [&](const auto&) {
    cancelled = true;
    return ChatServer::json(200, "{}");
  });
  server.route("GET", "/vey/v1/sessions/s1/stream", [&](const auto&) {
    auto response = stream({kStarted + "\n", R"({"type":"turn.cancelled","meta":{"id":"c1"}})" "\n", kWaiting + "\n"});
    // Holds back the turn.cancelled line until the cancel request has arrived. The worker must
    // therefore post the cancel while its stream is still open and idle, not after the stream
    // ends.
    response.pieces[1].before = [&] { halvo::testing::wait_for([&] { return cancelled.load(); }); };
    return response;
  });
  VeySnapshot snapshot;
  snapshot.session_id = "s1";
  auto outcome = run(snapshot, false, nullptr, [&](VeyWorkerState& state) {
    // The published snapshot turns active once turn.started has been applied. Waiting for that
    // means the turn id is known, and the cancel request can name t1.
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      std::lock_guard lock(state.snapshot_mutex);
      return state.published.active;
    }));
    state.set_control({VeyWorkerControl::Kind::cancel, 1});
    ASSERT_TRUE(halvo::testing::wait_for([&] { return cancelled.load(); }));
    state.notification.notify();  // a later check with the same cancel posts nothing more
  });
  // The stream ends at session.waiting as in a normal turn, but the requested cancel makes the
  // outcome stopped rather than parked. Reaching that boundary also confirms the result and clears
  // the request flag.
  EXPECT_EQ(outcome.kind, VeyOutcome::Kind::stopped) << (outcome.error ? outcome.error->message : "");
  EXPECT_FALSE(outcome.unconfirmed);
  EXPECT_EQ(count("/vey/v1/sessions/s1/cancel"), 1u);
  auto requests = server.requests();
  for (const auto& request : requests)
    if (request.path.ends_with("/cancel")) {
      EXPECT_EQ(request.body, R"({"turnId":"t1"})");
    }
  EXPECT_TRUE(outcome.snapshot.confirmed_parked);
  EXPECT_FALSE(outcome.snapshot.cancellation_requested);
}

TEST_F(VeyClient, StalledStreamTimesOutAndKeepsItsEvents) {
  // Works on a copy with the time limit cut from the default 125 seconds to 1.5, so the stall ends
  // quickly.
  connection = [&] {
    auto slow = std::make_shared<VeyConnection>(*connection);
    slow->limits.request_time = std::chrono::milliseconds(1500);
    return slow;
  }();
  server.route("GET", "/vey/v1/sessions/s1/stream", [](const auto&) {
    auto response = stream({kStarted + "\n"});
    // The reply stays open after its first line. The time limit covers the whole body, so
    // receiving the headers and one event does not lift it.
    response.ending = ScriptedResponse::Ending::stall;
    return response;
  });
  VeySnapshot snapshot;
  snapshot.session_id = "s1";
  auto outcome = run(snapshot, false);
  ASSERT_EQ(outcome.kind, VeyOutcome::Kind::failed);
  EXPECT_EQ(outcome.error->message, kUnreachable);
  // The event applied before the timeout is kept: the cursor is 1 and the turn still active, so a
  // later worker could resume from there.
  EXPECT_EQ(outcome.snapshot.cursor, 1u);
  EXPECT_TRUE(outcome.snapshot.active);
}

// The transport's own limits, lowered so a small reply reaches them: each holds at its bound.
TEST_F(VeyClient, TransportLimitsEndTheRequestPastTheirBound) {
  // The session reply, longer than any stream line so that the line limit is not the one reached.
  const std::string body = R"({"sessionId":"s1")" + std::string(1000, ' ') + "}";
  // The padding is JSON whitespace, so the reply still parses. It makes the body 1,018 bytes: that
  // limit passes and 1,017 fails.
  server.route("POST", "/vey/v1/sessions", [&](const auto&) { return ChatServer::json(200, body); });
  std::vector<std::string> lines = {kStarted + "\n", delta(1, "abc") + "\n", kWaiting + "\n"};
  std::size_t stream_bytes = 0;
  // The sum includes the line feeds, since the stream limit counts all bytes of the response.
  for (const auto& line : lines) stream_bytes += line.size();
  struct Case {
    std::string what;
    std::function<void(VeyLimits&, std::size_t)> set;
    std::size_t bound;
  };
  const std::vector<Case> cases = {
      {"stream body bytes", [](VeyLimits& l, std::size_t n) { l.stream_body_bytes = n; }, stream_bytes},
      {"reply body bytes", [](VeyLimits& l, std::size_t n) { l.body_bytes = n; }, body.size()},
  };
  server.route("GET", "/vey/v1/sessions/s1/stream", [&](const auto&) { return stream(lines); });
  const auto base = connection;
  for (const auto& c : cases) {
    for (std::size_t bound : {c.bound, c.bound - 1}) {
      // Copies the untouched base rather than the current connection, so the limit lowered in one
      // case does not carry over into the next.
      auto limited = std::make_shared<VeyConnection>(*base);
      c.set(limited->limits, bound);
      connection = limited;
      // A fresh turn makes both the session request and the stream request, so one run can reach
      // either limit.
      auto outcome = run(fresh_turn(), true);
      if (bound == c.bound) {
        EXPECT_EQ(outcome.kind, VeyOutcome::Kind::parked) << c.what << (outcome.error ? outcome.error->message : "");
      } else {
        EXPECT_EQ(outcome.kind, VeyOutcome::Kind::failed) << c.what;
        EXPECT_EQ(outcome.error ? outcome.error->message : "", kOverLimit) << c.what;
      }
    }
  }
  connection = base;
}

}  // namespace client_test
}  // namespace
}  // namespace halvo::platform::vey
