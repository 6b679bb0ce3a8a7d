#include "platform/projects/vey_checks.h"

#include <gtest/gtest.h>

#include "testing/chat_server/chat_server.h"
#include "testing/wait_for.h"

namespace halvo::vey {
namespace {
namespace vey_checks_test {

TEST(VeyChecks, IdempotencyKeys) {
  struct Case {
    std::string key;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{{std::string(15, 'a'), false},
                                         {std::string(16, '-'), true},
                                         {std::string(128, 'Z'), true},
                                         {std::string(129, 'Z'), false},
                                         {"abcdefgh.ijklmnop", false},
                                         {"abcdefgh ijklmnop", false},
                                         {"abc_DEF-0123456789", true}})
    EXPECT_EQ(is_valid_idempotency_key(c.key), c.valid) << c.key;
}

TEST(VeyChecks, HistoryBoundOnce) {
  HistoryBinding history;
  ASSERT_TRUE(check_history_binding("invite-1", "https://vey.example/v1/sessions", history));
  EXPECT_EQ(history.endpoint_origin, "https://vey.example");
  HistoryBinding kept = history;
  EXPECT_EQ(check_history_binding("invite-2", "https://vey.example/v1", history).error().message, kForeignHistory);
  EXPECT_EQ(check_history_binding("invite-1", "https://vey.example:8443/v1", history).error().message, kForeignHistory);
  EXPECT_EQ(history, kept);
  EXPECT_TRUE(check_history_binding("invite-1", "https://VEY.example:443/other", history));
}

TEST(VeyChecks, OneRunningSessionPerWorker) {
  using halvo::testing::ChatServer;
  ChatServer server;
  server.route("POST", "/vey/v1/sessions", [](const auto&) {
    auto response = ChatServer::json(200, R"({"sessionId":"s1"})");
    response.ending = halvo::testing::ScriptedResponse::Ending::stall;
    response.chunked = false;
    response.announced_length = 100;
    return response;
  });
  auto connection = std::make_shared<platform::vey::VeyConnection>();
  connection->endpoint = server.base_url() + "/";
  connection->credential = [](std::string_view) -> ServiceResult<std::vector<platform::chat::HeaderField>> {
    return std::vector<platform::chat::HeaderField>{{"Authorization", "Bearer vey-token"}};
  };
  VeyWorker worker;
  worker.connection = connection;
  auto request = [&] {
    SessionRequest r;
    r.snapshot.invitation_id = "inv";
    r.snapshot.endpoint = connection->endpoint;
    std::string payload = R"({"message":"hello"})";
    r.snapshot.receipt = platform::vey::VeyReceipt{{payload.begin(), payload.end()}, "idem-0123456789abcdef", false, false};
    r.snapshot.awaiting_turn = true;
    r.dispatch = true;
    return r;
  };
  auto outcome_set = [](const AttachedSession& session) {
    std::lock_guard lock(session.state->outcome_mutex);
    return session.state->outcome.has_value();
  };

  auto first = attach_worker(worker, request());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->sequence, 1u);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return server.stalled() == 1; })) << [&] {
    std::lock_guard lock(first->state->outcome_mutex);
    return first->state->outcome && first->state->outcome->error ? first->state->outcome->error->message : "running";
  }();
  auto refused = attach_worker(worker, request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kSessionOwned);
  EXPECT_EQ(worker.attached, first->state);  // the running session stays attached

  first->state->set_control({platform::vey::VeyWorkerControl::Kind::stop, 0});
  ASSERT_TRUE(halvo::testing::wait_for([&] { return outcome_set(*first); }));
  auto second = attach_worker(worker, request());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->sequence, 2u);
  EXPECT_EQ(worker.attached, second->state);
  second->state->set_control({platform::vey::VeyWorkerControl::Kind::stop, 0});
  EXPECT_TRUE(halvo::testing::wait_for([&] { return outcome_set(*second); }));
  server.release_stalls();

  VeyWorker unconfigured;
  EXPECT_EQ(attach_worker(unconfigured, request()).error().message, kWorkerUnavailable);
}

}  // namespace vey_checks_test
}  // namespace
}  // namespace halvo::vey
