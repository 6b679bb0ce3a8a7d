/*
 * Runs the projects owner end to end: panel requests go in, worker processes carry out the
 * attempts, and a local chat server plays both the model and the policy source. The Owner fixture
 * wires these together on one connection of generation 1, and tests change the model's replies
 * through its hook. Results are checked in the published snapshot, the stored receipts, the
 * server's request log and the workspace. State inside the owner is reached through run_command,
 * and shutdown must stop the owner before the server goes. The last test does without the fixture
 * and plants an attempt by hand.
 */
#include "platform/projects/runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/projects/attempt_start.h"
#include "platform/projects/tests/native_fixture.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::projects::runtime {
namespace {
namespace runtime_test {

using testing::ChatServer;
namespace native_test = testing_native;

using ScriptedAnswer = testing::ScriptedResponse;

// The environments of this process's children (the running workers).
std::vector<std::vector<std::string>> child_environments() {
  std::vector<std::vector<std::string>> found;
  // Relies on Linux's /proc, where the directories with purely numeric names are the processes.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and this read. The line is then empty, has no
    // parenthesis and is skipped below.
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain spaces or a parenthesis, so
    // the last one marks its end. From "42 (a) b) S 17" the rest is "S 17", which gives state S
    // and parent 17.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid()) continue;
    std::string bytes = native_test::file_bytes(entry.path() / "environ");
    std::vector<std::string> variables;
    // The entries are separated by NUL bytes. For "A=1\0B=2\0", 8 bytes long, the ends are 3 and 7
    // and the next start is 8, so the final NUL adds no empty entry. A last entry without a NUL is
    // kept too.
    for (std::size_t start = 0; start < bytes.size();) {
      std::size_t end = bytes.find('\0', start);
      if (end == std::string::npos) end = bytes.size();
      variables.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    found.push_back(std::move(variables));
  }
  return found;
}

// The owner with the attempt runtime wired in, on one active connection to the stand-in.
struct Owner {
  // Declared first because the paths below are built from it, and so removed last.
  testing::TempDir temp;
  // Held by pointer so that the destructor can end the server ahead of the other members. The
  // reference below is valid just until then.
  std::unique_ptr<ChatServer> running_server = std::make_unique<ChatServer>();
  ChatServer& server = *running_server;
  std::string origin = server.base_url();
  std::string workspace = temp.path() + "/work";
  std::shared_ptr<AccountService> service = native_test::signed_in_service(origin, temp / "secrets");
  std::shared_ptr<ProjectsOwner> owner;
  // Taken by the model handler on the server's side before it looks at the hook or the worker ids.
  std::mutex mutex;
  std::vector<std::string> bot_ids;  // the workers the scripted plan names
  std::function<ScriptedAnswer(const testing::ServerRequest&)> model_hook;  // replaces the scripted answers

