/*
 * Follows a submitted message from its staged receipt through dispatch to its final outcome,
 * including what happens when the app quits in between. Plain conversations check the rules for
 * rollback, drafts and sources, while two fixtures load a real conversation store in a temporary
 * directory to test shutdown and dispatch. The central concern is whether a message may already
 * have been handed over: if so it stays in the conversation as unconfirmed, and if not it can be
 * taken back.
 */
#include "ui/chat/send_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "testing/temp_dir.h"
#include "ui/chat/sources_attachment.h"

namespace halvo::ui::chat {
namespace {
namespace send_pipeline_test {

namespace pc = platform::chat;
using Delivery = SubmissionDelivery;
using Kind = pc::TurnOutcome::Kind;
using namespace std::chrono_literals;

ChatMessage message(ChatRole role, std::string text) { return {role, std::move(text), std::nullopt, {}}; }

// A conversation with one earlier exchange and a staged submission of "new question".
Conversation staged(bool released = false) {
  Conversation c;
  c.messages = {message(ChatRole::user, "old"), message(ChatRole::assistant, "answer"),
                message(ChatRole::user, "new question")};
  // The 2 is the number of messages ahead of the staged one, which is also the size the list
  // returns to when a turn is rolled back.
  c.receipt = SubmissionReceipt{"key-1", {'{', '}'}, Delivery::sending, std::nullopt, 2, "new question", released, true};
  return c;
}

// The flag means something different for each kind: a failed turn may have reached the provider, a
// stopped turn was already dispatched, and a completed turn ignores it.
pc::TurnOutcome outcome(Kind kind, bool flag = false, std::string text = "") {
  pc::TurnOutcome out;
  out.kind = kind;
  out.reply.text = std::move(text);
  out.may_have_reached = kind == Kind::failed && flag;
  out.dispatched = kind == Kind::stopped && flag;
  if (kind != Kind::completed) out.error = ServiceError::make(ServiceErrorKind::unexpected, "It failed.");
  return out;
}

TEST(TurnOutcome, EachFinalOutcomeChangesTheConversationByItsRule) {
  struct Case {
    std::string name;
    bool released;
    pc::TurnOutcome outcome;
    Delivery delivery;
    std::size_t messages;
    std::optional<std::string> error;
  };
  // Two messages left means that the staged question was removed, three that it was kept, and four
  // that the reply was added after it. For a stopped turn the conversation shows the sentence for
  // the stop, not the error that the outcome carries.
  const Case cases[] = {
      {"completed", true, outcome(Kind::completed, false, "Done."), Delivery::completed, 4, std::nullopt},
      {"not received, draft still in the composer", false, outcome(Kind::failed, false), Delivery::refused, 2,
       "It failed."},
      // The composer was already cleared: rolling back would lose the user's text.
      {"not received after the draft was released", true, outcome(Kind::failed, false), Delivery::unconfirmed, 3,
       "It failed."},
      {"may have reached", false, outcome(Kind::failed, true), Delivery::unconfirmed, 3, "It failed."},
      {"stopped after the hand-over", false, outcome(Kind::stopped, true), Delivery::unconfirmed, 3,
       std::string(kStoppedAfterHandOver)},
      {"stopped before the hand-over", false, outcome(Kind::stopped, false), Delivery::cancelled, 2,
       std::string(kStoppedBeforeSent)},
  };
  // Stands for the text streamed so far; an unfinished turn keeps it even where the question
  // itself is rolled back.
  pc::ChatReply partial;
  partial.text = "Par";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation conversation = staged(c.released);
    apply_turn_outcome(conversation, partial, c.outcome);
    EXPECT_EQ(conversation.receipt->delivery, c.delivery);
    EXPECT_EQ(conversation.messages.size(), c.messages);
    EXPECT_EQ(conversation.error, c.error);
    if (c.delivery == Delivery::completed) {
      EXPECT_EQ(conversation.messages.back().content, "Done.");
      EXPECT_TRUE(conversation.partial.empty());
      // A second completion changes nothing.
      apply_turn_outcome(conversation, partial, c.outcome);
      EXPECT_EQ(conversation.messages.size(), c.messages);
    } else {
      EXPECT_EQ(conversation.partial, "Par");
    }
  }
}

TEST(TurnOutcome, DraftIsReleasedOnceWhenTheReplyShowsContent) {
  Conversation conversation = staged();
  pc::ChatReply empty;
  // A reply with nothing to show leaves the draft in the composer, so the text is still there if
  // the turn fails.
  EXPECT_EQ(release_submitted_draft(conversation, empty, nullptr), std::nullopt);
  pc::ChatReply refusal;
  // A refusal counts as visible content, just as reply text does.
  refusal.refusal = "I can't.";
  EXPECT_EQ(release_submitted_draft(conversation, refusal, nullptr), "new question");
  EXPECT_TRUE(conversation.receipt->draft_released);
  // The flag set by the first release makes the second call return nothing, so a draft typed since
  // then is not cleared.
  EXPECT_EQ(release_submitted_draft(conversation, refusal, nullptr), std::nullopt);
}

TEST(TurnOutcome, RefusingAStagedTurnTouchesOnlyItsOwnReceipt) {
  Conversation conversation = staged();
  // The key does not match the receipt, so the whole conversation must compare equal to an
  // untouched one. A late refusal of an old turn thus cannot disturb a newer one.
  refuse_staged_turn(&conversation, "key-other", Delivery::cancelled, kStoppedBeforeSent);
  EXPECT_EQ(conversation, staged());
  refuse_staged_turn(&conversation, "key-1", Delivery::cancelled, kStoppedBeforeSent);
  EXPECT_EQ(conversation.messages.size(), 2u);
  EXPECT_EQ(conversation.receipt->delivery, Delivery::cancelled);
  EXPECT_EQ(conversation.receipt->route_error, std::string(kStoppedBeforeSent));
  // With no receipt to mark, the sentence goes to the conversation's own error and no receipt is
  // created.
  Conversation fresh;
  refuse_staged_turn(&fresh, "key-1", Delivery::cancelled, kStoppedBeforeSent);
  EXPECT_EQ(fresh.error, std::string(kStoppedBeforeSent));
  EXPECT_FALSE(fresh.receipt.has_value());
}

// Stands in for the catalogue: it hands back the passages it was given, which reads as unchanged
// evidence, until a test sets replacements or an error. The error wins if both are set.
class FakeSources : public SourcesOwner {
 public:
  std::expected<std::vector<Passage>, std::string> citations(const std::vector<Passage>& passages) override {
    if (error) return std::unexpected(*error);
    return fresh ? *fresh : passages;
  }
  std::optional<std::vector<Passage>> fresh;
  std::optional<std::string> error;
};

TEST(SourcesAttachment, PassagesAreCheckedAgainstTheCatalogue) {
  auto owner = std::make_shared<FakeSources>();
  const std::string passage =
      R"({"objectId":"o1","chunkId":"c1","title":"Note","path":"/n.md","revision":3,"startByte":0,"endByte":5,)"
      R"("text":"hello","modifiedAt":"2026-01-01T00:00:00Z","score":1,"truncated":false,"offsetBasis":"utf8",)"
      R"("relationship":"self","objectKind":"note","eligibility":{"filters":{"query":"q","limit":5},"kind":"search"}})";
  // Serialization must reproduce the text byte for byte, key order included, because the
  // attachment check compares re-serialized passages with the stored text.
  auto stored = serialize_passages(json::parse("[" + passage + "]")->as_array());
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(*stored, "[" + passage + "]");

  auto request = [&](std::string content, std::string identifier = "sources:q") {
    Conversation conversation;
    conversation.source = SelectedChatSource{"Evidence", identifier, std::move(content), false, ""};
    return sources_attachment(conversation, owner);
  };
  // The identifier view:1 is not a sources one, so no attachment is made and the unparsable
  // content is never an issue.
  EXPECT_FALSE(request("not json at all", "view:1").attachment.has_value());
  EXPECT_EQ(check_sources_attachment(request("not json at all", "view:1")), std::nullopt);
  EXPECT_EQ(check_sources_attachment(request(*stored)), std::nullopt);
  EXPECT_EQ(check_sources_attachment(request("[]")), std::string(kNoPassages));
  auto object = check_sources_attachment(request("{}"));
  ASSERT_TRUE(object.has_value());
  // Only the start is compared, since details may follow the fixed sentence.
  EXPECT_TRUE(object->starts_with(kInvalidSourcesContext)) << *object;

  auto edited = json::parse(*stored)->as_array();
  // The stored text stays as it was while the catalogue now answers with different wording, which
  // is how evidence edited after selection looks.
  edited[0].set("text", json::Value("hello, edited"));
  owner->fresh = edited;
  EXPECT_EQ(check_sources_attachment(request(*stored)), std::string(kEvidenceChanged));
  // Back to echoing the passages, so the next mismatch can come only from the stored text.
  owner->fresh.reset();
  // Keys that are read but never written make the re-serialization differ.
  std::string with_session = *stored;
  // The replaced piece, the query key with its value, is 11 characters long: 7 for the quoted
  // name, 1 for the colon and 3 for the quoted value.
  with_session.replace(with_session.find(R"("query":"q")"), 11, R"("query":"q","session":"s")");
  EXPECT_EQ(check_sources_attachment(request(with_session)), std::string(kEvidenceChanged));
  owner->error = "Source service lock failed";
  EXPECT_EQ(check_sources_attachment(request(*stored)), "Source service lock failed");

  Conversation conversation;
  conversation.source = SelectedChatSource{"Evidence", "sources:q", *stored, false, ""};
  // A sources attachment without an owner cannot be checked, so it is refused instead of being let
  // through.
  EXPECT_EQ(check_sources_attachment(sources_attachment(conversation, nullptr)), std::string(kSourcesOwnerNotReady));
}

// Builds a shutdown job over a loaded store with two staged conversations, a and b. The tests add
// turns in flight with turn() and then move the job into run_shutdown, so later checks have to use
// the result and the handles they kept.
class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    auto load = load_conversation_store(dir.path(), [](std::string_view) { return std::nullopt; });
    ASSERT_TRUE(load.worker);
    job.persistence_worker = load.worker;
    job.private_store = load.private_store;
    job.snapshot.conversations["a"] = staged();
    job.snapshot.conversations["b"] = staged();
  }
  // The handle is shared between the job and the test, which lets a test thread publish an
  // outcome, or watch for the stop request, after the job has been moved away.
  std::shared_ptr<pc::TurnHandle> turn(const std::string& key, std::string partial) {
    auto handle = std::make_shared<pc::TurnHandle>();
    pc::ChatReply reply;
    reply.text = std::move(partial);
    job.chat_turns[key] = FrozenChatTurn{reply, true, handle};
    return handle;
  }
  testing::TempDir dir;
  ChatShutdownJob job;
};

