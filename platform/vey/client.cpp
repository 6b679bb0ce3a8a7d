/*
 * Carries one Vey job through on a worker thread: an optional POST of the receipt, a look at the
 * panel's control, then a GET whose lines go one by one to apply_event until one gives a boundary.
 * The snapshot is owned by run_worker and changed in place, so progress made before an error still
 * reaches the outcome. The panel and the worker meet in VeyWorkerState, where snapshot, control
 * and outcome have separate mutexes. Data is stored there before the matching notice goes out. A
 * control change wakes the HTTP runtime, and the wait loop then decides whether to go on.
 */
#include "platform/vey/client.h"

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/url/url.h"

namespace halvo::platform::vey {
namespace {

namespace http = halvo::http;

std::unexpected<ServiceError> fail_with(ServiceErrorKind kind, std::string_view message) {
  return service_fail(kind, std::string(message));
}

// Hands the stream's bytes over as they arrive, counting them against the stream limit.
struct StreamSink : http::ResponseSink {
  explicit StreamSink(std::uint64_t limit) : limit(limit) {}
  bool on_response(const http::Response& value) override {
    response = value;
    responded = true;
    return true;
  }
  // The subtraction cannot wrap, because received never passes limit. With a limit of 100 and 90
  // received, a chunk of 10 is taken and a chunk of 11 is dropped whole and sets over.
  bool on_body(std::string_view chunk) override {
    if (chunk.size() > limit - received) {
      over = true;
      return false;
    }
    received += chunk.size();
    pending.append(chunk);
    return true;
  }
  std::uint64_t limit;
  std::uint64_t received = 0;
  http::Response response;
  bool responded = false;
  bool over = false;
  std::string pending;
};

class Worker {
 public:
  Worker(http::Runtime& runtime, VeyWork& work, VeySnapshot& snapshot)
      : runtime_(runtime), work_(work), state_(*work.state), connection_(*work.connection), snapshot_(snapshot) {
    // A control set before this count is read raises no notice in pump. It is still obeyed,
    // because dispatch and apply_control read the control itself.
    seen_changes_ = state_.notification.changes();
    // Cuts short a poll in progress, so a stop or cancel need not wait for its timeout.
    state_.notification.set_waker([this] { runtime_.wake(); });
  }
  // The waker captures this, and the state is shared with the panel and can outlive the worker, so
  // it has to be removed here.
  ~Worker() { state_.notification.set_waker({}); }

  // Dispatch comes first because its response supplies the session id used in the later URLs. The
  // control is read again afterwards because a cancel that arrives during the POST is left alone
  // by stop_only and would otherwise wait until the stream is open.
  ServiceResult<Boundary> run() {
    if (work_.dispatch) {
      if (auto dispatched = dispatch(); !dispatched) return std::unexpected(dispatched.error());
    }
    auto control = apply_control();
    if (!control) return std::unexpected(control.error());
    if (*control == ControlResult::stop) return stopped();
    return follow_stream();
  }

 private:
  // A connection generation that has moved on from the one this worker was given counts as a stop,
  // even when no control was set.
  bool superseded() const { return connection_.generation->load() != state_.generation; }
  std::unexpected<ServiceError> stopped() const { return fail_with(ServiceErrorKind::stopped, kStopped); }
  std::unexpected<ServiceError> unreachable() const { return fail_with(ServiceErrorKind::unreachable, kUnreachable); }

  // The snapshot is stored before the counter moves, so whoever reacts to an update number finds a
  // snapshot at least that new. fetch_add returns the old value, hence the + 1: the first report
  // on a fresh state is update 1.
  void report() {
    {
      std::lock_guard lock(state_.snapshot_mutex);
      state_.published = snapshot_;
    }
    std::uint64_t update = state_.updates.fetch_add(1) + 1;
    if (state_.notices) state_.notices->try_send(VeyNotice{state_.generation, update, 0});
  }

  // Returns a copy taken under the lock, so kind and cursor belong to the same set_control call.
  VeyWorkerControl control() {
    std::lock_guard lock(state_.control_mutex);
    return state_.control;
  }
  bool stop_asked() {
    return superseded() || control().kind == VeyWorkerControl::Kind::stop;
  }

