// Vey conversations of the chat panel: the staging and answer rules, and whole dispatches
// through a headless panel against the loopback stand-in serving Vey's routes.

#include "ui/chat/vey_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ui/chat/chat_actions.h"
#include "testing/wait_for.h"
#include "ui/chat/tests/gateway_panel_fixture.h"

namespace halvo::ui::chat {
namespace {
namespace vey_session_test {

using namespace std::chrono_literals;
using halvo::testing::ChatServer;
using Delivery = SubmissionDelivery;
namespace pv = platform::vey;

// A key has 16 to 128 characters, both ends included, drawn from letters, digits, hyphen and
// underscore. The cases with a dot and with spaces are 17 characters long, so it is the character
// that fails them and not the length.
TEST(VeyRules, IdempotencyKeys) {
  struct Case {
    std::string key;
    bool valid;
  };
  const std::vector<Case> cases = {{std::string(16, 'a'), true},  {std::string(128, 'Z'), true},
                                   {std::string(15, 'a'), false}, {std::string(129, 'a'), false},
                                   {"abcdefghijklmno.p", false},  {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
                                   {"under_score-and-9", true},   {"with space 123456", false}};
  for (const auto& c : cases) EXPECT_EQ(is_vey_idempotency_key(c.key), c.valid) << c.key;
}

// The cursor is the index of the next event to read. Going from 7 to 6 makes the stream deliver
// event 6 once more, and the append mark rises from 3 to the old cursor, 7, so that it covers the
// repeated event.
TEST(VeyRules, ReconnectRewindsTheCursorOnce) {
  VeySnapshot s;
  s.cursor = 7;
  s.applied_append_through_cursor = 3;
  rewind_for_reconnect(s);
  EXPECT_EQ(s.cursor, 6u);
  EXPECT_EQ(s.applied_append_through_cursor, 7u);
  // A cursor at zero has nothing to step back to and must stay there, since an unsigned value
  // would wrap to a huge index.
  VeySnapshot zero;
  rewind_for_reconnect(zero);
  EXPECT_EQ(zero.cursor, 0u);
  EXPECT_EQ(zero.applied_append_through_cursor, 0u);
}

// The two requests are opposites: r1 offers the single option "yes" and does not allow free text,
// r2 has no options and accepts free text. The refusal cases below rely on that difference.
VeySnapshot parked_with_requests() {
  VeySnapshot s;
  s.session_id = "s1";
  s.confirmed_parked = true;
  s.requests.push_back({"r1", "choice", "Pick", std::vector<VeyInputOption>{{"yes", "Yes", std::nullopt}}, std::nullopt});
  s.requests.push_back({"r2", "text", "Say", std::nullopt, true});
  return s;
}

TEST(VeyRules, AnswerPayloads) {
  const VeySnapshot s = parked_with_requests();
  auto option = vey_answer_payload(s, "r1", "yes", std::nullopt);
  ASSERT_TRUE(option.has_value());
  // The answer names its request and the chosen option's id. The option's label, "Yes", is not
  // sent.
  EXPECT_EQ(pv::build_submission(*option, {}).value(), R"({"inputResponses":[{"requestId":"r1","optionId":"yes"}]})");
  EXPECT_EQ(vey_answer_payload(s, "r9", "yes", std::nullopt).error(), kVeyRequestGone);
  EXPECT_EQ(vey_answer_payload(s, "r1", "no", std::nullopt).error(), kVeyChooseOption);
  EXPECT_EQ(vey_answer_payload(s, "r2", "yes", std::nullopt).error(), kVeyChooseOption);  // no option list
  // Free text is refused here although it is not blank, because r1 does not allow it.
  EXPECT_EQ(vey_answer_payload(s, "r1", std::nullopt, std::string("free")).error(), kVeyEnterResponse);
  EXPECT_EQ(vey_answer_payload(s, "r2", std::nullopt, std::string(" \t")).error(), kVeyEnterResponse);
  EXPECT_EQ(vey_answer_payload(s, "r2", std::nullopt, std::nullopt).error(), kVeyEnterResponse);
  // The limit is inclusive: exactly kVeyAnswerBytes passes and one byte more is refused with the
  // same sentence as an empty answer.
  EXPECT_TRUE(vey_answer_payload(s, "r2", std::nullopt, std::string(kVeyAnswerBytes, 'x')).has_value());
  EXPECT_EQ(vey_answer_payload(s, "r2", std::nullopt, std::string(kVeyAnswerBytes + 1, 'x')).error(), kVeyEnterResponse);
}

TEST(VeyRules, SendChecks) {
  Conversation c;
  // A conversation without any remote part may send, and the check hands back the exact JSON that
  // would go out.
  EXPECT_EQ(check_vey_send(c, VeyPayload{std::string("hi")}).value(), R"({"message":"hi"})");
  // A payload whose JSON is 256,001 bytes ({"message":"..."} adds 14 bytes).
  EXPECT_EQ(check_vey_send(c, VeyPayload{std::string(kVeyPayloadBytes + 1 - 14, 'x')}).error(), kVeyPayloadLimit);
  // The limit applies to the finished JSON and not to the typed text, so 14 bytes less than the
  // limit is the longest plain message that passes.
  EXPECT_TRUE(check_vey_send(c, VeyPayload{std::string(kVeyPayloadBytes - 14, 'x')}).has_value());
  c.vey.emplace();
  c.vey->snapshot = parked_with_requests();
  // While requests are open, an ordinary message is refused; the user has to answer them first.
  EXPECT_EQ(check_vey_send(c, VeyPayload{std::string("hi")}).error(), kVeyAnswerPending);
  c.vey->snapshot.requests.clear();
  // With the requests gone, the unconfirmed receipt alone blocks the send, since a new turn must
  // not start while the fate of the last one is unknown.
  c.receipt = SubmissionReceipt{};
  c.receipt->delivery = Delivery::unconfirmed;
  EXPECT_EQ(check_vey_send(c, VeyPayload{std::string("hi")}).error(), kVeyReconnectUnconfirmed);
  // Walks over pointers to the flag members and sets one at a time on a fresh snapshot, so every
  // flag is shown to block by itself. The receipt is still unconfirmed from the step above, which
  // also shows that the flags are reported ahead of it.
  for (auto flag : {&VeySnapshot::active, &VeySnapshot::ended, &VeySnapshot::cancellation_requested,
                    &VeySnapshot::requires_authorization}) {
    VeySnapshot s;
    s.*flag = true;
    c.vey->snapshot = s;
    EXPECT_EQ(check_vey_send(c, VeyPayload{std::string("hi")}).error(), kVeyResolveFirst);
  }
}

// Staging writes the turn into the conversation before anything is sent and keeps the earlier
// snapshot beside it. A refusal that carries the same idempotency key puts that snapshot back.
TEST(VeyRules, StagingAndItsRollBack) {
  Conversation c;
  c.vey.emplace();
  c.vey->response_drafts["r2"] = "draft";
  c.vey->snapshot.messages.push_back({"m0", "assistant", "Hello"});
  // A copy taken before staging; it serves as the base of the staged snapshot and as the value the
  // roll-back is compared with at the end.
  const VeySnapshot before = c.vey->snapshot;
  const InvitationSummary invitation{"id", "Dev", "http://127.0.0.1:1"};
  stage_vey_conversation(c, invitation, before, VeyPayload{std::string("hi")}, R"({"message":"hi"})",
                         "0f8fad5b-d9cb-469f-a165-70867728950e", "user.u1");
  ASSERT_EQ(c.vey->snapshot.messages.size(), 2u);
  // The user's message shows up at once, under the id the caller passed in.
  EXPECT_EQ(c.vey->snapshot.messages[1], (VeyMessage{"user.u1", "user", "hi"}));
  EXPECT_TRUE(c.vey->snapshot.active);
  EXPECT_TRUE(c.vey->snapshot.awaiting_turn);
  EXPECT_EQ(c.vey->snapshot.receipt->idempotency_key, "0f8fad5b-d9cb-469f-a165-70867728950e");
  // Staged is not sent: the receipt exists with its key, but it is not marked as dispatched yet.
  EXPECT_FALSE(c.vey->snapshot.receipt->dispatched);
  EXPECT_EQ(c.vey->staged_before, before);
  // Staging replaces the snapshot but not the drafts, so a half-typed answer to a request survives
  // it.
  EXPECT_EQ(c.vey->response_drafts.at("r2"), "draft");
  EXPECT_EQ(c.receipt->delivery, Delivery::staged);
  // Counts the messages before this turn, here the single "Hello", so the staged user message is
  // not included.
  EXPECT_EQ(c.receipt->history_len_before, 1u);
  EXPECT_TRUE(c.receipt->consumes_composer);

  // The key does not match the receipt, so the call must change nothing. Without that test, a late
  // refusal of an old turn would roll back a newer one.
  refuse_staged_turn(&c, "another-key-0123456789", Delivery::cancelled, "x");
  EXPECT_EQ(c.vey->snapshot.messages.size(), 2u);  // a newer submission owns the receipt
  refuse_staged_turn(&c, "0f8fad5b-d9cb-469f-a165-70867728950e", Delivery::cancelled, kVeyStoppedBeforeSent);
  // The whole snapshot returns to its earlier value, not just the message list: the active and
  // awaiting flags and the receipt go with it.
  EXPECT_EQ(c.vey->snapshot, before);
  EXPECT_FALSE(c.vey->staged_before.has_value());
  EXPECT_EQ(c.receipt->delivery, Delivery::cancelled);
  EXPECT_EQ(c.error, std::string(kVeyStoppedBeforeSent));
}

// Shows what remains of a staged turn after each way it can end. A parked turn keeps its messages,
// a confirmed stop rolls them back, and an unconfirmed stop keeps both the messages and the saved
// earlier snapshot, as the turn may still have happened.
TEST(VeyRules, OutcomeApplication) {
  struct Case {
    pv::VeyOutcome::Kind kind;
    bool unconfirmed;
    Delivery delivery;
    std::optional<std::string> error;
    bool rolled_back;
  };
  const std::vector<Case> cases = {
      {pv::VeyOutcome::Kind::parked, false, Delivery::completed, std::nullopt, false},
      {pv::VeyOutcome::Kind::stopped, false, Delivery::cancelled, std::string(kVeyStoppedConfirmed), true},
      {pv::VeyOutcome::Kind::stopped, true, Delivery::unconfirmed, std::string(kVeyStoppedUnconfirmed), false},
  };
  for (const auto& k : cases) {
    Conversation c;
    // The base snapshot is empty, so after a roll-back the message list must be empty too.
    stage_vey_conversation(c, {"id", "Dev", "e"}, {}, VeyPayload{std::string("hi")}, R"({"message":"hi"})",
                           "0f8fad5b-d9cb-469f-a165-70867728950e", "user.u1");
    pv::VeyOutcome outcome;
    outcome.kind = k.kind;
    outcome.unconfirmed = k.unconfirmed;
    outcome.snapshot = c.vey->snapshot;
    // The outcome brings a reply on top of the staged user message. In the confirmed stop both are
    // dropped, which shows that the saved snapshot wins over the one in the outcome.
    outcome.snapshot.messages.push_back({"a1", "assistant", "ok"});
    apply_vey_outcome(c, outcome);
    EXPECT_EQ(c.receipt->delivery, k.delivery);
    EXPECT_EQ(c.error, k.error);
    EXPECT_EQ(c.receipt->route_error, k.error);
    EXPECT_EQ(c.vey->snapshot.messages.empty(), k.rolled_back);
    // The earlier snapshot is kept just while the turn's fate is open; once the turn has completed
    // or been cancelled there is nothing left to restore.
    EXPECT_EQ(c.vey->staged_before.has_value(), k.delivery == Delivery::unconfirmed);
  }
}

// The baseline is a turn whose reply is spoken, and each case changes one condition of it. A reply
// is handed over if the turn was accepted under the same key, ended without being stopped, and
// produced a completed, non-blank assistant message that belongs to this turn.
TEST(VeyRules, SpokenReplyHandOffOfAFinishedAgentTurn) {
  const std::string key = "ns:c1";
  const std::string idem = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto conversation = [&] {
    Conversation c;
    c.conversation_namespace = "ns";
    c.vey.emplace();
    c.vey->snapshot.messages.push_back({"old", "assistant", "Earlier"});
    c.vey->snapshot.completed_message_ids.push_back("old");
    c.receipt = SubmissionReceipt{};
    c.receipt->idempotency_key = idem;
    c.receipt->delivery = Delivery::sending;
    return c;
  };
  StagedSend entry;
  entry.connection_namespace = "ns";
  entry.receipt_key = idem;
  entry.turn = 7;
  // One message was there before the turn, so in the outcome index 0 is old, and the user's
  // message and the reply at 1 and 2 are new.
  entry.message_count = 1;
  entry.agent = true;
  auto outcome = [&] {
    pv::VeyOutcome o;
    o.kind = pv::VeyOutcome::Kind::parked;
    o.snapshot.messages = {{"old", "assistant", "Earlier"}, {"user.1", "user", "hi"}, {"new", "assistant", "Reply"}};
    o.snapshot.completed_message_ids = {"old", "new"};
    o.snapshot.receipt = VeyReceipt{{}, idem, true, true};
    return o;
  };
  struct Case {
    std::string what;
    std::function<void(Conversation&, StagedSend&, pv::VeyOutcome&)> change;
    std::optional<std::string> spoken;
  };
  const std::vector<Case> cases = {
      {"completed turn", [](auto&, auto&, auto&) {}, "Reply"},
      {"session completed", [](auto&, auto&, auto& o) { o.kind = pv::VeyOutcome::Kind::completed; }, "Reply"},
      {"stopped", [](auto&, auto&, auto& o) { o.kind = pv::VeyOutcome::Kind::stopped; }, std::nullopt},
      {"not accepted", [](auto&, auto&, auto& o) { o.snapshot.receipt->accepted = false; }, std::nullopt},
      {"another key", [](auto&, auto&, auto& o) { o.snapshot.receipt->idempotency_key = "k"; }, std::nullopt},
      {"reply incomplete", [](auto&, auto&, auto& o) { o.snapshot.completed_message_ids = {"old"}; }, std::nullopt},
      {"only the earlier reply",
       [](auto&, auto&, auto& o) {
         // Leaves "old" and the user's message. The old reply is complete, but it lies before the
         // turn's first message and must not be spoken a second time.
         o.snapshot.messages.pop_back();
         o.snapshot.completed_message_ids = {"old"};
       },
       std::nullopt},
      {"earlier reply continued in this turn",
       [](auto&, auto& e, auto& o) {
         // With the list cut to one message, nothing lies past the count of 1. The reply is found
         // because the entry names "old" as the assistant message that was still open when the
         // turn began.
         o.snapshot.messages.resize(1);
         o.snapshot.messages[0].text = "Earlier, continued";
         e.open_assistant_message = "old";
       },
       "Earlier, continued"},
      {"white space only", [](auto&, auto&, auto& o) { o.snapshot.messages.back().text = " \n"; }, std::nullopt},
      {"another turn", [](auto&, auto& e, auto&) { e.turn = 8; }, std::nullopt},
      {"another namespace", [](auto& c, auto&, auto&) { c.conversation_namespace = "other"; }, std::nullopt},
      {"receipt already refused", [](auto& c, auto&, auto&) { c.receipt->delivery = Delivery::refused; }, std::nullopt},
      {"a chat turn's entry", [](auto&, auto& e, auto&) { e.agent = false; }, std::nullopt},
  };
  for (const auto& k : cases) {
    Conversation c = conversation();
    StagedSend e = entry;
    pv::VeyOutcome o = outcome();
    k.change(c, e, o);
    // The 7 is the turn that is current for the caller, which is why the entry changed to turn 8
    // yields nothing.
    auto handoff = vey_reply_handoff(c, key, e, 7, o);
    // Must be an assertion that ends the test, since the lines below dereference both values.
    ASSERT_EQ(handoff.has_value(), k.spoken.has_value()) << k.what;
    if (!handoff) continue;
    EXPECT_EQ(*handoff->text, *k.spoken) << k.what;
    EXPECT_EQ(handoff->conversation_key, key);
    EXPECT_EQ(handoff->connection_namespace, "ns");
    EXPECT_EQ(handoff->reply_id, o.snapshot.messages.back().id) << k.what;
  }
}

// A panel bound to a developer invitation whose endpoint is the stand-in.
class VeyPanel : public GatewayPanelTest {
 protected:
  // The order matters: the routes must answer before anything is dispatched, and the invitation
  // must be stored before its summary is loaded and applied as the panel's connection.
  void SetUp() override {
    GatewayPanelTest::SetUp();
    // Records the idempotency key of every session request, so a test can tell how many turns
    // reached the server and under which keys.
    server.route("POST", "/vey/v1/sessions", [this](const auto& request) {
      std::lock_guard lock(mutex);
      keys.push_back(request.header("idempotency-key").value_or(""));
      return ChatServer::json(200, R"({"sessionId":"s1"})");
    });
    // Every request gets the same four events, whatever start index it asks for: the turn starts,
    // one piece of text arrives, the message completes, and the session waits. The last one is the
    // boundary that ends the turn.
    server.route("GET", "/vey/v1/sessions/s1/stream", [](const auto&) {
      halvo::testing::ScriptedResponse response;
      response.headers = {{"Content-Type", "application/x-ndjson"}, {"x-vey-stream-version", "25"}};
      for (std::string line :
           {R"({"type":"turn.started","meta":{"id":"e0"},"data":{"turnId":"t1"}})",
            R"({"type":"message.appended","meta":{"id":"a1"},"data":{"turnId":"t1","stepIndex":0,"messageDelta":"Hi there"}})",
            R"({"type":"message.completed","meta":{"id":"c1"},"data":{"turnId":"t1","stepIndex":0,"message":"Hi there"}})",
            R"({"type":"session.waiting","meta":{"id":"w1"}})"})
        response.pieces.push_back({line + "\n", {}, {}});
      return response;
    });
    write_invitation("Dev");
    start_panel();
    // A failed assertion inside this lambda leaves the lambda and not SetUp, so the connection
    // stays unapplied and the test goes on to run.
    update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
      auto summary = load_invitation_summary(dir.path());
      ASSERT_TRUE(summary.has_value()) << summary.error();
      p.apply_chat_connection(invitation_namespace(*summary), *summary);
    });
  }
  // Stores the invitation under one fixed entry name, so a second call replaces the first and
  // differs from it in the name alone. The name is pasted into the JSON unescaped and must not
  // contain quotes or backslashes.
  void write_invitation(std::string name) {
    auto secrets = PrivateCredentialStore::open(dir / "secrets");
    ASSERT_TRUE(secrets.has_value());
    const std::string text = R"({"version":1,"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":")" + name +
                             R"(","endpoint":")" + server.base_url() + R"(/","token":"vey-token"})";
    ASSERT_TRUE((*secrets)->put("chat-connection", text).has_value());
  }
  // A dispatch counts as running while it is pending or has an agent turn, and both maps must be
  // empty. They are also empty before any work begins, so a test has to start its dispatch before
  // it waits here.
  bool settled() {
    auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      platform->dispatcher()->run_until_parked();
      if (update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
            return p.pending_agent_dispatches.empty() && p.agent_turns.empty();
          }))
        return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
    }
  }
  // Returns a copy, so the caller can inspect it after the borrow has ended. A conversation must
  // be selected, as the pointer is dereferenced unchecked.
  Conversation selected() {
    return update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return *p.selected_conversation(); });
  }
  // The same loop as settled(), for a condition of the caller's. The condition runs inside the
  // borrow and is given the panel, so it should use that and not call update again.
  template <typename Condition>
  bool until(Condition condition) {
    auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      platform->dispatcher()->run_until_parked();
      if (update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return condition(p); })) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!platform->dispatcher()->advance_to_next_timer()) std::this_thread::sleep_for(1ms);
    }
  }
  // A conversation of the active invitation attached to the remote session "s1".
  std::string add_attached(ChatPanel& p, std::string name) {
    // The caller has to select the conversation itself. The invitation id and endpoint are copied
    // from the active connection because a history bound to another one is refused.
    std::string key = p.connection_namespace + ":" + name;
    Conversation c;
    c.conversation_namespace = p.connection_namespace;
    c.vey.emplace();
    c.vey->connection = *p.vey_connection;
    c.vey->snapshot.session_id = "s1";
    c.vey->snapshot.invitation_id = p.vey_connection->id;
    c.vey->snapshot.endpoint = p.vey_connection->endpoint;
    p.store.conversations[key] = c;
    return key;
  }
  // Guards the list of keys, which the server's handler fills while a test may be reading it.
  std::mutex mutex;
  std::vector<std::string> keys;
};