  // With false, a placeholder application file gets the test worker installed next to it; with
  // true, the built worker is installed in a directory of its own. The rest of the setup is the
  // same for both.
  explicit Owner(bool built_worker) {
    std::filesystem::create_directories(workspace);
    std::string application = temp.path() + "/app/halvo-glaze";
    if (built_worker) {
      application = native_test::install_built_worker(temp.path() + "/packaged");
    } else {
      std::filesystem::create_directories(temp.path() + "/app");
      std::ofstream(application) << "app";
      native_test::install_worker(temp.path() + "/app", native_test::test_worker_bytes());
    }
    // Both policy documents are reported as missing, which is a normal result and lets an attempt
    // go on.
    server.route("GET", "/api/portal-repository", [](const auto&) {
      return ChatServer::json(404, R"({"ok":false,"code":"document_not_found"})");
    });
    server.route("POST", "/v1/chat/completions", [this](const testing::ServerRequest& request) {
      {
        // The lock is held while the hook runs, so hooks run one at a time and must not lock this
        // mutex themselves: it is not recursive.
        std::lock_guard lock(mutex);
        if (model_hook) return model_hook(request);
      }
      std::string answer;
      // The request's kind is read from marks in its text. Synthesis is tested first, so a request
      // with both marks gets the synthesis answer.
      if (request.body.find("Final synthesis only") != std::string::npos) {
        answer = "Both steps are done.";
      } else if (request.body.find("yolm_project_plan_v1") != std::string::npos) {
        std::lock_guard lock(mutex);
        // The plan names two workers, so both ids must be stored before the run starts, or at()
        // throws. "dependsOn":[0] makes the review wait for the first task in the list.
        answer = R"({"tasks":[{"botID":")" + bot_ids.at(0) + R"(","instruction":"Draft the notes."},)" +
                 R"({"botID":")" + bot_ids.at(1) + R"(","instruction":"Review the notes.","dependsOn":[0]}]})";
      } else {
        answer = "Step done.";
      }
      // The search is for the exact compact spelling, without a space after the colon. Requests
      // without it get a single JSON completion in place of an event stream.
      if (request.body.find("\"stream\":true") == std::string::npos)
        return ChatServer::json(200, ChatServer::completion(answer));
      return ChatServer::sse({ChatServer::delta_event(answer), ChatServer::finish_event("stop"),
                              ChatServer::done_event()});
    });
    owner = *open_owner(temp.path() + "/YolmProjects");
    EXPECT_TRUE(start_runtime(*owner, {{application, native_test::kRevision}, owner->directory() + "/paid-attempts"}));
    // The model endpoint and the gateway are both the local server. The generation set here is the
    // one request() uses by default, so the two must change together.
    auto data = std::make_shared<ConnectionData>();
    data->generation = 1;
    data->service = service;
    data->gateway = {origin, std::make_shared<std::atomic<std::uint64_t>>(1)};
    data->gateway_generation = 1;
    data->model_endpoint = origin;
    data->gateway_origin = origin;
    data->model = "yolm-1";
    EXPECT_TRUE(announce_connection(*owner, data));
  }
  // The owner stops first, while the server can still answer a running attempt. A test that stops
  // the owner itself sets the flag so that it is not stopped twice.
  ~Owner() {
    if (!stopped) { EXPECT_TRUE(stop_owner(*owner, std::chrono::seconds(10))); }
    // The server's handlers use the members below; its threads end before those go.
    running_server.reset();
  }
  bool stopped = false;

