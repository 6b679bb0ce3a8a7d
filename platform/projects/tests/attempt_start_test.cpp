#include "platform/projects/attempt_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/accounts/credential_store.h"
#include "platform/projects/admission.h"
#include "platform/projects/coordinator.h"
#include "platform/projects/native_stop.h"
#include "platform/projects/tests/native_fixture.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::projects::attempt_start {
namespace {
namespace attempt_start_test {

using testing::ChatServer;

using testing_native::kRevision;
using testing_native::install_worker;

// Members are initialised in the order they are declared: origin needs the running server, and
// service needs both origin and temp. Destruction runs the other way, so the temporary directory
// goes last, after everything that uses files in it.
struct EndToEnd {
  testing::TempDir temp;
  ChatServer server;
  std::string origin = server.base_url();
  std::string app = temp.path() + "/app";
  std::string workspace = temp.path() + "/work";
  std::shared_ptr<AccountService> service = testing_native::signed_in_service(origin, temp / "secrets");
  ProjectStore store;
  std::map<std::string, coordinator::ActiveAttempt> active;
  std::optional<std::string> standing;
  std::atomic<std::uint64_t> word{3};
  // Holds pointers to the four members above, so the fixture must stay at one address for its
  // whole life. The mutex and atomic members already rule out copying or moving it.
  attempts::Attempts owner{&store, &active, &standing, &word};
  std::mutex mutex;
  std::deque<std::pair<AttemptIdentity, json::Value>> channel;  // the owner's channel, as the threads post to it
  StartEnvironment environment;

  EndToEnd() {
    // Both directories must exist first: an ofstream does not create missing parents, and the
    // project below names the workspace by path.
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(workspace);
    std::ofstream(app + "/halvo-glaze") << "app";
    install_worker(app, testing_native::test_worker_bytes());
    // Policy lookups answer "not found", and attempts still complete, so a missing policy document
    // does not stop a run.
    server.route("GET", "/api/portal-repository", [](const auto&) {
      return ChatServer::json(404, R"({"ok":false,"code":"document_not_found"})");
    });
    server.route("POST", "/v1/chat/completions",
                 [](const auto&) { return ChatServer::json(200, ChatServer::completion("the answer")); });
    // The project is published before the task is queued, because enqueue_task looks the project
    // up by id in the store's snapshot.
    store = *open_store(temp.path() + "/YolmProjects");
    Project project;
    project.id = "00000000-0000-4000-8000-000000000001";
    project.name = "Alpha";
    project.goal = "Answer";
    project.workspace_path = workspace;
    project.lead_conversation_id = "00000000-0000-4000-8000-000000000002";
    project.binding = {origin, "account-1"};
    project.created_at = project.updated_at = 1000;
    Snapshot snapshot;
    snapshot.projects = {project};
    EXPECT_TRUE(publish_snapshot(store, snapshot).has_value());
    // No bot is named, so the task falls to the project's lead.
    EXPECT_TRUE(enqueue_task(store, project.id, std::nullopt, "What is it?").has_value());
    environment.owner = &owner;
    environment.application = {app + "/halvo-glaze", kRevision};
    environment.service = service;
    // The counter starts at 1, the same number as environment.generation and as the coordinator's
    // generation in dispatch.
    environment.connection = {origin, std::make_shared<std::atomic<std::uint64_t>>(1)};
    environment.generation = 1;
    environment.paid_directory = temp.path() + "/YolmProjects/paid-attempts";
    // Called from the attempt's threads, so it does no more than queue the event under the mutex.
    // Applying it here would touch the store and the table from a second thread.
    environment.deliver_event = [this](AttemptIdentity attempt, json::Value event) {
      std::lock_guard lock(mutex);
      channel.emplace_back(std::move(attempt), std::move(event));
    };
  }

