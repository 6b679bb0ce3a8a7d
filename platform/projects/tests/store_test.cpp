/*
 * Tests the project store from the bytes of its documents up to recovery after a killed process.
 * Fixture carries the store tests: prepare lets open_store create the directory and closes that
 * store, then writes chosen files into it, and open loads them as a restart would. Records come
 * from make_project and make_task, whose numbered ids let a test address a project or task without
 * looking it up. A Fixture has to outlive its stores, since their clock reads its now field.
 * Forked children play the part of other writers.
 */
#include "platform/projects/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/private_file.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::projects {
namespace {
namespace store_test {

constexpr const char* kOrigin = "https://gateway.example";

// The number fills the last group in decimal with leading zeros, so id(20) ends in 000000000020.
// The text is 36 characters long and fits the buffer with its terminator.
std::string id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Takes six ids in a row, from base to base + 5, for the project, its lead conversation, and two
// bots with a conversation each. make_project(1) therefore uses 1 to 6, and the tests number tasks
// from 20 and second projects from 100 to avoid clashes.
Project make_project(int base, std::string name = "Alpha") {
  Project project;
  project.id = id(base);
  project.name = std::move(name);
  project.goal = "Ship it";
  project.workspace_path = "/tmp/work";
  project.lead_conversation_id = id(base + 1);
  project.binding = {kOrigin, "account-1"};
  project.created_at = 1000;
  project.updated_at = 1000;
  Bot bot;
  bot.id = id(base + 2);
  bot.name = "Writer";
  bot.role = "Writes";
  bot.instructions = "Write well";
  bot.allowed_tool_ids = {"read_file"};
  bot.relative_paths = {"docs"};
  bot.conversation_id = id(base + 3);
  bot.enabled = true;
  project.bots.push_back(bot);
  // The same object is changed and copied in again, so the second bot shares role, instructions,
  // tools and paths with the first. Identity, name and conversation are replaced because
  // duplicates would fail validation.
  bot.id = id(base + 4);
  bot.name = "Reviewer";
  bot.conversation_id = id(base + 5);
  project.bots.push_back(bot);
  return project;
}

// Uses two ids, base for the task and base + 1 for its attempt, which is why callers step by two.
// An empty bot means the task belongs to the lead. Result and error stay unset, so a completed
// task needs a result added before it is valid.
ProjectTask make_task(int base, std::optional<std::string> bot, TaskStatus status = TaskStatus::queued) {
  ProjectTask task;
  task.id = id(base);
  task.attempt_id = id(base + 1);
  task.bot_id = std::move(bot);
  task.instruction = "Do it";
  task.status = status;
  task.created_at = task.updated_at = 1000;
  return task;
}

// A file that cannot be opened gives an empty string, which a caller then sees as a failed decode.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The output starts with the digest as 64 hex digits; the file name after it is cut off.
std::string sha256sum(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[128] = {};
  std::string out = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  ::pclose(pipe);
  return out.substr(0, 64);
}

struct Fixture {
  testing::TempDir temp;
  // Built from temp, so it must stay declared after it.
  std::string root = temp.path() + "/YolmProjects";
  // Later than the 1000 that the sample records carry, so a stamp taken from the clock can be told
  // from an original one.
  std::atomic<std::uint64_t> now{5000};
  // The clock captures this and reads now at the moment of the call, so a test can move time
  // forwards or backwards under a store that is already open.
  Clock clock() {
    return [this]() -> Result<std::uint64_t> { return now.load(); };
  }
  // Prepares a store directory on disk with the given snapshot (and runs), then closes it.
  void prepare(const Snapshot& snapshot, const std::optional<std::string>& runs = {}) {
    { ASSERT_TRUE(open_store(root, clock()).has_value()); }
    // Writing the file directly goes around the store's update rules, so a test can begin with
    // states such as a task already running. No store may be open at this point, or it would find
    // its snapshot changed by someone else.
    ASSERT_TRUE(write_private_file(root + "/projects.json", *encode_snapshot(snapshot)).has_value());
    if (runs) { ASSERT_TRUE(write_private_file(root + "/runtime/runs.json", *runs).has_value()); }
  }
  // The returned store keeps the directory to itself while it lives, so a test has to end its
  // scope before opening the same root again.
  ProjectStore open() {
    auto store = open_store(root, clock());
    EXPECT_TRUE(store.has_value()) << store.error().message;
    return std::move(*store);
  }
};

Snapshot one_project() {
  Snapshot snapshot;
  snapshot.projects.push_back(make_project(1));
  return snapshot;
}

// Pins the exact text in both directions: encoding must give these bytes and decoding them must
// give an equal snapshot. Key order, two-space indentation, [] for an empty list and null for an
// absent value are all part of the format.
TEST(ProjectDocuments, GoldenBytes) {
  Snapshot snapshot;
  Project project = make_project(1);
  project.bots.resize(1);
  project.bots[0].allowed_tool_ids.clear();
  project.tasks.push_back(make_task(20, std::nullopt));
  snapshot.projects.push_back(project);
  snapshot.selected_project_id = project.id;
  std::string expected = R"({
  "schemaVersion": 1,
  "projects": [
    {
      "id": "00000000-0000-4000-8000-000000000001",
      "name": "Alpha",
      "goal": "Ship it",
      "workspacePath": "/tmp/work",
      "leadConversationId": "00000000-0000-4000-8000-000000000002",
      "binding": {
        "origin": "https://gateway.example",
        "accountId": "account-1"
      },
      "isPaused": false,
      "createdAt": 1000,
      "updatedAt": 1000,
      "bots": [
        {
          "id": "00000000-0000-4000-8000-000000000003",
          "name": "Writer",
          "role": "Writes",
          "instructions": "Write well",
          "allowedToolIds": [],
          "relativePaths": [
            "docs"
          ],
          "conversationId": "00000000-0000-4000-8000-000000000004",
          "enabled": true
        }
      ],
      "tasks": [
        {
          "id": "00000000-0000-4000-8000-000000000020",
          "botId": null,
          "instruction": "Do it",
          "status": "queued",
          "result": null,
          "error": null,
          "attemptId": "00000000-0000-4000-8000-000000000021",
          "createdAt": 1000,
          "updatedAt": 1000
        }
      ]
    }
  ],
  "selectedProjectId": "00000000-0000-4000-8000-000000000001"
})";
  EXPECT_EQ(*encode_snapshot(snapshot), expected);
  EXPECT_EQ(*json::decode<Snapshot>(expected), snapshot);

