/*
 * Carries a prepared turn from its saved receipt to a running worker, records in the conversation
 * how it ended, and settles what is still running at quit. dispatch_turn waits until the receipt
 * is on disk, then starts the worker under the gate's mutex; the stop functions take the same
 * mutex, so a stop falls clearly before or after the hand-over. Outcomes move the receipt to
 * completed, refused, unconfirmed or cancelled. When an outcome shows that nothing was sent, the
 * message is taken back unless its draft was already released. run_shutdown reuses these steps and
 * then writes the last snapshot.
 */
#include "ui/chat/send_pipeline.h"

#include "ui/chat/vey_session.h"
#include "ui/chat/native_session.h"
#include "platform/chat/native_repl.h"

#include <thread>

namespace halvo::ui::chat {
namespace {

namespace pc = platform::chat;
using Delivery = SubmissionDelivery;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): C3 A9 is two bytes and
// counts once.
std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// A refusal or a tool call counts as much as text, so a reply without text can still release the
// draft.
bool has_content(const pc::ChatReply& reply) {
  return !reply.text.empty() || (reply.refusal && !reply.refusal->empty()) || !reply.tool_calls.empty();
}

// Returns the history to its length before the submission: with 4 recorded and 5 messages present,
// the last one goes. A history already shorter is left alone, since resize would pad it with empty
// messages.
void roll_back(Conversation& conversation) {
  const auto& receipt = conversation.receipt;
  if (!receipt || !receipt->history_len_before) return;
  const std::size_t before = *receipt->history_len_before;
  if (conversation.vey) {
    auto& vey = *conversation.vey;
    // The staged copy restores the whole snapshot, so it is preferred to cutting the message list.
    // The reset is needed because a moved-from optional still counts as set, and a second
    // roll-back would restore an emptied snapshot.
    if (vey.staged_before) {
      vey.snapshot = std::move(*vey.staged_before);
      vey.staged_before.reset();
    } else if (before < vey.snapshot.messages.size()) {
      vey.snapshot.messages.resize(before);
    }
    return;
  }
  if (before < conversation.messages.size()) conversation.messages.resize(before);
}

}  // namespace

// Setting stopped bars a later hand-over; a turn already handed over is asked to cancel. The
// result tells the caller whether the worker already had the turn.
bool DispatchGate::stop() {
  std::lock_guard lock(mutex);
  stopped = true;
  if (dispatched && turn) turn->cancel->request_stop();
  if (vey_session) vey_session->set_control({platform::vey::VeyWorkerControl::Kind::stop, 0});
  return dispatched;
}

// Before the hand-over the turn is stopped and true comes back; after it the turn is adopted, runs
// on, and false comes back. One lock covers the test and the change, so dispatch_turn cannot slip
// between them.
bool DispatchGate::stop_or_adopt() {
  std::lock_guard lock(mutex);
  if (dispatched) {
    adopted = true;
    return false;
  }
  stopped = true;
  return true;
}

void DispatchGate::drop_orphan() {
  std::lock_guard lock(mutex);
  // An adopted turn has an owner again and must keep running.
  if (adopted) return;
  stopped = true;
  if (dispatched && turn) turn->cancel->request_stop();
  if (vey_session) vey_session->set_control({platform::vey::VeyWorkerControl::Kind::stop, 0});
}

std::shared_ptr<pc::TurnHandle> DispatchGate::handed_over() {
  std::lock_guard lock(mutex);
  return dispatched ? turn : nullptr;
}

// True only for the moment of the call: a stop may land right after it, which is why dispatch_turn
// tests the flag again under a lock it keeps.
bool gate_is_open(DispatchGate& gate) {
  std::lock_guard lock(gate.mutex);
  return !gate.stopped;
}

std::optional<std::string> wait_for_durable(const ChatPersistenceWorker& worker, std::uint64_t ticket,
                                            std::chrono::steady_clock::time_point deadline) {
  auto seen = worker.status();
  for (;;) {
    // Tickets are compared by order, so a commit at 7 covers ticket 5. Success is tested before
    // failure, exit and deadline, so a save that lands at the last moment still counts.
    if (seen.committed >= ticket) return std::nullopt;
    // The worker is done with this ticket but has not committed it, so waiting longer would not
    // help.
    if (seen.finished >= ticket) {
      if (seen.last_failure) return seen.last_failure->text();
      return std::string(persistence::kCompletedWithoutCommit);
    }
    if (seen.exited) return std::string(persistence::kStoppedBeforeSaving);
    if (std::chrono::steady_clock::now() >= deadline) return std::string(persistence::kUnsavedAtDeadline);
    seen = worker.wait_for_change(seen, deadline);
  }
}