  ServiceResult<http::Request> request(std::string method, std::string url, std::optional<std::string> body) {
    http::Request out;
    out.method = std::move(method);
    out.url = std::move(url);
    if (connection_.credential) {
      auto headers = connection_.credential(connection_.endpoint);
      if (!headers) return std::unexpected(headers.error());
      // The assignment replaces the whole header list, so Content-Type has to be appended after
      // it.
      out.headers = std::move(*headers);
    }
    out.headers.push_back({"Content-Type", "application/json"});
    out.body = std::move(body);
    out.timeout = connection_.limits.request_time;
    return out;
  }

  // Drives the runtime until `ready` holds or the transfer ends; each control notification
  // runs `on_notice`, whose stop ends the wait with the stop error.
  template <typename Ready, typename OnNotice>
  ServiceResult<std::optional<http::TransferResult>> pump(http::Runtime::TransferId id, Ready&& ready,
                                                           OnNotice&& on_notice) {
    for (;;) {
      // The result is looked at before ready, so a transfer that has ended is reported as such
      // even when ready also holds. A filled optional means the transfer ended; an empty one means
      // ready held and it is still running.
      if (auto done = runtime_.take_result(id)) return done;
      if (ready()) return std::optional<http::TransferResult>();
      std::uint64_t changes = state_.notification.changes();
      if (changes != seen_changes_) {
        // Recorded before the handler runs: a change that arrives while it works makes the counts
        // differ again and gets its own pass.
        seen_changes_ = changes;
        auto decided = on_notice();
        if (!decided) {
          // The sink is a local of the calling method, so the transfer must be cancelled before
          // this return lets it go out of scope.
          runtime_.cancel(id);
          return std::unexpected(decided.error());
        }
        if (*decided == ControlResult::stop) {
          runtime_.cancel(id);
          return stopped();
        }
        // The handler may have driven the runtime itself while sending a cancel, so the result and
        // ready are tested again before waiting.
        continue;
      }
      runtime_.poll(std::chrono::milliseconds(250));
    }
  }

  // Used while a POST is under way. A pending cancel is ignored here, which also keeps
  // apply_control from entering itself through its own wait.
  ServiceResult<ControlResult> stop_only() { return stop_asked() ? ControlResult::stop : ControlResult::go_on; }

  ServiceResult<void> dispatch() {
    if (!snapshot_.receipt) return fail_with(ServiceErrorKind::invalid, kEmptyMessage);
    VeyReceipt& receipt = *snapshot_.receipt;
    // Without a session id this addresses the session collection; with one, that session.
    auto url = session_url(connection_, snapshot_, SessionOperation::none);
    if (!url) return std::unexpected(url.error());
    auto built = request("POST", *url, std::string(receipt.payload.begin(), receipt.payload.end()));
    if (!built) return std::unexpected(built.error());
    if (receipt.idempotency_key) built->headers.push_back({"Idempotency-Key", *receipt.idempotency_key});
    {
      // set_control takes this same mutex. A control set earlier is therefore seen here and
      // nothing is sent, while one set later finds request_sent already true. A cancel ends the
      // dispatch just as a stop does.
      std::lock_guard lock(state_.control_mutex);
      if (superseded() || state_.control.kind != VeyWorkerControl::Kind::none) return stopped();
      state_.request_sent.store(true);
      receipt.dispatched = true;
    }
    // Published before the transfer is added, so the panel's copy already says dispatched by the
    // time the service can receive the turn.
    report();
    http::BodyCollector sink(connection_.limits.body_bytes, true);
    auto id = runtime_.add(*built, sink);
    auto result = pump(id, [] { return false; }, [&] { return stop_only(); });
    if (!result) return std::unexpected(result.error());
    // An oversized body is let through to the status check, so a refusal with a huge body is still
    // reported as a refusal with its status, and a 2xx one as over the limit.
    if (!sink.responded || (*result && (*result)->outcome == http::Outcome::failed && !sink.over_limit)) return unreachable();
    HALVO_TRY_STATUS(check_status(sink.response.status));
    if (sink.over_limit) return fail_with(ServiceErrorKind::limit, kOverLimit);
    auto parsed = json::parse(sink.body);
    const json::Value* session = parsed ? parsed->find("sessionId") : nullptr;
    // The id becomes a URL path segment in later requests, so the stricter path check applies. A
    // body that does not parse ends here too, through the null pointer.
    if (!session || !session->is_string() || !is_path_identifier(session->as_string()))
      return fail_with(ServiceErrorKind::unexpected, kInvalidStream);
    snapshot_.session_id = session->as_string();
    // From here on, a later 4xx no longer lets run_worker conclude that the turn was not taken.
    snapshot_.receipt->accepted = true;
    report();
    return {};
  }