  // The run journal is written without whitespace, unlike the snapshot. Its workers spell the key
  // botID where tasks in the snapshot use botId, and both spellings must be kept for saved files
  // to decode.
  RunMap runs;
  projects::Run run;
  run.id = id(40);
  run.binding = project.binding;
  run.goal = "g";
  run.workers.push_back({project.bots[0].id, "w", {}, std::nullopt});
  runs[project.id] = run;
  EXPECT_EQ(*encode_runs(runs),
            R"({"00000000-0000-4000-8000-000000000001":{"id":"00000000-0000-4000-8000-000000000040","binding":{)"
            R"("origin":"https://gateway.example","accountId":"account-1"},"goal":"g","phase":"planning",)"
            R"("planTaskId":null,"workers":[{"botID":"00000000-0000-4000-8000-000000000003","instruction":"w",)"
            R"("dependsOn":[],"taskId":null}],"synthesisTaskId":null,"supersededSynthesisTaskIds":[],"failure":null}})");
}

TEST(ProjectDocuments, StrictDecoding) {
  std::string good = *encode_snapshot(one_project());
  std::string extra = good;
  // Replacing zero characters inserts the text before the first isPaused, inside the project
  // object, so the rest of the document stays valid and the unknown key is the sole reason for
  // refusal.
  extra.replace(extra.find("\"isPaused\""), 0, "\"extra\": 1, ");
  EXPECT_FALSE(json::decode<Snapshot>(extra).has_value());
  std::string repeated = good;
  // The key now appears twice with different values; the decoder must refuse that instead of
  // picking one.
  repeated.replace(repeated.find("\"isPaused\""), 0, "\"isPaused\": true, ");
  EXPECT_FALSE(json::decode<Snapshot>(repeated).has_value());
  std::string deep(200, '[');
  EXPECT_FALSE(json::decode<Snapshot>("{\"schemaVersion\":1,\"projects\":" + deep).has_value());
}