// Follows one turn from the composer to the spoken reply: the text is trimmed, staged, sent under
// a single key, completed from the stream, released from the composer and handed over for speech.
TEST_F(VeyPanel, AMessageTurnIsStagedDurablySentOnceAndCompleted) {
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message("  hello  ", cx); });
  ASSERT_TRUE(settled());
  Conversation c = selected();
  ASSERT_TRUE(c.receipt.has_value());
  EXPECT_EQ(c.receipt->delivery, Delivery::completed) << c.error.value_or("");
  ASSERT_TRUE(c.vey.has_value());
  ASSERT_EQ(c.vey->snapshot.messages.size(), 2u);
  EXPECT_EQ(c.vey->snapshot.messages[0].role, "user");
  EXPECT_EQ(c.vey->snapshot.messages[0].text, "hello");
  // The stream carries this text twice, as a delta and again in the completed message, and it must
  // appear once.
  EXPECT_EQ(c.vey->snapshot.messages[1].text, "Hi there");
  EXPECT_EQ(c.vey->snapshot.session_id, "s1");
  // The waiting event at the end of the stream is what confirms that the session is parked.
  EXPECT_TRUE(c.vey->snapshot.confirmed_parked);
  EXPECT_TRUE(c.receipt->draft_released);
  // The composer's text is released once, after the service accepted the turn.
  auto events = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.take_events(); });
  // Counts the releases instead of looking for one, so that a second release of the same text
  // would fail the test.
  std::size_t consumed = 0;
  for (const auto& event : events)
    if (const auto* text = std::get_if<TextConsumed>(&event)) consumed += text->text == "hello";
  EXPECT_EQ(consumed, 1u);
  // The finished reply is handed to the workspace to be spoken, once.
  const auto handoffs = this->handoffs();
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0].conversation_key, update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return *p.store.selected; }));
  EXPECT_EQ(handoffs[0].connection_namespace, c.conversation_namespace);
  EXPECT_EQ(handoffs[0].reply_id, c.vey->snapshot.messages[1].id);
  ASSERT_TRUE(handoffs[0].text);
  EXPECT_EQ(*handoffs[0].text, "Hi there");
  std::lock_guard lock(mutex);
  // One key means one session request, and it equals the key in the receipt: what was staged is
  // what was sent.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], c.receipt->idempotency_key);
  for (const auto& r : server.requests()) {
    if (r.path == "/vey/v1/sessions") { EXPECT_EQ(r.header("authorization"), "Bearer vey-token"); }
  }
}