// Both receipts still say sending, but no turn is registered, so there is nothing to wait for.
TEST_F(Shutdown, NothingInFlightSavesAtOnce) {
  auto result = run_shutdown(std::move(job));
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.snapshot.conversations.size(), 2u);
}

TEST_F(Shutdown, LateOutcomesAreAppliedAndMissingOnesMarked) {
  job.turn_deadline = 400ms;
  auto late = turn("a", "Partial a");
  auto silent = turn("b", "Partial b");
  std::thread publisher([late] {
    // The outcome arrives 100 ms into a 400 ms wait, late enough to miss the start of the shutdown
    // and early enough to be applied.
    std::this_thread::sleep_for(100ms);
    late->store_outcome(outcome(Kind::completed, false, "Final a"));
  });
  auto started = std::chrono::steady_clock::now();
  auto result = run_shutdown(std::move(job));
  // Joined before the checks, because destroying a std::thread that is still joinable ends the
  // process.
  publisher.join();
  // The time allowed is the wait for turns plus the deadline for the durable save.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms + kDurableSendDeadline);
  EXPECT_EQ(result.error, std::string(kShutdownUnsettled));
  const Conversation& a = *result.snapshot.conversations.at("a");
  EXPECT_EQ(a.receipt->delivery, Delivery::completed);
  EXPECT_EQ(a.messages.back().content, "Final a");
  // Turn b never publishes, so it is settled by assumption: its question and partial text are
  // kept, and the draft is marked as released because the message may have been sent.
  const Conversation& b = *result.snapshot.conversations.at("b");
  EXPECT_EQ(b.receipt->delivery, Delivery::unconfirmed);
  EXPECT_EQ(b.error, std::string(kShutdownUnconfirmed));
  EXPECT_EQ(b.partial, "Partial b");
  EXPECT_TRUE(b.receipt->draft_released);
  EXPECT_EQ(b.messages.size(), 3u);
  // The stop was requested even though the turn never answered it.
  EXPECT_TRUE(silent->cancel->stop_requested());
}

