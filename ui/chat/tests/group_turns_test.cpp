// Hosted group turns against a loopback stand-in of the account gateway, through the hosted panel
// of a headless application: one member after the other, saved before each request, never resent.

#include "ui/chat/group_turns.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ui/chat/chat_actions.h"
#include "ui/chat/tests/gateway_panel_fixture.h"

namespace halvo::ui::chat {
namespace {
namespace group_turns_test {

using namespace std::chrono_literals;
using halvo::testing::ChatServer;
using State = GroupDeliveryState;

// Without a reply the member is left out altogether instead of being written as null. The
// arguments are not escaped.
std::string turn_json(std::string id, std::string state, std::optional<std::string> reply) {
  std::string out = R"({"id":")" + id + R"(","userMessage":"m","state":")" + state + "\"";
  if (reply) out += R"(,"assistantMessage":")" + *reply + "\"";
  return out + "}";
}

// Puts a selected group of three members into the running panel, so that send_message addresses
// the group. Its namespace is taken from the panel's current connection, which is known only after
// start_panel.
class GroupTurns : public GatewayPanelTest {
 protected:
  void SetUp() override {
    GatewayPanelTest::SetUp();
    start_panel();
    update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
      ChatGroup group;
      group.id = "g";
      group.group_namespace = p.connection_namespace;
      group.title = "Planning";
      group.members = {{"t1", "Trips", "bexa"}, {"t2", "Budget", "pivra"}, {"t3", "Notes", "bexa"}};
      p.store.groups["g"] = group;
      p.selected_group = "g";
    });
  }
  // Runs the loop (virtual timers included) until the group turn ends.
  bool settled() {
    // The deadline counts real time, while the panel's timers are virtual. Each round runs the
    // ready tasks, checks the flag and jumps to the next timer. It sleeps only when no timer is
    // left, because the loopback server answers in real time. False means the 20 seconds ran out.
    auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      platform->dispatcher()->run_until_parked();
      if (!update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.group_busy; })) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
    }
  }
  // Returns a copy of the newest message's deliveries, in member order. The group must hold a
  // message already, since back() on an empty list is undefined.
  std::vector<GroupDelivery> deliveries() {
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.groups.at("g").messages.back().deliveries; });
  }
  // The slashes on both sides make the thread id match as a whole path segment, so "t1" would not
  // count a request for "t10".
  std::size_t posts(std::string_view thread) {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == "POST" && r.path.find(std::string("/threads/") + std::string(thread) + "/") != std::string::npos) ++n;
    return n;
  }

};

TEST_F(GroupTurns, ASecondMemberRefusedBeforeReachingTheServiceStopsTheTurn) {
  // Guards what the route handlers share with the test body, as a handler may run on a thread of
  // the server.
  std::mutex mutex;
  std::string key_seen;
  std::optional<halvo::testing::ServerRequest> submission;
  server.route("POST", "/halvo/v1/chat/threads/t1/turns", [&](const auto& request) {
    std::lock_guard lock(mutex);
    key_seen = request.header("idempotency-key").value_or("");
    submission = request;
    return ChatServer::json(200, R"({"turn":)" + turn_json("u1", "running", std::nullopt) + "}");
  });
  // The count goes up before the answer is chosen: polls 1 and 2 report "running", poll 3 reports
  // "completed" with the reply "Sure". The turn therefore has to be polled repeatedly.
  int polls = 0;
  server.route("GET", "/halvo/v1/chat/threads/t1/turns", [&](const auto&) {
    std::lock_guard lock(mutex);
    ++polls;
    return ChatServer::json(200, R"({"turns":[)" + turn_json("u1", polls < 3 ? "running" : "completed", polls < 3 ? std::nullopt : std::optional<std::string>("Sure")) + "]}");
  });
  // The second member's thread id breaks the hosted identity rule: refused before anything is sent.
  update([](ChatPanel& p, glaze::Context<ChatPanel>&) { p.store.groups.at("g").members[1].id = ".."; });
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message("  Where to?  ", cx); });
  // The text is trimmed at once but stays in the draft until a submission is accepted, so a
  // refusal of the first member would not lose it.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.groups.at("g").draft; }), "Where to?");
  ASSERT_TRUE(settled());
  auto d = deliveries();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].state, State::Completed);
  EXPECT_EQ(d[0].reply, "Sure");
  EXPECT_EQ(d[0].turn_id, "u1");
  // The refused member stays Pending and not NeedsCheck, because nothing was sent for it and a
  // later attempt cannot duplicate a request.
  EXPECT_EQ(d[1].state, State::Pending);
  EXPECT_EQ(d[1].error, "Invalid hosted submission identity.");
  EXPECT_EQ(d[2].state, State::Pending);
  // The turn stops at the first refusal, so the third member was not even given a request text.
  EXPECT_FALSE(d[2].request_message.has_value());
  auto [status, draft, events] = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    return std::tuple{p.status, p.store.groups.at("g").draft, p.take_events()};
  });
  EXPECT_EQ(status, d[1].error);
  EXPECT_TRUE(draft.empty()) << "the first accepted submission takes the draft";
  // Tells listeners which text left which draft; the thread key of a group is its id behind
  // "group:".
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
    const auto* consumed = std::get_if<TextConsumed>(&e);
    return consumed && consumed->thread_key == "group:g" && consumed->text == "Where to?";
  }));
  {
    std::lock_guard lock(mutex);
    auto id = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.groups.at("g").messages.back().id; });
    // The submission key depends only on the message id and the member id, so it can be worked out
    // again from the saved group.
    EXPECT_EQ(key_seen, group_submission_key(id, "t1"));
    // What the gateway is sent for a member: the trimmed text as {"message": …}, as JSON, with the
    // account's bearer credential and the member's submission key, under the chat route.
    ASSERT_TRUE(submission.has_value());
    EXPECT_EQ(submission->target, "/halvo/v1/chat/threads/t1/turns");
    EXPECT_EQ(submission->body, R"({"message":"Where to?"})");
    EXPECT_EQ(submission->header("content-type"), "application/json");
    EXPECT_EQ(submission->header("authorization"), "Bearer sk-account-key");
  }
  // Asking for the unsent members again: the completed one is not sent again, the refused one
  // is refused the same way before anything leaves.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, "chat.group.pending", cx); }),
            std::nullopt);
  ASSERT_TRUE(settled());
  d = deliveries();
  EXPECT_EQ(d[0].state, State::Completed);
  EXPECT_EQ(d[1].state, State::Pending);
  // The count covers both runs: one request from the first turn and none from the second. The
  // third member is still not reached, since the second is refused again.
  EXPECT_EQ(posts("t1"), 1u);
  EXPECT_EQ(posts("t3"), 0u);
}

