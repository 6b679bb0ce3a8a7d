/*
 * Takes an admission result to a running native worker, or records why it could not run. The live
 * attempt is looked up and matched by identity, the request is checked again, and an operation
 * slot is registered. One thread then runs the worker and a second carries its events to the owner
 * until a terminal one arrives; the two share the run context, the operation and the attempt's
 * cancel flag. Every exit before the run starts must settle the attempt, and every failure after
 * registration must give the slot back. A process-wide count of these threads lets shutdown wait
 * for them.
 */
#include "platform/projects/attempt_start.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/thread_name.h"

#include "platform/projects/account_check.h"
#include "platform/projects/ascii.h"
#include "platform/projects/checks.h"
#include "platform/projects/native_stop.h"
#include "platform/projects/receipts.h"
#include "platform/projects/secret_json.h"
#include "platform/projects/worker_run.h"

namespace halvo::projects::attempt_start {
namespace {

// The attempts' threads still running. Never destroyed: a thread may end while the program exits.
struct AttemptThreads {
  // Guards running; ended is notified under the same mutex, so a waiter cannot miss the last
  // thread's end.
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};
AttemptThreads& attempt_threads() {
  static auto* threads = new AttemptThreads;
  return *threads;
}

// Counted from before its thread starts until the thread's function is destroyed, so a wait that
// begins after the start sees it, and a thread that could not start is not counted.
class AttemptThreadToken {
 public:
  AttemptThreadToken() {
    std::lock_guard lock(attempt_threads().mutex);
    ++attempt_threads().running;
  }
  ~AttemptThreadToken() {
    auto& threads = attempt_threads();
    std::lock_guard lock(threads.mutex);
    --threads.running;
    threads.ended.notify_all();
  }
  // One token stands for one count, so it cannot be copied. The thread bodies hold it through a
  // shared_ptr because std::function needs a copyable callable, and the count drops when the last
  // copy of the body goes.
  AttemptThreadToken(const AttemptThreadToken&) = delete;
  AttemptThreadToken& operator=(const AttemptThreadToken&) = delete;
};

// Returns a reference in every case, so callers can test the type without a null check. A missing
// member and a non-object both give the shared static value; otherwise the reference lives only as
// long as the object.
const json::Value& member_or_null(const json::Value& object, std::string_view key) {
  static const json::Value kNull;
  const json::Value* found = object.is_object() ? object.find(key) : nullptr;
  return found ? *found : kNull;
}

// The refusal checks, in their order; the code of the first that fails.
Status check_admitted(StartEnvironment& e, coordinator::ActiveAttempt& attempt, const json::Value& request,
                      std::string& account_id) {
  auto refuse = [](std::string_view reason) { return fail(std::string(reason)); };
  // Checked first, so an attempt from an earlier connection is refused before any look at files or
  // the session.
  if (e.owner->connection_word->load() != attempt.expected_word) return refuse("connection_retired");
  if (!install::locate_packaged_worker(e.application)) return refuse("project_worker_untrusted");
  checks::GatewayRequest checked;
  // The header map receives the bearer token below, so it is wiped on every return from here on.
  WipeOnExit checked_guard{checked.headers};
  const json::Value& url = member_or_null(request, "url");
  const json::Value& method = member_or_null(request, "method");
  const json::Value& headers = member_or_null(request, "headers");
  auto body = gateway::body_bytes(member_or_null(request, "body"));
  if (!url.is_string() || !method.is_string() || !headers.is_object() || !body) return refuse("invalid_request");
  checked.url = url.as_string();
  checked.method = method.as_string();
  checked.body = *body;
  for (const auto& header : headers.as_object()) {
    if (!header.value.is_string()) return refuse("invalid_request");
    checked.headers.emplace(header.key, header.value.as_string());
  }
  const json::Value& origin = member_or_null(request, "origin");
  if (!origin.is_string()) return refuse("invalid_origin");
  if (auto valid = checks::check_gateway_request(origin.as_string(), checked, 2'097'152, true); !valid)
    return fail(valid.error());
  // The worker sits beside the executable: "/opt/app/main" gives "/opt/app/" followed by the
  // worker's name.
  std::string worker_path = e.application.executable.substr(0, e.application.executable.rfind('/')) + "/" +
                            std::string(install::kWorkerName);
  if (!install::check_worker_trusted(worker_path, e.application)) return refuse("project_worker_untrusted");
  if (!attempt.admission) return refuse("project_scope_invalid");
  // Admission and start are separate steps, so the scope is compared again with the pinned
  // workspace in case it changed in between.
  if (auto unchanged = scope::check_scope_unchanged(attempt.scope, attempt.admission->workspace.get()); !unchanged)
    return fail(unchanged.error());
  // Only success or failure matters here; the encoded session that comes back is dropped.
  auto session = checks::run_connection_bound(*e.owner->connection_word, attempt.expected_word, [&] {
    return check_request_account(*e.service, attempt.receipt.binding, request);
  });
  // Two codes can leave this step: a retired connection keeps its own, and every other error
  // becomes "account_changed".
  if (!session) return refuse(session.error().message == "connection_retired" ? "connection_retired" : "account_changed");
  account_id = attempt.receipt.binding.account_id;
  const std::string& conversation = attempt.receipt.conversation_id;
  auto start_body = json::parse(*body);
  // The body must carry a string model and a messages array, and must not already contain a
  // project_scope member. The conversation id must be 1 to 256 bytes without control characters.
  bool sound = !conversation.empty() && conversation.size() <= 256 && !ascii::has_c0_or_c1(conversation) &&
               method.as_string() == "POST" && start_body && start_body->is_object() &&
               start_body->find("model") && start_body->find("model")->is_string() && start_body->find("messages") &&
               start_body->find("messages")->is_array() && !start_body->find("project_scope");
  if (!sound) return refuse("invalid_request");
  return {};
}

}  // namespace

Status start_attempt(StartEnvironment& e, const AttemptIdentity& identity, Result<SecretBytes> admitted) {
  const std::string& attempt_id = identity.attempt_id;
  // A late result for an attempt that was cancelled or failed in the meantime finds no entry and
  // counts as success.
  auto found = e.owner->active->find(attempt_id);
  if (found == e.owner->active->end()) return {};  // dropped: no longer active
  coordinator::ActiveAttempt& attempt = found->second;
  // Compared before anything is changed, so a result with another identity cannot cancel or fail
  // the live attempt.
  if (identity_of(attempt.receipt) != identity) return fail(std::string(kForeignAdmission));
  // A cancel or a new connection during admission wins over the admission result, even when that
  // result is an error.
  if (attempt.cancel->load() || e.owner->connection_word->load() != attempt.expected_word) {
    std::string project_id = attempt.project_id, task_id = attempt.task_id;  // the entry goes with the cancel
    return attempts::cancel_task(*e.owner, project_id, task_id, attempt_id);
  }
  if (!admitted) return attempts::fail_attempt(*e.owner, attempt_id, admitted.error().message);
  if (!attempt.admission) return attempts::fail_attempt(*e.owner, attempt_id,
                                                        "The project's pinned native workspace admission disappeared.");
  // The parsed copies of the admitted text hold its bearer token too: each is wiped when it goes.
  auto request = json::parse(admitted->view());
  // Optional because there is nothing to wipe when parsing fails. The guard lasts until
  // start_attempt returns, so the copies taken from the request below still see its contents.
  std::optional<WipeOnExit> request_guard;
  if (request) request_guard.emplace(*request);
  std::string account_id;
  auto checked = request ? check_admitted(e, attempt, *request, account_id) : Status(std::unexpected(Error("invalid_request")));
  if (!checked) {
    // The prefix is added only when absent: "account_changed" becomes the refusal sentence ending
    // in that code, while a message that already has it is kept.
    std::string text = checked.error().message.starts_with(kRefused) ? checked.error().message
                                                                      : std::string(kRefused) + checked.error().message;
    return attempts::fail_attempt(*e.owner, attempt_id, text);
  }

  auto operation = std::make_shared<native::NativeOperation>();
  // Registered before any thread starts, so the limit of 8 live operations holds without a run
  // having to be undone. Past the limit the attempt fails with "runtime_busy".
  auto registered = native::register_operation_within(operation, kMaxLiveOperations);
  if (!registered) return attempts::fail_attempt(*e.owner, attempt_id, std::string(kRefused) + "runtime_busy");
  std::uint64_t operation_id = *registered;

  auto context = std::make_shared<worker_io::RunContext>();
  auto run_request = std::make_shared<worker_run::NativeRunRequest>();
  run_request->worker_path = e.application.executable.substr(0, e.application.executable.rfind('/')) + "/" +
                             std::string(install::kWorkerName);
  auto verified = install::verify_packaged_worker(run_request->worker_path, e.application);
  // The request carries only the descriptor's number. The shared owner is captured by the run
  // thread, so the descriptor stays open until that thread's body is destroyed.
  auto worker_fd = std::make_shared<UniqueFd>(verified ? std::move(verified->descriptor) : UniqueFd());
  if (worker_fd->valid()) run_request->worker_descriptor = worker_fd->get();
  run_request->working_directory = attempt.scope.workspace;
  run_request->conversation_id = attempt.receipt.conversation_id;
  run_request->request_template = *request;
  run_request->account_id = account_id;
  // With no allowed paths the run gets neither a scope nor a tool grant.
  if (!attempt.scope.allowed_paths.empty()) {
    run_request->scope = attempt.scope;
    // The grant points into the pinned workspace without owning it; the run thread's copy of the
    // admission keeps that workspace alive.
    run_request->grant = tools::ToolGrant{attempt.admission->workspace.get(), attempt.scope.allowed_paths,
                                          attempt.scope.tools};
  }
  auto environment = std::make_shared<worker_run::RunEnvironment>();
  environment->connection = e.connection;
  environment->generation = e.generation;
  auto service = e.service;
  auto binding = attempt.receipt.binding;
  // The checks run later on another thread, when the local request has already been wiped, so they
  // need a copy of their own that wipes itself.
  auto template_copy = std::make_shared<const WipedJson>(*request);
  const std::atomic<std::uint64_t>* word = e.owner->connection_word;
  std::uint64_t expected = attempt.expected_word;
  // Tests the account again and then the connection word, so a change of either during the run is
  // reported. The captured word_owner keeps the word behind the raw pointer alive.
  environment->check_connection = [service, binding, template_copy, word, expected,
                                   word_owner = e.word_owner]() -> Status {
    if (!check_request_account(*service, binding, template_copy->get())) return fail(std::string("account_changed"));
    if (word->load() != expected) return fail(std::string("connection_retired"));
    return {};
  };
  auto pinned = attempt.admission;
  auto scope_copy = attempt.scope;
  // Compares against copies of the scope and admission, since the map entry may be erased while
  // the run goes on.
  environment->grant_check = [pinned, scope_copy]() -> Status {
    return scope::check_scope_unchanged(scope_copy, pinned->workspace.get());
  };
  auto application = e.application;
  environment->verify_worker = [application, path = run_request->worker_path]() -> Status {
    return install::check_worker_trusted(path, application);
  };
  environment->paid_directory = e.paid_directory;
  environment->operation = operation;
  auto cancel = attempt.cancel;

  try {
    e.start_thread([run_request, environment, context, cancel, pinned, worker_fd,
                    token = std::make_shared<AttemptThreadToken>()] {
      set_current_thread_name("halvo-yolm-native");
      // A run that returns an error emits it as an event, so that the receipts thread has a
      // terminal event to end on.
      auto outcome = worker_run::run_native_worker(*run_request, *environment, *context);
      if (!outcome)
        (void)worker_io::emit_event(*context, json::Value::object({{"kind", "error"}, {"error", outcome.error().message}}));
      context->done = true;
    }).detach();
  } catch (const std::system_error&) {
    // No run exists yet, so the slot is given back and the attempt can end as failed rather than
    // interrupted.
    native::forget_operation(operation_id);
    return attempts::fail_attempt(*e.owner, attempt_id, std::string(kRefused) + "runtime_unavailable");
  }
  // Set only once the run thread exists. From here cancel_task stops the operation and leaves the
  // outcome to the run's terminal event, instead of settling the task itself.
  attempt.has_run = true;
  attempt.operation_id = operation_id;
  attempt.run_context = context;
  // The entry lets go of the workspace; the run thread and the grant check hold their own copies.
  attempt.admission.reset();
  auto deliver = e.deliver_event;
  try {
    e.start_thread([deliver, context, cancel, operation, operation_id, identity = identity_of(attempt.receipt),
                    token = std::make_shared<AttemptThreadToken>()] {
      set_current_thread_name("halvo-project-receipts");
      for (;;) {
        // The attempt's cancel flag and a stop reach the run through its context.
        if (cancel->load() || operation->cancelled.load()) context->cancel = true;
        std::optional<json::Value> event;
        {
          // The lock is released before the wait below, so a stop can post its event while this
          // thread waits.
          std::lock_guard lock(operation->events_mutex);
          if (!operation->events.empty()) {  // a stop's cancelled event replaces the run's own
            event = std::move(operation->events.front());
            operation->events.clear();
          }
        }
        // The wait is limited to 10 milliseconds so that the loop soon looks at the cancel flag
        // and the operation's events again.
        if (!event) event = worker_io::take_event(*context, std::chrono::milliseconds(10));
        if (!event) continue;
        event = receipts::bridged_event(std::move(*event));
        const json::Value* kind = event->find("kind");
        std::string name = kind && kind->is_string() ? kind->as_string() : "";
        // Marked before the event is delivered, so whoever handles the event already sees a
        // finished operation. A cancelled event ends the loop without setting this.
        if (name == "completed" || name == "error") operation->finished = true;
        deliver(identity, std::move(*event));
        if (name == "completed" || name == "error" || name == "cancelled") break;
      }
      // Reached after any terminal event. The stop comes before the forget because it finds the
      // operation by its id.
      native::stop_operation(operation_id);
      native::forget_operation(operation_id);
    }).detach();
  } catch (const std::system_error&) {
    // The run reads its stop only through its context, which the receipts thread would have
    // carried it to: it is told here, so it ends at its next step instead of going on unseen.
    cancel->store(true);
    context->cancel = true;
    native::stop_operation(operation_id);
    native::forget_operation(operation_id);
    // Looked up again by id; if the entry has gone, there is no task left to update here.
    auto entry = e.owner->active->find(attempt_id);
    if (entry == e.owner->active->end()) return {};
    // Copied before the erase, which destroys the strings they come from.
    std::string project_id = entry->second.project_id, task_id = entry->second.task_id;
    e.owner->active->erase(entry);
    // The worker may already have acted, so the task becomes interrupted, not failed; retry_task
    // then asks for an acknowledgement first.
    return update_task(*e.owner->store, project_id, task_id, attempt_id, TaskStatus::interrupted, {},
                       std::string("The native receipt owner could not start. Review effects before retrying."));
  }
  return {};
}

bool wait_for_attempt_threads(std::chrono::steady_clock::time_point deadline) {
  auto& threads = attempt_threads();
  std::unique_lock lock(threads.mutex);
  // Returns at once when no thread is running. The predicate is tested again at the deadline, so a
  // last thread ending just then still gives true.
  return threads.ended.wait_until(lock, deadline, [&] { return threads.running == 0; });
}

}  // namespace halvo::projects::attempt_start