  // Sends one operation and blocks until the owner answers. There is no time limit, so an
  // operation that is never answered hangs the test. On success the inner value, if there is one,
  // is the id of what was created, which is why callers dereference twice.
  Result<std::optional<std::string>> request(panel::Operation operation, std::uint64_t generation = 1) {
    auto reply = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
    auto answer = reply->get_future();
    EXPECT_TRUE(owner->send(PanelRequest{generation, std::move(operation), reply}));
    return answer.get();
  }
  // Copies the run inside a command, so the owner's state is not read from the test's thread
  // behind its back. A project without a run gives a default Run.
  Run run_of(const std::string& project_id) {
    projects::Run run;
    (void)owner->run_command([&](OwnerState& state) -> std::optional<std::string> {
      if (auto found = state.store.runs.find(project_id); found != state.store.runs.end()) run = found->second;
      return std::nullopt;
    });
    return run;
  }
};

// Takes a goal through planning, two dependent worker tasks and the synthesis, then checks the
// saved tasks, their receipts and the order of the server's requests.
void plans_and_synthesises(bool built_worker) {
  Owner o(built_worker);
  auto project = o.request(panel::CreateProject{"Notes", "Write the notes", o.workspace});
  ASSERT_TRUE(project) << project.error().message;
  std::string project_id = **project;
  // The ids are collected before Resume, since the scripted plan needs them as soon as planning
  // starts.
  for (const char* name : {"Drafter", "Reviewer"}) {
    auto bot = o.request(panel::AddWorker{project_id, name, "writer", "Be brief.", {}, {}});
    ASSERT_TRUE(bot) << bot.error().message;
    std::lock_guard lock(o.mutex);
    o.bot_ids.push_back(**bot);
  }
  ASSERT_TRUE(o.request(panel::Resume{project_id}));

  std::vector<RunPhase> phases;
  ASSERT_TRUE(testing::wait_for(
      [&] {
        projects::Run run = o.run_of(project_id);
        // Polling sees the same phase many times, so a phase is noted just when it differs from
        // the last one.
        if (phases.empty() || phases.back() != run.phase) phases.push_back(run.phase);
        // A failed run ends the wait as well, so its reason is shown at once and not after 60
        // seconds.
        return run.phase == RunPhase::completed || run.phase == RunPhase::failed;
      },
      std::chrono::seconds(60)));
  projects::Run run = o.run_of(project_id);
  ASSERT_EQ(run.phase, RunPhase::completed) << run.failure.value_or("");
  // Every phase was passed through in order (a quick pass may skip observing one).
  for (std::size_t i = 1; i < phases.size(); ++i) EXPECT_LT(phases[i - 1], phases[i]);
  auto published = o.owner->cell()->read();
  ASSERT_EQ(published.snapshot->projects.size(), 1u);
  const Project& saved = published.snapshot->projects[0];
  ASSERT_EQ(saved.tasks.size(), 4u);  // the goal's plan, two worker tasks, the synthesis
  for (const auto& task : saved.tasks) {
    EXPECT_EQ(task.status, TaskStatus::completed) << task.instruction.substr(0, 60) << ": " << task.error.value_or("");
    // Looks at the receipt on disk and not at the task's own status. If it is absent, unreadable
    // or has no terminal event, this stays empty and the comparison fails.
    std::optional<std::string> terminal;
    (void)o.owner->run_command([&](OwnerState& state) -> std::optional<std::string> {
      auto bytes = private_store::read_private_data(*state.store.receipts, receipts::receipt_name(task.attempt_id));
      if (!bytes || !*bytes) return std::nullopt;
      auto receipt = json::decode<ExecutionReceipt>((**bytes).view());
      if (receipt && receipt->terminal) terminal = receipt->terminal->find("kind")->as_string();
      return std::nullopt;
    });
    EXPECT_EQ(terminal, "completed");
  }
  // Position 0 means that the result begins with the sentence; more text may follow it.
  EXPECT_EQ(saved.tasks.back().result.value_or("").find("Both steps are done."), 0u);
  // Each attempt read both policy documents before its first model request, whose key is
  // derived from its attempt id.
  auto requests = o.server.requests();
  std::size_t models = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].path != "/v1/chat/completions") continue;
    ++models;
    // Guards the subtractions below, which would wrap around on an unsigned index smaller than 2.
    ASSERT_GE(i, 2u);
    EXPECT_EQ(requests[i - 2].query, "collection=policies&action=read&path=AGENTS.md");
    EXPECT_EQ(requests[i - 1].query, "collection=policies&action=read&path=HALVO.md");
    // The suffix is the request's index within its attempt, so "-0" marks the first one. Looking
    // two places back also shows that no other attempt's requests fall in between.
    EXPECT_TRUE(requests[i].header("idempotency-key").value_or("").ends_with("-0"));
  }
  // One model request for each of the four tasks, as no scripted answer calls a tool.
  EXPECT_EQ(models, 4u);
}

// The two tests share one scenario and differ in the worker process that carries it out.
TEST(Runtime, APlannedRunWithTwoWorkersCompletes) { plans_and_synthesises(false); }
TEST(Runtime, TheBuiltManagedWorkerCarriesAPlannedRun) { plans_and_synthesises(true); }