TEST_F(VeyPanel, AChangedInvitationStopsTheDispatchAndChangesNothing) {
  // The panel already holds the invitation under the name "Dev". Changing the stored one
  // afterwards makes the two differ when the dispatch reads it again.
  write_invitation("Renamed");
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message("hello", cx); });
  ASSERT_TRUE(settled());
  auto status = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; });
  EXPECT_EQ(status, std::string(kVeyInvitationChanged));
  Conversation c = selected();
  // With neither a receipt nor a remote part, the dispatch ended before staging, so there is
  // nothing to roll back.
  EXPECT_FALSE(c.receipt.has_value());
  EXPECT_FALSE(c.vey.has_value());
  EXPECT_TRUE(server.requests().empty());
}

// A stored history is bound to one invitation and its endpoint's origin: another invitation or
// another origin is refused before anything is sent, another path at the same origin is not.
TEST_F(VeyPanel, AStoredHistoryIsSentOnlyToItsInvitationAndOrigin) {
  struct Case {
    const char* name;
    bool other_invitation;
    std::string stored_endpoint;
    bool sent;
  };
  // The same text that write_invitation stores as the endpoint, so in the first case the
  // invitation id is the single difference.
  const std::string own = server.base_url() + "/";
  for (const auto& c : {Case{"another invitation", true, own, false}, Case{"another origin", false, "http://127.0.0.1:9/", false},
                        Case{"another path", false, server.base_url() + "/older/", true}}) {
    SCOPED_TRACE(c.name);
    // The server keeps its requests across the cases, so a refusal is measured against the count
    // at the start of its own case.
    const std::size_t requests_before = server.requests().size();
    update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      std::string key = p.connection_namespace + ":" + c.name;
      Conversation stored;
      stored.conversation_namespace = p.connection_namespace;
      stored.vey.emplace();
      stored.vey->connection = *p.vey_connection;
      stored.vey->snapshot.invitation_id = c.other_invitation ? "another" : p.vey_connection->id;
      stored.vey->snapshot.endpoint = c.stored_endpoint;
      p.store.conversations[key] = stored;
      p.store.selected = key;
      p.send_message("hello", cx);
    });
    ASSERT_TRUE(settled());
    const Conversation conversation = selected();
    const auto status = update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; });
    if (c.sent) {
      ASSERT_TRUE(conversation.receipt.has_value());
      EXPECT_EQ(conversation.receipt->delivery, Delivery::completed) << conversation.error.value_or("");
      ASSERT_TRUE(conversation.vey.has_value());
      // A successful turn leaves the stored endpoint alone: the history still names /older/ and
      // not the path in the current invitation.
      EXPECT_EQ(conversation.vey->snapshot.endpoint, c.stored_endpoint);
    } else {
      EXPECT_TRUE(conversation.error == std::string(kVeyForeignHistory) || status == std::string(kVeyForeignHistory))
          << conversation.error.value_or("") << " / " << status.value_or("");
      // The refusal comes before any network traffic, and the stored history is left as it was,
      // without the new message.
      EXPECT_EQ(server.requests().size(), requests_before);
      ASSERT_TRUE(conversation.vey.has_value());
      EXPECT_EQ(conversation.vey->snapshot.endpoint, c.stored_endpoint);
      EXPECT_TRUE(conversation.vey->snapshot.messages.empty());
    }
  }
}

