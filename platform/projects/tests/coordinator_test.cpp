/*
 * Drives the project coordinator and the attempt owner by hand on a real store in a temporary
 * directory, with a stub in place of admission. A pass looks at the saved state and the active
 * attempts and dispatches a queued task when the limits allow it. The test then ends that attempt,
 * by updating the task or by feeding events to the owner, and the next pass goes on from the
 * result. Both sides share one store, one map of active attempts and one connection word, so each
 * sees what the other changed.
 */
#include "platform/projects/coordinator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/private_file.h"
#include "platform/projects/attempts.h"
#include "platform/projects/plans.h"
#include "testing/temp_dir.h"

namespace halvo::projects::coordinator {
namespace {
namespace coordinator_test {

// n is padded to twelve digits, so id(7) gives 00000000-0000-4000-8000-000000000007. The 36
// characters and the closing zero byte fit the buffer for any int.
std::string id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// One project with two bots, an open store and a coordinator wired to them. The coordinator keeps
// raw pointers to this object's members, and start_admission captures this, so a World must stay
// where it was built: a copy or a move would leave them aimed at the old one.
struct World {
  testing::TempDir temp;
  std::string workspace = temp.path() + "/work";
  ProjectStore store;
  std::map<std::string, ActiveAttempt> active;
  // 3 is 1 * 2 + 1: the upper bits hold the generation and the lowest bit says active. Tests below
  // store 4 to retire the connection and 5 to make generation 2 current.
  std::atomic<std::uint64_t> word{3};  // generation 1, active
  std::vector<json::Value> admitted;   // the messages of every started admission
  Coordinator coordinator;

