/*
 * Starts each turn on a thread of its own and makes sure that one turn at a time is current.
 * Starting a turn raises a shared generation number, then closes the previous turn's queue and
 * asks it to stop. The new thread runs a chat or computer turn, turns its result into a common
 * outcome, and stores that in the handle before waking the waiter. A worker that ends as stopped
 * compares its own number with the shared one to tell a local stop from being replaced.
 */
#include "platform/chat/turns.h"

#include <fmt/format.h>

#include <system_error>

#include "foundation/thread_name.h"
#include "platform/chat/stream.h"
#include "platform/terminal/compatibility.h"

namespace halvo::platform::chat {
namespace {

inline constexpr std::string_view kSuperseded = "A newer Chat request superseded this worker.";

// A superseded turn is a failure that may have reached the service: its request could have
// left before the newer one replaced it, so it is never treated as not received.
void mark_superseded(TurnOutcome& outcome) {
  outcome.kind = TurnOutcome::Kind::failed;
  outcome.may_have_reached = true;
  outcome.dispatched = false;
  outcome.error = ServiceError::make(ServiceErrorKind::stopped, std::string(kSuperseded)).with_unconfirmed();
}

// On success the reply comes from the result itself. Otherwise the text received so far is taken
// from the snapshot, so a failed or stopped turn keeps its partial reply. A stop reports the
// delivery mark as dispatched, while a failure relies on the error's own unconfirmed flag.
TurnOutcome chat_outcome(ServiceResult<ChatReply> result, ReplySnapshot& partial, const DeliveryMark& delivered) {
  TurnOutcome outcome;
  if (result) {
    outcome.kind = TurnOutcome::Kind::completed;
    outcome.reply = std::move(*result);
    return outcome;
  }
  outcome.reply = partial.read();
  outcome.error = result.error();
  if (result.error().kind == ServiceErrorKind::stopped) {
    outcome.kind = TurnOutcome::Kind::stopped;
    outcome.dispatched = delivered.load();
  } else {
    outcome.kind = TurnOutcome::Kind::failed;
    outcome.may_have_reached = result.error().unconfirmed;
  }
  return outcome;
}


// The built-in harness runs beside the daemon that the terminal panel uses, started when missing.
Result<BackendLocation> terminal_backend() {
  auto found = ::halvo::terminal::discover_backend();
  // The terminal client's wording is passed on unchanged, so the user sees why the daemon could
  // not be found.
  if (!found) return fail(found.error().display());
  return BackendLocation{found->daemon_executable.string(), found->tolv_socket.string()};
}

}  // namespace

// The outcome is stored before the wake is raised, so a waiter that reacts at once will find it.
// The lock is released first, so that waiter does not run into a mutex still held here.
void TurnHandle::store_outcome(TurnOutcome outcome) {
  {
    std::lock_guard lock(outcome_mutex_);
    outcome_ = std::move(outcome);
  }
  wake->raise();
}

// Makes next the current turn and returns its number. The order matters: the number goes up before
// the old turn is told to stop, so when its worker ends as stopped it already sees a different
// number and reports being superseded.
ServiceResult<std::uint64_t> ChatWorkerState::advance(const std::shared_ptr<TurnHandle>& next) {
  std::shared_ptr<TurnHandle> previous;
  std::uint64_t value = 0;
  {
    std::lock_guard lock(mutex_);
    std::uint64_t now = generation_->load();
    // Adding one to the largest value would wrap to 0 and let old numbers become current again.
    // The refusal comes before any change, so the running turn is left alone.
    if (now == std::numeric_limits<std::uint64_t>::max())
      return service_fail(ServiceErrorKind::limit, "Chat generation exhausted");
    value = now + 1;
    generation_->store(value);
    previous = std::exchange(current_, next);
  }
  // Done outside the lock, so closing the queue and waking the old worker do not hold up others
  // that need the mutex. The first turn has no predecessor.
  if (previous) {
    previous->notifications->close();
    previous->cancel->request_stop();
  }
  return value;
}

ServiceResult<std::shared_ptr<TurnHandle>> start_worker_generation(ChatWorkerState& state, TurnStart start) {
  auto handle = std::make_shared<TurnHandle>();
  handle->notifications = std::make_shared<OutputQueue>(start.queue_capacity);
  // Set before the thread exists, so even the earliest notification finds its waiter.
  handle->wake->set_waiter(std::move(start.waiter));
  // From here on the previous turn is superseded, even if starting the new thread fails further
  // down.
  auto generation = state.advance(handle);
  if (!generation) return std::unexpected(generation.error());
  handle->turn = *generation;

  ChatEmitter emitter;
  emitter.shared_generation = state.generation();
  emitter.generation = *generation;
  emitter.queue = handle->notifications;
  emitter.snapshot = handle->reply;
  // Held weakly, so an emitter still in use by a worker does not keep the signal alive after the
  // handle is gone.
  std::weak_ptr<WakeSignal> wake = handle->wake;
  emitter.notify = [wake] {
    if (auto signal = wake.lock()) signal->raise();
  };

  bool computer = std::holds_alternative<std::string>(start.work);
  std::string name = fmt::format("{}{}", computer ? "halvo-computer-" : "halvo-chat-", *generation);
  // The handle owns the thread, so the thread refers back to it weakly. If the handle has been
  // dropped by the time the turn ends, the outcome is discarded.
  std::weak_ptr<TurnHandle> weak = handle;
  auto publish = [weak](TurnOutcome outcome) {
    if (auto alive = weak.lock()) alive->store_outcome(std::move(outcome));
  };
  try {
    if (computer) {
      ComputerTurn turn;
      turn.connection = start.connection;
      turn.number = *generation;
      turn.message = std::get<std::string>(start.work);
      turn.emitter = std::move(emitter);
      turn.delivered = handle->delivered;
      turn.stop = handle->cancel;
      // A discovery function supplied by the caller wins; otherwise the terminal client's is used.
      turn.discover_backend = start.discover_backend ? std::move(start.discover_backend) : DiscoverBackend(terminal_backend);
      auto delivered = handle->delivered;
      handle->thread = std::thread([name, turn = std::move(turn), publish, delivered, cell = state.generation(),
                                    number = *generation]() mutable {
        set_current_thread_name(name);
        ComputerOutcome result = computer_turn_thread(std::move(turn));
        TurnOutcome outcome;
        outcome.reply = std::move(result.reply);
        outcome.error = result.error;
        switch (result.kind) {
          case ComputerOutcome::Kind::completed: outcome.kind = TurnOutcome::Kind::completed; break;
          case ComputerOutcome::Kind::failed:
            outcome.kind = TurnOutcome::Kind::failed;
            // A computer turn judges this by the delivery mark, for a failure as well as for a
            // stop. Chat failures use the error's flag instead.
            outcome.may_have_reached = delivered->load();
            break;
          case ComputerOutcome::Kind::stopped:
            outcome.kind = TurnOutcome::Kind::stopped;
            outcome.dispatched = delivered->load();
            break;
        }
        // Applies to stopped turns alone. A turn that completed just as a newer one started keeps
        // its finished reply.
        if (outcome.kind == TurnOutcome::Kind::stopped && cell->load() != number) mark_superseded(outcome);
        publish(std::move(outcome));
      });
    } else {
      ChatTurn turn{start.connection, std::get<ChatRequest>(std::move(start.work)), std::move(emitter), handle->cancel,
                    handle->delivered};
      // Captures the snapshot, the mark and the generation cell by shared pointer, so they stay
      // valid after the handle is gone.
      handle->thread = std::thread([name, turn = std::move(turn), publish, reply = handle->reply,
                                    delivered = handle->delivered, cell = state.generation(),
                                    number = *generation]() mutable {
        set_current_thread_name(name);
        auto result = chat_worker_main(std::move(turn));
        TurnOutcome outcome = chat_outcome(std::move(result), *reply, *delivered);
        if (outcome.kind == TurnOutcome::Kind::stopped && cell->load() != number) mark_superseded(outcome);
        publish(std::move(outcome));
      });
    }
  } catch (const std::system_error&) {
    // Thread creation reports a lack of resources by throwing, which becomes an ordinary error
    // here. The generation number stays used, and the next turn gets the one after it.
    return service_fail(ServiceErrorKind::invalid, "Could not start the Chat worker.");
  }
  return handle;
}

bool is_hosted_identity(std::string_view text) { return is_safe_identifier(text); }

// Builds a gateway connection in the usual way just to learn its URL, so settings that
// prepare_connection refuses come back as its own error and not as an address.
ServiceResult<std::string> gateway_endpoint(std::string_view base_url, const std::optional<ChatCredential>& credential,
                                            std::string_view model) {
  ChatTransport transport;
  transport.kind = ProviderKind::halvo_gateway;
  transport.base_url = std::string(base_url);
  transport.model = std::string(model);
  transport.credential = credential;
  auto connection = prepare_connection(transport);
  if (!connection) return std::unexpected(connection.error());
  return endpoint_url(*connection, false);
}

}  // namespace halvo::platform::chat