TEST(ProjectSnapshot, Validation) {
  struct Case {
    const char* name;
    std::function<void(Snapshot&)> change;
    const char* message;  // nullptr: valid
  };
  // One message covers a whole group of checks, so a row shows which group refused the snapshot,
  // not which condition within it.
  const char* schema = "The project snapshot has an unsupported schema, too many projects, or an invalid selection.";
  const char* project = "A project has an invalid or duplicate identity/name, workspace, timestamp, or record count.";
  const char* worker = "A worker has an invalid or duplicate identity/name, instructions, or explicit scope.";
  const char* task = "A task has an invalid identity, worker, timestamp, payload, or concurrent worker assignment.";
  // The 257 projects are copies sharing one id, yet the schema message is expected, so the count
  // has to be judged before duplicates are looked for.
  std::vector<Case> cases = {
      {"valid", [](Snapshot&) {}, nullptr},
      {"schema 2", [](Snapshot& s) { s.schema_version = 2; }, schema},
      {"selection of nothing", [](Snapshot& s) { s.selected_project_id = id(99); }, schema},
      {"257 projects", [](Snapshot& s) { s.projects.resize(257, s.projects[0]); }, schema},
      {"lead equals worker conversation",
       [](Snapshot& s) { s.projects[0].bots[0].conversation_id = s.projects[0].lead_conversation_id; }, worker},
      {"upper-case identity", [](Snapshot& s) { s.projects[0].id = "00000000-0000-4000-8000-00000000000A"; }, project},
      {"name differs by case", [](Snapshot& s) { s.projects.push_back(make_project(100, "ALPHA")); }, nullptr},
      {"name differs by an accent", [](Snapshot& s) { s.projects[0].name = "Caf\xc3\xa9";
                                                      // The bytes c3 a9 are an accented e in UTF-8. Names
                                                      // are compared without accents and surrounding
                                                      // spaces, so these two collide, whereas Alpha and
                                                      // ALPHA in the row above count as different.
                                                      s.projects.push_back(make_project(100, " Cafe ")); }, project},
      {"workspace with ..", [](Snapshot& s) { s.projects[0].workspace_path = "/tmp/../x"; }, project},
      {"workspace with //", [](Snapshot& s) { s.projects[0].workspace_path = "/tmp//x"; }, nullptr},
      {"relative path .", [](Snapshot& s) { s.projects[0].bots[0].relative_paths = {"."}; }, nullptr},
      {"relative path ./a", [](Snapshot& s) { s.projects[0].bots[0].relative_paths = {"./a"}; }, worker},
      {"tool id of 129", [](Snapshot& s) { s.projects[0].bots[0].allowed_tool_ids = {std::string(129, 'a')}; }, worker},
      {"tool id with a space", [](Snapshot& s) { s.projects[0].bots[0].allowed_tool_ids = {"a b"}; }, worker},
      {"completed without result",
       [](Snapshot& s) { s.projects[0].tasks.push_back(make_task(20, std::nullopt, TaskStatus::completed)); }, task},
      {"interrupted with both",
       [](Snapshot& s) {
         // An interrupted task may carry a result and an error together, which the transition
         // table refuses for a completed one.
         auto t = make_task(20, std::nullopt, TaskStatus::interrupted);
         t.result = "r";
         t.error = "e";
         s.projects[0].tasks.push_back(t);
       },
       nullptr},
      {"two running lead tasks",
       [](Snapshot& s) {
         // The lead counts as a single worker here, so two running tasks without a bot conflict
         // just as two for the same bot would.
         s.projects[0].tasks.push_back(make_task(20, std::nullopt, TaskStatus::running));
         s.projects[0].tasks.push_back(make_task(22, std::nullopt, TaskStatus::running));
       },
       task},
      {"task updated after its project",
       [](Snapshot& s) {
         auto t = make_task(20, std::nullopt);
         // The project was last updated at 1000, and a task may not be newer than its project.
         t.updated_at = 2000;
         s.projects[0].tasks.push_back(t);
       },
       task},
      {"foreign binding origin", [](Snapshot& s) { s.projects[0].binding.origin = "http://gateway.example"; },
       "Use a canonical gateway origin and an authenticated account identity."},
  };
  for (const auto& c : cases) {
    // A fresh snapshot for each row keeps one row's change from leaking into the next.
    Snapshot snapshot = one_project();
    c.change(snapshot);
    auto result = validate_snapshot(snapshot);
    if (c.message)
      EXPECT_EQ(result ? std::string("valid") : result.error().message, c.message) << c.name;
    else
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
  }
}

