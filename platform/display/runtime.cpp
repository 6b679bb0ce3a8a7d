/*
 * Runs a connection to a Display helper on a background control thread, behind a handle that other
 * threads call. Callers queue requests with submit and collect outcomes by ticket from
 * drain_receipts, while view and state are read as snapshots that no longer change. The worker
 * checks the helper's identity, attaches to a service already on the socket or launches its own,
 * then loops over events, reconnection and requests. Handle and worker share one mutex-guarded
 * record; raising its cancel flag makes the worker retire its reader and the child it launched.
 */
#include "platform/display/runtime.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <system_error>

#include "domain/display_runtime/view_memory.h"
#include "domain/music/music.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/display/display.h"
#include "platform/display/executable_identity.h"
#include "platform/display/helper.h"

namespace halvo::display_runtime {

using display::DisplayEvent;
using display::DisplayEventKind;
using display::DisplaySession;
using display::EventItem;
using display::EventItemQueue;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLoopWait = std::chrono::milliseconds(20);
constexpr auto kOwnedStartup = std::chrono::seconds(8);
constexpr auto kOwnedRetry = std::chrono::milliseconds(100);
constexpr auto kFirstReattach = std::chrono::milliseconds(100);
constexpr auto kRetireDeadline = std::chrono::seconds(2);
// Indexed by the number of failed attempts so far. The first try comes 100 ms after a loss;
// failures then wait 200, 400, 800 and 1600 ms, the last value twice.
constexpr std::chrono::milliseconds kReattachDelays[] = {std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                                         std::chrono::milliseconds(800), std::chrono::milliseconds(1600),
                                                         std::chrono::milliseconds(1600)};

// Slots taken in start and given back by uncount, either when the control thread's work ends or
// when start fails after taking one.
std::atomic<std::size_t> live_runtimes{0};

// Guards both process-wide lists below, the unfinished readers and the unfinished controls.
std::mutex& reader_custody_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Allocated once and never freed, so no static destructor runs at process exit on the handle of a
// thread that is still going.
std::vector<display::WatchedThread>& reader_custody() {
  static auto* list = new std::vector<display::WatchedThread>();
  return *list;
}



void uncount() { live_runtimes.fetch_sub(1); }

// The control records of dropped runtimes whose control thread was still running: kept for the
// life of the process, so that such a thread never outlives what it writes to.
std::vector<std::shared_ptr<RuntimeControl>>& unfinished_controls() {
  static auto* list = new std::vector<std::shared_ptr<RuntimeControl>>();
  return *list;
}

// Whether a dropped runtime's control thread is still running: a new runtime beside it would
// share the helper's socket and the state directory with a worker nobody stops any more. The
// controls whose thread has ended since are let go.
bool prior_control_still_running() {
  std::lock_guard lock(reader_custody_mutex());
  auto& kept = unfinished_controls();
  std::erase_if(kept, [](const std::shared_ptr<RuntimeControl>& control) { return control->finished.load(); });
  return !kept.empty();
}

}  // namespace

// Held by shared_ptr from both the handle and the worker, so a worker that outlives its handle
// still has valid state to write. Methods ending in _locked expect the caller to hold the mutex;
// the others take it themselves and must not be called with it held.
struct DisplayRuntime::Shared {
  // Read without the mutex and never lowered again here, so a cancelled runtime cannot be revived.
  display::CancelFlag cancel = display::make_cancel_flag();
  // A holder may fail midway through a change (its hook, an allocation): the lock then says the
  // state may be half-changed, and every later holder refuses, drops or reports as it documents.
  PoisonableMutex mutex;
  std::deque<DisplayReceipt> receipts;
  // The phase and the outcome for the final retirement; the runtime's handle keeps it.
  std::weak_ptr<RuntimeControl> control;
  std::shared_ptr<DisplaySnapshot> snapshot = std::make_shared<DisplaySnapshot>();
  // Tickets issued and not yet drained. A completed receipt still counts until drain_receipts
  // hands it out, which bounds the receipt list as well as the queue.
  std::size_t outstanding = 0;
  std::uint64_t next_ticket = 1;
  // Called, under the lock, after every change of the snapshot and every completed receipt, so
  // that a caller waits for a change instead of polling; it must only wake its waiter.
  std::function<void()> on_change;