  // The coordinator's dispatch with the real admission; the admitted text for the one attempt.
  std::string dispatch(Result<SecretBytes>& admitted) {
    // The coordinator lives only for this call, but its pointers lead to the fixture's store,
    // table and word, so the attempt it creates stays in the table after it is gone.
    coordinator::Coordinator c;
    c.store = &store;
    c.active = &active;
    c.connection_word = &word;
    c.generation = 1;
    c.session_binding = [this] { return std::optional<Binding>(Binding{origin, "account-1"}); };
    // Approves any binding, which leaves the real account check to the admission called below.
    c.check_account = [](const Binding&) -> Status { return {}; };
    std::string attempt_id;
    // Runs the admission inline and not on a thread, so admitted and attempt_id are filled by the
    // time advance returns. Both are captured by reference, which is sound only because the
    // callback does not outlive this function. Were it not called, the returned id would be empty
    // and admitted would keep its placeholder error.
    c.start_admission = [&](const coordinator::ActiveAttempt& attempt, json::Value messages) -> Status {
      admission::Job job;
      job.connection_word = &word;
      job.expected_word = 3;
      job.cancel = attempt.cancel;
      job.binding = attempt.receipt.binding;
      job.model_endpoint = origin;
      // Model endpoint and gateway are the same local server, so one request log shows policy
      // reads and model calls in the order they came.
      job.gateway_origin = origin;
      job.model = "yolm-1";
      job.attempt_id = attempt.attempt_id;
      job.messages = std::move(messages);
      admitted = admission::admit_project_request(*service, job);
      attempt_id = attempt.attempt_id;
      return {};
    };
    EXPECT_TRUE(*coordinator::advance(c));
    return attempt_id;
  }

