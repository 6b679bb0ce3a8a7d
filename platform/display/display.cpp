/*
 * Serves one Display connection from its request to its reply, and reads the event stream on the
 * viewer's side. A worker reads one frame, takes the shared mutex, removes an expired view, then
 * either becomes a subscription or applies the request to the registry. A change passes the Music
 * Tools custody check, is queued for the subscribers, and is answered after the mutex is released.
 * Functions taking the service state rely on their caller holding that mutex. The viewer's thread
 * checks each received event and hands it on through a bounded queue.
 */
#include "platform/display/display.h"

#include <chrono>
#include <cmath>

#include "domain/display/display_request.h"
#include "foundation/json/writer.h"
#include "foundation/thread_name.h"
#include "foundation/uuid/uuid.h"

namespace halvo::display {
namespace {

using Clock = std::chrono::steady_clock;

// The limit for the whole request frame to arrive, so that a client that connects and stays silent
// cannot occupy a worker for longer.
constexpr auto kReadDeadline = std::chrono::seconds(5);
constexpr std::size_t kMaxEchoedRequestId = 200;

std::string encode_event(const DisplayEvent& event) {
  auto text = json::encode(event);
  return text ? *text : std::string();
}

// The text is pasted into a larger JSON reply, so a failed encoding yields null and the reply
// around it stays well formed.
std::string encode_session(const DisplaySession& session) {
  auto text = json::encode(session);
  return text ? *text : std::string("null");
}

std::string views_text(const DisplayRegistry& registry) {
  auto text = json::encode(registry.views());
  return text ? *text : std::string("[]");
}

// Not a plain query: it first drops the entries whose connection has ended, because a subscription
// only clears its flag and leaves its entry in the list.
bool viewer_connected(DisplayServiceState& state) {
  std::erase_if(state.subscribers, [](const Subscriber& entry) { return !entry.alive->load(); });
  return !state.subscribers.empty();
}

// Brings its own leading comma, so it can only follow another member of an object. Without an
// identity, or when it cannot be serialized, the empty text leaves that object valid.
std::string identity_member(const DisplayServiceState& state) {
  if (!state.identity) return {};
  auto text = state.identity->serialize();
  return text ? ",\"serviceIdentity\":" + *text : std::string();
}

// Looks for the id in a frame that parse_request has already rejected, so that the client can
// still match the refusal to its request. A frame that is not a JSON object, or an id that is
// missing, not a string or longer than 200 bytes, gives an empty id.
std::string echoed_request_id(std::string_view frame) {
  auto parsed = json::parse(frame);
  if (!parsed || !parsed->is_object()) return {};
  const json::Value* id = parsed->find("requestId");
  if (!id || !id->is_string() || id->as_string().size() > kMaxEchoedRequestId) return {};
  return id->as_string();
}

// A refusal, or an ending without any reply.
struct Outcome {
  std::string result = "{}";
  std::vector<DisplayEvent> events;
};
// Sent to the client as an invalid_request reply. Whoever returns it must not have touched the
// registry yet.
struct Refusal {
  std::string message;
};
struct Silent {};

using Applied = std::variant<Outcome, Refusal, Silent>;

// Builds the new view completely before it changes the registry, so a refused show leaves the
// current view and the generation counter as they were. The lifetime counts from now: at 1000 with
// a ttl of 60 seconds, the view expires at 1060.
Applied apply_show(DisplayServiceState& state, const ShowView& show, const std::string& view_id, double now,
                   bool connected) {
  auto generation = state.registry.next_generation();
  if (!generation) return Refusal{generation.error().message};
  DisplaySession view{view_id, show.project, show.url, show.preset, now + show.ttl_seconds, ViewStatus::registered,
                      *generation, std::nullopt};
  if (auto checked = validate_session(view); !checked) return Refusal{checked.error().message};
  // The generation is used up only here, after validation; a rejected view does not consume a
  // number.
  state.registry.last_generation = *generation;
  Outcome outcome;
  // There is one current view, so showing another closes it. The closed event is queued before the
  // shown event, and subscribers see the two in that order.
  if (state.registry.current) outcome.events.push_back({1, DisplayEventKind::closed, *state.registry.current});
  state.registry.current = view;
  outcome.events.push_back({1, DisplayEventKind::shown, view});
  outcome.result = "{\"view\":" + encode_session(view) + ",\"viewerConnected\":" + (connected ? "true" : "false") + "}";
  return outcome;
}

// Computes the new state and its events but sends nothing: the caller broadcasts and replies once
// the custody check has passed. Each branch finishes its checks before it assigns to the registry.
Applied apply(DisplayServiceState& state, const DisplayRequest& request, const std::string& view_id, double now,
              bool connected) {
  return std::visit(
      [&](const auto& kind) -> Applied {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ShowView>) {
          return apply_show(state, kind, view_id, now, connected);
        } else if constexpr (std::is_same_v<Kind, ListViews>) {
          return Outcome{"{\"views\":" + views_text(state.registry) +
                             ",\"viewerConnected\":" + (connected ? "true" : "false") + identity_member(state) + "}",
                         {}};
        } else if constexpr (std::is_same_v<Kind, UpdateView>) {
          auto found = state.registry.view(kind.id);
          if (!found) return Refusal{found.error().message};
          DisplaySession copy = *found;
          bool new_generation = false;
          // Only a URL that really differs starts a new generation and resets the status and
          // message. Repeating the same URL keeps the page's loading state, and reports already
          // under way for it stay valid.
          if (kind.url && *kind.url != copy.url) {
            auto generation = state.registry.next_generation();
            if (!generation) return Refusal{generation.error().message};
            copy.url = *kind.url;
            copy.generation = *generation;
            copy.status = ViewStatus::registered;
            copy.message.reset();
            new_generation = true;
          }
          if (kind.project) copy.project = *kind.project;
          if (kind.preset) copy.preset = *kind.preset;
          // The new lifetime starts now and is not added to the old one: a view due at 1060 that
          // gets a ttl of 30 at time 1050 expires at 1080.
          if (kind.ttl_seconds) copy.expires_at = now + *kind.ttl_seconds;
          // The edited copy is validated as a whole, so a combination of old and new members that
          // is not allowed is refused before anything is stored.
          if (auto checked = validate_session(copy); !checked) return Refusal{checked.error().message};
          if (new_generation) state.registry.last_generation = copy.generation;
          state.registry.current = copy;
          return Outcome{"{\"view\":" + encode_session(copy) + "}", {{1, DisplayEventKind::updated, copy}}};
        } else if constexpr (std::is_same_v<Kind, ViewId>) {
          auto found = state.registry.view(kind.id);
          if (!found) return Refusal{found.error().message};
          state.registry.current.reset();
          return Outcome{"{}", {{1, DisplayEventKind::closed, *found}}};
        } else if constexpr (std::is_same_v<Kind, ReportView>) {
          auto found = state.registry.view(kind.id);
          if (!found) return Refusal{found.error().message};
          // The view keeps its id when its URL changes, so the id alone cannot tell whether a
          // report concerns the page now shown. The optional URL and generation reject a late
          // report about the previous page.
          if (kind.expected_url && *kind.expected_url != found->url) return Refusal{"Obsolete display report URL"};
          if (kind.expected_generation && *kind.expected_generation != found->generation)
            return Refusal{"Obsolete display report generation"};
          DisplaySession copy = *found;
          copy.status = kind.status;
          copy.message = kind.message;
          state.registry.current = copy;
          // Any status other than loading and loaded is announced as failed.
          DisplayEventKind event = kind.status == ViewStatus::loading  ? DisplayEventKind::loading
                                   : kind.status == ViewStatus::loaded ? DisplayEventKind::loaded
                                                                        : DisplayEventKind::failed;
          return Outcome{"{}", {{1, event, copy}}};
        } else {
          return Silent{};  // subscribe and music are handled before
        }
      },
      request.kind);
}

// Records a Music Tools custody failure as the service's failure: the service stops.
void record_lifecycle_failure(DisplayServiceState& state, const std::string& error) {
  state.failure = "Display Music Tools lifecycle custody failed: " + error;
  if (state.changed) state.changed->ring();
}

// Entered with the mutex held. The queue is registered and the snapshot of views taken under that
// one lock, so a change is either in the snapshot or arrives as an event, and none falls between
// them.
Status subscribe(DisplayStream& stream, SharedServiceState& shared, const DisplayRequest& request,
                 std::unique_lock<std::mutex>& lock, const CancelFlag& stop) {
  DisplayServiceState& state = shared.state;
  auto queue = std::make_shared<EventQueue>(kSubscriberQueueItems);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  state.subscribers.push_back({queue, alive});
  // Clears the flag on every way out of this function. The list entry itself goes later, when a
  // broadcast or viewer_connected next walks the list.
  InFlightGuard guard(alive);
  std::string result = "{\"views\":" + views_text(state.registry) + identity_member(state) + "}";
  // Everything below waits on the client, so the mutex must be free by now; otherwise one slow
  // subscriber would hold up every other connection.
  lock.unlock();
  if (!write_value(stream, reply_envelope(request.request_id, result), stop)) return {};
  for (;;) {
    if (!alive->load() || (stop && stop->load())) return {};
    // A subscriber has nothing more to say after its request, so further input, a hang-up and a
    // failed check all end the subscription.
    auto pending = stream.has_pending_input();
    if (!pending || *pending) return {};
    // Cleared before the queue is examined. The other way round, an event arriving between the
    // look and the clear would lose its signal, and the wait below could sleep while that event is
    // queued.
    queue->clear_ready();
    DisplayEvent event;
    auto taken = queue->take(event, std::chrono::milliseconds(0));
    if (taken == EventQueue::Take::closed) return {};
    if (taken == EventQueue::Take::item) {
      if (!write_value(stream, encode_event(event), stop)) return {};
      // Goes round again without sleeping until the queue is empty, checking the flag, the stop
      // and the client between events.
      continue;
    }
    // Asleep until an event, the client's bytes or hang-up, or the stop: a quiet subscriber
    // costs no wake-ups.
    if (stop)
      wait_readable({stream.fd(), queue->ready_fd(), stop->wake_fd()}, std::nullopt);
    else
      wait_readable({stream.fd(), queue->ready_fd()}, std::nullopt);
  }
}

}  // namespace