TEST_F(VeyPanel, StoppingBeforeTheFlushCancelsAndRollsBack) {
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    p.send_message("hello", cx);
    // A second send while the first is being dispatched: the send check sees a busy thread.
    p.send_message("again", cx);
    // The first send has not run a single dispatcher step yet and already blocks the second.
    EXPECT_EQ(p.status, std::string(kFinishCurrentResponse));
  });
  // Run only the preparation and staging steps, then stop before the submission job ends.
  auto end = std::chrono::steady_clock::now() + 20s;
  // Uses its own loop, as settled() would let the turn run to its end. It stops at the first
  // moment a receipt exists, which is when staging has happened.
  for (;;) {
    platform->dispatcher()->run_until_parked();
    bool staged = update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
      const Conversation* c = p.selected_conversation();
      if (!c || !c->receipt) return false;
      // Stopping in the same update that sees the receipt keeps other dispatcher work from
      // slipping in between.
      stop_vey_turn(p, cx);
      return true;
    });
    if (staged || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(settled());
  Conversation c = selected();
  ASSERT_TRUE(c.receipt.has_value());
  // Either the stop came before the session existed (cancelled and rolled back), or the
  // session had been created and its stopped outcome applies; never a resend.
  if (c.receipt->delivery == Delivery::cancelled) {
    // Stopped at the gate, or by the transport before its request left.
    EXPECT_TRUE(c.error == std::string(kVeyStoppedBeforeSent) || c.error == std::string(kVeyStoppedConfirmed));
    ASSERT_TRUE(c.vey.has_value());
    EXPECT_TRUE(c.vey->snapshot.messages.empty());
    std::lock_guard lock(mutex);
    // A cancelled turn promises that nothing was sent, so no session request may have arrived.
    EXPECT_TRUE(keys.empty());
  } else {
    std::lock_guard lock(mutex);
    // Here the request may have left before the stop took effect; one key is allowed, a second
    // would be a resend.
    EXPECT_LE(keys.size(), 1u);
  }
}