  // Copy on write: a snapshot a reader holds never changes.
  template <class F>
  void change_locked(F&& change) {
    // Readers get their copy of the pointer under this same lock, so a count of 1 means nobody
    // else holds the snapshot and it can be edited in place. Any higher count forces a copy first.
    if (snapshot.use_count() > 1) snapshot = std::make_shared<DisplaySnapshot>(*snapshot);
    change(*snapshot);
    // The revision stops at its maximum instead of wrapping, so it never appears to go backwards.
    if (snapshot->revision != std::numeric_limits<std::uint64_t>::max()) ++snapshot->revision;
    if (auto owner = control.lock()) owner->set_phase(static_cast<std::uint8_t>(snapshot->state));
    if (on_change) on_change();
  }
  // A change under a broken lock is dropped.
  template <class F>
  void change(F&& change) {
    auto lock = mutex.lock();
    if (lock.poisoned()) return;
    change_locked(std::forward<F>(change));
  }
  // Starting and reconnecting count as accepting. A request sent during startup waits in the queue
  // for the main loop, while one taken during reconnection gets a "not applied" receipt from
  // dispatch.
  bool accepting_locked() const {
    RuntimeState state = snapshot->state;
    return !cancel->load() &&
           (state == RuntimeState::starting || state == RuntimeState::connected || state == RuntimeState::reconnecting);
  }
  void publish(std::string text) {
    change([&](DisplaySnapshot& s) {
      s.messages.push_back(std::move(text));
      while (s.messages.size() > kMaxSnapshotMessages) s.messages.pop_front();
    });
  }
  void complete(std::uint64_t ticket, DisplayResult<json::Value> outcome) {
    auto lock = mutex.lock();
    if (lock.poisoned()) return;
    receipts.push_back({ticket, std::move(outcome)});
    if (on_change) on_change();
  }
  // A broken lock reads as failed, which ends the main loop when it has no subscription.
  RuntimeState state() {
    auto lock = mutex.lock();
    if (lock.poisoned()) return RuntimeState::failed;
    return snapshot->state;
  }
};

namespace {

// The view memory's rules decide what the projection remembers and drops, so the last page
// is never the music view.
void remember_projection_view(ViewProjection& projection) {
  // The fields are moved into the rule's own type and back again, so both must be restored after
  // the call or the projection would lose its views.
  display::ViewMemory memory{std::move(projection.current), std::move(projection.last_page), {}};
  display::remember_current_view(memory);
  projection.current = std::move(memory.current_view);
  projection.last_page = std::move(memory.remembered_view);
}

void forget_projection_view(ViewProjection& projection, std::string text) {
  display::ViewMemory memory{std::move(projection.current), std::move(projection.last_page), {}};
  // The same round trip as above, except that the status text the rule leaves behind becomes the
  // projection's failure.
  display::forget_current_view(memory, std::move(text));
  projection.current = std::move(memory.current_view);
  projection.last_page = std::move(memory.remembered_view);
  projection.failure = std::move(memory.status_text);
}

}  // namespace

// Folds one event into the projection. Events are ordered by generation: with 7 as the highest
// seen, an event of generation 6 is dropped whatever its kind, while 7 or 8 goes on to the checks
// below. An event for another view than the current one replaces it only when its kind is shown.
void apply_event(ViewProjection& projection, const DisplayEvent& event, double now) {
  std::uint64_t highest = projection.highest_generation;
  if (projection.current) highest = std::max(highest, projection.current->generation);
  const DisplaySession& view = event.view;
  auto remember = [&] { remember_projection_view(projection); };
  if (view.generation < highest && highest != 0) return;
  if (projection.current && projection.current->id == view.id) {
    // Kinds other than shown and updated speak about one exact generation of the view. A closed
    // event of generation 8 must not close a current view still at 7, so a mismatch is ignored.
    bool status_kind = event.event != DisplayEventKind::shown && event.event != DisplayEventKind::updated;
    if (status_kind && view.generation != projection.current->generation &&
        !(view.generation == 0 && projection.current->generation == 0))
      return;
    projection.failure.reset();
    // Returns without touching last_page or the highest generation, so the remembered page
    // survives the close and late events of older generations are still refused.
    if (event.event == DisplayEventKind::closed || event.event == DisplayEventKind::expired) {
      projection.current.reset();
      return;
    }
    projection.highest_generation = std::max(highest, view.generation);
    // A view whose expiry equals now already counts as expired. With now at 100, an expires_at of
    // 100 clears the current view and 101 keeps it.
    if (view.expires_at > now)
      projection.current = view;
    else
      projection.current.reset();
    remember();
    return;
  }
  projection.failure.reset();
  // Other kinds for a view that is not current leave the views alone, though the earlier failure
  // text has been cleared by then.
  if (event.event != DisplayEventKind::shown) return;
  projection.highest_generation = std::max(highest, view.generation);
  if (view.expires_at > now)
    projection.current = view;
  else
    projection.current.reset();
  remember();
}

// Resets the projection to what the service reports at attach time. A refusal leaves the
// projection unchanged, because the checks come before the first assignment.
DisplayResult<void> seed_projection(ViewProjection& projection, const std::vector<DisplaySession>& views, double now) {
  if (auto clock = display::validate_clock(now); !clock) return refuse(clock.error().message);
  if (views.size() > 1) return refuse("Display service returned more than one current view");
  if (views.empty()) {
    projection.current.reset();
    projection.failure.reset();
    // With no view listed, the floor drops to 0 so that the next event is accepted at whatever
    // generation the service uses. The last page is kept.
    projection.highest_generation = 0;
    return {};
  }
  const DisplaySession& view = views.front();
  if (auto checked = display::validate_session(view); !checked) return refuse(checked.error().message);
  projection.failure.reset();
  // Assigned outright and not as a maximum: after a reconnect the service's own count is the
  // reference, even if it is 3 where the projection had reached 9.
  projection.highest_generation = view.generation;
  if (view.expires_at > now)
    projection.current = view;
  else
    projection.current.reset();
  remember_projection_view(projection);
  return {};
}