IoResult<double> now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return io_fail("second time provided was later than self", IoKind::other);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Whole seconds and the remainder are converted separately and then added: 2'500'000'000 ns
  // gives 2 + 0.5 = 2.5.
  return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

// Removes the current view once its time has come; the limit itself counts as expired, so a view
// due at 1060 goes at exactly 1060. With no view, or one still valid, nothing changes and nobody
// is told.
Status expire_view(DisplayServiceState& state) {
  auto now = now_seconds();
  if (!now) return fail(now.error().message);
  HALVO_TRY_STATUS(validate_clock(*now));
  if (!state.registry.current || state.registry.current->expires_at > *now) return {};
  DisplaySession removed = *state.registry.current;
  state.registry.current.reset();
  if (state.music_tools) {
    // The view is already out of the registry here, so custody is checked against the state that
    // is about to be announced.
    auto kept = state.music_tools->revalidate(state.registry.current, state.provider_session);
    if (!kept) {
      // The view is put back and no expired event is sent, so subscribers are not told of a
      // removal that did not complete. The recorded failure then stops the service.
      state.registry.current = removed;
      record_lifecycle_failure(state, kept.error().message);
      return fail(*state.failure);
    }
  }
  broadcast_event(state, {1, DisplayEventKind::expired, removed});
  return {};
}