  World() {
    // Both bots are scoped to docs, so the directory must exist before a task of theirs can be
    // dispatched.
    std::filesystem::create_directories(workspace + "/docs");
    store = *open_store(temp.path() + "/YolmProjects");
    Project project;
    project.id = id(1);
    project.name = "Alpha";
    project.goal = "Write the docs";
    project.workspace_path = workspace;
    project.lead_conversation_id = id(2);
    project.binding = {"https://gateway.example", "account-1"};
    project.created_at = project.updated_at = 1000;
    for (int b = 0; b < 2; ++b) {
      Bot bot;
      // Project and lead conversation take ids 1 and 2; the bots then get 3 and 5, with
      // conversations 4 and 6, so no id is used twice.
      bot.id = id(3 + 2 * b);
      bot.name = b ? "Reviewer" : "Writer";
      bot.role = bot.instructions = "r";
      bot.allowed_tool_ids = {"read_file"};
      bot.relative_paths = {"docs"};
      bot.conversation_id = id(4 + 2 * b);
      bot.enabled = true;
      project.bots.push_back(bot);
    }
    Snapshot snapshot;
    snapshot.projects = {project};
    EXPECT_TRUE(publish_snapshot(store, snapshot).has_value());
    coordinator.store = &store;
    coordinator.active = &active;
    coordinator.connection_word = &word;
    coordinator.generation = 1;
    coordinator.session_binding = [] { return std::optional<Binding>(Binding{"https://gateway.example", "account-1"}); };
    coordinator.check_account = [](const Binding&) -> Status { return {}; };
    // Reports success but starts nothing, so a dispatched attempt stays active until the test ends
    // it.
    coordinator.start_admission = [this](const ActiveAttempt&, json::Value messages) -> Status {
      admitted.push_back(std::move(messages));
      return {};
    };
  }
  // The reference points into the store's current snapshot; copy what you need before a call that
  // changes the store.
  const Project& project() const { return store.snapshot.projects[0]; }
  // Runs are keyed by project id, and at throws until a pass has made one.
  const Run& run() const { return store.runs.at(id(1)); }
  const ProjectTask& task(const std::optional<std::string>& task_id) const {
    for (const auto& t : project().tasks)
      if (t.id == *task_id) return t;
    throw std::runtime_error("no task");
  }
  // True goes with a dispatched task. A pass can still change a run and return false, as when the
  // last result moves it to completed.
  bool pass() {
    auto advanced = advance(coordinator);
    EXPECT_TRUE(advanced.has_value()) << advanced.error().message;
    return advanced && *advanced;
  }
  // The active attempt ends with the given outcome.
  void finish(const std::string& task_id, TaskStatus status, std::optional<std::string> result,
              std::optional<std::string> error = {}) {
    const ProjectTask& t = task(task_id);
    // Copied first, because the update may replace the snapshot that t refers into and the id is
    // needed afterwards to erase the entry.
    std::string attempt = t.attempt_id;
    ASSERT_TRUE(update_task(store, id(1), task_id, attempt, status, std::move(result), std::move(error)).has_value());
    active.erase(attempt);
  }
  std::string only_active_task() const {
    EXPECT_EQ(active.size(), 1u);
    return active.begin()->second.task_id;
  }
  std::string plan(const std::string& body) const {
    return R"({"tasks":[)" + body + "]}";
  }
  // bot is an index into the project's bots, and depends is JSON text holding positions in the
  // plan: planned(1, "[0]") is a step for the reviewer that waits for the plan's first task.
  std::string planned(int bot, const std::string& depends) const {
    return R"({"botID":")" + project().bots[static_cast<std::size_t>(bot)].id + R"(","instruction":"step","dependsOn":)" +
           depends + "}";
  }
};

TEST(RunCoordinator, PlanWorkSynthesisAndNoDuplicatesAfterRestart) {
  World w;
  ASSERT_TRUE(w.pass());  // a run from the project's goal, its plan task dispatched
  EXPECT_EQ(w.run().phase, RunPhase::planning);
  std::string plan_task = w.only_active_task();
  EXPECT_EQ(w.run().plan_task_id, plan_task);
  EXPECT_EQ(w.task(plan_task).status, TaskStatus::running);
  EXPECT_TRUE(std::filesystem::exists(w.temp.path() + "/YolmProjects/receipts/attempt-" +
                                      w.task(plan_task).attempt_id + ".json"));
  ASSERT_EQ(w.admitted.back().as_array().size(), 1u);
  EXPECT_FALSE(w.pass());  // the lead is busy: nothing else to do
  // The result of the plan task is itself the plan, so the next pass turns this text into two
  // workers.
  w.finish(plan_task, TaskStatus::completed, w.plan(w.planned(0, "[]") + "," + w.planned(1, "[0]")));

  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.run().phase, RunPhase::working);
  ASSERT_EQ(w.run().workers.size(), 2u);
  std::string first = w.only_active_task();
  EXPECT_EQ(first, w.run().workers[0].task_id);
  EXPECT_FALSE(w.pass());  // the reviewer waits for the writer's result
  w.finish(first, TaskStatus::completed, "written");
  ASSERT_TRUE(w.pass());
  std::string second = w.only_active_task();
  EXPECT_EQ(second, w.run().workers[1].task_id);
  w.finish(second, TaskStatus::completed, "reviewed");
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.run().phase, RunPhase::synthesizing);
  std::string synthesis = w.only_active_task();
  EXPECT_EQ(w.run().synthesis_task_id, synthesis);
  EXPECT_NE(w.task(synthesis).instruction.find("\"resultExcerpt\":\"reviewed\""), std::string::npos);
  w.finish(synthesis, TaskStatus::completed, "all done");
  EXPECT_FALSE(w.pass());
  EXPECT_EQ(w.run().phase, RunPhase::completed);