// Nothing takes entries out of this list, so the count never falls within a process.
std::size_t subscription_custody_size() {
  std::lock_guard lock(reader_custody_mutex());
  return reader_custody().size();
}

// The path must be absolute, and a revision of 256 bytes still passes while 257 is refused. The
// socket path is optional and is checked only when given.
DisplayResult<void> check_config(const DisplayRuntimeConfig& config) {
  const std::string& state = config.state_directory.native();
  if (!is_hex64(config.source_digest) || config.source_revision.empty() || config.source_revision.size() > 256 ||
      config.source_revision == "uncommitted" || state.empty() || state.front() != '/' ||
      display::has_control_character(state))
    return refuse("Display runtime requires complete candidate source and private state identity");
  if (config.socket_path) return check_endpoint_candidate(*config.socket_path);
  return {};
}

namespace {

// The reader has its own cancel flag, apart from the runtime's, so that one reader can be retired
// for a reconnection while the runtime goes on.
struct Subscription {
  display::CancelFlag cancel;
  std::optional<display::WatchedThread> reader;
  ExecutableIdentity identity;
};

// Raises the reader's flag and waits up to 2 seconds for it; an unfinished one is kept.
std::optional<std::string> retire_subscription(Subscription& subscription) {
  subscription.cancel->store(true);
  if (!subscription.reader) return "Subscription was already retired";
  // Taken out before the wait, so that a second call finds no reader and reports that instead of
  // joining twice.
  display::WatchedThread reader = std::move(*subscription.reader);
  subscription.reader.reset();
  auto deadline = Clock::now() + kRetireDeadline;
  while (!reader.finished() && Clock::now() < deadline) std::this_thread::sleep_for(kChildPoll);
  if (reader.finished()) {
    // A truthy result from join means that the reader's work failed, so a finished thread can
    // still yield a report.
    if (reader.join()) return "Display subscription reader failed during cleanup";
    return std::nullopt;
  }
  // The handle moves to the process-wide list, because the thread behind it may still be running
  // when this subscription is destroyed.
  std::lock_guard lock(reader_custody_mutex());
  reader_custody().push_back(std::move(reader));
  return "Cancelled Display subscription reader remains unfinished; custody retained";
}

// One exchange on its own connection: the result object and the peer's process id.
struct Exchanged {
  json::Value result;
  pid_t peer = 0;
  display::DisplayStream stream;
  std::string pending;
};

// Used for the list and subscribe calls of attach. Neither asks for a change, so failures are
// reported as not applied even after the request was written, unlike in dispatch. The reply must
// carry the random id generated here.
DisplayResult<Exchanged> exchange(const std::filesystem::path& path, display::DisplayRequestKind kind,
                                  const display::CancelFlag& cancel) {
  auto stream = display::connect_stream(path, cancel);
  if (!stream) return std::unexpected(DisplayFailure::from_io(stream.error(), false));
  auto peer = stream->peer_pid();
  if (!peer) return std::unexpected(DisplayFailure::from_io(peer.error(), false));
  auto id = Uuid::random_v4();
  if (!id) return refuse(id.error().message);
  display::DisplayRequest request{id->to_string(), std::move(kind)};
  auto frame = display::encode_request(request);
  if (!frame) return refuse(frame.error().message);
  if (auto written = display::write_frame(*stream, *frame, cancel); !written)
    return std::unexpected(DisplayFailure::from_io(written.error(), false));
  std::string pending;
  auto reply = display::read_frame(*stream, pending, Clock::now() + display::kExchangeDeadline, cancel);
  if (!reply) return std::unexpected(DisplayFailure::from_io(reply.error(), false));
  auto result = display::decode_reply(*reply, request.request_id);
  if (!result) return std::unexpected(not_applied(result.error().message));
  // The stream and the pending buffer travel together: anything read_frame left in the buffer
  // belongs to the event reader, which would otherwise miss the start of its stream.
  return Exchanged{std::move(*result), *peer, std::move(*stream), std::move(pending)};
}

// Its fields are used by the control thread alone and need no lock. The exceptions are the objects
// it shares by pointer: the common record, the request queue and the event queue filled by the
// reader thread.
class Worker {
 public:
  Worker(DisplayRuntimeConfig config, std::shared_ptr<DisplayRuntime::Shared> shared,
         std::shared_ptr<display::BoundedQueue<QueuedRequest>> queue)
      : config_(std::move(config)), shared_(std::move(shared)), queue_(std::move(queue)) {}