// A reply still streaming when the app quits is stopped at once: its worker's stop is applied
// within the wait, the partial reply stays with an unconfirmed delivery, and the quit goes on.
TEST_F(Shutdown, AStreamingReplyIsStoppedAtOnceAndSettlesWithinTheWait) {
  job.turn_deadline = 400ms;
  auto streaming = turn("a", "Partial a");
  std::thread worker([streaming] {
    // The worker streams until it is told to stop, as a reply with much left to say does.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // The 10 s limit ends the thread if no stop request comes, so the join below cannot hang and
    // the test fails on its checks instead.
    while (!streaming->cancel->stop_requested() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(1ms);
    streaming->store_outcome(outcome(Kind::stopped, true, "Partial a, then more"));
  });
  auto result = run_shutdown(std::move(job));
  worker.join();
  // The one turn in flight settled within the wait, so the unsettled error of the previous test
  // does not appear.
  EXPECT_EQ(result.error, std::nullopt);
  const Conversation& a = *result.snapshot.conversations.at("a");
  EXPECT_EQ(a.receipt->delivery, Delivery::unconfirmed);
  EXPECT_EQ(a.error, std::string(kStoppedAfterHandOver));
  // The text in the worker's final outcome replaces the shorter text frozen when the job was
  // built.
  EXPECT_EQ(a.partial, "Partial a, then more");
}

}  // namespace send_pipeline_test
}  // namespace
}  // namespace halvo::ui::chat