TEST(ProjectTaskRules, TransitionTable) {
  using enum TaskStatus;
  std::string ok = "accepted";
  std::string bad(kInvalidTransition);
  struct Case {
    TaskStatus from, to;
    std::optional<std::string> result, error;
    bool earlier_attempt;
    std::string expected;
  };
  // The limit is inclusive: a result of exactly kMaxResultBytes is accepted and one byte more is
  // refused.
  std::string big(kMaxResultBytes, 'x');
  // Some rows differ by a single detail. A result made of whitespace counts as missing, a failure
  // needs an error, and an interrupted task can still be completed but cannot be marked failed.
  std::vector<Case> cases = {
      {queued, running, {}, {}, false, ok},
      {queued, completed, "r", {}, false, bad},
      {queued, cancelled, {}, {}, false, ok},
      {queued, cancelled, {}, "e", false, bad},
      {running, completed, big, {}, false, ok},
      {running, completed, big + "x", {}, false, bad},
      {running, completed, " \n\t", {}, false, bad},
      {running, completed, "r", "e", false, bad},
      {running, failed, {}, {}, false, bad},
      {running, failed, {}, "e", false, ok},
      {running, queued, {}, {}, false, bad},
      {awaiting_approval, queued, {}, {}, false, ok},
      {interrupted, failed, {}, "e", false, bad},
      {interrupted, completed, "r", {}, false, ok},
      {completed, queued, {}, {}, false, bad},
      {queued, running, {}, {}, true, std::string(kEarlierAttempt)},
  };
  for (const auto& c : cases) {
    Fixture f;
    Snapshot snapshot = one_project();
    // A running task on disk is interrupted by the open, so it is started after opening.
    auto task = make_task(20, snapshot.projects[0].bots[0].id, c.from == running ? queued : c.from);
    if (c.from == interrupted) task.error = "e";
    // Without a result this task would not pass snapshot validation, so the row could not reach
    // the transition it is about.
    if (c.from == completed) task.result = "r";
    snapshot.projects[0].tasks.push_back(task);
    f.prepare(snapshot);
    ProjectStore store = f.open();
    if (c.from == running) {
      ASSERT_TRUE(update_task(store, id(1), id(20), id(21), running, {}, {}).has_value());
    }
    // The task holds attempt 21, so id(99) stands for an attempt that is not current. Queued to
    // running is otherwise allowed, which leaves the attempt as the reason for the refusal.
    auto updated = update_task(store, id(1), id(20), c.earlier_attempt ? id(99) : id(21), c.to, c.result, c.error);
    EXPECT_EQ(updated ? ok : updated.error().message, c.expected)
        << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to);
  }
}