  // Called before each newline-ended stream line as well as on notices, so it returns early when
  // there is nothing to send. cancel_sent_ is set before the request is built, which limits a
  // worker to one cancel.
  ServiceResult<ControlResult> apply_control() {
    if (stop_asked()) return ControlResult::stop;
    VeyWorkerControl wanted = control();
    if (wanted.kind == VeyWorkerControl::Kind::none || snapshot_.cancellation_accepted || cancel_sent_)
      return ControlResult::go_on;
    cancel_sent_ = true;
    snapshot_.cancellation_requested = true;
    // apply_event takes session.waiting as the cancel's confirmation only past this cursor: with
    // 12 stored, an event that brings the cursor to 12 does not count and one that brings it to 13
    // does.
    snapshot_.cancellation_after_cursor = wanted.cursor;
    auto url = session_url(connection_, snapshot_, SessionOperation::cancel);
    if (!url) return std::unexpected(url.error());
    std::optional<std::string> body;
    // turn.started sets turn_id and clears awaiting_turn together, so while that flag is up the
    // stored id is not the awaited turn's, and the cancel goes out without a body.
    if (snapshot_.turn_id && !snapshot_.awaiting_turn) {
      json::Writer w;
      w.begin_object();
      w.key("turnId"), w.string(*snapshot_.turn_id);
      w.end_object();
      auto text = std::move(w).finish();
      if (text) body = std::move(*text);
    }
    auto built = request("POST", *url, body);
    if (!built) return std::unexpected(built.error());
    report();
    http::BodyCollector sink(connection_.limits.body_bytes, true);
    auto id = runtime_.add(*built, sink);
    auto result = pump(id, [] { return false; }, [&] { return stop_only(); });
    if (!result) return std::unexpected(result.error());
    // A 2xx status is not enough; the transfer must also have run to completion.
    bool passed = sink.responded && sink.response.status >= 200 && sink.response.status <= 299 &&
                  *result && (*result)->outcome == http::Outcome::complete;
    if (!passed) {
      // No status is carried: a refused cancel says nothing about the turn's own delivery.
      return fail_with(ServiceErrorKind::unreachable, kCancelUnconfirmed);
    }
    // Until this is set, apply_event reaches no boundary on session.waiting while a cancel is
    // requested.
    snapshot_.cancellation_accepted = true;
    report();
    return ControlResult::go_on;
  }

  // Applies one complete line; the boundary, if reached.
  ServiceResult<std::optional<Boundary>> apply_line(std::string_view line, std::optional<int> version) {
    EventMemory& memory = memory_;
    auto applied = apply_event(snapshot_, memory, line, version, connection_.limits);
    if (memory.service_failure) state_.service_failure.store(true);
    // Reports after an error too, because turn.failed and session.failed commit their changes to
    // the snapshot and then return an error.
    report();
    return applied;
  }