void broadcast_event(DisplayServiceState& state, const DisplayEvent& event) {
  // Every change of the current view is broadcast: the accept loop takes its new expiry.
  if (state.changed) state.changed->ring();
  // A subscriber whose queue does not accept the event is dropped, not skipped: its stream would
  // otherwise have a gap it could not notice. Its thread sees the cleared flag and closes the
  // connection.
  std::erase_if(state.subscribers, [&](const Subscriber& entry) {
    if (!entry.alive->load()) return true;
    if (entry.queue->offer(event) != EventQueue::Offer::accepted) {
      entry.alive->store(false);
      return true;
    }
    return false;
  });
}

std::string reply_envelope(std::string_view request_id, std::string_view result_json) {
  json::Writer w;
  w.begin_object();
  w.key("version"), w.unsigned_integer(1);
  w.key("requestId"), w.string(request_id);
  w.key("ok"), w.boolean(true);
  // Inserted as it stands, without escaping or checking, so the caller must pass one complete JSON
  // value.
  w.key("result"), w.raw(result_json);
  w.end_object();
  return w.text();
}

std::string refusal_envelope(std::string_view request_id, std::string_view code, std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("version"), w.unsigned_integer(1);
  w.key("requestId"), w.string(request_id);
  w.key("ok"), w.boolean(false);
  w.key("error");
  w.begin_object();
  w.key("code"), w.string(code);
  w.key("message"), w.string(message);
  w.end_object();
  w.end_object();
  return w.text();
}