// True means the worker took the turn, false that a stop came first, which is no error; refusals
// come back as text.
std::expected<bool, std::string> dispatch_turn(const PreparedSend& prepared, std::uint64_t ticket,
                                               const std::shared_ptr<ChatPersistenceWorker>& worker,
                                               const std::shared_ptr<ChatPrivateStore>& store,
                                               const std::shared_ptr<DispatchGate>& gate,
                                               pc::ChatWorkerState& workers) {
  if (!prepared.turn) return std::unexpected(prepared.turn.error());
  if (!store) return std::unexpected(std::string(kNoPersistence));
  if (auto refused = verify_private_directory(*store)) return std::unexpected(std::move(*refused));
  if (!worker) return std::unexpected(std::string(kNoPersistence));
  // Nothing leaves the machine before the receipt that describes it is on disk.
  if (auto unsaved = wait_for_durable(*worker, ticket, std::chrono::steady_clock::now() + kDurableSendDeadline))
    return std::unexpected(std::move(*unsaved));

  // Held across the hand-over: a stop lands either before it or sees `dispatched`.
  std::lock_guard lock(gate->mutex);
  // The wait for the disk can be long, so a stop made during it is honoured here.
  if (gate->stopped) return false;
  const PreparedTurn& turn = *prepared.turn;
  pc::TurnStart start;
  start.connection = turn.connection;
  // A computer session gets the submitted text alone, without the request and its history, so that
  // text may not be empty and is limited in characters rather than bytes.
  if (turn.connection.transport->kind == ProviderKind::halvo_computer) {
    if (prepared.submitted_text.empty()) return std::unexpected(std::string(kSessionNeedsMessage));
    if (count_chars(prepared.submitted_text) > kComputerTurnChars)
      return std::unexpected(std::string(kSessionTurnLimit));
    start.work = prepared.submitted_text;
  } else {
    pc::ChatRequest request = turn.request;
    // The gate's key replaces any key the prepared request carried, in a copy that leaves the
    // prepared turn unchanged.
    request.idempotency_key = gate->key;
    start.work = std::move(request);
  }
  auto handle = pc::start_worker_generation(workers, std::move(start));
  if (!handle) return std::unexpected(handle.error().message);
  // Set only after a successful start and before the lock is released, so no holder of the mutex
  // sees dispatched without a handle.
  gate->turn = std::move(*handle);
  gate->dispatched = true;
  return true;
}

void refuse_staged_turn(Conversation* conversation, std::string_view key, SubmissionDelivery delivery,
                        std::string_view text) {
  if (!conversation) return;
  // A receipt with another key belongs to a different submission, and rolling back would remove
  // the wrong message.
  if (conversation->receipt && conversation->receipt->idempotency_key != key) return;
  if (conversation->receipt) {
    roll_back(*conversation);
    conversation->receipt->delivery = delivery;
    conversation->receipt->route_error = std::string(text);
  }
  conversation->error = std::string(text);
}

// Replaces instead of appending, so the reply passed in must hold everything received so far.
void apply_partial(Conversation& conversation, const pc::ChatReply& reply) {
  conversation.partial = reply.text;
  conversation.refusal = reply.refusal;
  conversation.partial_tools = reply.tool_calls;
}

// Gives the submitted text back once, at the first sign of a reply; draft_released makes later
// calls return nothing. A completed outcome counts even when its reply is empty.
std::optional<std::string> release_submitted_draft(Conversation& conversation, const pc::ChatReply& so_far,
                                                   const pc::TurnOutcome* outcome) {
  bool shows = has_content(so_far) || (outcome && outcome->kind == pc::TurnOutcome::Kind::completed);
  auto& receipt = conversation.receipt;
  if (!shows || !receipt || receipt->draft_released ||
      (receipt->delivery != Delivery::staged && receipt->delivery != Delivery::sending))
    return std::nullopt;
  receipt->draft_released = true;
  return receipt->submitted_text;
}