  // The body of the control thread. The final state is set first, then leftover requests are
  // answered, and the outcome is recorded last, so that a recorded outcome means the worker has
  // nothing more to publish.
  void run() {
    std::optional<std::string> final_text;
    auto located = locate_helper(shared_->cancel, config_.expected_helper_digest);
    DisplayResult<Candidate> candidate = located ? probe_helper_identity(*located, config_.source_digest,
                                                                         config_.source_revision, shared_->cancel)
                                                 : std::unexpected(located.error());
    if (!candidate) {
      final_text = fail_startup(candidate.error().message);
    } else {
      candidate_ = std::move(*candidate);
      final_text = service_connection();
      if (final_text) shared_->publish(*final_text);
    }
    shared_->change([](DisplaySnapshot& s) {
      // Failed is kept as the end state, so that callers can tell a failure from an ordinary stop.
      if (s.state != RuntimeState::failed) s.state = RuntimeState::stopped;
    });
    fail_queued("Display worker ended before dispatch");
    if (auto owner = shared_->control.lock()) owner->record_outcome(final_text);
  }

 private:
  // The final result of a failed startup: a text only when something is held in custody.
  std::optional<std::string> fail_startup(const std::string& text) {
    shared_->publish(text);
    // Set before the queue is emptied: submit checks the state under the lock and refuses from
    // here on, so no request can slip in behind the sweep and stay unanswered.
    shared_->change([](DisplaySnapshot& s) { s.state = RuntimeState::failed; });
    fail_queued(text);
    if (retained_custody_size() > 0 || subscription_custody_size() > 0) return text;
    return std::nullopt;
  }

  // Gives each waiting ticket a receipt marked as not applied, since none of these requests was
  // sent.
  void fail_queued(const std::string& text) {
    while (auto queued = queue_->try_take()) shared_->complete(queued->ticket, std::unexpected(not_applied(text)));
  }

  // Attaches in two exchanges on separate connections: the list call identifies and verifies the
  // helper, then the subscribe call must reach the same one. The shared state changes only at the
  // end, so a failed attempt leaves the earlier projection in place and may simply be repeated.
  DisplayResult<Subscription> attach() {
    const auto& cancel = shared_->cancel;
    auto listed = HALVO_TRY(exchange(socket_, display::ListViews{}, cancel));
    auto identity = HALVO_TRY(parse_service_identity(listed.result));
    if (!identity) return refuse("Running Display service omitted exact helper identity");
    auto start = HALVO_TRY(verify_running_helper(candidate_, *identity, listed.peer, false, std::nullopt));
    // Another service may have taken the socket while the child was starting. Even a genuine
    // helper is refused then, because the worker would be watching the wrong process.
    if (owned_ && identity->pid != static_cast<std::uint32_t>(owned_->pid))
      return refuse("Endpoint belongs to a different helper than the owned child");
    auto subscribed = HALVO_TRY(exchange(socket_, display::Subscribe{}, cancel));
    const json::Value* views_member = subscribed.result.find("views");
    if (!views_member) return refuse("Display subscription omitted current views");
    // Written back to text because the typed decoder takes text and not a parsed value.
    auto views_text = json::write(*views_member);
    if (!views_text) return refuse(views_text.error().message);
    auto views = json::decode<std::vector<DisplaySession>>(*views_text);
    if (!views) return refuse(views.error().message);
    if (views->size() > 1) return refuse("Display returned multiple current views");
    for (const DisplaySession& view : *views)
      if (auto checked = display::validate_session(view); !checked) return refuse(checked.error().message);
    auto again = HALVO_TRY(parse_service_identity(subscribed.result));
    if (!again || !(*again == *identity)) return refuse("List and Subscribe helper identities differ");
    // The start value from the first check is passed to the second. A process id can be reused, so
    // an equal id alone would not show that both connections reached the same process.
    HALVO_TRY(verify_running_helper(candidate_, *again, subscribed.peer, true, start));
    auto now = display::now_seconds();
    if (!now) return refuse(now.error().message);
    ViewProjection projection;
    {
      auto lock = shared_->mutex.lock();
      if (lock.poisoned()) return refuse("Display projection owner failed");
      projection = shared_->snapshot->projection;
    }
    // Works on a copy taken under the lock, so a refused seed or a thread that fails to start is
    // not seen by snapshot readers.
    HALVO_TRY(seed_projection(projection, *views, *now));
    Subscription subscription{display::make_cancel_flag(), std::nullopt, *identity};
    // The thread holds this state by shared_ptr, so it stays valid even when the reader outlives
    // the worker in custody. The current token is handed over with it, which lets apply_item
    // recognise items from an earlier reader.
    auto reader_state = std::make_shared<display::EventReader>(display::EventReader{
        std::move(subscribed.stream), std::move(subscribed.pending), subscription.cancel, events_, token_});
    auto thread = display::WatchedThread::start(
        "halvo-display-subscription", [reader_state] { display::read_events(*reader_state); },
        [events = events_] { events->wake(); });
    if (!thread) return refuse(thread.error().message);
    subscription.reader = std::move(*thread);
    bool owned = owned_.has_value();
    // Projection, identity, start time and state change together, so dispatch never sees connected
    // with the identity of an earlier helper. Events already queued by the new reader wait until
    // the main loop runs, so they are applied on top of this seed.
    shared_->change([&](DisplaySnapshot& s) {
      s.projection = projection;
      s.identity = *identity;
      s.helper_start_time = start;
      s.owned = owned;
      s.state = RuntimeState::connected;
    });
    return subscription;
  }

