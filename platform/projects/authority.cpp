/*
 * Runs one thread per open Projects store that alone changes the store and its attempts. Callers
 * queue messages through OwnerChannel; the loop in run_owner takes them in batches, handles them
 * one at a time in arrival order, and publishes snapshots through SnapshotCell for readers on
 * other threads. Two atomics are shared outside the queue: the authority's epoch, which makes
 * older work stale, and the connection word, which is changed before the matching message is sent.
 * Replies travel back through promises, so a dropped message shows up as a broken promise.
 * Dropping the last ProjectsOwner handle ends the loop and normally joins the thread.
 */
#include "platform/projects/authority.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "foundation/thread_name.h"
#include "platform/projects/attempt_start.h"
#include "platform/projects/attempts.h"

namespace halvo::projects {
namespace {

// Starts at 1 so the first epoch handed out is 2.
std::atomic<std::uint64_t> epoch_counter{1};

// Holds weak pointers, so being listed here keeps no owner alive; an expired entry stays until the
// next open of that directory replaces it.
struct OwnerRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<ProjectsOwner>> owners;
};

OwnerRegistry& owner_registry() {
  static OwnerRegistry registry;
  return registry;
}

// Gives nullopt when the path cannot be resolved, for instance because it does not exist yet.
// realpath allocates the result when its second argument is null, hence the free.
std::optional<std::string> canonical_path(std::string_view path) {
  char* resolved = ::realpath(std::string(path).c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// The step's error, else the standing error, else the failure of the selected project's run.
void publish(OwnerState& state, std::optional<std::string> error) {
  if (!error) error = state.standing_error;
  if (!error && state.store.snapshot.selected_project_id) {
    auto run = state.store.runs.find(*state.store.snapshot.selected_project_id);
    if (run != state.store.runs.end()) error = run->second.failure;
  }
  // Copies the whole snapshot, so readers keep an unchanging one while the owner thread goes on
  // editing its own.
  state.cell->publish(std::make_shared<const Snapshot>(state.store.snapshot), std::move(error));
}

// The result points into the state, so it is built anew for each use and must not outlive it.
attempts::Attempts attempts_of(OwnerState& state) {
  return {&state.store, &state.active, &state.standing_error, state.connection_word.get()};
}

void run_owner(std::shared_ptr<OwnerState> state, std::shared_ptr<OwnerChannel> channel) {
  set_current_thread_name(kOwnerThreadName);
  auto interrupt = [&] {
    attempts::Attempts owner = attempts_of(*state);
    attempts::interrupt_all(owner);
  };
  // Published before the first message is taken, so a reader waiting past version 0 wakes without
  // any command having run.
  publish(*state, std::nullopt);
  // After a handled message the runs advance, unless the store has a standing error (which a
  // failed advance becomes); then the snapshot is published with the step's error.
  auto finish_step = [&](std::optional<std::string> error) {
    // Once a standing error is set the runs stop advancing, though messages are still handled and
    // published. A failed advance shows in this same publication unless the step has its own
    // error, which takes precedence.
    if (!state->standing_error && state->hooks.advance) {
      if (auto advanced = state->hooks.advance(*state); !advanced) state->standing_error = advanced.error().message;
    }
    publish(*state, std::move(error));
  };
  bool ended = false;
  std::deque<OwnerMessage> batch;
  while (!ended && channel->receive(batch)) {
    while (!batch.empty()) {
      // Each message goes as soon as it is handled, as it would straight off the queue.
      OwnerMessage message = std::move(batch.front());
      batch.pop_front();
      // A SupersedeRequest matches no branch and passes through without effect; the epoch change
      // made by its sender does the work.
      std::visit(
          [&](auto& request) {
            using T = std::decay_t<decltype(request)>;
            if constexpr (std::is_same_v<T, RebindRequest>) {
              // A rebind only stores the text and wakes the waiters: the runs do not advance and
              // no snapshot is published.
              state->binding_text = std::move(request.text);
              state->authority->notify();
            } else if constexpr (std::is_same_v<T, CommandRequest>) {
              std::optional<std::string> error = request.command(*state);
              // Publishes before replying, so a caller that has its answer already finds the
              // change in the snapshot. The error is copied here because the reply still needs it.
              finish_step(error);
              request.reply->set_value(std::move(error));
            } else if constexpr (std::is_same_v<T, ShutdownRequest>) {
              // The interruption and the last snapshot come before the promise is fulfilled, so
              // whoever waits on it sees the attempts' final state.
              interrupt();
              publish(*state, std::nullopt);
              if (request.done) request.done->set_value();
              ended = true;
            } else if constexpr (std::is_same_v<T, ReleaseRequest>) {
              interrupt();
              ended = true;
            } else if constexpr (std::is_same_v<T, ConnectionActivation>) {
              // For generation 7 the announced word is 14. If generation 8 was announced meanwhile
              // the word is 16, and this activation is skipped in favour of the one queued for 8.
              std::uint64_t announced = request.data ? request.data->generation * 2 : 1;
              if (state->connection_word->load() != announced) return;  // dropped: nothing published
              attempts::Attempts owner = attempts_of(*state);
              // The earlier connection's attempts are retired while the word is still even, before
              // the new connection counts as current.
              attempts::retire_connection_attempts(owner);
              // Other threads can move the word after the load above. The exchange turns 14 into
              // 15 only if it is still 14; a plain store could overwrite a newer announcement.
              if (!state->connection_word->compare_exchange_strong(announced, announced + 1)) return;
              state->connection = std::move(request.data);
              state->authority->notify();  // the work waiting on the word
              finish_step(std::nullopt);
            } else if constexpr (std::is_same_v<T, RetiredWorkCancellation>) {
              attempts::Attempts owner = attempts_of(*state);
              attempts::retire_connection_attempts(owner);
              finish_step(std::nullopt);
            } else if constexpr (std::is_same_v<T, AdmissionResult>) {
              if (state->hooks.on_admission)
                finish_step(state->hooks.on_admission(*state, request.identity, std::move(request.admitted)));
            } else if constexpr (std::is_same_v<T, PanelRequest>) {
              // This refusal is the answer when no panel context hook is set; the caller still
              // gets a reply.
              Result<std::optional<std::string>> result = fail(std::string(kOwnerStopped));
              if (state->hooks.panel_context) {
                panel::Context context = state->hooks.panel_context(*state);
                result = panel::handle(context, request.generation, request.operation);
              }
              finish_step(result ? std::nullopt : std::optional<std::string>(result.error().message));
              if (request.reply) request.reply->set_value(std::move(result));
            } else if constexpr (std::is_same_v<T, TaskRequest>) {
              Result<std::string> result = fail(std::string(kOwnerStopped));
              if (state->hooks.panel_context) {
                panel::Context context = state->hooks.panel_context(*state);
                result = panel::handle_task_request(context, request.generation, request.task);
              }
              finish_step(result ? std::nullopt : std::optional<std::string>(result.error().message));
              if (request.reply) request.reply->set_value(std::move(result));
            } else if constexpr (std::is_same_v<T, ConversationRead>) {
              Result<receipts::SavedConversation> result = fail(std::string(kOwnerStopped));
              if (state->hooks.panel_context) {
                panel::Context context = state->hooks.panel_context(*state);
                result = receipts::read_worker_conversation(state->store, request.request,
                                                            *context.owner.connection_word, context.check_account);
              }
              finish_step(result ? std::nullopt : std::optional<std::string>(result.error().message));
              if (request.reply) request.reply->set_value(std::move(result));
            } else if constexpr (std::is_same_v<T, NativeEvent>) {
              if (state->hooks.on_native_event) {
                auto error = state->hooks.on_native_event(*state, request.identity, request.event);
                // An accepted delta only grows the receipt in memory: nothing to publish.
                const json::Value* kind = request.event.find("kind");
                // An event whose kind is missing or is not a string counts as no delta, so it
                // takes the full step. A delta that returns an error does too.
                bool delta = kind && kind->is_string() && kind->as_string() == "delta";
                if (error || !delta) finish_step(std::move(error));
              }
            }
          },
          message);
      if (ended) break;
    }
  }
  // The shutdown and release branches have already interrupted the attempts, so this covers only
  // the loop ending on a closed, empty queue.
  if (!ended) interrupt();  // every sender is gone
  // Messages behind the shutdown are dropped with the queue: their waiters see a broken promise.
  batch.clear();
  // Closes the queue before the authority is marked stopped, so whoever sees stopped() true can no
  // longer queue a message that nobody would handle.
  channel->close_receiving();
  state->authority->mark_stopped();
  state->cell->close();  // no snapshot follows: whoever waits for one stops waiting
}

}  // namespace

// A failed exchange reloads the counter, and the limit is checked again on each turn. The limit
// keeps the doubled value within 64 bits: the last counter value, 2^63 - 3, yields 2^64 - 6.
std::uint64_t next_authority_epoch() {
  std::uint64_t current = epoch_counter.load();
  for (;;) {
    if (current > kLastEpochCounter) {
      std::fputs("Projects authority epoch exhausted\n", stderr);
      std::abort();
    }
    if (epoch_counter.compare_exchange_weak(current, current + 1)) return current * 2;
  }
}

void ProjectsAuthority::advance(std::uint64_t epoch) {
  // The epoch is stored before the wake-up, so a woken waiter reads the new one.
  epoch_.store(epoch);
  notify();
}

void ProjectsAuthority::notify() {
  {
    // The count changes under the mutex; otherwise a waiter could test it, miss the wake-up and
    // sleep until its deadline.
    std::lock_guard lock(mutex_);
    ++notifications_;
  }
  changed_.notify_all();
}

std::uint64_t ProjectsAuthority::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

// Take `seen` from notifications() before testing the condition you wait for. If it was 4 and a
// notify lands between the test and this call, the count is 5 and the wait returns at once. A
// result equal to `seen` means the deadline passed.
std::uint64_t ProjectsAuthority::wait_past(std::uint64_t seen, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, deadline, [&] { return notifications_ > seen; });
  return notifications_;
}

void SnapshotCell::publish(std::shared_ptr<const Snapshot> snapshot, std::optional<std::string> error) {
  {
    std::lock_guard lock(mutex_);
    state_.snapshot = std::move(snapshot);
    state_.error = std::move(error);
    ++state_.version;
  }
  changed_.notify_all();
  // Bumped only after the new state is in place, so a sleeper woken by the signal can read it
  // straight away.
  changes_.bump();
}

PublishedState SnapshotCell::read() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Only the latest state is kept: a slow reader that saw version 3 may get version 6 next.
PublishedState SnapshotCell::wait_past(std::uint64_t seen, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, deadline, [&] { return state_.version > seen; });
  return state_;
}