TEST_F(GroupTurns, KeysLimitsAndPollingOutcomes) {
  // The dashes are removed from both ids and the rest is joined behind the prefix: "a-b" and "c-d"
  // give "abcd".
  EXPECT_EQ(group_submission_key("a-b", "c-d"), "grp_abcd");
  // One character above the limit.
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message(std::string(6001, 'x'), cx); });
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }),
            "Enter a group message of at most 6,000 characters.");
  // The euro sign takes three bytes in UTF-8, so 6,000 of them meet the character limit but fill
  // 18,000 bytes. The message is still not added, which shows that the character count is not the
  // only bound.
  std::string three_byte;
  for (int i = 0; i < 6000; ++i) three_byte += "\u20AC";
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message(three_byte, cx); });
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.store.groups.at("g").messages.size(); }), 0u);

  server.route("POST", "/halvo/v1/chat/threads/t1/turns", [](const auto&) {
    return ChatServer::json(200, R"({"turn":)" + turn_json("u1", "running", std::nullopt) + "}");
  });
  // The service calls the turn completed but supplies no reply, a result the panel cannot show as
  // an answer.
  server.route("GET", "/halvo/v1/chat/threads/t1/turns", [](const auto&) {
    return ChatServer::json(200, R"({"turns":[)" + turn_json("u1", "completed", std::nullopt) + "]}");
  });
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message("hello", cx); });
  ASSERT_TRUE(settled());
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }), "The completed group turn has no reply.");
  // The turn was accepted, so sending again could repeat it. The delivery is marked for checking
  // and keeps its turn id, which the later check needs for polling.
  EXPECT_EQ(deliveries()[0].state, State::NeedsCheck);
  EXPECT_EQ(deliveries()[0].turn_id, "u1");

  // Check replies polls the saved turn again without a new submission, then stops at the first
  // member without an accepted turn.
  server.route("GET", "/halvo/v1/chat/threads/t1/turns", [](const auto&) {
    return ChatServer::json(200, R"({"turns":[)" + turn_json("u1", "completed", std::string("Late")) + "]}");
  });
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { return handle_action(p, "chat.group.check", cx); }),
            std::nullopt);
  ASSERT_TRUE(settled());
  EXPECT_EQ(deliveries()[0].state, State::Completed);
  EXPECT_EQ(deliveries()[0].reply, "Late");
  // The first turn stopped before the second member was sent, so that member has no turn id to
  // poll. The check ends there with this sentence instead of submitting anything.
  EXPECT_EQ(update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; }),
            "No accepted turn identity was saved. Check the account receipts; the unconfirmed group request will not be resent.");
  // Both counts cover the whole test: the check added no request of its own.
  EXPECT_EQ(posts("t1"), 1u);
  EXPECT_EQ(posts("t2"), 0u);
}

}  // namespace group_turns_test
}  // namespace
}  // namespace halvo::ui::chat
