/*
 * Puts a chat panel into one state after another by writing its fields directly, then checks the
 * send gate and the texts and offers derived from it. The fixture builds the panel on a temporary
 * directory with one selected conversation, "c", holding a question and its answer. A running
 * reply is imitated by an empty entry under the key "c", so nothing is sent. Many expectations
 * build on what earlier lines left set, so the order of statements within a test matters.
 */
#include "ui/compact_chat/compact_chat.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/temp_dir.h"

namespace halvo::ui::chat {
namespace {

ChatMessage message(ChatRole role, std::string text) { return {role, std::move(text), std::nullopt, {}}; }

class CompactChat : public ::testing::Test {
 protected:
  // Also called by hand between the cases of the last test, so it has to build the whole starting
  // state itself and not rely on a fresh fixture.
  void SetUp() override {
    panel = std::make_unique<ChatPanel>(ChatPanel::create(dir.path(), [](std::string_view) -> std::optional<std::string> { return std::nullopt; }));
    ASSERT_TRUE(panel->saving_enabled);
    // The panel and the conversation get the same namespace; if they differed, the conversation
    // would count as another connection's.
    panel->connection_namespace = "compatible.n";
    Conversation conversation;
    conversation.title = "C";
    conversation.conversation_namespace = "compatible.n";
    conversation.messages = {message(ChatRole::user, "q1"), message(ChatRole::assistant, "a1")};
    panel->store.conversations["c"] = conversation;
    panel->store.selected = "c";
  }
  // Looks the conversation up in the current panel on each call, so it stays right after the panel
  // has been replaced.
  Conversation& conversation() { return panel->store.conversations["c"].edit(); }