TEST_F(VeyPanel, ReconnectAndAnswerRefusals) {
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    std::string key = p.connection_namespace + ":c1";
    Conversation c;
    c.conversation_namespace = p.connection_namespace;
    c.vey.emplace();
    p.store.conversations[key] = c;
    p.store.selected = key;
    // The conversation has a remote part but no session id, so there is no stream to go back to
    // and the action returns its reason instead of starting.
    EXPECT_EQ(handle_action(p, "chat.reconnect", cx),
              "No live server session is known. The exact unconfirmed submission remains saved and will not be resent.");
    EXPECT_EQ(answer_vey_request(p, "r1", "yes", std::nullopt, cx), std::string(kVeyReconnectToAnswer));
    // Adds the session and its two open requests, which moves the following calls past the
    // reconnect refusal to the checks of the answer itself.
    p.store.conversations[key].edit().vey->snapshot = parked_with_requests();
    EXPECT_EQ(answer_vey_request(p, "r9", "yes", std::nullopt, cx), std::string(kVeyRequestGone));
    EXPECT_EQ(answer_vey_request(p, "r1", std::nullopt, std::nullopt, cx), std::string(kVeyEnterResponse));
    // No value means the answer was taken. One request may be answered while r2 is still open.
    EXPECT_EQ(answer_vey_request(p, "r1", "yes", std::nullopt, cx), std::nullopt);
    // The dispatch is registered within the same call, before the dispatcher runs, so a wait on
    // settled() cannot pass too early.
    EXPECT_TRUE(p.pending_agent_dispatches.contains(key));
  });
  ASSERT_TRUE(settled());
  Conversation c = selected();
  ASSERT_TRUE(c.receipt.has_value());
  // An answer does not come from the composer, so its receipt must not lead to the composer's text
  // being cleared.
  EXPECT_FALSE(c.receipt->consumes_composer);
  const std::string payload(c.receipt->exact_payload.begin(), c.receipt->exact_payload.end());
  EXPECT_EQ(payload, R"({"inputResponses":[{"requestId":"r1","optionId":"yes"}]})");
}