// On false the message is destroyed here, along with any promise it alone holds.
bool OwnerChannel::send(OwnerMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

bool OwnerChannel::receive(std::deque<OwnerMessage>& batch) {
  batch.clear();
  std::unique_lock lock(mutex_);
  // Closing the senders does not discard what is queued: false comes only when the queue is empty,
  // so a release sent just before the close is still delivered.
  ready_.wait(lock, [&] { return !queue_.empty() || senders_closed_; });
  if (queue_.empty()) return false;
  // The whole queue at once: a burst of events costs the senders one contended lock, not one each.
  batch.swap(queue_);
  return true;
}

void OwnerChannel::close_sending() {
  {
    std::lock_guard lock(mutex_);
    senders_closed_ = true;
  }
  ready_.notify_all();
}

void OwnerChannel::close_receiving() {
  // The flag and the clearing share one lock, so no message can slip in between and leave its
  // sender waiting forever.
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  queue_.clear();  // pending replies are dropped: their waiters see a broken promise
}

ProjectsOwner::ProjectsOwner(std::string directory, std::shared_ptr<ProjectsAuthority> authority,
                             std::shared_ptr<OwnerChannel> channel, std::shared_ptr<SnapshotCell> cell,
                             std::shared_ptr<std::atomic<std::uint64_t>> connection_word, std::thread thread)
    : directory_(std::move(directory)),
      authority_(std::move(authority)),
      channel_(std::move(channel)),
      cell_(std::move(cell)),
      connection_word_(std::move(connection_word)),
      thread_(std::move(thread)) {}

ProjectsOwner::~ProjectsOwner() {
  // The authority moves on first, so work still stamped with the owner's last epoch (a panel
  // command, a conversation read waiting on it) is refused and its waiters wake.
  authority_->advance(next_authority_epoch());
  // Queued behind earlier messages, which are handled first. The result is ignored because the
  // thread may already have ended after a shutdown.
  channel_->send(ReleaseRequest{authority_->epoch()});
  channel_->close_sending();
  // The next open of this directory must find the store's locks released.
  if (thread_.joinable()) {
    // The last handle can be dropped by a command running on the owner thread itself, and a thread
    // cannot join itself. It is detached then, and its loop ends once it reaches the release.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

Status ProjectsOwner::send(OwnerMessage message) const {
  if (!channel_->send(std::move(message))) return fail(std::string(kOwnerStopped));
  return {};
}

// The outer failure means the owner stopped before answering; the inner text is the command's own
// error. Calling this on the owner thread would block forever, since that thread would wait for
// itself.
Result<std::optional<std::string>> ProjectsOwner::run_command(OwnerCommand command) const {
  auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = reply->get_future();
  // The reply is moved so that the message holds the only reference to the promise. A copy kept
  // here would stop the promise from breaking when the message is dropped, and get() would never
  // return.
  HALVO_TRY_STATUS(send(CommandRequest{std::move(command), std::move(reply)}));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(std::string(kOwnerStopped));
  }
}

Result<std::shared_ptr<ProjectsOwner>> open_owner(std::string_view path, Clock clock) {
  OwnerRegistry& registry = owner_registry();
  std::lock_guard lock(registry.mutex);  // held for the whole open: two opens never race
  // An unresolvable path is no error here; the store's own open decides. Sharing relies on the
  // resolved path being the same text as the directory stored as the key below.
  if (auto canonical = canonical_path(path)) {
    auto found = registry.owners.find(*canonical);
    if (found != registry.owners.end())
      if (auto live = found->second.lock()) return live;
  }
  auto state = std::make_shared<OwnerState>();
  state->store = HALVO_TRY(open_store(path, std::move(clock)));
  state->authority = std::make_shared<ProjectsAuthority>(next_authority_epoch());
  state->cell = std::make_shared<SnapshotCell>();
  auto channel = std::make_shared<OwnerChannel>();
  state->connection_word = std::make_shared<std::atomic<std::uint64_t>>(0);
  state->channel = channel;
  // These copies are taken before the thread starts, because from then on the state belongs to the
  // owner thread.
  std::string directory = state->store.directory;
  auto word = state->connection_word;
  auto authority = state->authority;
  auto cell = state->cell;
  std::thread thread;
  try {
    thread = std::thread(run_owner, state, channel);
  } catch (const std::system_error&) {
    authority->mark_stopped();
    return fail(std::string("The native Projects owner could not start."));
  }
  state.reset();  // the owner thread holds the store from here on
  auto owner = std::make_shared<ProjectsOwner>(directory, authority, channel, cell, word, std::move(thread));
  registry.owners[directory] = owner;
  return owner;
}

// With n = 3 the owner must be at epoch 6. False means the caller's binding is stale; an error
// means the epoch matched but the owner thread has ended.
Result<bool> check_owner_running(const ProjectsOwner& owner, std::uint64_t n, std::string text) {
  if (owner.authority()->epoch() != 2 * n) return false;
  HALVO_TRY_STATUS(owner.send(RebindRequest{n, std::move(text)}));
  return true;
}

void supersede_owner(const ProjectsOwner& owner) {
  owner.authority()->advance(next_authority_epoch());
  (void)owner.send(SupersedeRequest{});
}

Status announce_connection(const ProjectsOwner& owner, std::shared_ptr<const ConnectionData> data) {
  if (!data) return fail(std::string("A Projects connection needs its data."));
  // Keeps generation x 2 + 1 within 64 bits: the largest accepted generation, 2^63 - 1, gives the
  // active word 2^64 - 1.
  if (data->generation >= (std::uint64_t{1} << 63))
    return fail(std::string("Projects connection generation exhausted"));
  // Stored before the message is sent, because the owner drops an activation that does not match
  // the word.
  owner.connection_word()->store(data->generation * 2);
  return owner.send(ConnectionActivation{std::move(data)});
}

Status retire_connection(const ProjectsOwner& owner) {
  // Turns 15 into 14 and leaves an even word as it is. Done before sending, so code that checks
  // the word sees the retirement without waiting for the queue.
  owner.connection_word()->fetch_and(~std::uint64_t{1});
  return owner.send(RetiredWorkCancellation{});
}

Status stop_owner(const ProjectsOwner& owner, std::chrono::milliseconds deadline) {
  // One end time serves both waits: with 5 seconds allowed and 2 spent on the owner, the attempt
  // threads have 3 left.
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The promise is moved into the message. If the request is dropped behind another shutdown, the
  // broken promise makes the future ready too, so the wait ends early instead of running to the
  // deadline.
  HALVO_TRY_STATUS(owner.send(ShutdownRequest{std::move(done)}));
  // The stop cancelled the running attempts; their threads end once the cancellation is posted
  // and their processes are stopped.
  if (finished.wait_until(until) != std::future_status::ready || !attempt_start::wait_for_attempt_threads(until))
    return fail(std::string("The Projects owner did not stop before the quit deadline."));
  return {};
}

}  // namespace halvo::projects