  std::size_t tasks = w.project().tasks.size();
  // Further passes over a completed run must leave both the tasks and the journal alone. Asking
  // again for a task with the synthesis text returns the existing id, which is what keeps a repeat
  // from adding a second one.
  std::uint64_t writes = w.store.journal.write_count;
  EXPECT_FALSE(w.pass());
  EXPECT_EQ(w.project().tasks.size(), tasks);
  EXPECT_EQ(w.store.journal.write_count, writes);
  EXPECT_EQ(ensure_task(w.store, id(1), std::nullopt, w.task(synthesis).instruction).value(), synthesis);
}

TEST(RunCoordinator, CascadeInvalidPlansAndSupersededSynthesis) {
  {
    World w;
    ASSERT_TRUE(w.pass());
    w.finish(w.only_active_task(), TaskStatus::completed, "not a plan");
    EXPECT_FALSE(w.pass());
    EXPECT_EQ(w.run().phase, RunPhase::failed);
    EXPECT_EQ(w.run().failure, std::string(kInvalidPlan));
    EXPECT_EQ(w.project().tasks.size(), 1u);
  }
  {
    World w;
    ASSERT_TRUE(w.pass());
    w.finish(w.only_active_task(), TaskStatus::cancelled, std::nullopt);
    EXPECT_FALSE(w.pass());
    EXPECT_EQ(w.run().failure, "Yolm planning was cancelled.");
  }
  World w;
  ASSERT_TRUE(w.pass());
  // A chain: the second task waits for the first and the third for the second, so failure of the
  // first reaches the third only through the second.
  w.finish(w.only_active_task(), TaskStatus::completed,
           w.plan(w.planned(0, "[]") + "," + w.planned(1, "[0]") + "," + w.planned(0, "[1]")));
  ASSERT_TRUE(w.pass());
  std::string first = w.only_active_task();
  w.finish(first, TaskStatus::failed, std::nullopt, "broke");
  // Two attempts elsewhere keep the synthesis task queued.
  w.active["x"].project_id = id(98);
  // Neither id belongs to this project, which shows that the limit of two counts attempts across
  // projects.
  w.active["y"].project_id = id(99);
  EXPECT_FALSE(w.pass());
  // Both dependants are cancelled in one call and the run goes on to its synthesis.
  EXPECT_EQ(w.task(w.run().workers[1].task_id).status, TaskStatus::cancelled);
  EXPECT_EQ(w.task(w.run().workers[2].task_id).status, TaskStatus::cancelled);
  EXPECT_EQ(w.run().phase, RunPhase::synthesizing);
  std::string synthesis = *w.run().synthesis_task_id;
  EXPECT_EQ(w.task(synthesis).status, TaskStatus::queued);
  // The failed task is retried, so the queued synthesis is superseded and must never run.
  w.active.clear();
  // The retry is written straight into a copy of the snapshot and published whole. The new attempt
  // id tells this try apart from the failed one.
  Snapshot retried = w.store.snapshot;
  for (auto& t : retried.projects[0].tasks)
    if (t.id == first) {
      t.status = TaskStatus::queued;
      t.error.reset();
      t.attempt_id = id(90);
    }
  ASSERT_TRUE(publish_snapshot(w.store, retried).has_value());
  ASSERT_TRUE(w.pass());
  EXPECT_EQ(w.run().phase, RunPhase::working);
  EXPECT_EQ(w.run().superseded_synthesis_task_ids, std::vector<std::string>{synthesis});
  EXPECT_EQ(w.task(synthesis).status, TaskStatus::cancelled);
  EXPECT_EQ(w.only_active_task(), first);
}

TEST(RunCoordinator, DispatchLimitsAndRefusals) {
  World w;
  auto by_instruction = [&](const std::string& text) {
    for (const auto& t : w.project().tasks)
      if (t.instruction == text) return t.id;
    return std::string();
  };
  auto active_for = [&](const std::string& text) {
    for (const auto& [attempt, entry] : w.active)
      if (entry.task_id == by_instruction(text)) return true;
    return false;
  };
  // a2 is queued before b1, so the order below shows a busy bot's task being passed over without
  // blocking the queue.
  for (auto [bot, text] : {std::pair{0, "a1"}, {0, "a2"}, {1, "b1"}})
    ASSERT_TRUE(enqueue_task(w.store, id(1), w.project().bots[static_cast<std::size_t>(bot)].id, text).has_value());
  ASSERT_TRUE(w.pass());
  EXPECT_TRUE(active_for("a1"));
  ASSERT_TRUE(w.pass());  // A is busy, so B's task goes first
  EXPECT_TRUE(active_for("b1"));
  EXPECT_FALSE(w.pass());  // two attempts are active
  EXPECT_EQ(w.active.size(), 2u);
  w.finish(by_instruction("a1"), TaskStatus::completed, "ok");
  w.finish(by_instruction("b1"), TaskStatus::completed, "ok");
  ASSERT_TRUE(w.pass());
  EXPECT_TRUE(active_for("a2"));

  // A saved receipt that cannot be read fails only the task that needs that conversation.
  ASSERT_TRUE(enqueue_task(w.store, id(1), w.project().bots[1].id, "b2").has_value());
  // Only a2 is active and the reviewer is free, so the pass does reach b2 and its failure comes
  // from this file.
  ASSERT_TRUE(write_private_file(w.temp.path() + "/YolmProjects/receipts/attempt-bad.json", "{}").has_value());
  (void)w.pass();
  EXPECT_EQ(w.task(by_instruction("b2")).status, TaskStatus::failed);
  EXPECT_EQ(w.task(by_instruction("b2")).error, "A saved native attempt has an invalid identity.");
  // Left in place, the file would also fail the next task, which needs the same conversation,
  // instead of letting its scope decide.
  std::filesystem::remove(w.temp.path() + "/YolmProjects/receipts/attempt-bad.json");

  // A scope that is no longer admissible fails the task with the scope code.
  w.active.clear();
  ASSERT_TRUE(enqueue_task(w.store, id(1), w.project().bots[1].id, "b3").has_value());
  // The project still names the old path, which no longer exists after the rename.
  std::filesystem::rename(w.workspace, w.temp.path() + "/moved");
  (void)w.pass();
  EXPECT_EQ(w.task(by_instruction("b3")).error, std::string(kScopeRefused) + "project_scope_invalid");
  // A retired connection makes the pass do nothing.
  w.word = 4;
  ASSERT_TRUE(enqueue_task(w.store, id(1), w.project().bots[1].id, "b4").has_value());
  EXPECT_FALSE(w.pass());
  EXPECT_EQ(w.task(by_instruction("b4")).status, TaskStatus::queued);
}


// Adds the attempt owner over World's store, active map and connection word, so passes and events
// act on the same state. standing stays empty until the owner cannot save a receipt, which the
// tests use to tell a store failure from a failed attempt.
struct OwnerWorld : World {
  std::optional<std::string> standing;
  attempts::Attempts owner{&store, &active, &standing, &word};
  // The identity the attempt's threads post with: the live entry's, or only the id once it ended.
  AttemptIdentity identity(const std::string& attempt) const {
    auto found = active.find(attempt);
    if (found != active.end()) return identity_of(found->second.receipt);
    AttemptIdentity ended;
    ended.attempt_id = attempt;
    return ended;
  }
  ExecutionReceipt saved(const std::string& attempt) {
    // Reads the receipt back from disk, so it shows what was saved and not what the active entry
    // holds in memory. The attempt must have a receipt there.
    auto bytes = private_store::read_private_data(*store.receipts, receipts::receipt_name(attempt));
    return *json::decode<ExecutionReceipt>((**bytes).view());
  }
};

TEST(AttemptOwner, EventsCancellationRetryAndShutdown) {
  OwnerWorld w;
  ASSERT_TRUE(w.pass());
  std::string plan_task = w.only_active_task();
  std::string attempt = w.task(plan_task).attempt_id;
  auto ev = [](const char* text) { return *json::parse(text); };
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"delta","text":"par"})")).has_value());
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"instructions","instructions":{}})")));
  // Two events were handled and one is listed: a delta adds to the receipt's text instead.
  EXPECT_EQ(w.saved(attempt).events.size(), 1u);
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"completed","text":"final"})")));
  EXPECT_TRUE(w.active.empty());
  EXPECT_EQ(w.task(plan_task).status, TaskStatus::completed);
  // The completed text replaces the streamed "par" and is not joined to it.
  EXPECT_EQ(w.task(plan_task).result, "final");
  EXPECT_EQ(w.saved(attempt).text, "final");
  // An event of an attempt that is no longer active is dropped.
  EXPECT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"delta","text":"x"})")).has_value());

  // Queued: cancelled. Running without an active attempt: interrupted, nothing sent.
  std::string queued = *enqueue_task(w.store, id(1), w.project().bots[0].id, "q");
  ASSERT_TRUE(attempts::cancel_task(w.owner, id(1), queued, w.task(queued).attempt_id));
  EXPECT_EQ(w.task(queued).status, TaskStatus::cancelled);
  std::string lost = *enqueue_task(w.store, id(1), w.project().bots[0].id, "lost");
  // Marked running with no active entry, the state a task is in when its attempt was lost.
  ASSERT_TRUE(update_task(w.store, id(1), lost, w.task(lost).attempt_id, TaskStatus::running, {}, {}));
  ASSERT_TRUE(attempts::cancel_task(w.owner, id(1), lost, w.task(lost).attempt_id));
  EXPECT_EQ(w.task(lost).error, std::string(attempts::kNotConfirmed));
  // A cancellation must name the task's present attempt, so a late request cannot hit a newer try.
  EXPECT_EQ(attempts::cancel_task(w.owner, id(1), lost, id(77)).error().message,
            "This cancellation belongs to an earlier native task attempt.");

  auto signed_in = [](const Binding&) -> Status { return {}; };
  std::string old_attempt = w.task(lost).attempt_id;
  // The false is the acknowledgement the message asks for: an interrupted attempt may have had
  // effects, so a retry without it is refused.
  EXPECT_EQ(attempts::retry_task(w.owner, id(1), lost, old_attempt, false, signed_in).error().message,
            "Review the interrupted attempt's possible effects and explicitly acknowledge them before retrying.");
  std::uint64_t stamp = w.task(lost).updated_at;
  ASSERT_TRUE(attempts::retry_task(w.owner, id(1), lost, old_attempt, true, signed_in));
  EXPECT_EQ(w.task(lost).status, TaskStatus::queued);
  EXPECT_NE(w.task(lost).attempt_id, old_attempt);
  EXPECT_GE(w.task(lost).updated_at, stamp);

  // Shutdown with two active attempts interrupts both.
  std::string a = *enqueue_task(w.store, id(1), w.project().bots[1].id, "a");
  w.active.clear();
  ASSERT_TRUE(w.pass());
  ASSERT_TRUE(w.pass());
  ASSERT_EQ(w.active.size(), 2u);
  std::vector<std::string> running;
  for (const auto& [key, entry] : w.active) running.push_back(entry.task_id);
  attempts::interrupt_all(w.owner);
  EXPECT_TRUE(w.active.empty());
  for (const auto& task_id : running) EXPECT_EQ(w.task(task_id).error, std::string(attempts::kStopped));
  EXPECT_FALSE(w.standing.has_value());
}

