/*
 * Connects the project owner's state to the coordinator, the admission step and the attempt start
 * by installing hooks on it. An advance step may start an admission, whose result is sent through
 * the owner's channel as a message; the admission hook then starts the attempt, and the attempt's
 * events travel the same channel to the event hook. Callbacks that can outlive a step hold shared
 * pointers to the connection, channel and word instead of a reference to the owner state. Results
 * carry the attempt's identity, so that late ones can be told from those of the live attempt.
 */
#include "platform/projects/runtime.h"

#include "platform/projects/account_check.h"
#include "platform/projects/admission.h"
#include "platform/projects/attempt_start.h"

namespace halvo::projects::runtime {
namespace {

// The result points into the owner state and owns nothing, so it must not be kept beyond the state
// it was built from.
attempts::Attempts live_attempts(OwnerState& state) {
  return {&state.store, &state.active, &state.standing_error, state.connection_word.get()};
}

// Capturing the shared pointer keeps the service alive as long as the check exists. A null
// connection is allowed and makes each check fail with kNotConnected.
receipts::AccountCheck check_for(std::shared_ptr<const ConnectionData> connection) {
  return [connection](const Binding& binding) -> Status {
    if (!connection || !connection->service) return fail(std::string(kNotConnected));
    HALVO_TRY(check_native_account(*connection->service, binding));
    return {};
  };
}

// What the hooks share across steps: the settings and the coordinator's cursor.
struct Runtime {
  Settings settings;
  // Carried from one advance to the next, because the coordinator object is rebuilt for each step.
  std::size_t cursor = 0;
};

Result<bool> advance(Runtime& runtime, OwnerState& state) {
  // The local copy keeps this connection alive, and the same one in use, for the whole step even
  // if the state's pointer is replaced.
  std::shared_ptr<const ConnectionData> connection = state.connection;
  if (!connection || !connection->service) return false;  // no connection activated yet
  coordinator::Coordinator c;
  c.store = &state.store;
  c.active = &state.active;
  c.cursor = runtime.cursor;
  c.connection_word = state.connection_word.get();
  c.generation = connection->generation;
  // A failed lookup becomes an empty binding, so the coordinator sees no session rather than an
  // error. The dereference relies on the check at the top of the function.
  c.session_binding = [connection]() -> std::optional<Binding> {
    auto binding = signed_in_binding(*connection->service);
    return binding ? std::optional<Binding>(std::move(*binding)) : std::nullopt;
  };
  c.check_account = check_for(connection);
  std::shared_ptr<OwnerChannel> channel = state.channel;
  std::shared_ptr<std::atomic<std::uint64_t>> word = state.connection_word;
  c.start_admission = [connection, channel, word](const coordinator::ActiveAttempt& attempt,
                                                  json::Value messages) -> Status {
    admission::Job job;
    job.connection_word = word.get();
    // Taken from the attempt rather than loaded from the word here, so a connection change since
    // then leaves the two values different.
    job.expected_word = attempt.expected_word;
    job.cancel = attempt.cancel;
    job.binding = attempt.receipt.binding;
    job.model_endpoint = connection->model_endpoint;
    job.gateway_origin = connection->gateway_origin;
    job.service_origins = connection->service_origins;
    job.model = connection->model;
    job.attempt_id = attempt.attempt_id;
    job.messages = std::move(messages);
    // The word lives as long as the admission thread that reads it.
    return admission::start_admission(connection->service, std::move(job),
                                      [channel, word, identity = identity_of(attempt.receipt)](Result<SecretBytes> admitted) {
                                        (void)channel->send(AdmissionResult{identity, std::move(admitted)});
                                      });
  };
  auto advanced = coordinator::advance(c);
  // Saved before the result is returned, so the cursor moves on even when the step reports an
  // error.
  runtime.cursor = c.cursor;
  return advanced;
}

// Returns nothing when the result was handled or dropped, and otherwise the message of the
// failure.
std::optional<std::string> admit(Runtime& runtime, OwnerState& state, const AttemptIdentity& identity,
                                 Result<SecretBytes> admitted) {
  // A result for an attempt that ended is dropped; one that is not the live attempt's touches nothing.
  auto live = state.active.find(identity.attempt_id);
  if (live == state.active.end()) return std::nullopt;
  // The map is keyed by attempt id alone, so the full identity is compared as well: the same id
  // under another project or binding is refused here.
  if (identity_of(live->second.receipt) != identity) return std::string(attempt_start::kForeignAdmission);
  attempts::Attempts owner = live_attempts(state);
  std::shared_ptr<const ConnectionData> connection = state.connection;
  Status step;
  if (!connection || !connection->service) {
    // The attempt is live but its connection is gone, so it is ended through fail_attempt instead
    // of being left waiting for a start.
    step = attempts::fail_attempt(owner, identity.attempt_id, std::string(attempt_start::kRefused) + "connection_retired");
  } else {
    attempt_start::StartEnvironment environment;
    environment.owner = &owner;
    environment.application = runtime.settings.application;
    environment.service = connection->service;
    environment.connection = connection->gateway;
    // This is the gateway's own generation, a separate field from the connection generation handed
    // to the coordinator in advance.
    environment.generation = connection->gateway_generation;
    environment.paid_directory = runtime.settings.paid_directory;
    // Shares ownership of the word, where the live attempts view above holds only a raw pointer to
    // it.
    environment.word_owner = state.connection_word;
    std::shared_ptr<OwnerChannel> channel = state.channel;
    environment.deliver_event = [channel](AttemptIdentity identity, json::Value event) {
      (void)channel->send(NativeEvent{std::move(identity), std::move(event)});
    };
    step = attempt_start::start_attempt(environment, identity, std::move(admitted));
  }
  if (!step) return step.error().message;
  return std::nullopt;
}

}  // namespace

void install_hooks(OwnerState& state, Settings settings) {
  // The panel, advance and admission hooks share this object, so it lives until the last of them
  // is released, and the cursor persists between calls.
  auto runtime = std::make_shared<Runtime>();
  runtime->settings = std::move(settings);
  state.hooks.panel_context = [runtime](OwnerState& s) {
    std::shared_ptr<const ConnectionData> connection = s.connection;
    panel::Context context;
    context.owner = live_attempts(s);
    context.check_account = check_for(connection);
    // The context may be asked after the connection has changed; it keeps answering for the
    // connection captured when it was built.
    context.signed_in = [connection]() -> Result<Binding> {
      if (!connection || !connection->service) return fail(std::string(kNotConnected));
      return signed_in_binding(*connection->service);
    };
    context.verify_worker = [application = runtime->settings.application]() -> Status {
      HALVO_TRY(install::locate_packaged_worker(application));
      return {};
    };
    return context;
  };
  state.hooks.advance = [runtime](OwnerState& s) { return advance(*runtime, s); };
  state.hooks.on_admission = [runtime](OwnerState& s, const AttemptIdentity& identity, Result<SecretBytes> admitted) {
    return admit(*runtime, s, identity, std::move(admitted));
  };
  // Needs neither settings nor cursor, so it captures nothing and works from the state it is
  // given.
  state.hooks.on_native_event = [](OwnerState& s, const AttemptIdentity& identity,
                                   const json::Value& event) -> std::optional<std::string> {
    attempts::Attempts owner = live_attempts(s);
    if (auto handled = attempts::handle_native_event(owner, identity, event); !handled)
      return handled.error().message;
    return std::nullopt;
  };
}

Status start_runtime(const ProjectsOwner& owner, Settings settings) {
  // The lambda is mutable so that the captured settings can be moved into the hooks instead of
  // copied.
  auto installed = owner.run_command([settings = std::move(settings)](OwnerState& state) mutable
                                     -> std::optional<std::string> {
    install_hooks(state, std::move(settings));
    return std::nullopt;
  });
  // Two layers can fail: the outer result when the command itself could not be run, and the inner
  // optional when the command ran and returned an error message.
  if (!installed) return fail(installed.error().message);
  if (*installed) return fail(**installed);
  return {};
}

}  // namespace halvo::projects::runtime