  // If something answers on the socket, it is used or the runtime fails; no helper is launched
  // beside it. Otherwise a helper is launched and attach is retried until it works, the startup
  // time is over, the child exits or the runtime is cancelled.
  std::optional<std::string> service_connection() {
    socket_ = display::socket_path(config_.socket_path);
    if (auto checked = check_endpoint_candidate(socket_); !checked) return fail_startup(checked.error().message);
    auto probe = display::connect(socket_, shared_->cancel);
    bool attached = false;
    if (probe) {
      // The probe only asks whether someone is listening. It is closed first because attach opens
      // its own connections.
      probe->reset();
      auto subscription = attach();
      if (subscription) {
        subscription_ = std::move(*subscription);
        attached = true;
      } else {
        shared_->publish(subscription.error().message);
        shared_->change([](DisplaySnapshot& s) { s.state = RuntimeState::failed; });
      }
    } else {
      if (probe.error().kind == display::IoKind::interrupted) return stop_sequence();
      auto launched = launch_owned_helper(probe.error(), candidate_, socket_, config_.state_directory);
      if (!launched) return fail_startup(launched.error().message);
      // From here on each way out must pass through stop_sequence, which is what stops the child.
      // An early return would leave it running.
      owned_.emplace(std::move(*launched));
      auto deadline = Clock::now() + kOwnedStartup;
      for (;;) {
        if (shared_->cancel->load()) break;
        auto subscription = attach();
        if (subscription) {
          subscription_ = std::move(*subscription);
          attached = true;
          break;
        }
        // Checked after the attempt, so at least one is made unless cancelled, and only the last
        // attempt's error is published; earlier ones are expected while the child starts.
        if (Clock::now() >= deadline) {
          shared_->publish(subscription.error().message);
          shared_->change([](DisplaySnapshot& s) { s.state = RuntimeState::failed; });
          break;
        }
        // A zero wait polls without blocking. The exit is stored because a reaped child cannot be
        // waited for again, and stop_sequence then skips stopping it.
        auto exited = wait_child(owned_->pid, std::chrono::milliseconds(0));
        if (exited && *exited) {
          owned_exit_ = *exited;
          shared_->publish("Owned Display helper exited before its verified subscription");
          break;
        }
        std::this_thread::sleep_for(kOwnedRetry);
      }
    }
    if (attached) main_loop();
    return stop_sequence();
  }

  void lose_subscription(const std::string& text) {
    // The token moves on before the old reader is retired, so whatever that reader queues in its
    // last moments no longer matches. At the maximum the runtime stops, as a reused token could
    // let stale items through.
    if (token_ == std::numeric_limits<std::uint64_t>::max())
      shared_->cancel->store(true);
    else
      ++token_;
    shared_->publish(text);
    shared_->change([&](DisplaySnapshot& s) {
      forget_projection_view(s.projection, text);
      s.state = RuntimeState::reconnecting;
    });
    if (subscription_) {
      if (auto report = retire_subscription(*subscription_)) final_texts_.push_back(*report);
      subscription_.reset();
    }
    // A new loss starts with a full budget, and the first attempt is due after 100 ms.
    attempts_ = 0;
    next_attach_ = Clock::now() + kFirstReattach;
  }

  void apply_item(const EventItem& item) {
    // Items from a retired reader may still be in the queue; applied now, they would overwrite the
    // projection seeded by its successor.
    if (item.token != token_) return;
    if (item.failure) return lose_subscription(item.failure->message);
    auto now = display::now_seconds();
    if (!now) {
      shared_->publish(now.error().message);
      // Without a clock no expiry can be judged, so the runtime stops instead of showing a view
      // that may be over.
      shared_->cancel->store(true);
      return;
    }
    const DisplayEvent& event = *item.event;
    shared_->change([&](DisplaySnapshot& s) {
      Status checked = display::validate_clock(*now);
      if (checked && event.version != 1) checked = fail("Invalid display event version");
      if (checked) checked = display::validate_session(event.view);
      if (!checked) {
        forget_projection_view(s.projection, checked.error().message);
        s.state = RuntimeState::reconnecting;
        return;
      }
      apply_event(s.projection, event, *now);
    });
  }

  // False when the loop must stop.
  bool reattach_if_due() {
    // Returns at once while subscribed or before the next attempt is due, so the loop can call it
    // on each pass.
    if (subscription_ || Clock::now() < next_attach_) return true;
    if (attempts_ >= kReattachBudget) {
      shared_->publish("Display read-only reconnection budget exhausted");
      return false;
    }
    auto subscription = attach();
    if (subscription) {
      subscription_ = std::move(*subscription);
      attempts_ = 0;
      return true;
    }
    shared_->publish(subscription.error().message);
    // The budget must not exceed the table's five entries, because attempts_ is the index. With
    // attempts_ at 2 the next try comes 800 ms later.
    next_attach_ = Clock::now() + kReattachDelays[attempts_];
    ++attempts_;
    return true;
  }