IoResult<void> write_value(DisplayStream& stream, std::string_view json_text, const CancelFlag& stop) {
  auto frame = encode_frame(json_text);
  if (!frame) return io_fail("Display frame cannot be encoded", IoKind::invalid_data);
  return write_frame(stream, *frame, stop);
}

// Handles exactly one request. The order matters: read and parse without the mutex, then lock,
// expire, apply, check custody, broadcast, unlock and write.
Status serve_connection(DisplayStream& stream, SharedServiceState& shared, const CancelFlag& stop) {
  if (auto set = stream.set_io_timeouts(); !set) return fail(set.error().message);
  std::string pending;
  auto frame = read_frame(stream, pending, Clock::now() + kReadDeadline, stop);
  if (!frame) {
    (void)write_value(stream, refusal_envelope("", "invalid_frame", frame.error().message), stop);
    return fail(frame.error().message);
  }
  auto request = parse_request(*frame);
  if (!request) {
    (void)write_value(stream, refusal_envelope(echoed_request_id(*frame), "invalid_request", request.error().message),
                      stop);
    return fail(request.error().message);
  }

  std::unique_lock lock(shared.mutex);
  if (shared.broken) return fail("Display service state unavailable");
  DisplayServiceState& state = shared.state;
  // Runs before the request is looked at, so that no list, update or report can act on a view
  // whose time is over.
  HALVO_TRY_STATUS(expire_view(state));
  // Hands over the held lock, which subscribe releases itself once the client is registered.
  if (std::holds_alternative<Subscribe>(request->kind)) return subscribe(stream, shared, *request, lock, stop);
  bool connected = viewer_connected(state);
  // The music grant and the view both use this one reading, so their lifetimes start at the same
  // moment.
  auto now = now_seconds();
  if (!now) return fail(now.error().message);
  auto fresh = Uuid::random_v4();
  if (!fresh) return fail(fresh.error().message);
  std::string view_id = fresh->to_string();
  // After a recorded failure a request gets no reply; its connection simply ends.
  if (state.failure) return fail(*state.failure);

  // Must be called with the mutex held, since it unlocks before writing to the client. It returns
  // success because a refused request is a normal end for the connection.
  auto refuse = [&](std::string message) -> Status {
    lock.unlock();
    (void)write_value(stream, refusal_envelope(request->request_id, "invalid_request", message), stop);
    return {};
  };
  if (auto valid = validate_request(*request); !valid) return refuse(valid.error().message);

  DisplayRequest effective = *request;
  std::optional<music_tools::MusicToolsGrant> grant;
  if (const auto* music = std::get_if<Music>(&request->kind)) {
    if (!state.music_tools) return refuse(std::string(music_tools::kNoOwner));
    auto prepared = state.music_tools->prepare(view_id, state.provider_session, *now, music->ttl_seconds);
    if (!prepared) return refuse(prepared.error().message);
    grant = std::move(*prepared);
    // From here on a music request is an ordinary show of the granted page. The grant was prepared
    // for view_id, and apply registers the view under that same id.
    effective.kind = ShowView{grant->page_url, "Spotify", music->preset, music->ttl_seconds};
  }
  if (!std::isfinite(*now)) return refuse("Invalid display service clock");
  Applied applied = apply(state, effective, view_id, *now, connected);
  if (auto* refusal = std::get_if<Refusal>(&applied)) return refuse(refusal->message);
  if (std::holds_alternative<Silent>(applied)) return fail("Unknown display operation or viewer role");
  Outcome& outcome = std::get<Outcome>(applied);

  // Runs after the registry has changed but before anyone hears of it. If custody fails, neither
  // an event nor a reply goes out, and the service is marked as failed.
  if (state.music_tools) {
    music::MusicResult<void> custody;
    if (grant) {
      if (!state.registry.current || state.registry.current->id != view_id)
        custody = music::music_failure("Music Tools lost the actual registered view.");
      else
        custody = state.music_tools->install(*grant, *state.registry.current);
    } else {
      custody = state.music_tools->revalidate(state.registry.current, state.provider_session);
    }
    if (!custody) {
      record_lifecycle_failure(state, custody.error().message);
      return fail(*state.failure);
    }
  }
  // Queued while the mutex is still held, so all subscribers receive changes in the order in which
  // they were made.
  for (const DisplayEvent& event : outcome.events) broadcast_event(state, event);
  std::string reply = reply_envelope(request->request_id, outcome.result);
  lock.unlock();
  if (auto written = write_value(stream, reply, stop); !written) return fail(written.error().message);
  return {};
}