TEST(ProjectTaskRules, StartingWorkAndStamps) {
  Fixture f;
  Snapshot snapshot = one_project();
  std::string writer = snapshot.projects[0].bots[0].id;
  // A task awaiting approval already occupies its worker, so the writer's queued task 22 cannot
  // start beside it.
  snapshot.projects[0].tasks.push_back(make_task(20, writer, TaskStatus::awaiting_approval));
  snapshot.projects[0].tasks.push_back(make_task(22, writer));
  snapshot.projects[0].tasks.push_back(make_task(24, std::nullopt, TaskStatus::running));
  snapshot.projects[0].tasks.push_back(make_task(26, std::nullopt));
  f.prepare(snapshot);
  f.now = 5000;
  ProjectStore store = f.open();  // the running lead task is interrupted at 5000
  EXPECT_EQ(update_task(store, id(1), id(22), id(23), TaskStatus::running, {}, {}).error().message, kWorkerBusy);
  // The restart interrupted the lead task, so the lead is free again.
  EXPECT_TRUE(update_task(store, id(1), id(26), id(27), TaskStatus::running, {}, {}).has_value());
  // Queueing more work for a busy lead is allowed; it is starting it that fails while task 26
  // runs.
  auto second_lead = enqueue_task(store, id(1), std::nullopt, "more");
  ASSERT_TRUE(second_lead.has_value());
  // The new task's attempt id was made by enqueue_task, so it has to be read back from the
  // snapshot before the task can be updated.
  const auto& tasks = store.snapshot.projects[0].tasks;
  EXPECT_EQ(update_task(store, id(1), *second_lead, tasks.back().attempt_id, TaskStatus::running, {}, {}).error().message,
            kWorkerBusy);
  // The clock goes back: stamps stay at the project's updatedAt.
  f.now = 10;
  // The clock now says 10 but the project was last updated at 5000, so the later value is kept for
  // the task, at index 3, and for the project. Otherwise stamps would run backwards.
  ASSERT_TRUE(update_task(store, id(1), id(26), id(27), TaskStatus::completed, "done", {}).has_value());
  EXPECT_EQ(store.snapshot.projects[0].updated_at, 5000u);
  EXPECT_EQ(store.snapshot.projects[0].tasks[3].updated_at, 5000u);
  ASSERT_TRUE(set_paused(store, id(1), true).has_value());
  EXPECT_EQ(store.snapshot.projects[0].updated_at, 5000u);
  // The writer has no running task here, since 22 stayed queued. The project is paused, and
  // starting work in that state is refused with the same message as a busy worker.
  EXPECT_EQ(update_task(store, id(1), id(20), id(21), TaskStatus::running, {}, {}).error().message, kWorkerBusy);
  EXPECT_EQ(enqueue_task(store, id(1), id(99), "x").error().message,
            "Choose an existing, enabled worker in this project.");
  // A project's binding is kept for life.
  Snapshot rebound = store.snapshot;
  rebound.projects[0].binding.account_id = "account-2";
  EXPECT_EQ(publish_snapshot(store, rebound).error().message, "A saved project's account binding cannot be changed.");
}

// Runs body in a forked process and waits for it, so the foreign write is finished before the test
// goes on. The child leaves through _exit, which skips the destructors of the store and fixture it
// copied from the parent. A crash or a nonzero exit code fails the test.
void run_in_child(const std::function<void()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProjectStoreWrites, CompareBeforeWrite) {
  Fixture f;
  f.prepare(one_project());
  ProjectStore store = f.open();
  ASSERT_TRUE(enqueue_task(store, id(1), std::nullopt, "first").has_value());
  // Another process rewrites the snapshot between two publishes.
  std::string foreign = *encode_snapshot(one_project()) + "\n";
  run_in_child([&] { (void)write_private_file(f.root + "/projects.json", foreign); });
  std::string before = sha256sum(f.root + "/projects.json");
  EXPECT_EQ(enqueue_task(store, id(1), std::nullopt, "second").error().message, kSnapshotChanged);
  EXPECT_EQ(sha256sum(f.root + "/projects.json"), before);
  // The refused task must not stay in memory either: the store keeps the state of its last
  // successful publish, with one task.
  EXPECT_EQ(store.snapshot.projects[0].tasks.size(), 1u);

  // The run journal: an unchanged map writes nothing; another writer's change is refused.
  RunMap runs;
  // The first save writes the file even though the map is empty, which brings the count to 1; the
  // second finds nothing new and leaves it there.
  ASSERT_TRUE(save_runs(store.journal, runs).has_value());
  EXPECT_EQ(store.journal.write_count, 1u);
  ASSERT_TRUE(save_runs(store.journal, runs).has_value());
  EXPECT_EQ(store.journal.write_count, 1u);
  run_in_child([&] { (void)write_private_file(f.root + "/runtime/runs.json", "{ }"); });
  std::string runs_before = sha256sum(f.root + "/runtime/runs.json");
  // The map has not changed since the last save, so nothing needs writing, yet the foreign file is
  // still noticed. It too holds an empty map, so equal content does not excuse it.
  EXPECT_EQ(save_runs(store.journal, runs).error().message, kRunsChanged);
  EXPECT_EQ(sha256sum(f.root + "/runtime/runs.json"), runs_before);
}