  // One pass looks at the child, applies queued events, reconnects if due and then sends at most
  // one request. Events come before requests, so a lost subscription is noticed before dispatch
  // reads the state.
  void main_loop() {
    for (;;) {
      // Without a subscription, only the reconnecting state gives the loop something to wait for.
      if (!subscription_ && (shared_->cancel->load() || shared_->state() != RuntimeState::reconnecting)) return;
      if (shared_->cancel->load()) return;
      if (owned_) {
        auto exited = wait_child(owned_->pid, std::chrono::milliseconds(0));
        if (!exited) {
          shared_->publish(exited.error().message);
          return;
        }
        if (*exited) {
          owned_exit_ = *exited;
          shared_->publish("Owned Display helper exited: " + describe_exit(**exited));
          return;
        }
      }
      // Cleared before the queue is emptied: an item arriving in between signals again and wakes
      // the next wait. In the reverse order its signal could be wiped and the item left lying. The
      // request queue below follows the same rule.
      events_->clear_ready();
      while (auto item = events_->try_take()) apply_item(*item);
      // The empty queue is required so that the reader's last events, and the failure it may have
      // reported itself, are applied before this general text.
      if (subscription_ && subscription_->reader && subscription_->reader->finished() && events_->size() == 0)
        lose_subscription("Display subscription worker stopped");
      if (!reattach_if_due()) return;
      queue_->clear_ready();
      QueuedRequest queued;
      auto taken = queue_->take(queued, std::chrono::milliseconds(0));
      // The handle's destructor closes the queue, so this is also how a dropped runtime ends its
      // loop.
      if (taken == display::BoundedQueue<QueuedRequest>::Take::closed) {
        shared_->cancel->store(true);
        return;
      }
      if (taken == display::BoundedQueue<QueuedRequest>::Take::item) {
        dispatch(queued);
        // Skips the wait, as more requests may be queued, and returns to the top so that events
        // and the child's exit are looked at between requests.
        continue;
      }
      wait_for_work();
    }
  }

  // Asleep until a request, an event or the reader's end, the cancellation, or the next
  // reattachment: a connected, quiet runtime costs no wake-ups. The owned helper's exit closes
  // the subscription, which wakes the loop to see it.
  void wait_for_work() {
    // Left empty while subscribed, which means sleeping without a time limit. With an owned child,
    // no subscription and the next attempt 800 ms away, the wait ends after 20 ms.
    std::optional<Clock::time_point> until;
    if (!subscription_) until = next_attach_;
    // Without a reader to tell of the helper's end, its exit is looked for on the old pace.
    if (owned_ && !subscription_) until = std::min(until.value_or(Clock::time_point::max()), Clock::now() + kLoopWait);
    display::wait_readable({queue_->ready_fd(), events_->ready_fd(), shared_->cancel->wake_fd()}, until);
  }

  // Sends one request on a fresh connection and completes its ticket exactly once, on success or
  // on failure. The peer is verified again before anything is written, since another process may
  // have taken the socket since attach.
  void dispatch(const QueuedRequest& queued) {
    bool is_list = std::holds_alternative<display::ListViews>(queued.request.kind);
    std::optional<ExecutableIdentity> identity;
    std::optional<std::uint64_t> start;
    {
      auto lock = shared_->mutex.lock();
      if (lock.poisoned() || shared_->snapshot->state != RuntimeState::connected) {
        // Appended directly because the lock is already held and complete() would take it again.
        shared_->receipts.push_back(
            {queued.ticket, std::unexpected(not_applied("Display disconnected before request dispatch"))});
        if (shared_->on_change) shared_->on_change();
        return;
      }
      identity = shared_->snapshot->identity;
      start = shared_->snapshot->helper_start_time;
    }
    auto fail_with = [&](DisplayFailure f) {
      // A list request changes nothing, so its failure is cleared of doubt even when it came after
      // the write.
      if (is_list) f.mutation_may_have_applied = false;
      shared_->publish(f.message);
      shared_->complete(queued.ticket, std::unexpected(std::move(f)));
    };
    if (!identity) return fail_with(not_applied("Display has no verified helper"));
    auto stream = display::connect_stream(socket_, shared_->cancel);
    if (!stream) return fail_with(DisplayFailure::from_io(stream.error(), false));
    auto peer = stream->peer_pid();
    if (!peer) return fail_with(DisplayFailure::from_io(peer.error(), false));
    if (auto verified = verify_running_helper(*candidate_ptr(), *identity, *peer, start.has_value(), start); !verified)
      return fail_with(verified.error());
    auto frame = display::encode_request(queued.request);
    if (!frame) return fail_with(not_applied(frame.error().message));
    // From the write on, failures say that the change may have been applied: the helper could have
    // acted on the request although the answer was lost. Before it, nothing was sent and the flag
    // is false.
    if (auto written = display::write_frame(*stream, *frame, shared_->cancel); !written)
      return fail_with(DisplayFailure::from_io(written.error(), true));
    std::string pending;
    auto reply = display::read_frame(*stream, pending, Clock::now() + display::kExchangeDeadline, shared_->cancel);
    if (!reply) return fail_with(DisplayFailure::from_io(reply.error(), true));
    auto result = display::decode_reply(*reply, queued.request.request_id);
    if (!result) return fail_with(result.error());
    shared_->complete(queued.ticket, std::move(*result));
  }