// The guard is declared before the stream and so destroyed after it: the worker stops being
// counted only when its stream is gone.
void connection_thread_main(std::shared_ptr<std::atomic<std::size_t>> counter,
                            std::shared_ptr<SharedServiceState> shared, CancelFlag stop, UniqueFd socket) {
  set_current_thread_name("halvo-display-client");
  struct Decrement {
    std::shared_ptr<std::atomic<std::size_t>> counter;
    ~Decrement() { counter->fetch_sub(1); }
  } decrement{counter};
  DisplayStream stream(std::move(socket));
  (void)serve_connection(stream, *shared, stop);
}

// Runs until it is cancelled, the stream fails or the queue refuses an item. Each item carries the
// reader's token. A cancelled reader leaves without reporting a failure, because its end was asked
// for.
void read_events(EventReader& reader) {
  auto offer_failure = [&](std::string message) {
    if (reader.cancel && reader.cancel->load()) return;
    (void)reader.queue->offer(EventItem{reader.token, std::nullopt, DisplayFailure{std::move(message), false}});
  };
  for (;;) {
    if (reader.cancel && reader.cancel->load()) return;
    // No deadline here, unlike the service's read of a request: a subscription may rightly stay
    // quiet for as long as the view does not change.
    auto frame = read_frame(reader.stream, reader.pending, std::nullopt, reader.cancel);
    if (!frame) return offer_failure(frame.error().message);
    auto event = json::decode<DisplayEvent>(*frame);
    if (!event) return offer_failure(event.error().message);
    if (event->version != 1) return offer_failure("Invalid Display event version");
    if (auto checked = validate_session(event->view); !checked) return offer_failure(checked.error().message);
    if (reader.queue->offer(EventItem{reader.token, std::move(*event), std::nullopt}) !=
        EventItemQueue::Offer::accepted) {
      (void)reader.queue->offer(
          EventItem{reader.token, std::nullopt, DisplayFailure{"Display event queue overflowed", false}});
      return;
    }
  }
}

void subscription_thread_main(EventReader reader) {
  set_current_thread_name("halvo-display-subscription");
  read_events(reader);
}

}  // namespace halvo::display