TEST_F(VeyPanel, ReconnectResumesTheStreamOneEventBackAndSendsNothingNew) {
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    std::string key = p.connection_namespace + ":c1";
    Conversation c;
    c.conversation_namespace = p.connection_namespace;
    c.vey.emplace();
    c.vey->connection = *p.vey_connection;
    c.vey->snapshot.session_id = "s1";
    c.vey->snapshot.invitation_id = p.vey_connection->id;
    c.vey->snapshot.endpoint = p.vey_connection->endpoint;
    // One event has been read. Reconnecting steps back by one, and the request below therefore
    // asks for startIndex=0.
    c.vey->snapshot.cursor = 1;
    p.store.conversations[key] = c;
    p.store.selected = key;
    EXPECT_EQ(handle_action(p, "chat.reconnect", cx), std::nullopt);
  });
  ASSERT_TRUE(settled());
  auto status = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; });
  EXPECT_EQ(status, std::nullopt);
  std::size_t streams = 0;
  for (const auto& r : server.requests()) {
    // Reconnecting must not post a session, since that would be a new submission and not a
    // continuation of the old one.
    EXPECT_NE(r.path, "/vey/v1/sessions");  // nothing new was sent
    if (r.path == "/vey/v1/sessions/s1/stream") {
      ++streams;
      EXPECT_EQ(r.query, "startIndex=0");
    }
  }
  EXPECT_EQ(streams, 1u);
  Conversation c = selected();
  EXPECT_TRUE(c.vey->snapshot.confirmed_parked);
  // Following a stream submits nothing, so no receipt appears although the session ends up parked.
  EXPECT_FALSE(c.receipt.has_value());
  // Resuming speaks nothing: no turn of this run was accepted.
  EXPECT_TRUE(handoffs().empty());
}