  // Opens the stream at the snapshot's cursor, cuts the body into lines and applies them in order.
  // It succeeds only with a boundary; a stream that ends without one is an error.
  ServiceResult<Boundary> follow_stream() {
    auto url = session_url(connection_, snapshot_, SessionOperation::stream);
    if (!url) return std::unexpected(url.error());
    auto built = request("GET", *url + "?startIndex=" + std::to_string(snapshot_.cursor), std::nullopt);
    if (!built) return std::unexpected(built.error());
    StreamSink sink(connection_.limits.stream_body_bytes);
    auto id = runtime_.add(*built, sink);
    auto on_notice = [&] { return apply_control(); };
    // Status and stream version have to be known before a line is applied, so this waits for the
    // response and not yet for the body. Body bytes that arrive meanwhile stay in sink.pending.
    auto waited = pump(id, [&] { return sink.responded; }, on_notice);
    if (!waited) return std::unexpected(waited.error());
    if (!sink.responded) return unreachable();
    if (auto status = check_status(sink.response.status); !status) {
      runtime_.cancel(id);
      return std::unexpected(status.error());
    }
    std::optional<int> version;
    if (auto header = sink.response.header(std::string(kStreamVersionHeader))) {
      const std::string& text = *header;
      // Exactly two digits are accepted: "25" gives 2 * 10 + 5 = 25, while "025" fails on its
      // length. Without the header, version stays empty and apply_event expects the full-text form
      // of appends.
      bool digits = text.size() == 2 && text[0] >= '1' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
      int value = digits ? (text[0] - '0') * 10 + (text[1] - '0') : 0;
      if (!digits || value < 21 || value > 25) {
        runtime_.cancel(id);
        return fail_with(ServiceErrorKind::unexpected, kInvalidStream);
      }
      version = value;
    }

    std::string line;
    std::optional<http::TransferResult> finished = waited->has_value() ? std::move(*waited) : std::nullopt;
    for (;;) {
      // The bytes are moved out before the loop because apply_control can drive the runtime and
      // append to sink.pending, which would invalidate an iteration over it. The clear gives the
      // moved-from string a known state.
      std::string bytes = std::move(sink.pending);
      sink.pending.clear();
      for (char c : bytes) {
        if (c != '\n') {
          // Caps a single line, since the stream limit covers just the total. With body_bytes at
          // 1000, the thousandth character fits and the next one fails.
          if (line.size() + 1 > connection_.limits.body_bytes) {
            runtime_.cancel(id);
            return fail_with(ServiceErrorKind::limit, kOverLimit);
          }
          line.push_back(c);
          continue;
        }
        if (line.ends_with('\r')) line.pop_back();
        // Blank lines are not events and leave the cursor alone.
        if (line.empty()) continue;
        // Checked between events, so nothing more is applied once a stop is seen.
        auto control = apply_control();
        if (!control || *control == ControlResult::stop) {
          runtime_.cancel(id);
          return control ? stopped() : std::unexpected(control.error());
        }
        auto reached = apply_line(line, version);
        line.clear();
        if (!reached) {
          runtime_.cancel(id);
          return std::unexpected(reached.error());
        }
        if (*reached) {
          runtime_.cancel(id);  // the rest of the body is not read
          return **reached;
        }
      }
      if (!finished) finished = runtime_.take_result(id);
      // The last bytes can arrive together with the end of the transfer, so the loop goes round
      // again until the buffer is empty too.
      if (finished && sink.pending.empty()) break;
      if (!finished) {
        auto control = apply_control();
        if (!control || *control == ControlResult::stop) {
          runtime_.cancel(id);
          return control ? stopped() : std::unexpected(control.error());
        }
        auto next = pump(id, [&] { return !sink.pending.empty(); }, on_notice);
        if (!next) return std::unexpected(next.error());
        if (next->has_value()) finished = std::move(*next);
      }
    }
    // Tested before the outcome, so a stream refused by the sink is reported as over the limit and
    // not as unreachable.
    if (sink.over) return fail_with(ServiceErrorKind::limit, kOverLimit);
    // Past this point an unterminated last line counts as an event. After a broken transfer it
    // could be half a line, so it is dropped.
    if (finished->outcome != http::Outcome::complete) return unreachable();
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty()) return fail_with(ServiceErrorKind::unreachable, kNoBoundary);
    auto reached = apply_line(line, version);
    if (!reached) return std::unexpected(reached.error());
    if (*reached) return **reached;
    return fail_with(ServiceErrorKind::unreachable, kNoBoundary);
  }

  http::Runtime& runtime_;
  VeyWork& work_;
  VeyWorkerState& state_;
  const VeyConnection& connection_;
  VeySnapshot& snapshot_;
  // Starts empty with each worker, so replays are recognised against events applied by this
  // worker.
  EventMemory memory_;
  std::uint64_t seen_changes_ = 0;
  bool cancel_sent_ = false;
};

}  // namespace

// Keeps scheme, host, port and path of the endpoint; a query is not carried over. A path of /base/
// with session s1 and cancel gives /base/vey/v1/sessions/s1/cancel.
ServiceResult<std::string> session_url(const VeyConnection& connection, const VeySnapshot& snapshot,
                                       SessionOperation operation) {
  auto url = Url::parse(connection.endpoint);
  if (!url || !url->host || url->opaque_path) return fail_with(ServiceErrorKind::unexpected, kInvalidStream);
  std::string out = url->scheme + "://" + *url->host;
  if (url->port) out += ":" + std::to_string(*url->port);
  std::string path = url->pathname();
  while (path.ends_with('/')) path.pop_back();
  out += path + "/vey/v1/sessions";
  if (snapshot.session_id) out += "/" + encode_path_segment(*snapshot.session_id);
  if (operation == SessionOperation::stream) out += "/stream";
  if (operation == SessionOperation::cancel) out += "/cancel";
  return out;
}

