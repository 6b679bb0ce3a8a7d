// Attaching sessions to a Vey worker: one running session at a time, numbered in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/vey/worker.h"
#include "testing/chat_server/chat_server.h"
#include "testing/wait_for.h"

namespace halvo::platform::vey {
namespace {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;
using namespace std::chrono_literals;

// Runs real worker threads against a local chat server that scripts the stream of session s1.
// `streams` counts the requests for it, which tells a test whether a transport connected and
// decides which script the next one gets.
class VeyWorkerAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session's first stream stays open until the worker is stopped; later ones park.
    server.route("GET", "/vey/v1/sessions/s1/stream", [this](const auto&) {
      ScriptedResponse response;
      response.headers = {{"Content-Type", "application/x-ndjson"}, {"x-vey-stream-version", "25"}};
      response.pieces.push_back({R"({"type":"turn.started","meta":{"id":"e0"},"data":{"turnId":"t1"}})" "\n", {}, {}});
      // The old count decides: the first request sees 0 and stalls, so its session keeps running,
      // while later ones see 1 or more and receive session.waiting.
      if (streams++ == 0)
        response.ending = ScriptedResponse::Ending::stall;
      else
        response.pieces.push_back({R"({"type":"session.waiting","meta":{"id":"w1"}})" "\n", {}, {}});
      return response;
    });
  }

  // Builds a new connection on each call, so the generation stored by a later attach does not
  // reach the connection of an earlier session.
  SessionRequest resume() {
    auto connection = std::make_shared<VeyConnection>();
    connection->endpoint = server.base_url() + "/";
    connection->credential = [](std::string_view) -> ServiceResult<std::vector<chat::HeaderField>> {
      return std::vector<chat::HeaderField>{{"Authorization", "Bearer vey-token"}};
    };
    VeySnapshot snapshot;
    snapshot.session_id = "s1";
    return {connection, snapshot, false};
  }

  // The transport thread stores the outcome, so it is read under its mutex.
  static bool finished(VeyWorkerState& session) {
    std::lock_guard lock(session.outcome_mutex);
    return session.outcome.has_value();
  }

  ChatServer server;
  std::atomic<int> streams{0};
  // The counter starts at 0 and is raised before use, so the first session gets number 1.
  VeyWorker worker{std::make_shared<std::atomic<std::uint64_t>>(0), 8};
};

TEST_F(VeyWorkerAttach, ARunningSessionIsRefusedUntilItHasFinished) {
  auto first = attach_worker(worker, resume());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)->generation, 1u);
  // Waits until the first session has taken the stalling script; the sessions after it then get
  // the one that parks.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return streams.load() == 1; }, 20s));

  auto refused = attach_worker(worker, resume());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kSessionOwned);
  EXPECT_EQ(worker.attached, *first) << "a refused attach leaves the running session attached";
  EXPECT_TRUE(worker_running(worker));

  (*first)->set_control({VeyWorkerControl::Kind::stop, 0});
  // A stop request does not finish the session at once. Attaching before the outcome is stored
  // would be refused again.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return finished(**first); }, 20s));
  EXPECT_FALSE(worker_running(worker));
  auto next = attach_worker(worker, resume());
  ASSERT_TRUE(next) << next.error().message;
  // The refused attach took no number, so the second session gets 2.
  EXPECT_EQ((*next)->generation, 2u);
  EXPECT_EQ(worker.attached, *next);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return finished(**next); }, 20s));
  std::lock_guard lock((*next)->outcome_mutex);
  EXPECT_EQ((*next)->outcome->kind, VeyOutcome::Kind::parked);
}

TEST_F(VeyWorkerAttach, APoisonedWorkerIsUnavailable) {
  {
    // The inner scope releases the guard before attach_worker takes the same lock.
    auto guard = worker.lock.lock();
    guard.poison();
  }
  auto refused = attach_worker(worker, resume());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kWorkerUnavailable);
  // No stream was requested, so the refusal came before a transport started.
  EXPECT_EQ(streams.load(), 0);
}

TEST_F(VeyWorkerAttach, AnExhaustedSequenceAttachesNothing) {
  // The counter already holds the largest value; one more step would wrap to 0 and repeat numbers.
  VeyWorker last{std::make_shared<std::atomic<std::uint64_t>>(std::numeric_limits<std::uint64_t>::max()), 8};
  auto refused = attach_worker(last, resume());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Vey session sequence exhausted");
  EXPECT_EQ(last.attached, nullptr);
}

}  // namespace
}  // namespace halvo::platform::vey