  // Handles the posted events as the owner loop does, until the attempt left the table.
  void pump(const std::string& attempt_id) {
    // The condition does the work: each poll drains the channel, applies the batch, then looks
    // whether the attempt has left the table. An attempt that never ends fails the expectation
    // after 30 seconds instead of hanging.
    EXPECT_TRUE(testing::wait_for(
        [&] {
          // Swapping the whole queue out keeps the lock short: threads can go on posting while the
          // batch is handled, and later events wait for the next poll in their order.
          std::deque<std::pair<AttemptIdentity, json::Value>> taken;
          {
            std::lock_guard lock(mutex);
            taken.swap(channel);
          }
          for (auto& [attempt, event] : taken) EXPECT_TRUE(attempts::handle_native_event(owner, attempt, event));
          return !active.contains(attempt_id);
        },
        std::chrono::seconds(30)));
  }
  // Looked up afresh on each call, since publishing a snapshot may replace the object a kept
  // reference would point to.
  const ProjectTask& task() const { return store.snapshot.projects[0].tasks[0]; }
  // The attempt must still be in the table; at throws once it has left, so tests take the identity
  // before or while starting it.
  AttemptIdentity identity(const std::string& attempt_id) const { return identity_of(active.at(attempt_id).receipt); }
};

TEST(AttemptStart, AdmittedAttemptRunsToItsReceipt) {
  EndToEnd e;
  // A placeholder error that dispatch overwrites; if it survives, the assertion below prints it
  // and shows that admission was never reached.
  Result<SecretBytes> admitted = fail(std::string("not admitted"));
  std::string attempt = e.dispatch(admitted);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().message;
  ASSERT_TRUE(start_attempt(e.environment, e.identity(attempt), std::move(admitted)));
  e.pump(attempt);
  EXPECT_EQ(e.task().status, TaskStatus::completed) << e.task().error.value_or("");
  EXPECT_EQ(e.task().result, "the answer");
  // The attempt has already left the table, so the outcome is read back from the receipt on disk
  // and not from memory. The two dereferences unwrap the Result and then the optional for a file
  // that may not exist.
  auto receipt = private_store::read_private_data(*e.store.receipts, receipts::receipt_name(attempt));
  auto saved = *json::decode<ExecutionReceipt>((**receipt).view());
  EXPECT_EQ(saved.terminal->find("kind")->as_string(), "completed");
  EXPECT_EQ(saved.events.size(), 1u);  // the instructions
  auto requests = e.server.requests();
  // Two policy reads and one model call. The exact count also shows that the model was not asked
  // twice.
  ASSERT_EQ(requests.size(), 3u);
  // The key is derived from the attempt id, so the test can work it out without asking the worker.
  EXPECT_EQ(requests[2].header("idempotency-key"), "halvo-managed-" + install::sha256_hex(attempt) + "-0");
}

// The build's own managed worker (the role-5 launcher and the runtime library it loads from
// "../lib" beside it), packaged beside a stand-in application, runs the attempt against the
// stand-in gateway.
TEST(AttemptStart, TheBuiltManagedWorkerRunsTheAttempt) {
  EndToEnd e;
  e.environment.application = {testing_native::install_built_worker(e.temp.path() + "/packaged"), kRevision};
  // This worker asks for a stream, as the last check confirms, so the answer comes as server-sent
  // events. The two deltas, "the " and "answer", join to the text looked for below.
  e.server.route("POST", "/v1/chat/completions", [](const auto&) {
    return ChatServer::sse({ChatServer::delta_event("the "), ChatServer::delta_event("answer"),
                            ChatServer::finish_event("stop"), ChatServer::done_event()});
  });

  Result<SecretBytes> admitted = fail(std::string("not admitted"));
  std::string attempt = e.dispatch(admitted);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().message;
  ASSERT_TRUE(start_attempt(e.environment, e.identity(attempt), std::move(admitted)));
  e.pump(attempt);
  EXPECT_EQ(e.task().status, TaskStatus::completed) << e.task().error.value_or("");
  // Searches for the answer instead of comparing the whole result, so text around it is allowed.
  // The request count is likewise a minimum here, unlike in the test above.
  EXPECT_NE(e.task().result.value_or("").find("the answer"), std::string::npos) << e.task().result.value_or("");
  auto requests = e.server.requests();
  ASSERT_GE(requests.size(), 3u);
  // Both policy documents are read before the worker's first model request.
  EXPECT_EQ(requests[0].query, "collection=policies&action=read&path=AGENTS.md");
  EXPECT_EQ(requests[1].query, "collection=policies&action=read&path=HALVO.md");
  EXPECT_EQ(requests[2].path, "/v1/chat/completions");
  EXPECT_EQ(requests[2].header("idempotency-key"), "halvo-managed-" + install::sha256_hex(attempt) + "-0");
  EXPECT_NE(requests[2].body.find("\"stream\":true"), std::string::npos);
}

TEST(AttemptStart, RefusalsBeforeModelDispatch) {
  {
    // Each block builds its own fixture, because a start, even a refused one, ends the only queued
    // task.
    EndToEnd e;
    Result<SecretBytes> admitted = fail(std::string("x"));
    std::string attempt = e.dispatch(admitted);
    std::vector<std::uint64_t> busy;
    // Fills whatever room is left under the bound, counting from the operations already live. With
    // 3 live and a bound of 5, i takes 3 and 4 and two are registered, leaving none for the
    // attempt.
    for (std::size_t i = native::live_operations(); i < kMaxLiveOperations; ++i)
      busy.push_back(*native::register_operation_within(std::make_shared<native::NativeOperation>(), kMaxLiveOperations));
    // The start itself succeeds; the refusal is recorded on the task, so callers have to look
    // there for the outcome.
    ASSERT_TRUE(start_attempt(e.environment, e.identity(attempt), std::move(admitted)));
    EXPECT_EQ(e.task().status, TaskStatus::failed);
    EXPECT_EQ(e.task().error, std::string(kRefused) + "runtime_busy");
    // The operation count is shared by the whole process, so these entries must go before the next
    // block measures it.
    for (auto id : busy) native::forget_operation(id);
  }
  {
    // One below the bound the attempt is the last native run the process may hold, and it runs.
    EndToEnd e;
    Result<SecretBytes> admitted = fail(std::string("x"));
    std::string attempt = e.dispatch(admitted);
    std::vector<std::uint64_t> busy;
    // Stops one short: with 3 live and a bound of 5 only i = 3 passes, so one place stays free.
    for (std::size_t i = native::live_operations(); i + 1 < kMaxLiveOperations; ++i)
      busy.push_back(*native::register_operation_within(std::make_shared<native::NativeOperation>(), kMaxLiveOperations));
    ASSERT_TRUE(start_attempt(e.environment, e.identity(attempt), std::move(admitted)));
    const bool started = e.active.contains(attempt) && e.active.at(attempt).has_run;
    EXPECT_TRUE(started) << e.task().error.value_or("");
    // Pumped only if the run began; identity or at on a missing attempt would throw and hide the
    // recorded error.
    if (started) e.pump(attempt);
    EXPECT_EQ(e.task().status, TaskStatus::completed) << e.task().error.value_or("");
    for (auto id : busy) native::forget_operation(id);
  }
  {
    EndToEnd e;
    Result<SecretBytes> admitted = fail(std::string("x"));
    std::string attempt = e.dispatch(admitted);
    auto request = *json::parse(admitted->view());
    std::string body = *gateway::body_bytes(*request.find("body"));
    // Inserts just before the closing brace, so the body stays valid JSON and gains one extra
    // member. The refusal is therefore about the member, not about broken syntax.
    body.insert(body.size() - 1, R"(,"project_scope":{})");
    request.set("body", gateway::body_array(body));
    ASSERT_TRUE(start_attempt(e.environment, e.identity(attempt), SecretBytes(*json::write(request))));
    EXPECT_EQ(e.task().error, std::string(kRefused) + "invalid_request");
  }
  {
    EndToEnd e;
    Result<SecretBytes> admitted = fail(std::string("x"));
    std::string attempt = e.dispatch(admitted);
    // Cancelled after admission succeeded but before the start, so the start has to read the flag
    // again. It reports success and the task ends as cancelled, not failed.
    e.active.at(attempt).cancel->store(true);
    auto started = start_attempt(e.environment, e.identity(attempt), std::move(admitted));
    ASSERT_TRUE(started.has_value()) << started.error().message;
    EXPECT_EQ(e.task().status, TaskStatus::cancelled);
  }
}

// When the receipts thread cannot start, the run already started is stopped before it sends
// anything (no policy read, no model request) and ends at once; the task is interrupted.
TEST(AttemptStart, ARunWhoseReceiptsCannotStartIsStopped) {
  EndToEnd e;
  Result<SecretBytes> admitted = fail(std::string("not admitted"));
  std::string attempt = e.dispatch(admitted);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().message;
  // Shared with the waiting thread by value, so the flag stays alive for as long as that thread
  // polls it.
  auto go = std::make_shared<std::atomic<bool>>(false);
  int starts = 0;
  e.environment.start_thread = [&starts, go](std::function<void()> body) -> std::thread {
    // The first start is the run and the second its receipts. Throwing system_error is how
    // std::thread itself reports that no thread could be created.
    if (++starts == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    // The run begins only once the start has given up on its receipts.
    return std::thread([go, body = std::move(body)] {
      while (!go->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      body();
    });
  };
  // Taken after dispatch, so any increase could come only from the run.
  const std::size_t sent_before = e.server.request_count();
  ASSERT_TRUE(start_attempt(e.environment, e.identity(attempt), std::move(admitted)));
  EXPECT_EQ(starts, 2);
  // The attempt is gone from the table before the run has executed a step, since go is still
  // false; there is nothing to pump.
  EXPECT_EQ(e.active.count(attempt), 0u);
  EXPECT_EQ(e.task().status, TaskStatus::interrupted);
  EXPECT_EQ(e.task().error, "The native receipt owner could not start. Review effects before retrying.");
  go->store(true);
  // The released run must finish before the requests are counted again, otherwise a late request
  // could be missed.
  EXPECT_TRUE(wait_for_attempt_threads(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(e.server.request_count(), sent_before);
}

// An admission result under the live attempt's id but for another account, project, task or
// conversation is refused before any check runs: the attempt stays as it was, nothing starts and
// no model request leaves; the attempt's own result still runs it.
TEST(AttemptStart, AForeignAdmissionResultIsRefused) {
  EndToEnd e;
  Result<SecretBytes> admitted = fail(std::string("not admitted"));
  std::string attempt = e.dispatch(admitted);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().message;
  const AttemptIdentity own = e.identity(attempt);
  const std::size_t sent_before = e.server.request_count();
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // five lambdas have five different types and the list would not compile.
  for (auto change : {+[](AttemptIdentity& i) { i.binding.account_id = "account-2"; },
                      +[](AttemptIdentity& i) { i.binding.origin = "https://other.example"; },
                      +[](AttemptIdentity& i) { i.project_id = "00000000-0000-4000-8000-000000000009"; },
                      +[](AttemptIdentity& i) { i.task_id = "00000000-0000-4000-8000-000000000010"; },
                      +[](AttemptIdentity& i) { i.conversation_id = "00000000-0000-4000-8000-000000000011"; }}) {
    // Each round starts from a fresh copy of the true identity, so exactly one field differs at a
    // time.
    AttemptIdentity foreign = own;
    change(foreign);
    // Passes a copy of the admitted text, because the original is still needed for the genuine
    // start after the loop.
    auto started = start_attempt(e.environment, foreign, SecretBytes(std::string(admitted->view())));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, kForeignAdmission);
    ASSERT_EQ(e.active.count(attempt), 1u);
    EXPECT_FALSE(e.active.at(attempt).has_run);
    // No run was attached and the admission is still pending, so the refusal has not used up the
    // attempt.
    EXPECT_TRUE(e.active.at(attempt).admission);
    EXPECT_EQ(e.task().status, TaskStatus::running);
  }
  EXPECT_EQ(e.server.request_count(), sent_before);
  // The same admitted text under the true identity now runs to completion, which shows that the
  // five refusals left nothing behind that blocks it.
  ASSERT_TRUE(start_attempt(e.environment, own, std::move(admitted)));
  e.pump(attempt);
  EXPECT_EQ(e.task().status, TaskStatus::completed) << e.task().error.value_or("");
}

}  // namespace attempt_start_test
}  // namespace
}  // namespace halvo::projects::attempt_start