TEST(ProjectStoreWrites, WriterAndJournalLocks) {
  Fixture f;
  f.prepare(one_project());
  {
    ProjectStore store = f.open();
    // The open store still holds the unlinked file, so its lock alone would not reveal the loss;
    // the path has to be looked at again before a write.
    ASSERT_EQ(::unlink((f.root + "/projects.lock").c_str()), 0);
    EXPECT_EQ(set_paused(store, id(1), true).error().message, kWriterLockRemoved);
    // A file with the right name is back, but it is not the one the store locked, hence a
    // different message.
    ASSERT_TRUE(write_private_file(f.root + "/projects.lock", "").has_value());
    EXPECT_EQ(set_paused(store, id(1), true).error().message, kWriterLockReplaced);
    // The journal lock replaced by another file, or made readable to others.
    ASSERT_TRUE(write_private_file(f.root + "/runtime/runs.lock", "").has_value());
    EXPECT_EQ(save_runs(store.journal, {}).error().message,
              "The project journal lock changed; reopen before submitting work.");
  }
  {
    ProjectStore reopened = f.open();  // a removed lock is made again
    ::chmod((f.root + "/runtime/runs.lock").c_str(), 0644);
    EXPECT_EQ(save_runs(reopened.journal, {}).error().message,
              "The project journal lock changed; reopen before submitting work.");
  }
  // The mode is still 0644 from the block above, and opening refuses such a lock file instead of
  // repairing it.
  EXPECT_EQ(open_store(f.root, f.clock()).error().message, kJournalLockNotPrivate);
  ::chmod((f.root + "/runtime/runs.lock").c_str(), 0600);
  // The mode is private again by now, so this refusal is due to the second hard link.
  ASSERT_EQ(::link((f.root + "/runtime/runs.lock").c_str(), (f.temp.path() + "/second-link").c_str()), 0);
  EXPECT_EQ(open_store(f.root, f.clock()).error().message, kJournalLockNotPrivate);
}

TEST(ProjectStoreOpen, RestartRecovery) {
  Fixture f;
  Snapshot snapshot = one_project();
  Project& project = snapshot.projects[0];
  // Set to the newest task stamp, because a project older than one of its tasks would be invalid.
  project.updated_at = 7000;
  // The two running tasks belong to different bots, since one worker may not have two at once.
  auto a = make_task(20, project.bots[0].id, TaskStatus::running);
  a.updated_at = 6000;
  auto b = make_task(22, project.bots[1].id, TaskStatus::running);
  b.updated_at = 7000;
  auto c = make_task(24, std::nullopt, TaskStatus::interrupted);
  c.error = "cut";
  project.tasks = {a, b, c};
  f.prepare(snapshot);
  // The receipt repeats the binding, project, task, attempt, conversation and workspace of task c.
  // It names the lead's conversation because c has no bot.
  ExecutionReceipt receipt;
  receipt.binding = project.binding;
  receipt.project_id = project.id;
  receipt.task_id = c.id;
  receipt.attempt_id = c.attempt_id;
  receipt.conversation_id = project.lead_conversation_id;
  receipt.workspace_path = project.workspace_path;
  receipt.text = "the answer";
  receipt.terminal = *json::parse(R"({"kind":"completed","text":"the answer"})");
  receipt.created_at = 1000;
  // The file name carries the attempt id, tying the receipt to this attempt of the task.
  ASSERT_TRUE(write_private_file(f.root + "/receipts/attempt-" + c.attempt_id + ".json", *json::encode(receipt)));
  f.now = 6500;  // between the two tasks' stamps
  ProjectStore store = f.open();
  const Project& opened = store.snapshot.projects[0];
  EXPECT_EQ(opened.tasks[0].status, TaskStatus::interrupted);
  EXPECT_EQ(opened.tasks[1].status, TaskStatus::interrupted);
  EXPECT_EQ(*opened.tasks[0].error, kRestartInterrupted);
  // The clock reads 6500, but the project already stood at 7000, so the interrupted task moves
  // from 6000 to 7000 and not to 6500.
  EXPECT_EQ(opened.tasks[0].updated_at, 7000u);
  EXPECT_EQ(opened.updated_at, 7000u);
  // The receipt holds a completed answer, so the task that was saved as interrupted ends as
  // completed with that text.
  EXPECT_EQ(opened.tasks[2].status, TaskStatus::completed);
  EXPECT_EQ(*opened.tasks[2].result, "the answer");
  // A second instance of the application is kept out while this one holds the store.
  EXPECT_EQ(open_store(f.root, f.clock()).error().message, kOwnerElsewhere);
}