  const Candidate* candidate_ptr() const { return &candidate_; }

  // Leaving the accepting states first makes submit refuse, so the sweep below meets no newcomers.
  // The reader is retired before the child is stopped, and the problems met on the way are joined
  // with "; " into the final text, or nullopt when there were none.
  std::optional<std::string> stop_sequence() {
    shared_->change([](DisplaySnapshot& s) {
      if (s.state != RuntimeState::failed) s.state = RuntimeState::stopping;
    });
    shared_->cancel->store(true);
    if (subscription_) {
      if (auto report = retire_subscription(*subscription_)) final_texts_.push_back(*report);
      subscription_.reset();
    }
    fail_queued("Display runtime stopped before dispatch");
    if (owned_) {
      if (owned_exit_) {
        // Already reaped by the loop: only the pipe and the reader remain.
        owned_->retired = true;
        owned_->control.reset();
        if (owned_->reader) {
          auto deadline = Clock::now() + std::chrono::seconds(10);
          while (!owned_->reader->thread.finished() && Clock::now() < deadline) std::this_thread::sleep_for(kChildPoll);
          if (owned_->reader->thread.finished())
            owned_->reader->thread.join();
          else
            retain_in_custody(-1, std::move(owned_->reader));
        }
      } else {
        for (std::string& text : stop_owned_helper(*owned_)) final_texts_.push_back(std::move(text));
      }
    }
    while (events_->try_take()) {
    }
    if (final_texts_.empty()) return std::nullopt;
    std::string joined;
    for (const std::string& text : final_texts_) joined += (joined.empty() ? "" : "; ") + text;
    return joined;
  }

  DisplayRuntimeConfig config_;
  std::shared_ptr<DisplayRuntime::Shared> shared_;
  std::shared_ptr<display::BoundedQueue<QueuedRequest>> queue_;
  std::shared_ptr<EventItemQueue> events_ = std::make_shared<EventItemQueue>(display::kRuntimeEventQueueItems);
  Candidate candidate_;
  std::filesystem::path socket_;
  std::optional<OwnedHelper> owned_;
  // Set exactly when the loop has reaped the child, which tells stop_sequence to leave its process
  // id alone.
  std::optional<ChildExit> owned_exit_;
  std::optional<Subscription> subscription_;
  std::uint64_t token_ = 1;
  // Failed attaches since the last loss or success.
  int attempts_ = 0;
  Clock::time_point next_attach_{};
  std::vector<std::string> final_texts_;
};

}  // namespace

DisplayRuntime::DisplayRuntime(DisplayRuntimeConfig config)
    : config_(std::move(config)),
      shared_(std::make_shared<Shared>()),
      queue_(std::make_shared<display::BoundedQueue<QueuedRequest>>(kRequestQueueItems)) {}

// The handle must be owned by a shared_ptr, because wait_stopped calls shared_from_this.
std::shared_ptr<DisplayRuntime> DisplayRuntime::create(DisplayRuntimeConfig config) {
  return std::shared_ptr<DisplayRuntime>(new DisplayRuntime(std::move(config)));
}

// Signals through three channels and waits for nothing itself: the flag stops the worker's waits,
// the control record notes the request and the closed queue ends the loop.
DisplayRuntime::~DisplayRuntime() {
  shared_->cancel->store(true);
  control_->request_stop();
  queue_->close();
  // A control thread still running keeps its control record for the life of the process, so
  // that it never outlives what it writes to.
  if (started_ && !control_->finished.load()) {
    std::lock_guard lock(reader_custody_mutex());
    unfinished_controls().push_back(control_);
  }
}