// An event posted under the live attempt's id but for another account, project, task or
// conversation (a stale owner's thread, say) is refused and changes nothing; the attempt's own
// events still end it.
TEST(AttemptOwner, AForeignEventUnderTheAttemptsIdIsRefused) {
  OwnerWorld w;
  ASSERT_TRUE(w.pass());
  std::string task = w.only_active_task();
  std::string attempt = w.task(task).attempt_id;
  const AttemptIdentity own = w.identity(attempt);
  const ExecutionReceipt before = w.active.at(attempt).receipt;
  // Captureless lambdas convert to this plain function pointer. Each row alters one field, so a
  // check that skipped that field would fail its own named case.
  struct Case {
    const char* name;
    void (*change)(AttemptIdentity&);
  };
  const Case cases[] = {
      {"origin", [](AttemptIdentity& i) { i.binding.origin = "https://other.example"; }},
      {"account", [](AttemptIdentity& i) { i.binding.account_id = "account-2"; }},
      {"project", [](AttemptIdentity& i) { i.project_id = id(90); }},
      {"task", [](AttemptIdentity& i) { i.task_id = id(91); }},
      {"conversation", [](AttemptIdentity& i) { i.conversation_id = id(92); }},
  };
  auto completed = *json::parse(R"({"kind":"completed","text":"not yours"})");
  for (const auto& c : cases) {
    AttemptIdentity foreign = own;
    c.change(foreign);
    auto handled = attempts::handle_native_event(w.owner, foreign, completed);
    ASSERT_FALSE(handled.has_value()) << c.name;
    EXPECT_EQ(handled.error().message, attempts::kForeignEvent) << c.name;
    ASSERT_EQ(w.active.count(attempt), 1u) << c.name;
    EXPECT_EQ(w.active.at(attempt).receipt, before) << c.name;
    EXPECT_EQ(w.task(task).status, TaskStatus::running) << c.name;
  }
  EXPECT_FALSE(w.saved(attempt).terminal.has_value());
  EXPECT_FALSE(w.standing.has_value());
  ASSERT_TRUE(attempts::handle_native_event(w.owner, own, *json::parse(R"({"kind":"completed","text":"mine"})")));
  EXPECT_EQ(w.task(task).status, TaskStatus::completed);
  EXPECT_EQ(w.task(task).result, "mine");
}