TEST(ProjectStoreOpen, RefusedJournals) {
  Snapshot snapshot = one_project();
  const Project& project = snapshot.projects[0];
  // Encodes a journal with one run and one worker, in which the dependency list is the part that
  // varies between the cases below.
  auto run_with = [&](std::vector<std::uint64_t> depends) {
    RunMap runs;
    projects::Run run;
    run.id = id(40);
    run.binding = project.binding;
    run.goal = "g";
    run.workers.push_back({project.bots[0].id, "w", depends, std::nullopt});
    runs[project.id] = run;
    return *encode_runs(runs);
  };
  {
    Fixture f;
    f.prepare(snapshot, "not json");
    // The digest is taken after prepare and compared after the refusal, showing that a journal
    // that cannot be read is left as it was and not replaced by an empty one.
    std::string before = sha256sum(f.root + "/runtime/runs.json");
    EXPECT_EQ(open_store(f.root, f.clock()).error().message,
              "The project run journal is invalid; its bytes were preserved.");
    EXPECT_EQ(sha256sum(f.root + "/runtime/runs.json"), before);
  }
  {
    Fixture f;
    // With a single worker in the plan there is no other worker to wait for, so a dependency on 0
    // is refused.
    f.prepare(snapshot, run_with({0}));
    EXPECT_EQ(open_store(f.root, f.clock()).error().message, kInvalidPlanEntry);
  }
  {
    Fixture f;
    // The same run without dependencies opens, which shows that the list caused the refusal above.
    f.prepare(snapshot, run_with({}));
    EXPECT_TRUE(open_store(f.root, f.clock()).has_value());
  }
}

TEST(ProjectStoreOpen, SurvivesKillDuringPublish) {
  Fixture f;
  f.prepare(one_project());
  pid_t child = ::fork();
  if (child == 0) {
    // The child opens its own store, so the locks belong to the process that is about to be
    // killed. The parent opens none until the child is gone.
    auto store = open_store(f.root, f.clock());
    if (!store) ::_exit(3);
    for (std::uint64_t i = 0;; ++i) {
      // Stamps grow by one per publish, so updated_at on disk tells how far the child has come.
      // This changes the child's copy of now; the parent's stays at 5000.
      f.now = 6000 + i;
      if (!set_paused(*store, id(1), i % 2 == 0)) ::_exit(4);
    }
  }
  // Reads the file while the child is still publishing. A missing or undecodable file counts as 0,
  // so the wait goes on instead of failing.
  auto read_updated = [&] {
    auto decoded = json::decode<Snapshot>(slurp(f.root + "/projects.json"));
    return decoded && !decoded->projects.empty() ? decoded->projects[0].updated_at : 0;
  };
  // A stamp above 6050 means the publish with i = 51 or a later one reached the disk, so the kill
  // falls into a steady run of writes and not into startup.
  ASSERT_TRUE(testing::wait_for([&] { return read_updated() > 6050; }));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Read after waitpid, when the writer is gone. Wherever the kill fell, the file must hold one
  // complete, valid snapshot.
  auto left = json::decode<Snapshot>(slurp(f.root + "/projects.json"));
  ASSERT_TRUE(left.has_value()) << left.error().message;
  EXPECT_TRUE(validate_snapshot(*left).has_value());
  ProjectStore reopened = f.open();  // the dead writer's locks went with it
  // The project has no tasks to interrupt or complete, so reopening must give back exactly what
  // was on disk.
  EXPECT_EQ(reopened.snapshot, *left);
}

}  // namespace store_test
}  // namespace
}  // namespace halvo::projects