// The status travels with the error because run_worker decides from it whether the turn can still
// be running. Redirects and 5xx land in the refused kind.
ServiceResult<void> check_status(long status) {
  if (status >= 200 && status <= 299) return {};
  ServiceError error = status == 401 || status == 403 ? ServiceError::credential(std::string(kRefused))
                                                      : ServiceError::make(ServiceErrorKind::refused, std::string(kRefused));
  return std::unexpected(std::move(error).with_status(static_cast<std::uint16_t>(status)));
}

ServiceResult<Boundary> transport_worker(http::Runtime& runtime, VeyWork& work, VeySnapshot& snapshot) {
  // Lives just for this call, so its waker is gone before the caller destroys the runtime.
  Worker worker(runtime, work, snapshot);
  return worker.run();
}

void run_worker(VeyWork work) {
  set_current_thread_name("halvo-vey-transport");
  VeyWorkerState& state = *work.state;
  VeySnapshot snapshot = work.snapshot;
  VeyOutcome outcome;
  auto runtime = http::Runtime::create();
  ServiceResult<Boundary> result =
      runtime ? transport_worker(**runtime, work, snapshot)
              : service_fail(ServiceErrorKind::invalid, std::string(kTransportUnavailable));

  // Whether a turn may still be running on the service: this worker sent one, an earlier one had
  // dispatched the receipt, or there is no receipt but the snapshot is active. A failure announced
  // by the service overrides all three.
  bool possible = !state.service_failure.load() &&
                  (state.request_sent.load() || (snapshot.receipt && snapshot.receipt->dispatched) ||
                   (!snapshot.receipt && snapshot.active));
  if (result) {
    switch (*result) {
      case Boundary::parked: outcome.kind = VeyOutcome::Kind::parked; break;
      case Boundary::completed: outcome.kind = VeyOutcome::Kind::completed; break;
      case Boundary::cancelled:
        outcome.kind = VeyOutcome::Kind::stopped;
        // The service itself confirmed this end, so nothing is left open, unlike a stop asked for
        // by the panel.
        outcome.unconfirmed = false;
        break;
    }
  } else if (result.error().kind == ServiceErrorKind::stopped) {
    outcome.kind = VeyOutcome::Kind::stopped;
    outcome.error = result.error();
    if (possible) {
      outcome.unconfirmed = true;
    } else {
      // No turn can be running, so the snapshot goes back to idle, and counts as parked if a
      // session exists.
      outcome.unconfirmed = false;
      snapshot.active = false;
      snapshot.awaiting_turn = false;
      snapshot.confirmed_parked = snapshot.session_id.has_value();
    }
  } else {
    outcome.kind = VeyOutcome::Kind::failed;
    ServiceError error = result.error();
    error.unconfirmed = error.unconfirmed || possible;
    bool accepted = snapshot.receipt && snapshot.receipt->accepted;
    // Such a status on a receipt not yet accepted means the turn was turned down: a 422 clears
    // unconfirmed although request_sent is true. 408, 409 and 429 do not settle that, so after one
    // of them the turn stays unconfirmed.
    if (!accepted && error.status && *error.status >= 400 && *error.status <= 499 && *error.status != 408 &&
        *error.status != 409 && *error.status != 429) {
      error.unconfirmed = false;
      snapshot.active = false;
      snapshot.awaiting_turn = false;
    }
    outcome.error = std::move(error);
  }
  // Copied after the branches above have adjusted the flags, so outcome and published snapshot
  // agree.
  outcome.snapshot = snapshot;
  {
    std::lock_guard lock(state.snapshot_mutex);
    state.published = snapshot;
  }
  {
    // Stored before the notice of kind 1, so its receiver finds the outcome. The two mutexes are
    // taken one after the other, never nested, so no lock order has to be kept.
    std::lock_guard lock(state.outcome_mutex);
    state.outcome = std::move(outcome);
  }
  std::uint64_t update = state.updates.fetch_add(1) + 1;
  if (state.notices) state.notices->try_send(VeyNotice{state.generation, update, 1});
}

}  // namespace halvo::platform::vey