// Call release_submitted_draft first: it needs a receipt still staged or sending, and this
// function moves the receipt on.
void apply_turn_outcome(Conversation& conversation, const pc::ChatReply& frozen, const pc::TurnOutcome& outcome) {
  auto& receipt = conversation.receipt;
  using Kind = pc::TurnOutcome::Kind;
  if (outcome.kind == Kind::completed) {
    // A completed outcome applied twice would otherwise add the assistant's message twice.
    if (receipt && receipt->delivery == Delivery::completed) return;
    conversation.messages.push_back({ChatRole::assistant, outcome.reply.text, std::nullopt, outcome.reply.tool_calls});
    conversation.refusal = outcome.reply.refusal;
    conversation.partial.clear();
    conversation.partial_tools.clear();
    conversation.error.reset();
    if (receipt) {
      receipt->delivery = Delivery::completed;
      receipt->route_error.reset();
    }
    return;
  }
  apply_partial(conversation, frozen);
  if (outcome.kind == Kind::failed) {
    std::string text = outcome.error ? outcome.error->message : std::string(kShutdownUnconfirmed);
    conversation.error = text;
    if (!receipt) return;
    // Once the draft left the composer the history is the only copy of the user's text, so a
    // refusal there is recorded without taking the message back.
    bool refused = !outcome.may_have_reached && !receipt->draft_released;
    // Refused says that nothing reached the provider. If that is uncertain, or the draft was
    // released, the state is unconfirmed and the message stays in the history.
    receipt->delivery = refused ? Delivery::refused : Delivery::unconfirmed;
    receipt->route_error = text;
    if (refused) roll_back(conversation);
    return;
  }
  // After the hand-over a stop cannot show that the provider received nothing, so the message is
  // kept.
  if (outcome.dispatched) {
    conversation.error = std::string(kStoppedAfterHandOver);
    if (receipt) receipt->delivery = Delivery::unconfirmed;
    return;
  }
  conversation.error = std::string(kStoppedBeforeSent);
  if (receipt) {
    if (receipt->draft_released) {
      receipt->delivery = Delivery::unconfirmed;
      return;
    }
    receipt->delivery = Delivery::cancelled;
    roll_back(conversation);
  }
}