  // Declared before the panel, so it is destroyed after it and the directory outlives the panel
  // that uses it.
  testing::TempDir dir;
  std::unique_ptr<ChatPanel> panel;
};

// The first part piles states up without undoing them, so each new refusal proves that it ranks
// above the ones already present: editing a group over open setup, setup over closing, closing
// over an empty message.
TEST_F(CompactChat, SendGateRefusesInItsOrder) {
  EXPECT_EQ(panel->compact_send_blocker("hello"), std::nullopt);
  // Text made of whitespace alone counts as no message.
  EXPECT_EQ(panel->compact_send_blocker(" \n\t"), std::string(kEnterMessage));
  panel->closing = true;
  EXPECT_EQ(panel->compact_send_blocker(" "), std::string(kCompactChatClosing));
  panel->configuration_open = true;
  EXPECT_EQ(panel->compact_send_blocker(" "), std::string(kCloseSetup));
  panel->renaming_group = "g";
  EXPECT_EQ(panel->compact_send_blocker(" "), std::string(kFinishEditing));
  panel->renaming_group.reset();
  panel->configuration_open = false;
  panel->closing = false;

  // From here to the end of the conversation checks each state is undone before the next is set,
  // so every refusal is seen on its own.
  panel->saving_enabled = false;
  EXPECT_EQ(panel->compact_send_blocker("x"), std::string(kRecoverStorage));
  panel->saving_enabled = true;
  panel->account_change->store(true);
  EXPECT_EQ(panel->compact_send_blocker("x"), std::string(kFinishConnectionSetup));
  panel->account_change->store(false);
  // The entry under "c" alone makes the thread busy; its content does not matter.
  panel->reply_streams["c"] = {};
  EXPECT_EQ(panel->compact_send_blocker("x"), std::string(kFinishCurrentResponse));
  panel->reply_streams.clear();
  // A delivery that was never confirmed refuses with the same text as a reply still running.
  conversation().receipt = SubmissionReceipt{.delivery = SubmissionDelivery::unconfirmed};
  EXPECT_EQ(panel->compact_send_blocker("x"), std::string(kFinishCurrentResponse));
  conversation().receipt.reset();

  // A configuration name of 81 characters is refused, and clearing it lifts the refusal.
  conversation().configuration.name = std::string(81, 'n');
  EXPECT_EQ(panel->compact_send_blocker("x"), std::string(kConfigureConversation));
  conversation().configuration.name.clear();
  conversation().vey = VeyConversation{};
  // One open request in the snapshot is enough to hold back a new message.
  conversation().vey->snapshot.requests.push_back({});
  EXPECT_EQ(panel->compact_send_blocker("x"), std::string(kFinishVeySession));
  conversation().vey.reset();

  // The native session comes before any conversation check.
  panel->store.selected.reset();
  panel->repl_open = true;
  // A session that is not ready is the busy open thread, which the gate names first.
  EXPECT_EQ(panel->compact_send_blocker("x"), std::string(kFinishCurrentResponse));
  // Ready and with no conversation selected, the native session accepts the message.
  panel->repl_ready = true;
  EXPECT_EQ(panel->compact_send_blocker("x"), std::nullopt);

  // The session is still open and ready here, so this also shows that a missing account outranks
  // it.
  panel->connection_namespace = "unbound.gateway.x";
  EXPECT_EQ(panel->compact_send_blocker("x"), std::string(kConnectAccount));
}

TEST_F(CompactChat, ShowsTheReplyOnlyAfterTheRecordedSend) {
  EXPECT_EQ(compact_latest_reply(*panel), std::nullopt);
  // The recorded count of 1 equals the single question "q1", so the answer "a1" that was already
  // there stays hidden.
  panel->compact_shown = CompactShown{"compatible.n", "c", 1};
  EXPECT_EQ(compact_latest_reply(*panel), std::nullopt);
  // Two questions now exceed the recorded one, but no answer follows "q2" and nothing is
  // streaming.
  conversation().messages.push_back(message(ChatRole::user, "q2"));
  EXPECT_EQ(compact_latest_reply(*panel), std::nullopt);
  conversation().partial = "stream";
  EXPECT_EQ(compact_latest_reply(*panel), "stream");
  // The partial text has to go first, since it would hide the stored answer "a2".
  conversation().partial.clear();
  conversation().messages.push_back(message(ChatRole::assistant, "a2"));
  EXPECT_EQ(compact_latest_reply(*panel), "a2");
  // The record names "compatible.n", so a change of connection hides the reply although the
  // conversation is unchanged.
  panel->connection_namespace = "compatible.other";
  EXPECT_EQ(compact_latest_reply(*panel), std::nullopt);
}

// Walks the labels from low to high priority where it can, leaving the lower state set so that the
// higher one has something to override.
TEST_F(CompactChat, StatusLabels) {
  EXPECT_EQ(compact_status_label(*panel), std::nullopt);
  // A dispatch that is only pending already makes the thread busy.
  panel->pending_dispatches["c"] = {};
  EXPECT_EQ(compact_status_label(*panel), "Sending");
  panel->pending_dispatches.clear();
  conversation().receipt = SubmissionReceipt{.delivery = SubmissionDelivery::unconfirmed};
  EXPECT_EQ(compact_status_label(*panel), "Interrupted · delivery unconfirmed");
  conversation().receipt.reset();
  conversation().vey = VeyConversation{};
  auto& snapshot = conversation().vey->snapshot;
  EXPECT_EQ(compact_status_label(*panel), "Ready · service health unchecked");
  // The request stays in place for the rest of the test, so the later labels are shown to win over
  // "Awaiting input".
  snapshot.requests.push_back({});
  EXPECT_EQ(compact_status_label(*panel), "Awaiting input");
  snapshot.ended = true;
  EXPECT_EQ(compact_status_label(*panel), "Ended · start a new conversation");
  // Ended is tested before authorization and would hide the next label.
  snapshot.ended = false;
  snapshot.requires_authorization = true;
  EXPECT_EQ(compact_status_label(*panel), "Blocked · authorization required");
  // Authorization is still required at this point; the busy thread is looked at first, so the
  // cancellation decides the label.
  snapshot.cancellation_requested = true;
  panel->agent_turns["c"] = {};
  EXPECT_EQ(compact_status_label(*panel), "Stopping");
}

TEST_F(CompactChat, RefusalShownOnlyWhenDistinct) {
  // "a1" is the text of the last message, so the refusal would only repeat it.
  conversation().refusal = "a1";
  EXPECT_EQ(distinct_refusal(conversation()), std::nullopt);
  conversation().refusal = "no";
  EXPECT_EQ(distinct_refusal(conversation()), "no");
  conversation().vey = VeyConversation{};
  // The roles vary in case on purpose. The count of 2 comes from the snapshot; the conversation's
  // own list would give 1.
  conversation().vey->snapshot.messages = {{"1", "USER", "q"}, {"2", "Assistant", "a"}, {"3", "user", "q"}};
  EXPECT_EQ(user_message_count(conversation()), 2u);
  // The recorded 1 is below 2, yet the answer "a" stands before the last question and is not taken
  // for its reply.
  panel->compact_shown = CompactShown{"compatible.n", "c", 1};
  EXPECT_EQ(compact_latest_reply(*panel), std::nullopt);
  conversation().vey->snapshot.messages.push_back({"4", "ASSISTANT", "reply"});
  EXPECT_EQ(compact_latest_reply(*panel), "reply");
}

// The lines below the bar name each text once, the panel's before the conversation's, and
// leave out the labels that say nothing new.
TEST_F(CompactChat, NoticesAreTheDistinctTextsThenANewsBearingLabel) {
  EXPECT_TRUE(compact_notices(*panel).empty());
  panel->status = "Saved.";
  panel->notice = "Saved.";
  conversation().error = "The provider refused.";
  EXPECT_EQ(compact_notices(*panel), (std::vector<std::string>{"Saved.", "The provider refused."}));
  // An empty status is present but has no text, which must not produce a blank line.
  panel->status = "";
  panel->notice.reset();
  conversation().error.reset();
  conversation().vey = VeyConversation{};
  EXPECT_TRUE(compact_notices(*panel).empty()) << "ready says nothing new";
  panel->agent_turns["c"] = {};
  EXPECT_TRUE(compact_notices(*panel).empty()) << "sending is the reply line's";
  // Cancelling turns the left-out "Sending" into "Stopping", which is listed.
  conversation().vey->snapshot.cancellation_requested = true;
  EXPECT_EQ(compact_notices(*panel), (std::vector<std::string>{"Stopping"}));
}

// What the bar offers follows the session's state: reconnect for an interrupted Vey session
// while Chat may reconnect it, a new conversation once the session ended; the composer's states
// follow the thread, the service checks and the account.
TEST_F(CompactChat, OffersFollowTheSessionAndTheComposerTheThread) {
  // One state and what the bar must then offer. `name` also decides the expected way back, so it
  // is more than a label for failures.
  struct Case {
    std::string name;
    std::function<void(ChatPanel&, Conversation&)> set;
    bool reconnect, fresh, stop, checking, unbound;
  };
  // Creates the session on first use, so a case can set a flag in one expression.
  const auto vey = [](Conversation& c) -> VeySnapshot& {
    if (!c.vey) c.vey = VeyConversation{};
    return c.vey->snapshot;
  };
  const std::vector<Case> cases{
      {"plain", [](ChatPanel&, Conversation&) {}, false, false, false, false, false},
      {"interrupted", [&](ChatPanel& p, Conversation& c) { p.vey_connection = InvitationSummary{}; vey(c).active = true; },
       true, false, false, false, false},
      {"interrupted without a connection", [&](ChatPanel&, Conversation& c) { vey(c).active = true; }, false, false, false,
       false, false},
      {"interrupted while the account changes",
       [&](ChatPanel& p, Conversation& c) {
         p.vey_connection = InvitationSummary{};
         vey(c).active = true;
         p.account_change->store(true);
       },
       false, false, false, false, false},
      {"running", [&](ChatPanel& p, Conversation& c) {
         p.vey_connection = InvitationSummary{};
         vey(c).active = true;
         p.agent_turns["c"] = {};
       },
       false, false, true, false, false},
      {"ended", [&](ChatPanel&, Conversation& c) { vey(c).ended = true; }, false, true, false, false, false},
      {"ended while closing", [&](ChatPanel& p, Conversation& c) { vey(c).ended = true; p.closing = true; }, false, false, false,
       false, false},
      {"another connection's, read", [](ChatPanel&, Conversation& c) { c.conversation_namespace = "compatible.earlier"; },
       false, true, false, false, false},
      {"streaming", [](ChatPanel& p, Conversation&) { p.reply_streams["c"] = {}; }, false, false, true, false, false},
      {"provider saving", [](ChatPanel& p, Conversation&) { p.provider_save_pending = true; }, false, false, false, true, false},
      {"account reloading", [](ChatPanel& p, Conversation&) { p.reconciling = true; }, false, false, false, true, false},
      {"unbound", [](ChatPanel& p, Conversation& c) {
         // Both namespaces change together. With only the panel's changed, the conversation would
         // belong to another connection and a new one would be offered.
         p.connection_namespace = "unbound.gateway.x";
         c.conversation_namespace = "unbound.gateway.x";
       },
       false, false, false, false, true},
  };
  for (const auto& c : cases) {
    // The old panel is released before a new one is created on the same directory, and no case
    // sees the state of the one before.
    panel.reset();
    SetUp();
    c.set(*panel, conversation());
    EXPECT_EQ(compact_offers_reconnect(*panel), c.reconnect) << c.name;
    EXPECT_EQ(compact_offers_new_conversation(*panel), c.fresh) << c.name;
    // Matched by the name of the case, so renaming that case has to change this text too.
    EXPECT_EQ(compact_offers_return(*panel), c.name == "another connection's, read") << c.name;
    EXPECT_EQ(compact_reply_in_progress(*panel), c.stop) << c.name;
    EXPECT_EQ(compact_checking(*panel), c.checking) << c.name;
    EXPECT_EQ(compact_account_unbound(*panel), c.unbound) << c.name;
  }
}

}  // namespace
}  // namespace halvo::ui::chat