// Takes a slot, links the control record, enters the starting state and then launches the thread.
// Each failure after the slot is taken must give it back exactly once.
DisplayResult<void> DisplayRuntime::start() {
  if (started_) return refuse("Display runtime was already started");
  if (prior_control_still_running())
    return refuse("Prior Display cleanup custody is unresolved; run the worker cleanup reaper before restarting");
  std::size_t seen = live_runtimes.load();
  // When the exchange fails, seen is reloaded and the limit checked again. Of two starts racing
  // for the last slot, one gets it and the other is refused.
  do {
    if (seen >= kMaxRuntimes) return refuse("Display runtime worker limit reached");
  } while (!live_runtimes.compare_exchange_weak(seen, seen + 1));
  // Before the first change, so that the retirement sees the runtime's phase from its start: a
  // runtime still in phase 0 counts as never started and is retired without waiting.
  shared_->control = control_;
  {
    auto lock = shared_->mutex.lock();
    if (lock.poisoned()) {
      uncount();
      return refuse("Display startup state owner failed");
    }
    if (shared_->snapshot->state != RuntimeState::idle) {
      uncount();
      return refuse("Display runtime is not idle before startup");
    }
    try {
      shared_->change_locked([](DisplaySnapshot& s) { s.state = RuntimeState::starting; });
    } catch (...) {
      // A change hook that failed: no worker runs, so none is counted or waited for.
      control_->record_outcome(std::nullopt);
      uncount();
      throw;
    }
  }
  auto worker = std::make_shared<Worker>(config_, shared_, queue_);
  try {
    // The guard gives the slot back when the thread's work ends, also if run throws. It belongs to
    // the thread and not to the handle, so a dropped runtime counts until its worker is done.
    control_->start_control_thread([worker] {
      struct Uncount {
        ~Uncount() { uncount(); }
      } counted;
      worker->run();
    });
  } catch (const std::system_error& error) {
    std::string text = std::string("Display control thread creation failed: ") + error.what();
    // The state becomes failed, so a later start is refused by the idle check although started_ is
    // still false.
    shared_->change([&](DisplaySnapshot& s) {
      s.state = RuntimeState::failed;
      s.messages.push_back(text);
    });
    control_->record_outcome(std::nullopt);
    shared_->cancel->store(true);
    uncount();
    return refuse(text);
  }
  // Set only once the thread exists, because the destructor keeps the control record on the
  // strength of it.
  started_ = true;
  return {};
}

// Holds the lock from the state check to the counters. The worker may take the request at once,
// but it needs this lock to complete it, so a receipt cannot appear before its ticket is counted.
DisplayResult<std::string> DisplayRuntime::submit(display::DisplayRequestKind kind) {
  if (std::holds_alternative<display::Subscribe>(kind)) return refuse("The runtime owns its sole subscription");
  auto lock = shared_->mutex.lock();
  if (lock.poisoned()) return refuse("Display state owner failed");
  if (!shared_->accepting_locked()) return refuse("Display runtime is not accepting requests");
  if (shared_->outstanding >= kMaxOutstandingTickets)
    return refuse("Display receipt queue is full; drain completed receipts");
  std::string ticket = "runtime-" + std::to_string(shared_->next_ticket);
  display::DisplayRequest request{ticket, std::move(kind)};
  if (auto valid = display::validate_request(request); !valid) return refuse(valid.error().message);
  if (shared_->next_ticket == std::numeric_limits<std::uint64_t>::max()) return refuse("Display ticket counter exhausted");
  auto offered = queue_->offer(QueuedRequest{std::move(request), shared_->next_ticket});
  if (offered != display::BoundedQueue<QueuedRequest>::Offer::accepted)
    return refuse("Display queue refused submission: " +
                  std::string(display::BoundedQueue<QueuedRequest>::describe(offered)));
  // Advanced only after acceptance, so a refused submission uses no number: if "runtime-4" is
  // refused, the next accepted request is "runtime-4".
  ++shared_->next_ticket;
  ++shared_->outstanding;
  return ticket;
}

bool DisplayRuntime::accepting() {
  auto lock = shared_->mutex.lock();
  return !lock.poisoned() && shared_->accepting_locked();
}

std::vector<DisplayReceipt> DisplayRuntime::drain_receipts() {
  // The receipt list changes only by whole appends and a whole drain, so a holder that failed
  // midway left it intact: its receipts are handed out all the same.
  auto lock = shared_->mutex.lock();
  std::vector<DisplayReceipt> out(std::make_move_iterator(shared_->receipts.begin()),
                                  std::make_move_iterator(shared_->receipts.end()));
  shared_->receipts.clear();
  // Draining 2 of 3 outstanding tickets leaves 1. The minimum keeps the unsigned counter from
  // wrapping below zero.
  shared_->outstanding -= std::min(shared_->outstanding, out.size());
  return out;
}

// The hook runs with the mutex held, so it must not call methods here that take it. To see the
// change to starting it must be set before start.
void DisplayRuntime::set_change_hook(std::function<void()> hook) {
  auto lock = shared_->mutex.lock();
  shared_->on_change = std::move(hook);
}

std::shared_ptr<const DisplaySnapshot> DisplayRuntime::snapshot() {
  auto lock = shared_->mutex.lock();
  if (lock.poisoned()) {
    // The state a failed holder may have left half-changed is not shown: the reader learns that
    // the runtime failed, and why.
    auto failed = std::make_shared<DisplaySnapshot>();
    failed->state = RuntimeState::failed;
    failed->messages.push_back("Display snapshot owner poisoned");
    return failed;
  }
  // The caller's reference raises the use count, so the worker's next change goes to a copy and
  // this one stays as it was read.
  return shared_->snapshot;
}

// Returns at once; wait_stopped is what waits for the worker to end.
void DisplayRuntime::cancel() {
  shared_->cancel->store(true);
  control_->request_stop();
}

DisplayResult<void> DisplayRuntime::wait_stopped(Clock::time_point deadline) {
  // Keeps the runtime alive through the wait, even if another thread drops the last outside
  // reference meanwhile.
  auto keep = shared_from_this();
  auto retired = retire_final(*control_, deadline);
  if (!retired) return refuse(retired.error());
  return {};
}

}  // namespace halvo::display_runtime