// One worker allowed "docs" and "write_file", given the goal "write docs/out.md": the file is on
// disk, every task completed, and the lead conversation reads back through the owner.
TEST(Runtime, AWorkerWritesTheGoalsFile) {
  Owner o(true);
  std::filesystem::create_directories(o.workspace + "/docs");
  std::vector<std::vector<std::string>> environments;
  // Replaces the fixture's scripted answers: one task in the plan, then a tool call, then closing
  // text.
  o.model_hook = [&](const testing::ServerRequest& request) -> ScriptedAnswer {
    auto text = [](std::string answer) {
      return ChatServer::sse({ChatServer::delta_event(answer), ChatServer::finish_event("stop"), ChatServer::done_event()});
    };
    if (request.body.find("Final synthesis only") != std::string::npos) return text("docs/out.md was written.");
    if (request.body.find("yolm_project_plan_v1") != std::string::npos)
      return text(R"({"tasks":[{"botID":")" + o.bot_ids.at(0) + R"(","instruction":"Write docs/out.md."}]})");
    environments = child_environments();  // the worker waits for this answer
    // A worker's first request has no tool message and gets the write_file call. The next one
    // carries the tool's result and gets plain text, which ends the exchange.
    if (request.body.find("\"role\":\"tool\"") != std::string::npos) return text("Wrote docs/out.md.");
    // The arguments are JSON inside a JSON string, so they are decoded twice: \\n becomes \n and
    // then a real newline, giving the "# Out\n" expected on disk.
    std::string call = R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call-1","type":"function",)"
                       R"("function":{"name":"write_file","arguments":"{\"path\":\"docs/out.md\",\"content\":\"# Out\\n\"}"}}]},)"
                       R"("finish_reason":null}]})";
    return ChatServer::sse({ChatServer::event(call), ChatServer::finish_event("tool_calls"), ChatServer::done_event()});
  };
  auto project = o.request(panel::CreateProject{"Docs", "write docs/out.md", o.workspace});
  ASSERT_TRUE(project) << project.error().message;
  auto bot = o.request(panel::AddWorker{**project, "Writer", "writer", "Write files.", {"write_file"}, {"docs"}});
  ASSERT_TRUE(bot) << bot.error().message;
  {
    // The block releases the mutex before the run starts, because the model handler needs it.
    std::lock_guard lock(o.mutex);
    o.bot_ids.push_back(**bot);
  }
  ASSERT_TRUE(o.request(panel::Resume{**project}));
  ASSERT_TRUE(testing::wait_for(
      [&] {
        auto phase = o.run_of(**project).phase;
        return phase == RunPhase::completed || phase == RunPhase::failed;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(o.run_of(**project).phase, RunPhase::completed) << o.run_of(**project).failure.value_or("");
  EXPECT_EQ(native_test::file_bytes(o.workspace + "/docs/out.md"), "# Out\n");
  auto published = o.owner->cell()->read();
  const Project& saved = published.snapshot->projects.at(0);
  for (const auto& task : saved.tasks) EXPECT_EQ(task.status, TaskStatus::completed) << task.error.value_or("");
  // The worker's environment holds only PATH, and HOME and TMPDIR as this process has them.
  std::vector<std::string> expected = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  // A variable that is not set here is not expected in the worker either.
  for (const char* name : {"HOME", "TMPDIR"})
    if (const char* value = std::getenv(name)) expected.push_back(std::string(name) + "=" + value);
  // Both sides are sorted, so the order of the variables does not matter.
  std::sort(expected.begin(), expected.end());
  // Without this, the loop below would pass without having checked anything.
  ASSERT_FALSE(environments.empty());
  for (auto environment : environments) {
    std::sort(environment.begin(), environment.end());
    EXPECT_EQ(environment, expected);
  }

  auto reply = std::make_shared<std::promise<Result<receipts::SavedConversation>>>();
  auto answer = reply->get_future();
  // No bot id means the lead's conversation. The word is loaded at this moment because a read that
  // expects an outdated one is refused.
  receipts::ConversationRequest request{**project, std::nullopt, saved.lead_conversation_id, saved.binding,
                                        o.owner->connection_word()->load()};
  ASSERT_TRUE(o.owner->send(ConversationRead{request, reply}));
  auto conversation = answer.get();
  ASSERT_TRUE(conversation) << conversation.error().message;
  ASSERT_EQ(conversation->receipts.size(), 2u);  // the plan and the synthesis
  // The receipts come in order of time, so the synthesis is last.
  EXPECT_EQ(conversation->receipts.back().text, "docs/out.md was written.");
}

// A shutdown while an attempt runs interrupts its task; the outcome is left to the user.
TEST(Runtime, AShutdownInterruptsTheRunningAttempt) {
  // The server's handler may still be waking from the hold when the test ends, so what it waits
  // on is shared with it rather than left on this stack.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the mutex above: the handler sets the first, the test the second.
    bool reached = false, released = false;
  };
  auto hold = std::make_shared<Hold>();
  std::mutex& held_mutex = hold->mutex;
  std::condition_variable& held_changed = hold->changed;
  bool& reached = hold->reached;
  bool& released = hold->released;
  Owner o(false);
  // Captures the shared pointer by value, which keeps the hold alive for as long as the handler
  // may use it.
  o.model_hook = [hold](const testing::ServerRequest&) -> ScriptedAnswer {
    std::unique_lock lock(hold->mutex);
    hold->reached = true;
    hold->changed.notify_all();
    // Waiting frees the hold's mutex, so the test can take it to set the flag. The time limit lets
    // the handler end even if the test fails before releasing it.
    hold->changed.wait_for(lock, std::chrono::seconds(20), [&] { return hold->released; });
    return ChatServer::json(200, ChatServer::completion("late"));
  };
  auto project = o.request(panel::CreateProject{"Notes", "Write the notes", o.workspace});
  ASSERT_TRUE(project);
  ASSERT_TRUE(o.request(panel::Resume{**project}));
  {
    std::unique_lock lock(held_mutex);
    // Once the model request has arrived, an attempt is certain to be running. Stopping earlier
    // could find nothing to interrupt.
    ASSERT_TRUE(held_changed.wait_for(lock, std::chrono::seconds(20), [&] { return reached; }));
  }
  ASSERT_TRUE(stop_owner(*o.owner, std::chrono::seconds(10)));
  o.stopped = true;
  // Stopped means the attempt's own threads have ended too: none may outlive the program's exit.
  EXPECT_TRUE(attempt_start::wait_for_attempt_threads(std::chrono::steady_clock::now()));
  {
    std::lock_guard lock(held_mutex);
    // The handler is still waiting at this point, and letting it go spares the server's shutdown
    // the rest of the 20 seconds.
    released = true;
  }
  held_changed.notify_all();
  const ProjectTask& task = o.owner->cell()->read().snapshot->projects.at(0).tasks.at(0);
  // The model's answer was held back until after the stop, so the task cannot have completed. It
  // keeps the stop sentence as its error.
  EXPECT_EQ(task.status, TaskStatus::interrupted);
  EXPECT_EQ(task.error, std::string(attempts::kStopped));
}

TEST(Runtime, ActivationAndRetirement) {
  Owner o(false);
  auto project = o.request(panel::CreateProject{"Notes", "Write the notes", o.workspace});
  ASSERT_TRUE(project) << project.error().message;
  // An activation whose generation was not announced is dropped: the word stays.
  auto stale = std::make_shared<ConnectionData>();
  stale->generation = 7;
  auto before = o.owner->cell()->read().version;
  ASSERT_TRUE(o.owner->send(ConnectionActivation{stale}));
  // This request waits for its reply, so the checks below come after the activation sent before it
  // has had its turn. It also accounts for the one new version.
  ASSERT_TRUE(o.request(panel::Select{**project}));
  // The word 3 belongs to generation 1, as 3 = 2 * 1 + 1; had generation 7 been taken, it would
  // differ.
  EXPECT_EQ(o.owner->connection_word()->load(), 3u);
  EXPECT_EQ(o.owner->cell()->read().version, before + 1);  // only the selection published

  ASSERT_TRUE(retire_connection(*o.owner));
  // The request still carries generation 1, but after the retirement work can no longer be started
  // from it.
  EXPECT_EQ(o.request(panel::Resume{**project}).error().message, panel::kRetiredCommand);
  EXPECT_TRUE(o.request(panel::SetPaused{**project, true}));  // a pause is taken from any connection
}

TEST(Runtime, TheSelectedProjectsRunFailureIsPublished) {
  Owner o(false);
  auto project = o.request(panel::CreateProject{"Notes", "Write the notes", o.workspace});
  ASSERT_TRUE(project);
  // Puts a failed run straight into the owner's state, which spares a real failing attempt. The
  // comparison covers two things: the command ran, and it reported no error of its own.
  ASSERT_TRUE(*o.owner->run_command([&](OwnerState& state) -> std::optional<std::string> {
    projects::Run run;
    run.id = "00000000-0000-4000-8000-0000000000aa";
    run.binding = state.store.snapshot.projects[0].binding;
    run.goal = "Write the notes";
    run.phase = RunPhase::failed;
    run.failure = "Yolm planning was cancelled.";
    state.store.runs[**project] = run;
    return std::nullopt;
  }) == std::nullopt);
  ASSERT_TRUE(o.request(panel::Select{**project}));
  EXPECT_EQ(o.owner->cell()->read().error, "Yolm planning was cancelled.");
  // The published error follows the selection, so selecting no project clears it although the
  // failed run is still stored.
  ASSERT_TRUE(o.request(panel::Select{std::nullopt}));
  EXPECT_EQ(o.owner->cell()->read().error, std::nullopt);
}

// Through the owner's own loop: a delta posted for another project under the live attempt's id
// is refused with its sentence on the published state and never reaches the receipt; the
// attempt's own delta does.
TEST(Runtime, TheOwnerRefusesAForeignAttemptsEvent) {
  testing::TempDir temp;
  auto owner = open_owner(temp.path() + "/YolmProjects");
  ASSERT_TRUE(owner) << owner.error().message;
  const std::string attempt_id = "00000000-0000-4000-8000-000000000003";
  AttemptIdentity own{{"https://gateway.example", "account-1"},
                      "00000000-0000-4000-8000-000000000001",
                      "00000000-0000-4000-8000-000000000002",
                      attempt_id,
                      "00000000-0000-4000-8000-000000000004"};
  ASSERT_TRUE(*(*owner)->run_command([&](OwnerState& state) -> std::optional<std::string> {
    // Hooks without any settings are enough here, as no worker is started.
    install_hooks(state, {});
    // The identity is set both on the attempt and in its receipt, and matches the attempt's own
    // event in full.
    coordinator::ActiveAttempt attempt;
    attempt.project_id = own.project_id;
    attempt.task_id = own.task_id;
    attempt.attempt_id = attempt_id;
    attempt.receipt.binding = own.binding;
    attempt.receipt.project_id = own.project_id;
    attempt.receipt.task_id = own.task_id;
    attempt.receipt.attempt_id = attempt_id;
    attempt.receipt.conversation_id = own.conversation_id;
    state.active.emplace(attempt_id, std::move(attempt));
    return std::nullopt;
  }) == std::nullopt);
  // Just the project differs. The attempt id still finds the live attempt, so the refusal depends
  // on comparing the rest of the identity.
  AttemptIdentity foreign = own;
  foreign.project_id = "00000000-0000-4000-8000-000000000009";
  auto delta = [](const char* text) { return json::Value::object({{"kind", "delta"}, {"text", text}}); };
  // Read before sending, so the wait below cannot miss a publication that comes at once.
  auto before = (*owner)->cell()->read().version;
  ASSERT_TRUE((*owner)->send(NativeEvent{foreign, delta("stale ")}));
  auto published = (*owner)->cell()->wait_past(before, std::chrono::seconds(5));
  EXPECT_EQ(published.error, std::string(attempts::kForeignEvent));
  ASSERT_TRUE((*owner)->send(NativeEvent{own, delta("fresh")}));
  std::string text;
  // The text is read from the live attempt, since a delta asks for no write of the receipt. The
  // planted attempt is then removed, as no worker stands behind it to end it.
  ASSERT_TRUE(*(*owner)->run_command([&](OwnerState& state) -> std::optional<std::string> {
    text = state.active.at(attempt_id).receipt.text;
    state.active.clear();
    return std::nullopt;
  }) == std::nullopt);
  EXPECT_EQ(text, "fresh");
}

}  // namespace runtime_test
}  // namespace
}  // namespace halvo::projects::runtime