TEST(AttemptOwner, AReceiptThatCannotBeSavedEndsTheAttemptAndKeepsItsText) {
  OwnerWorld w;
  ASSERT_TRUE(w.pass());
  std::string task = w.only_active_task();
  std::string attempt = w.task(task).attempt_id;
  auto ev = [](const char* text) { return *json::parse(text); };
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"instructions","instructions":{}})")));
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"delta","text":"kept "})")));
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"delta","text":"text"})")));
  // Deltas are joined in memory in order of arrival, "kept " then "text".
  ASSERT_EQ(w.active.at(attempt).receipt.text, "kept text");
  // A directory where the receipt goes: the next save fails.
  const std::string receipt = w.store.receipts->directory() + "/" + receipts::receipt_name(attempt);
  // A file cannot take the place of a directory, and the child inside keeps it from being removed
  // as an empty one.
  std::filesystem::remove(receipt);
  std::filesystem::create_directories(receipt + "/blocked");
  // The call itself succeeds; the failed save shows in the task's error and in standing.
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"tool"})")));
  EXPECT_EQ(w.active.count(attempt), 0u);
  EXPECT_EQ(w.task(task).status, TaskStatus::interrupted);
  EXPECT_EQ(w.task(task).error, std::string(receipts::kNotSaved));
  EXPECT_TRUE(w.standing.has_value());
  // Later events of the ended attempt change nothing.
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), ev(R"({"kind":"completed","text":"late"})")));
  EXPECT_EQ(w.task(task).status, TaskStatus::interrupted);
}

