// Opening the scheduled-task store: refused documents stay byte for byte, interrupted runs are
// recovered and written back once, and one process owns the store at a time.

#include "platform/scheduled_tasks/store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/uuid/uuid.h"
#include "testing/temp_dir.h"

namespace halvo::scheduled_tasks {
namespace {
namespace store_test {
namespace fs = std::filesystem;

// Each call draws a new random id, so many tasks built with one name still count as distinct and
// don't trip the duplicate-id check. Members are filled by position, so reordering the fields of
// ScheduledTask changes what these values mean.
ScheduledTask task_named(std::string name) {
  return ScheduledTask{Uuid::random_v4()->to_string(), 1, Binding{"https://gateway.test", "acct-1"}, std::move(name),
                       "true", Cadence::hourly, true, "/tmp", WorkspaceIdentity{1, 2}, std::nullopt, false};
}

// Id, revision, binding, command and workspace are copied from the task so that the receipt
// belongs to it. The "partial" output is the text the recovery test expects to find kept in front
// of the interruption note.
Receipt receipt_for(const ScheduledTask& task, ReceiptStatus status) {
  return Receipt{Uuid::random_v4()->to_string(), task.id, task.revision, task.binding, task.command, task.workspace,
                 "workspace", 100, std::nullopt, status, std::nullopt, "partial"};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class TaskStore : public ::testing::Test {
 protected:
  fs::path directory() const { return fs::path(dir.path()) / "ScheduledTasks"; }
  fs::path file() const { return directory() / std::string(kDocumentKey); }
  // Writes raw text through private storage, with no document check, so a test can plant content
  // that open_store must refuse. A failed ASSERT leaves this helper but not the test that called
  // it.
  void store_text(const std::string& text) {
    auto store = private_storage::PrivateStore::open(directory().string(), kStoreByteLimit);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(private_storage::write_private(*store, kDocumentKey, text).has_value());
  }
  void store_document(const Document& document) { store_text(*serialize_document(document)); }
  testing::TempDir dir;
};

TEST_F(TaskStore, AMissingDocumentOpensEmptyAndWritesNothing) {
  auto opened = open_store(directory().string(), 500);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(opened->document, Document{});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TaskStore, RefusedDocumentsAreLeftByteForByte) {
  // Each variant starts from one valid task and gets a single change, so a refusal can be traced
  // to that change. This relies on serialize_document encoding invalid documents without checking
  // them.
  const auto with = [](std::function<void(Document&)> change) {
    Document document;
    document.tasks.push_back(task_named("first"));
    change(document);
    return *serialize_document(document);
  };
  std::string unknown_key = with([](Document&) {});
  // Inserting a whole pair with its comma before the name key keeps the text well-formed JSON, so
  // the unknown key is the cause of the refusal and not broken syntax.
  unknown_key.insert(unknown_key.find("\"name\""), "\"colour\":\"red\",");
  struct Case {
    std::string label;
    std::string text;
    std::string sentence;  // the message, or its start for parse errors
  };
  // The loop adds 256 tasks to the one already present, giving 257. Wrong counts and versions
  // expect the schema message, bad task fields the task message, and undecodable text the parse
  // prefix.
  const std::vector<Case> cases = {
      {"257 tasks", with([](Document& d) { for (int i = 0; i < 256; ++i) d.tasks.push_back(task_named("t")); }),
       std::string(kUnsupportedSchema)},
      {"51 receipts",
       with([](Document& d) { for (int i = 0; i < 51; ++i) d.receipts.push_back(receipt_for(d.tasks[0], ReceiptStatus::completed)); }),
       std::string(kUnsupportedSchema)},
      {"version 2", with([](Document& d) { d.version = 2; }), std::string(kUnsupportedSchema)},
      {"duplicate id", with([](Document& d) { d.tasks.push_back(d.tasks[0]); }), std::string(kInvalidTask)},
      {"revision 0", with([](Document& d) { d.tasks[0].revision = 0; }), std::string(kInvalidTask)},
      {"257-byte name", with([](Document& d) { d.tasks[0].name = std::string(257, 'n'); }), std::string(kInvalidTask)},
      {"blank command", with([](Document& d) { d.tasks[0].command = " \t"; }), std::string(kInvalidTask)},
      {"unknown key in a task", unknown_key, std::string(kUnreadablePrefix)},
      {"not JSON", "{\"version\":1,", std::string(kUnreadablePrefix)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    store_text(c.text);
    auto opened = open_store(directory().string(), 500);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message.starts_with(c.sentence)) << opened.error().message;
    EXPECT_EQ(read_file(file()), c.text);
  }
}

TEST_F(TaskStore, AnInterruptedRunIsRecoveredAndWrittenBackOnce) {
  Document document;
  // The running receipt sits at index 0 but belongs to the task at index 1, so recovery that
  // paired receipts and tasks by position would fail here.
  document.tasks = {task_named("kept"), task_named("interrupted")};
  document.receipts = {receipt_for(document.tasks[1], ReceiptStatus::running),
                       receipt_for(document.tasks[0], ReceiptStatus::completed)};
  store_document(document);
  auto opened = open_store(directory().string(), 777);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const Receipt& recovered = opened->document.receipts[0];
  EXPECT_EQ(recovered.status, ReceiptStatus::uncertain);
  // The time passed to open_store becomes the finish time of the recovered run.
  EXPECT_EQ(recovered.finished_at, 777u);
  EXPECT_EQ(recovered.output, "partial" + std::string(kInterruptedNote));
  EXPECT_EQ(opened->document.receipts[1], document.receipts[1]);
  EXPECT_TRUE(opened->document.tasks[0].enabled);
  EXPECT_FALSE(opened->document.tasks[1].enabled);
  EXPECT_TRUE(opened->document.tasks[1].review_required);
  // The file already matches the recovered document here, so the write-back happens during the
  // open.
  EXPECT_EQ(read_file(file()), *serialize_document(opened->document));
  // Nothing is left Running, so the next open rewrites nothing.
  const auto written = fs::last_write_time(file());
  // Assigning an error destroys the opened store and gives up its ownership before the next open.
  // The reference `recovered` points into that store and must not be used after this.
  opened = Result<OpenedStore>(fail("released"));
  auto again = open_store(directory().string(), 999);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(fs::last_write_time(file()), written);
}

TEST_F(TaskStore, OneProcessOwnsTheStore) {
  Document document;
  document.tasks.push_back(task_named("owned"));
  store_document(document);
  const std::string before = read_file(file());
  auto opened = open_store(directory().string(), 1);
  ASSERT_TRUE(opened.has_value());
  const pid_t child = ::fork();
  if (child == 0) {
    // The child reports through its exit status because a failed expectation there would not reach
    // the parent's test run. Using _exit also skips destructors, so the child can't clean up the
    // temporary directory the parent still uses.
    auto second = open_store(directory().string(), 1);
    ::_exit(!second && second.error().message == kOwnedElsewhere ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(file()), before);
}

TEST(TaskDocument, KeepsTheNewestFiftyReceiptsNewestFirst) {
  Document document;
  const ScheduledTask task = task_named("t");
  // Start times run from 0 to 50, so the 51st insertion pushes out the receipt with time 0 and
  // leaves 50 at the front and 1 at the back.
  for (int i = 0; i < 51; ++i) {
    Receipt receipt = receipt_for(task, ReceiptStatus::completed);
    receipt.started_at = static_cast<std::uint64_t>(i);
    insert_receipt(document, receipt);
  }
  ASSERT_EQ(document.receipts.size(), kMaxReceipts);
  EXPECT_EQ(document.receipts.front().started_at, 50u);
  EXPECT_EQ(document.receipts.back().started_at, 1u);
  Document never_run;
  never_run.tasks.push_back(task);
  never_run.tasks[0].last_run.reset();
  // A task without a last run is written with an explicit null; the key is not left out.
  EXPECT_NE(serialize_document(never_run)->find("\"last_run\":null"), std::string::npos);
}

}  // namespace store_test
}  // namespace
}  // namespace halvo::scheduled_tasks