namespace halvo::ui::chat {
namespace {
namespace send_pipeline_test {

TEST(SharedConversations, ASnapshotCopiesOnlyWhatChangesAfterIt) {
  Archive store;
  store.conversations["a"] = staged();
  store.conversations["b"] = staged();
  Archive snapshot = store;  // what a save hands to the writer
  // Shared records are one object: the same address behind both.
  const auto shared = [&](const char* key) {
    // Calling operator-> directly yields the address of the record behind the handle, so this
    // compares identity, not content.
    return snapshot.conversations.at(key).operator->() == store.conversations.at(key).operator->();
  };
  EXPECT_TRUE(shared("a"));
  // edit() gives the store its own copy of a record that is still shared before handing it out for
  // writing. Without that, streaming text would leak into a snapshot being saved.
  store.conversations.at("a").edit().partial = "streaming";
  EXPECT_FALSE(shared("a"));
  EXPECT_TRUE(shared("b"));
  EXPECT_TRUE(snapshot.conversations.at("a")->partial.empty());
  // Encoding, decoding and encoding again must give the same text, so loading and saving an
  // archive does not alter it.
  EXPECT_EQ(encode_archive(decode_archive(encode_archive(store).value()).value()).value(), encode_archive(store).value());
}

}  // namespace send_pipeline_test
}  // namespace
}  // namespace halvo::ui::chat

namespace halvo::ui::chat {
namespace {
namespace send_pipeline_test {

// Prepares what dispatch_turn needs for a computer session: a loaded store, a valid connection and
// the ticket of a save already submitted. Each test then spoils one condition at a time and calls
// dispatch().
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    load = load_conversation_store(dir.path(), [](std::string_view) { return std::nullopt; });
    ASSERT_TRUE(load.worker && load.private_store);
    pc::ChatTransport transport;
    transport.kind = ProviderKind::halvo_computer;
    transport.base_url = "halvo-computer://local";
    transport.model = "m";
    auto connection = pc::prepare_connection(transport);
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    prepared.turn = PreparedTurn{*connection, {}, {}, "computer", "m"};
    // The ticket comes from a real submission, so by default the save that dispatch depends on can
    // succeed.
    ticket = load.worker->submit(Archive{}).value();
  }
  std::expected<bool, std::string> dispatch() {
    return dispatch_turn(prepared, ticket, load.worker, load.private_store, gate, workers);
  }
  testing::TempDir dir;
  StoreLoad load;
  PreparedSend prepared;
  std::uint64_t ticket = 0;
  std::shared_ptr<DispatchGate> gate = std::make_shared<DispatchGate>("key-1");
  pc::ChatWorkerState workers;
};

TEST_F(Dispatch, NothingStartsWithoutItsChecks) {
  // One character over the limit of 8,000 for a session turn.
  prepared.submitted_text = std::string(8'001, 'x');
  EXPECT_EQ(dispatch(), std::unexpected(std::string(kSessionTurnLimit)));
  prepared.submitted_text.clear();
  EXPECT_EQ(dispatch(), std::unexpected(std::string(kSessionNeedsMessage)));
  // Three-byte characters count as one each.
  prepared.submitted_text = std::string(8'001 * 3, '\xE2');
  for (std::size_t i = 0; i < prepared.submitted_text.size(); i += 3) prepared.submitted_text.replace(i, 3, "\xE2\x82\xAC");
  EXPECT_EQ(dispatch(), std::unexpected(std::string(kSessionTurnLimit)));

  prepared.submitted_text = "hello";
  gate->stop();
  // A stop by the user is not an error: the call succeeds with false, and the gate never records a
  // dispatch.
  EXPECT_EQ(dispatch(), false);
  EXPECT_FALSE(gate->dispatched);

  ASSERT_EQ(load.worker->shutdown(std::chrono::steady_clock::now() + 5s), std::nullopt);
  ticket = ticket + 1;  // a save the stopped worker never takes
  // The gate is still stopped, yet the save error is reported, so a failed save takes precedence
  // over the plain false.
  EXPECT_EQ(dispatch(), std::unexpected(std::string(persistence::kStoppedBeforeSaving)));

  // Renaming the folder makes the store's directory vanish. The ticket is still one that was never
  // saved, so this result shows that the missing directory is reported ahead of the save.
  std::filesystem::rename(dir / "Chat", dir / "Chat.moved");
  EXPECT_EQ(dispatch(), std::unexpected(std::string(kDirectoryRemoved)));
  // The generation count is still zero after all these attempts, so none of them started a worker.
  EXPECT_EQ(workers.generation()->load(), 0u);
}

}  // namespace send_pipeline_test
}  // namespace
}  // namespace halvo::ui::chat