// A session may be followed for one conversation at a time. The test holds it open for the first,
// sees the second refused, stops the first and then lets the second attach to the same worker.
TEST_F(VeyPanel, ASessionFollowedForOneConversationIsRefusedToAnotherUntilItStops) {
  // The first stream stays open until stopped; later ones reach a boundary.
  std::atomic<int> streams{0};
  // Takes the place of the route from SetUp. The counter is atomic because the handler raises it
  // while the test reads it.
  server.route("GET", "/vey/v1/sessions/s1/stream", [&](const auto&) {
    halvo::testing::ScriptedResponse response;
    response.headers = {{"Content-Type", "application/x-ndjson"}, {"x-vey-stream-version", "25"}};
    response.pieces.push_back({R"({"type":"turn.started","meta":{"id":"e0"},"data":{"turnId":"t1"}})" "\n", {}, {}});
    // The counter is compared before it is raised: the first request sees 0 and stalls, later ones
    // see 1 or more and get the waiting event.
    if (streams++ == 0)
      response.ending = halvo::testing::ScriptedResponse::Ending::stall;
    else
      response.pieces.push_back({R"({"type":"session.waiting","meta":{"id":"w1"}})" "\n", {}, {}});
    return response;
  });
  std::string first, second;
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    first = add_attached(p, "c1");
    second = add_attached(p, "c2");
    p.store.selected = first;
    EXPECT_EQ(handle_action(p, "chat.reconnect", cx), std::nullopt);
  });
  // The first conversation's worker follows the open stream.
  ASSERT_TRUE(until([&](ChatPanel& p) { return p.agent_turns.contains(first) && streams.load() == 1; }));
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    p.store.selected = second;
    EXPECT_EQ(handle_action(p, "chat.reconnect", cx), std::nullopt);
  });
  // Waits for the second conversation's pending entry alone. settled() would not do, because the
  // first conversation's turn stays open on purpose.
  ASSERT_TRUE(until([&](ChatPanel& p) { return !p.pending_agent_dispatches.contains(second); }));
  auto status = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; });
  EXPECT_EQ(status, std::string(pv::kSessionOwned));
  EXPECT_FALSE(update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.agent_turns.contains(second); }));
  EXPECT_EQ(streams.load(), 1);  // the refused reconnect reached nothing

  // Has to be read while the first turn still exists, as at() throws once the entry is gone; the
  // last check compares against this number.
  const std::uint64_t first_number =
      update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.agent_turns.at(first).generation; });

  // Once the first conversation's session has stopped and stored its outcome, the session is
  // attached again at once, whether or not its thread has wound down, with the next number.
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    // The stop acts on the selected conversation, which is still the second one at this point.
    p.store.selected = first;
    stop_vey_turn(p, cx);
  });
  ASSERT_TRUE(until([&](ChatPanel& p) { return !p.agent_turns.contains(first); }));
  update([&](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    p.store.selected = second;
    // The refusal's sentence is still in the status, so it is cleared for the last status check to
    // speak for this reconnect alone.
    p.status.reset();
    EXPECT_EQ(handle_action(p, "chat.reconnect", cx), std::nullopt);
  });
  ASSERT_TRUE(settled());
  // Both conversations' turns went to the one worker of the session.
  auto attached = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    std::vector<std::uint64_t> numbers;
    for (auto& [name, worker] : p.vey_workers) {
      // The worker's lock is held while its attached session is read, since the worker's own
      // thread may be using it.
      auto guard = worker->lock.lock();
      if (worker->attached) numbers.push_back(worker->attached->generation);
    }
    return numbers;
  });
  // A list of one number shows two things: a single worker has a session attached, and the second
  // conversation's turn followed the first one's directly.
  EXPECT_EQ(attached, std::vector<std::uint64_t>{first_number + 1});
  status = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; });
  EXPECT_EQ(status, std::nullopt);
  EXPECT_TRUE(selected().vey->snapshot.confirmed_parked);
}

