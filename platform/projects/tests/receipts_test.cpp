/*
 * Checks how an attempt's events build up a receipt, how its end becomes a task outcome, and how
 * saved receipts are read back as a conversation. The first tests feed events to a receipt in
 * memory and compare the action, the text and the unchanged state after a refusal. The golden test
 * pins the stored JSON. The last test writes a project and several receipts to a store on disk,
 * then reads them with matching and mismatching requests; its later steps add bad files, so their
 * order matters.
 */
#include "platform/projects/receipts.h"

#include <gtest/gtest.h>

#include "foundation/private_file.h"
#include "testing/temp_dir.h"

namespace halvo::projects::receipts {
namespace {
namespace receipts_test {

// The dereference needs valid JSON, so a case can have the wrong shape but not broken syntax.
json::Value event(std::string_view text) { return *json::parse(text); }
// The letter is one byte long, so the argument is exactly how much the receipt's text grows.
json::Value delta(std::size_t bytes) {
  return json::Value::object({{"kind", "delta"}, {"text", std::string(bytes, 'd')}});
}

TEST(AttemptReceipts, EventRules) {
  ExecutionReceipt receipt;
  // Two deltas fill the text to the limit exactly, which is allowed. The third is one byte too
  // many: it ends the attempt and adds nothing. An accepted delta asks for no write; it just
  // gathers in the receipt's text.
  EXPECT_EQ(record_native_event(receipt, delta(kMaxReceiptTextBytes - 1)).action, Action::none);
  EXPECT_EQ(record_native_event(receipt, delta(1)).action, Action::none);
  EXPECT_EQ(receipt.text.size(), kMaxReceiptTextBytes);
  auto over = record_native_event(receipt, delta(1));
  EXPECT_EQ(over.action, Action::ended);
  EXPECT_EQ(over.text, kOutputTooLarge);
  EXPECT_EQ(receipt.text.size(), kMaxReceiptTextBytes);

  struct Case {
    json::Value event;
    Action action;
    std::string text;
  };
  // A completed event needs text that is present, not blank and within its own limit; the three
  // failures share one message. Instructions and tool events ask for a write and carry no message.
  std::vector<Case> cases = {
      {event(R"({"kind":"delta","text":5})"), Action::ended, std::string(kInvalidText)},
      {event(R"({"kind":"surprise"})"), Action::ended, std::string(kInvalidReceipt)},
      {event(R"({"text":"no kind"})"), Action::ended, std::string(kInvalidReceipt)},
      {event(R"({"kind":"completed","text":" \n"})"), Action::ended, std::string(kUnboundedResult)},
      {event(R"({"kind":"completed"})"), Action::ended, std::string(kUnboundedResult)},
      {json::Value::object({{"kind", "completed"}, {"text", std::string(kMaxCompletedTextBytes + 1, 'c')}}),
       Action::ended, std::string(kUnboundedResult)},
      {event(R"({"kind":"instructions","instructions":{}})"), Action::write, ""},
      {event(R"({"kind":"tool","name":"read_file"})"), Action::write, ""},
  };
  for (const auto& c : cases) {
    // A new receipt for each case keeps one event from affecting the next.
    ExecutionReceipt fresh;
    auto recorded = record_native_event(fresh, c.event);
    EXPECT_EQ(recorded.action, c.action) << *json::write(c.event);
    EXPECT_EQ(recorded.text, c.text) << *json::write(c.event);
    // Ending an attempt over a refused event is not the same as recording a terminal event, so the
    // flag stays false.
    EXPECT_FALSE(recorded.terminal);
  }
  ExecutionReceipt done;
  done.text = "streamed";
  auto completed = record_native_event(done, event(R"({"kind":"completed","text":"final"})"));
  EXPECT_EQ(completed.action, Action::write);
  EXPECT_TRUE(completed.terminal);
  // The final text replaces what was streamed and is not appended to it.
  EXPECT_EQ(done.text, "final");
  // The bytes to write are the whole receipt, including this last event, and decode to an equal
  // value.
  EXPECT_EQ(*json::decode<ExecutionReceipt>(completed.bytes), done);
}

// The bridge passes run events on as they are and replaces anything else by one error event
// that marks the attempt as possibly charged.
TEST(AttemptReceipts, TheBridgeReplacesWhatIsNotARunEvent) {
  // With "dispatched":true, terminal_outcome turns this error into an interrupted task whose text
  // warns of possible effects.
  const json::Value replacement = event(R"({"kind":"error","error":"invalid_native_receipt","dispatched":true})");
  // Each kept event has a known kind, a boolean "dispatched" and the members its kind needs.
  for (std::string_view kept : {R"({"kind":"delta","text":"a","dispatched":false})",
                                R"({"kind":"instructions","instructions":{},"dispatched":false})",
                                R"({"kind":"error","error":"timeout","dispatched":true})",
                                R"({"kind":"cancelled","dispatched":false})"})
    EXPECT_EQ(bridged_event(event(kept)), event(kept)) << kept;
  // In order: not an object, no "dispatched", a number in its place, an unknown kind, a kind that
  // is not a string, and instructions without their content.
  for (std::string_view replaced : {R"([1])", R"({"kind":"delta","text":"a"})", R"({"kind":"delta","dispatched":1})",
                                    R"({"kind":"surprise","dispatched":false})", R"({"kind":7,"dispatched":false})",
                                    R"({"kind":"instructions","dispatched":false})"})
    EXPECT_EQ(bridged_event(event(replaced)), replacement) << replaced;
}

// The recorder keeps the bounds its readers keep: the 513th event and an event that would carry
// the receipt past the store's entry limit end the attempt and leave the receipt unchanged.
TEST(AttemptReceipts, RecordingKeepsTheReadersBounds) {
  ExecutionReceipt receipt;
  for (std::size_t i = 0; i < kMaxReceiptEvents; ++i)
    ASSERT_EQ(record_native_event(receipt, event(R"({"kind":"tool"})")).action, Action::write);
  // The receipt is now full, so an event that was accepted before is refused with the same message
  // as oversized text.
  auto refused = record_native_event(receipt, event(R"({"kind":"tool"})"));
  EXPECT_EQ(refused.action, Action::ended);
  EXPECT_EQ(refused.text, kOutputTooLarge);
  EXPECT_EQ(receipt.events.size(), kMaxReceiptEvents);

  ExecutionReceipt small;
  // The output alone is as long as the entry limit, so the JSON around it takes the receipt past
  // that limit.
  auto huge = json::Value::object({{"kind", "tool"}, {"output", std::string(kStoreEntryLimit, 'o')}});
  auto too_big = record_native_event(small, huge);
  EXPECT_EQ(too_big.action, Action::ended);
  EXPECT_TRUE(small.events.empty());
  // The bulk sits in an extra member while the error text is one character, so the refusal comes
  // from the total size. The terminal must stay unset, or the receipt would claim an end that was
  // not recorded.
  auto huge_error = json::Value::object({{"kind", "error"}, {"error", "x"}, {"log", std::string(kStoreEntryLimit, 'l')}});
  EXPECT_EQ(record_native_event(small, huge_error).action, Action::ended);
  EXPECT_FALSE(small.terminal.has_value());
}

TEST(AttemptReceipts, GoldenBytes) {
  // The bot, the tools and the terminal are left unset to pin how they are stored: null, an empty
  // list and null.
  ExecutionReceipt receipt;
  receipt.binding = {"https://gateway.example", "account-1"};
  receipt.project_id = "p";
  receipt.task_id = "t";
  receipt.attempt_id = "a";
  receipt.conversation_id = "c";
  receipt.workspace_path = "/w";
  receipt.allowed_paths = {"docs"};
  receipt.instruction = "do";
  receipt.events = {event(R"({"kind":"tool","name":"read_file"})")};
  receipt.text = "out";
  receipt.created_at = 7;
  // The comparison is byte for byte, so renaming or reordering a member changes the stored format
  // and fails here.
  EXPECT_EQ(*encode_receipt(receipt),
            R"({"binding":{"origin":"https://gateway.example","accountId":"account-1"},"projectId":"p","taskId":"t",)"
            R"("botId":null,"attemptId":"a","conversationId":"c","workspacePath":"/w","allowedPaths":["docs"],)"
            R"("tools":[],"instruction":"do","events":[{"kind":"tool","name":"read_file"}],"text":"out",)"
            R"("terminal":null,"createdAt":7})");
  std::string extra = *encode_receipt(receipt);
  // Position 1 is just behind the opening brace, so the text stays valid JSON and the decode can
  // fail on the unknown member alone.
  extra.insert(1, R"("extra":1,)");
  EXPECT_FALSE(json::decode<ExecutionReceipt>(extra).has_value());
}

TEST(AttemptReceipts, TerminalOutcomes) {
  // The warning is appended to an error sentence, hence the leading space.
  std::string effects = std::string(" ") + std::string(kEffectsMayExist);
  struct Case {
    const char* event;
    TaskStatus status;
    std::optional<std::string> result, error;
  };
  // Only a boolean true in "dispatched" makes an error or a cancellation an interruption with the
  // warning; the string "true" leads to a plain failure. A completed task takes its result from
  // the receipt's text, here "receipt text", and not from the event's "t".
  std::vector<Case> cases = {
      {R"({"kind":"completed","text":"t"})", TaskStatus::completed, "receipt text", std::nullopt},
      {R"({"kind":"error","error":"boom","dispatched":true})", TaskStatus::interrupted, std::nullopt, "boom" + effects},
      {R"({"kind":"error","error":"boom","dispatched":"true"})", TaskStatus::failed, std::nullopt, "boom"},
      {R"({"kind":"error","dispatched":false})", TaskStatus::failed, std::nullopt,
       "The native execution did not produce a confirmed outcome."},
      {R"({"kind":"cancelled","dispatched":true})", TaskStatus::interrupted, std::nullopt,
       "Cancellation was requested for the owned native operation." + effects},
      {R"({"kind":"cancelled","dispatched":false})", TaskStatus::cancelled, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto outcome = terminal_outcome(event(c.event), "receipt text");
    EXPECT_EQ(outcome.status, c.status) << c.event;
    EXPECT_EQ(outcome.result, c.result) << c.event;
    EXPECT_EQ(outcome.error, c.error) << c.event;
  }
  // An error text of 65,001 characters is replaced by a fixed sentence and not cut short.
  auto long_error = json::Value::object({{"kind", "error"}, {"error", std::string(65'001, 'e')}});
  EXPECT_EQ(terminal_failure_text(long_error), "The native execution returned an invalid failure receipt.");
}

// Pads the number to twelve digits, so id(31) ends in 000000000031 and ids sort as their numbers
// do. The result has 36 characters and fits the buffer with its terminator.
std::string id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

TEST(SavedConversations, ReadsOnlyTheRequestedConversation) {
  testing::TempDir temp;
  std::string root = temp.path() + "/YolmProjects";
  Project project;
  project.id = id(1);
  project.name = "Alpha";
  project.goal = "g";
  project.workspace_path = "/tmp/work";
  project.lead_conversation_id = id(2);
  project.binding = {"https://gateway.example", "account-1"};
  project.created_at = project.updated_at = 1000;
  Bot bot;
  bot.id = id(3);
  bot.name = "Writer";
  bot.role = bot.instructions = "r";
  bot.conversation_id = id(4);
  bot.enabled = true;
  // The second worker starts as a copy and then gets its own id, name and conversation, so the
  // project holds two distinct workers.
  project.bots = {bot, bot};
  project.bots[1].id = id(5);
  project.bots[1].name = "Other";
  project.bots[1].conversation_id = id(6);
  // The task ids are 10, 12 and 14 and the attempt ids 11, 13 and 15. The last task has no bot and
  // so belongs to the lead.
  for (int i = 0; i < 3; ++i) {
    ProjectTask task;
    task.id = id(10 + 2 * i);
    task.attempt_id = id(11 + 2 * i);
    task.bot_id = i == 2 ? std::nullopt : std::optional<std::string>(bot.id);
    task.instruction = "i";
    task.created_at = task.updated_at = 1000;
    project.tasks.push_back(task);
  }
  Snapshot snapshot;
  snapshot.projects = {project};
  {
    // The block closes this store before the same directory is opened again, so the reads below
    // work on a store reopened from disk.
    auto store = open_store(root);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(publish_snapshot(*store, snapshot).has_value());
  }
  auto store = *open_store(root);
  // Builds a receipt that agrees with the project in its owner, conversation and workspace. The
  // caller picks the time and attempt id, and changes a field afterwards to get a mismatch.
  auto receipt_for = [&](int task_index, std::uint64_t created, std::string attempt) {
    const ProjectTask& task = project.tasks[static_cast<std::size_t>(task_index)];
    ExecutionReceipt receipt;
    receipt.binding = project.binding;
    receipt.project_id = project.id;
    receipt.task_id = task.id;
    receipt.bot_id = task.bot_id;
    receipt.attempt_id = std::move(attempt);
    receipt.conversation_id = task.bot_id ? bot.conversation_id : project.lead_conversation_id;
    receipt.workspace_path = project.workspace_path;
    receipt.instruction = "turn";
    receipt.created_at = created;
    return receipt;
  };
  // Two of the writer's attempts with the same time, one of the lead, one of another project.
  ASSERT_TRUE(write_execution_receipt(*store.receipts, receipt_for(0, 2000, id(31))).has_value());
  // Written after id(31) but with the same time. The read must return id(30) first, so ties are
  // settled by attempt id and not by the order of writing.
  ASSERT_TRUE(write_execution_receipt(*store.receipts, receipt_for(1, 2000, id(30))).has_value());
  ASSERT_TRUE(write_execution_receipt(*store.receipts, receipt_for(2, 1500, id(32))).has_value());
  // Everything but the project id matches the writer. Such a receipt must be passed over without
  // failing the read.
  auto foreign = receipt_for(0, 1000, id(33));
  foreign.project_id = id(99);
  ASSERT_TRUE(write_execution_receipt(*store.receipts, foreign).has_value());
  ASSERT_TRUE(write_private_file(root + "/receipts/notes.txt", "ignored").has_value());

  std::atomic<std::uint64_t> word{7};
  // Accepts any account, so the refusals below come from the request or the stored files.
  AccountCheck signed_in = [](const Binding&) -> Status { return {}; };
  ConversationRequest writer{project.id, bot.id, bot.conversation_id, project.binding, 7};
  auto read = read_worker_conversation(store, writer, word, signed_in);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->title, "Writer");
  // The word 7 gives generation 3, as 7 = 2 * 3 + 1.
  EXPECT_EQ(read->generation, 3u);
  ASSERT_EQ(read->receipts.size(), 2u);
  EXPECT_EQ(read->receipts[0].attempt_id, id(30));
  EXPECT_EQ(read->receipts[1].attempt_id, id(31));

  ConversationRequest lead{project.id, std::nullopt, project.lead_conversation_id, project.binding, 7};
  auto lead_read = read_worker_conversation(store, lead, word, signed_in);
  ASSERT_TRUE(lead_read.has_value()) << lead_read.error().message;
  // The escaped bytes are the UTF-8 form of an em dash.
  EXPECT_EQ(lead_read->title, "Alpha \xe2\x80\x94 Yolm");
  ASSERT_EQ(lead_read->receipts.size(), 1u);

  // The bot and the conversation both exist in this project but belong to different workers, so
  // checking each on its own would not be enough.
  ConversationRequest wrong{project.id, bot.id, project.bots[1].conversation_id, project.binding, 7};
  EXPECT_EQ(read_worker_conversation(store, wrong, word, signed_in).error().message,
            "This conversation request belongs to another saved worker.");
  // This request differs from the successful one in the word alone: it expects 5 while the current
  // word is 7.
  ConversationRequest stale = writer;
  stale.expected_word = 5;
  EXPECT_EQ(read_worker_conversation(store, stale, word, signed_in).error().message,
            "The native Projects connection changed before this conversation read.");

  // This receipt names the right project and conversation but another workspace. Unlike the
  // foreign receipt it is not skipped: it fails the whole read.
  auto misplaced = receipt_for(0, 2000, id(34));
  misplaced.workspace_path = "/elsewhere";
  ASSERT_TRUE(write_execution_receipt(*store.receipts, misplaced).has_value());
  EXPECT_EQ(read_worker_conversation(store, writer, word, signed_in).error().message,
            "A saved native conversation receipt has an invalid owner or payload.");
  // The misplaced receipt has to go first, or its error could hide the one expected next.
  ASSERT_EQ(::unlink((root + "/receipts/" + receipt_name(id(34))).c_str()), 0);
  // The name has the form of an attempt file without a valid id in it, which is an error, whereas
  // notes.txt above was ignored.
  ASSERT_TRUE(write_private_file(root + "/receipts/attempt-NOT-AN-ID.json", "{}").has_value());
  EXPECT_EQ(read_worker_conversation(store, writer, word, signed_in).error().message,
            "A saved native attempt has an invalid identity.");
}

}  // namespace receipts_test
}  // namespace
}  // namespace halvo::projects::receipts