TEST(AttemptOwner, RefusedEventsAndFailuresBeforeDispatch) {
  OwnerWorld w;
  ASSERT_TRUE(w.pass());
  std::string task = w.only_active_task();
  std::string attempt = w.task(task).attempt_id;
  // 512 events fill the receipt. The next one, the 513th, ends the attempt as too large.
  for (int i = 0; i < 512; ++i)
    ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), *json::parse(R"({"kind":"tool"})")));
  ASSERT_TRUE(attempts::handle_native_event(w.owner, w.identity(attempt), *json::parse(R"({"kind":"tool"})")));
  EXPECT_EQ(w.task(task).status, TaskStatus::interrupted);
  EXPECT_EQ(w.task(task).error, std::string(receipts::kOutputTooLarge));
  EXPECT_EQ(w.saved(attempt).events.size(), 512u);  // the receipt was not rewritten
  EXPECT_FALSE(w.standing.has_value());               // and the store goes on
  // The open after a restart keeps this receipt: the readers' bounds were never passed.
  w.active.clear();
  {
    std::string root = w.store.directory;
    // The old store must be let go first: while it holds its locks, a second open of the same
    // directory in this process is refused.
    w.store = ProjectStore();
    auto reopened = open_store(root);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    // Moved into the same object, since the coordinator and the owner hold pointers to w.store.
    w.store = std::move(*reopened);
  }

  std::string b = *enqueue_task(w.store, id(1), w.project().bots[1].id, "b");
  ASSERT_TRUE(w.pass());
  std::string b_attempt = w.task(b).attempt_id;
  ASSERT_TRUE(attempts::fail_attempt(w.owner, b_attempt,
                                     "The native Yolm producer refused this attempt before model dispatch: runtime_busy"));
  EXPECT_EQ(w.task(b).status, TaskStatus::failed);
  EXPECT_EQ(*json::write(*w.saved(b_attempt).terminal),
            R"({"dispatched":false,"error":"The native Yolm producer refused this attempt before model dispatch: runtime_busy","kind":"error"})");

  // A replaced connection: its attempts that never ran end cancelled.
  std::string c = *enqueue_task(w.store, id(1), w.project().bots[1].id, "c");
  ASSERT_TRUE(w.pass());
  // The active attempt was started under generation 1, so it no longer matches the word.
  w.word = 5;  // generation 2 is now current
  attempts::retire_connection_attempts(w.owner);
  EXPECT_TRUE(w.active.empty());
  EXPECT_EQ(w.task(c).status, TaskStatus::cancelled);
  EXPECT_EQ(w.saved(w.task(c).attempt_id).terminal->find("kind")->as_string(), "cancelled");
}

}  // namespace coordinator_test
}  // namespace
}  // namespace halvo::projects::coordinator