// The source is edited in the same update, after the send but before the dispatcher can prepare
// the turn. The dispatch finds that the source no longer matches what was sent with the message,
// and ends without a receipt or a request.
TEST_F(VeyPanel, ASourcesChangeBeforeStagingKeepsTheDraft) {
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) {
    std::string key = p.connection_namespace + ":c1";
    Conversation c;
    c.conversation_namespace = p.connection_namespace;
    c.source = SelectedChatSource{"Doc", "doc-1", "text", false, ""};
    p.store.conversations[key] = c;
    p.store.selected = key;
    p.send_message("hello", cx);
    p.store.conversations[key].edit().source->content = "changed";
  });
  ASSERT_TRUE(settled());
  auto status = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.status; });
  EXPECT_EQ(status, std::string(kSourcesChanged));
  EXPECT_FALSE(selected().receipt.has_value());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(keys.empty());
}

TEST_F(VeyPanel, QuittingDuringADispatchNeverReportsItDone) {
  update([](ChatPanel& p, glaze::Context<ChatPanel>& cx) { p.send_message("hello", cx); });
  // Quit while the turn is still being prepared: it is cancelled, not sent.
  auto job = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.prepare_shutdown(); });
  ASSERT_TRUE(job.has_value()) << job.error();
  // Consumes the job and runs it on this thread, so its result, including the snapshot it worked
  // from, is complete on return.
  auto result = run_shutdown(std::move(*job));
  EXPECT_EQ(result.error, std::nullopt);
  auto key = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return *p.store.selected; });
  // A reference into the result, which lives until the end of the test. It shows the conversation
  // as the shutdown recorded it, with the reason the message was not sent.
  const Conversation& c = *result.snapshot.conversations.at(key);
  EXPECT_EQ(c.error, std::string(kClosedBeforeVeySent));
  platform->dispatcher()->run_until_parked();
  // Gives work that might still be under way time to finish, and the dispatcher runs again
  // afterwards. A send that escaped the cancellation would then show up in the keys.
  std::this_thread::sleep_for(50ms);
  platform->dispatcher()->run_until_parked();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(keys.empty());
}

// An answer typed into a request's field while the shutdown job runs is newer than the job's
// snapshot: the quit stops with the retained-draft sentence and the typed answer stays.
TEST_F(VeyPanel, AnAnswerTypedWhileChatClosesIsKept) {
  const std::string key = update([](ChatPanel& p, glaze::Context<ChatPanel>&) {
    std::string key = p.connection_namespace + ":c1";
    Conversation c;
    c.conversation_namespace = p.connection_namespace;
    c.vey.emplace();
    c.vey->response_drafts["r1"] = "before";
    p.store.conversations[key] = c;
    p.store.selected = key;
    return key;
  });
  // One attempt to quit in its three steps. The typed text goes in after the job has been prepared
  // and before its result is handed back, so the job cannot know of it. The returned value is the
  // reason the quit stopped, or none if it went through.
  auto shut_down = [&](std::optional<std::string> typed) {
    auto job = update([](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.prepare_shutdown(); });
    EXPECT_TRUE(job.has_value());
    // The lambda returns a value, so a fatal assertion cannot be used in it; the explicit return
    // keeps an absent job from being dereferenced.
    if (!job) return std::optional<std::string>("no job");
    if (typed) update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { p.keep_response_draft(key, "r1", *typed); });
    auto result = run_shutdown(std::move(*job));
    return update([&](ChatPanel& p, glaze::Context<ChatPanel>&) { return p.finish_shutdown(std::move(result)); });
  };
  EXPECT_EQ(shut_down("before, and after"), std::string(kResponseDraftChangedWhileClosing));
  update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
    EXPECT_EQ(p.status, std::string(kResponseDraftChangedWhileClosing));
    // A refused quit opens the panel again. If closing stayed set, the user could not go on
    // working or start a second attempt.
    EXPECT_FALSE(p.closing);
    EXPECT_EQ(p.store.conversations.at(key)->vey->response_drafts.at("r1"), "before, and after");
  });
  // Quitting again without typing goes through with what was kept.
  EXPECT_EQ(shut_down(std::nullopt), std::nullopt);
  // The second attempt's job is prepared after the typing, so snapshot and panel agree, and the
  // longer answer is what remains.
  update([&](ChatPanel& p, glaze::Context<ChatPanel>&) {
    EXPECT_EQ(p.store.conversations.at(key)->vey->response_drafts.at("r1"), "before, and after");
  });
}

}  // namespace vey_session_test
}  // namespace
}  // namespace halvo::ui::chat