// Settles chat turns, then Vey turns, then the REPL session, and saves last, because the snapshot
// must hold all their results before it is written.
ChatShutdownResult run_shutdown(ChatShutdownJob job) {
  using Clock = std::chrono::steady_clock;
  // Chat and Vey turns share this deadline: if chat uses it up, Vey turns still get their looks
  // but no sleep between them.
  const auto deadline = Clock::now() + job.turn_deadline;
  bool settled = true;
  // A quit does not wait for a reply to finish streaming: each running turn is told to stop now,
  // and the wait below is for its worker to say it has, so the partial reply is saved as
  // unconfirmed and the quit goes on instead of running out the deadline.
  for (auto& [key, turn] : job.chat_turns)
    if (turn.handle) turn.handle->cancel->request_stop();
  // Takes finished turns off the list, moving on either by ++it or by the iterator erase returns.
  // An outcome whose conversation is gone is dropped.
  auto take_published = [&] {
    for (auto it = job.chat_turns.begin(); it != job.chat_turns.end();) {
      auto outcome = it->second.handle ? it->second.handle->take_outcome() : std::nullopt;
      if (!outcome) {
        ++it;
        continue;
      }
      auto found = job.snapshot.conversations.find(it->first);
      if (found != job.snapshot.conversations.end()) {
        Conversation& conversation = found->second.edit();
        (void)release_submitted_draft(conversation, it->second.partial, &*outcome);
        // A failed or stopped outcome carries the newest partial reply, at least as recent as the frozen one.
        apply_turn_outcome(conversation, outcome->reply, *outcome);
      }
      it = job.chat_turns.erase(it);
    }
  };
  for (;;) {
    take_published();
    if (job.chat_turns.empty() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kShutdownPoll);
  }
  // An outcome may arrive between the loop's last look and its deadline test; without this it
  // would be recorded as unconfirmed.
  take_published();  // the last look
  // These turns gave no outcome in time, so whether they arrived is unknown. A turn without a
  // handle ends here too.
  for (auto& [key, turn] : job.chat_turns) {
    settled = false;
    if (turn.handle) turn.handle->cancel->request_stop();
    auto found = job.snapshot.conversations.find(key);
    if (found == job.snapshot.conversations.end()) continue;
    Conversation& conversation = found->second.edit();
    (void)release_submitted_draft(conversation, turn.partial, nullptr);
    apply_partial(conversation, turn.partial);
    if (conversation.receipt) conversation.receipt->delivery = Delivery::unconfirmed;
    conversation.error = std::string(kShutdownUnconfirmed);
  }
  job.chat_turns.clear();

  // Vey turns, within the same deadline.
  auto take_vey = [&] {
    for (auto it = job.vey_turns.begin(); it != job.vey_turns.end();) {
      std::optional<platform::vey::VeyOutcome> outcome;
      if (it->second.session) {
        // The lock covers just the copy; the conversation is changed after it is released.
        std::lock_guard lock(it->second.session->outcome_mutex);
        outcome = it->second.session->outcome;
      }
      if (!outcome) {
        ++it;
        continue;
      }
      if (auto found = job.snapshot.conversations.find(it->first); found != job.snapshot.conversations.end()) {
        Conversation& conversation = found->second.edit();
        // Put in place first, so the two calls below work on a conversation that already holds the
        // turn's final state.
        if (conversation.vey) conversation.vey->snapshot = outcome->snapshot;
        (void)release_vey_submission(conversation);
        apply_vey_outcome(conversation, *outcome);
      }
      it = job.vey_turns.erase(it);
    }
  };
  for (;;) {
    take_vey();
    if (job.vey_turns.empty() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kShutdownPoll);
  }
  take_vey();
  for (auto& [key, turn] : job.vey_turns) {
    settled = false;
    if (turn.session) turn.session->set_control({platform::vey::VeyWorkerControl::Kind::stop, 0});
    auto found = job.snapshot.conversations.find(key);
    if (found == job.snapshot.conversations.end()) continue;
    Conversation& conversation = found->second.edit();
    if (conversation.vey) conversation.vey->snapshot = turn.snapshot;
    if (conversation.receipt) conversation.receipt->delivery = Delivery::unconfirmed;
    conversation.error = std::string(kShutdownVeyUnconfirmed);
  }
  job.vey_turns.clear();

  std::optional<std::string> session_error;
  if (job.repl) {
    // The session is stopped before its library is closed, since closing first would take the
    // library from a live session. The exchanges leave null and -1 behind, so neither can be
    // closed again through the session.
    auto drained = platform::chat::stop_repl_session(*job.repl);
    platform::chat::close_repl_library(std::exchange(job.repl->library, nullptr), std::exchange(job.repl->library_fd, -1));
    job.repl.reset();
    // Creates an empty transcript when the namespace has none, so the drained events are kept.
    auto& transcript = job.snapshot.repl[job.repl_namespace];
    session_error = append_drained_repl_events(transcript, std::move(drained.events));
    if (drained.overflow) {
      transcript.interrupted = true;
      // Replaces any error from appending the events.
      session_error = std::string(kReplLiveOverflow);
    }
  }

  ChatShutdownResult result;
  auto save = [&]() -> std::optional<std::string> {
    if (!job.private_store) return std::string(kShutdownNoStorage);
    if (auto refused = verify_private_directory(*job.private_store)) return refused;
    if (!job.persistence_worker) return std::string(kShutdownNoPersistence);
    auto submitted = job.persistence_worker->submit(job.snapshot);
    if (!submitted) return submitted.error().text();
    // Flushing has its own time limit, counted from now, so a long wait for turns does not shorten
    // it.
    auto flushed = job.persistence_worker->flush(Clock::now() + kDurableSendDeadline);
    if (!flushed) return flushed.error().text();
    // Checked again after writing, so a directory that changed during the save is reported even
    // though the flush succeeded.
    if (auto refused = verify_private_directory(*job.private_store)) return refused;
    return std::nullopt;
  };
  // One error is reported: a failed save hides a session error, which in turn hides unsettled
  // turns.
  result.error = save();
  if (!result.error) result.error = session_error;
  if (!result.error && !settled) result.error = std::string(kShutdownUnsettled);
  // Moved out only after save has used it, and returned even when saving failed, so the caller
  // still has the final state.
  result.snapshot = std::move(job.snapshot);
  return result;
}

}  // namespace halvo::ui::chat
