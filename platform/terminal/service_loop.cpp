#include "platform/terminal/service_loop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "foundation/process_ended.h"
#include "foundation/short_time_slice.h"
#include "foundation/utf8.h"
#include "platform/terminal/endpoints.h"
#include "platform/terminal/readable_watch.h"

namespace halvo::terminal {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json::Value;

namespace {

constexpr std::chrono::milliseconds kActivePoll{70};
// After typed input the echo is looked for this often, this many times at most, and a few times
// more once it came: a typist sees the key within milliseconds rather than at the next slow poll.
constexpr std::chrono::milliseconds kEchoPoll{2};
constexpr int kEchoPolls = 50;
// The echo of a key usually comes within a fraction of a millisecond: the first few looks are
// closer together, so a typist does not wait out a whole quick poll for it.
constexpr std::chrono::microseconds kFirstEchoPoll{250};
constexpr int kFirstEchoPolls = 8;
constexpr int kEchoPollsAfterChange = 3;
// The first look after typed input asks the owner to answer once the screen has changed, up to
// this long: the echo goes out as soon as it is on the screen, without a poll's gap. An owner
// that cannot wait answers at once and the quick polls above take over.
constexpr std::chrono::milliseconds kEchoWait{20};
constexpr std::chrono::milliseconds kRefreshInterval{1'000};
constexpr std::chrono::milliseconds kReconnectInterval{1'000};
constexpr std::uint32_t kMaxGridSide = 1'000;
constexpr std::uint32_t kMaxGridCells = 100'000;
constexpr std::size_t kMaxSessionName = 256;

std::optional<OwnerIdentity> owner_of(const std::optional<RetainedTerminalOwner>& owner) {
  if (!owner) return std::nullopt;
  return std::get<retained::SharedTolvOwner>(*owner);
}

std::optional<RetainedTerminalOwner> retained_of(const TolvClient& client) {
  auto owner = client.owner_identity();
  if (!owner) return std::nullopt;
  return RetainedTerminalOwner(std::move(*owner));
}

bool same_owner(const std::shared_ptr<const OwnerIdentity>& a, const std::shared_ptr<const OwnerIdentity>& b) {
  if (!a && !b) return true;
  if (a == b) return true;
  return a && b && owner_matches(*a, *b);
}

// The owner process behind the identity has ended.
bool owner_ended(const std::shared_ptr<const OwnerIdentity>& owner) {
  return owner && process_ended(static_cast<pid_t>(owner->daemon_pid));
}

bool trimmed_empty(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

class Loop {
 public:
  Loop(TolvClient client, channel::Receiver<ClientRequest> requests, ReplySink sink, SharedCounter counter,
       SharedFlag active, SharedFlag focused, Reconnector reconnect)
      : client_(std::move(client)),
        requests_(std::move(requests)),
        sink_(std::move(sink)),
        counter_(std::move(counter)),
        active_(std::move(active)),
        focused_(std::move(focused)),
        reconnect_(std::move(reconnect)) {}

  std::optional<std::string> run() {
    // A first listing that fails ends the loop with its text, which the thread shows as a status;
    // the pane starts a new thread when it next needs one.
    auto sessions = client_.list_sessions();
    if (!sessions) return sessions.error().display();
    if (!sink_.deliver(reply::SessionList{std::move(*sessions)})) return std::string("sending on a closed channel");
    reconnect_due_ = refresh_due_ = Clock::now();
    for (;;) {
      std::optional<ClientRequest> next = std::exchange(stashed_, std::nullopt);
      bool ended = false;
      if (!next) next = wait_for_request(ended);
      if (ended && !next) {
        stop();
        return std::nullopt;
      }
      if (echo_polls_ > 0) --echo_polls_;
      if (next) {
        if (std::holds_alternative<request::Input>(*next) || std::holds_alternative<request::Submit>(*next)) {
          echo_polls_ = kEchoPolls;
          echo_wait_ = true;
        }
        std::optional<std::string> status = std::visit([&](auto& r) { return perform(r); }, *next);
        if (status && !give_up_if_owner_ended(*status)) send(reply::Status{std::move(*status)});
        if (client_.is_disconnected()) lease_.reset();
      }
      if (!idle()) return std::nullopt;
    }
  }

 private:
  using Text = std::optional<std::string>;

  Clock::duration active_poll_interval() const {
    if (echo_polls_ <= 0) return kActivePoll;
    return kEchoPolls - echo_polls_ < kFirstEchoPolls ? Clock::duration(kFirstEchoPoll) : Clock::duration(kEchoPoll);
  }
  bool current(std::uint64_t sequence) const { return sequence == counter_->load(); }
  bool selected(const std::string& session) const { return selected_ && *selected_ == session; }
  void send(ClientEvent r) { (void)sink_.deliver(std::move(r)); }
  void select(std::optional<std::string> session) {
    if (session != selected_) knowledge_ = StructuredSubmit::unknown;
    attached_.reset();  // a detach (before a new selection) ended any following
    selected_ = std::move(session);
  }

  void stop() {
    if (selected_) (void)client_.detach(*selected_);
    lease_.reset();
  }

  // The next request, waiting no longer than the work between requests needs. A shown session
  // whose owner sends its events is looked at again when one comes (or right after a request),
  // never on a timer: an idle shown terminal without the focus wakes nobody. Quick looks after
  // typed input, catching up with output, the focused pane's session-list refresh every second
  // and reconnecting have deadlines.
  std::optional<ClientRequest> wait_for_request(bool& ended) {
    const bool active = active_->load();
    const bool focused = focused_->load();
    const auto now = Clock::now();
    std::optional<Clock::time_point> deadline;
    const bool disconnected = client_.is_disconnected();
    const bool looking = active && selected_ && !disconnected;
    const bool watching = looking && attached_ == selected_;
    if (watching && client_.take_unread()) owner_news_ = true;
    auto sooner = [&](Clock::time_point at) { deadline = deadline ? std::min(*deadline, at) : at; };
    if (disconnected) {
      if (active || focused) sooner(std::max(now, reconnect_due_));
    } else if (looking && (!watching || echo_polls_ > 0)) {
      sooner(now + active_poll_interval());
    } else if (watching && owner_news_) {
      sooner(last_look_ + kActivePoll);  // output goes on: looked at no more often than before
    }
    if (focused && !disconnected) sooner(std::max(now, refresh_due_));
    // The watch wakes the wait when the owner sends something, whatever its deadline.
    const bool watch = watching && !owner_news_ && echo_polls_ <= 0;
    if (watch) {
      if (!watch_) watch_ = std::make_unique<ReadableWatch>([waker = requests_.waker()] { waker.wake(); });
      watch_->arm(client_.descriptor());
    }
    auto next = deadline ? requests_.recv_until(*deadline, &ended) : requests_.recv(&ended);
    if (watch) {
      watch_->disarm();
      if (!next && !ended && (!deadline || Clock::now() < *deadline)) owner_news_ = true;
    }
    return next;
  }

  // Follows the selected session's events, so that its changes wake the loop; an owner that
  // refuses is looked at on a timer instead.
  void follow_selected() {
    if (!selected_ || attached_ == selected_ || follow_refused_ || client_.is_disconnected()) return;
    auto followed = client_.request("session.attach", Value::object({{"session", *selected_}}));
    if (followed)
      attached_ = selected_;
    else if (followed.error().variant == TerminalError::Variant::Remote &&
             (followed.error().remote.code == jux::tolv_records::ErrorCode::Unsupported ||
              followed.error().remote.code == jux::tolv_records::ErrorCode::BadRequest))
      follow_refused_ = true;
  }

  // Idle work; false when the pump is gone.
  bool idle() {
    if (client_.is_disconnected()) {
      disconnected();
      return true;
    }
    const auto now = Clock::now();
    if (focused_->load() && now >= refresh_due_) {
      refresh_due_ = now + kRefreshInterval;
      auto sessions = client_.list_sessions();
      std::optional<std::uint64_t> count;
      if (sessions) count = count_running(*sessions);
      if (sink_.offer(reply::RunningCount{count}) == ReplySink::Offer::closed) return false;
    }
    if (std::exchange(viewed_, false)) return !pump_gone_;
    if (active_->load() && selected_) {
      follow_selected();
      last_look_ = Clock::now();
      owner_news_ = false;
      // Waiting holds up the requests behind it: only when none is queued yet.
      std::chrono::milliseconds wait{};
      if (std::exchange(echo_wait_, false) && after_seq_ != 0) {
        stashed_ = requests_.try_recv();
        if (!stashed_) wait = kEchoWait;
      }
      return take_view(client_.capture_view(*selected_, after_seq_, capture_offset_, wait));
    }
    return true;
  }

  // Applies a look at the selected session's screen; false when the pump is gone.
  bool take_view(TolvResult<CaptureOutcome> outcome) {
    if (!outcome) {
      if (!give_up_if_owner_ended(outcome.error().display())) send(reply::Status{outcome.error().display()});
      lease_.reset();
      if (!client_.is_disconnected()) select(std::nullopt);
    } else if (auto* capture = std::get_if<CaptureSnapshot>(&*outcome)) {
      after_seq_ = capture->seq;
      echo_polls_ = std::min(echo_polls_, kEchoPollsAfterChange);
      auto offered = sink_.offer(reply::Capture{std::make_shared<const CaptureSnapshot>(std::move(*capture))});
      if (offered == ReplySink::Offer::full) after_seq_ = 0;
      if (offered == ReplySink::Offer::closed) return false;
    }
    return true;
  }

  // The supervisor answers while the terminal owner behind it has ended (killed, crashed): the
  // connection is given up, so that the loop reconnects through discovery, which starts the
  // owner again. The failure's text stays in the pane's status meanwhile. True when it was given up.
  bool give_up_if_owner_ended(const std::string& failure) {
    if (client_.is_disconnected() || !owner_ended(client_.shared_owner_identity())) return false;
    client_.disconnect();
    counter_->fetch_add(1);
    counted_disconnect_ = true;
    ended_cause_ = failure;
    send(reply::Status{fmt::format("{} {}", kOwnerEnded, failure)});
    return true;
  }

  void disconnected() {
    lease_.reset();
    if (!disconnect_reported_) {
      if (!counted_disconnect_) {
        counter_->fetch_add(1);
        counted_disconnect_ = true;
        send(reply::Status{std::string(kDisconnected)});
      }
    }
    const auto now = Clock::now();
    if ((!active_->load() && !focused_->load()) || now < reconnect_due_) {
      disconnect_reported_ = true;
      return;
    }
    reconnect_due_ = now + kReconnectInterval;
    const std::uint64_t seen = counter_->load();
    std::optional<std::string> refusal;
    bool connection_good = false;
    if (!client_.supervisor_endpoint()) {
      refusal = "missing TOLV supervisor endpoint identity";
    } else {
      auto fresh = reconnect_(*client_.supervisor_endpoint());
      if (!fresh) {
        refusal = fresh.error().display();
      } else if (same_owner(fresh->shared_owner_identity(), client_.shared_owner_identity())) {
        client_ = std::move(*fresh);
        attached_.reset();
        last_refusal_.reset();
        connection_good = true;
        if (selected_) refusal = reattach(seen);
      } else if (owner_ended(client_.shared_owner_identity())) {
        // The owner was started again: the old one's sessions ended with it, so none of them is
        // looked for in the new one; the pane is told its session is lost.
        client_ = std::move(*fresh);
        attached_.reset();
        last_refusal_.reset();
        send(reply::Reconnected{});
        forget_ended_owner();
        disconnect_reported_ = counted_disconnect_ = false;
        return;
      } else {
        refusal = "background PTY owner changed; retained sessions were not reinterpreted";
      }
    }
    if (refusal) {
      disconnect_reported_ = !connection_good;
      if (connection_good) counted_disconnect_ = false;
      if (refusal != last_refusal_) {
        send(reply::Status{fmt::format("Terminal reconnect refused: {}", *refusal)});
        last_refusal_ = refusal;
      }
      return;
    }
    send(reply::Reconnected{});
    disconnect_reported_ = false;
    counted_disconnect_ = false;
    // A pane still choosing its session (its first list never came) gets the list now.
    if (!selected_)
      if (auto sessions = client_.list_sessions()) send(reply::SessionList{std::move(*sessions)});
  }

  void forget_ended_owner() {
    std::optional<std::string> lost = selected_;
    select(std::nullopt);
    lease_.reset();
    input_wanted_ = false;
    after_seq_ = capture_offset_ = 0;
    // A creation left unconfirmed in the ended owner cannot exist in the new one.
    creation_unconfirmed_ = false;
    // The sentence that stays in the pane still says why the old owner ended.
    std::optional<std::string> cause = std::exchange(ended_cause_, std::nullopt);
    send(reply::Status{cause ? fmt::format("{} Cause: {}", kOwnerRestarted, *cause) : std::string(kOwnerRestarted)});
    send(reply::SessionLost{std::move(lost)});
    if (auto sessions = client_.list_sessions()) send(reply::SessionList{std::move(*sessions)});
  }

  // Re-attaches the selected session on a new connection; the failure's text.
  Text reattach(std::uint64_t seen) {
    const std::string id = *selected_;
    auto record = client_.get_session(id);
    if (!record)
      return fmt::format("Retained terminal {} cannot be reattached: {}; no replacement command was created.", id,
                         record.error().display());
    if (auto resized = client_.resize(id, rows_, cols_, look_); !resized) return resized.error().display();
    auto capture = client_.initial_capture(id);
    if (!capture) return capture.error().display();
    if (counter_->load() != seen) return std::nullopt;
    if (input_wanted_ && record->status == "Running") {
      auto lease = client_.select_input(id);
      if (!lease) return lease.error().display();
      lease_ = std::move(*lease);
    } else {
      if (auto locked = client_.lock_input(); !locked) return locked.error().display();
      lease_.reset();
    }
    send(reply::SessionReady{std::move(*record), std::nullopt, retained_of(client_), seen});
    capture_offset_ = capture_offset(*capture);
    after_seq_ = 0;
    send(reply::Capture{std::make_shared<const CaptureSnapshot>(std::move(*capture))});
    return std::nullopt;
  }

  // --- Requests ---

  Text perform(request::Create& r) {
    if (!current(r.sequence)) return std::nullopt;
    return open_by_creation(r);
  }
  Text perform(request::Attach& r) {
    if (!current(r.sequence)) return std::nullopt;
    Text failed = open_by_attachment(r);
    if (!failed) return std::nullopt;
    // The reason first; the pane's answer to the failure asks once more with the session it is
    // bound to, and that answer's sentence follows it.
    send(reply::Status{std::move(*failed)});
    send(reply::AttachFailed{r.session, r.sequence});
    return std::nullopt;
  }
  Text perform(request::Input& r) {
    if (!current(r.sequence)) return std::nullopt;
    if (locked_session_ == r.session) return std::string(kServiceInputLocked);
    if (!lease_ || lease_->session_id != r.session) return std::string("Input rejected: selected session changed.");
    std::expected<void, std::string> sent;
    if (active_->load() && selected(r.session) && after_seq_ != 0 && client_.rich() && r.data.size() <= kInputChunkBytes) {
      // The keys and the look at their echo go out together: one round trip per key. The look
      // waits for the echo only while no request is queued behind it.
      if (!stashed_) stashed_ = requests_.try_recv();
      const auto wait = stashed_ ? std::chrono::milliseconds(0) : kEchoWait;
      auto together = client_.send_input_and_view(*lease_, r.data, after_seq_, capture_offset_, wait);
      echo_wait_ = false;
      viewed_ = true;
      pump_gone_ = !take_view(std::move(together.view));
      sent = std::move(together.sent);
    } else {
      sent = client_.send_input(*lease_, r.data);
    }
    if (!sent) {
      // One chunk, refused whole: nothing of it reached the terminal.
      if (r.data.size() <= kInputChunkBytes && sent.error().find(kShellAtPrompt) != std::string::npos) {
        send(reply::InputReturned{r.session, std::move(r.data)});
        return std::nullopt;
      }
      return std::move(sent.error());
    }
    return std::nullopt;
  }
  Text perform(request::Submit& r) {
    auto refuse = [&](std::string reason) -> Text {
      send(reply::SubmitRefused{r.session, r.text, reason});
      return reason;
    };
    if (!current(r.sequence)) return refuse("Command not sent: the pane's session changed.");
    if (locked_session_ == r.session) return refuse(std::string(kServiceInputLocked));
    if (!lease_ || lease_->session_id != r.session) return refuse("Input rejected: selected session changed.");
    auto receipt = client_.submit(*lease_, r.text, knowledge_);
    if (!receipt) return refuse(std::move(receipt.error()));
    // A plain terminal took the line as typed keys: accepted, without a receipt.
    send(reply::Notice{r.session, r.text, *receipt ? (*receipt)->id : std::string(),
                       *receipt ? (*receipt)->queue_position : 0, false});
    return std::nullopt;
  }
  Text perform(request::Resize& r) {
    if (!selected(r.session)) return std::nullopt;
    if (auto resized = client_.resize(r.session, r.rows, r.cols, r.look); !resized) return resized.error().display();
    rows_ = r.rows;
    cols_ = r.cols;
    look_ = r.look;
    after_seq_ = 0;
    return std::nullopt;
  }
  Text perform(request::Viewport& r) {
    if (!selected(r.session)) return std::nullopt;
    auto data = client_.request_text(
        "session.viewport", Value::object({{"session", r.session}, {"offset", r.offset}, {"prefer_readable", true}}));
    if (!data) return data.error().display();
    auto capture = jux::capture::decode_capture_text(*data);
    if (!capture) return TerminalError::protocol(capture.error().message).display();
    capture_offset_ = capture_offset(*capture);
    send(reply::Capture{std::make_shared<const CaptureSnapshot>(std::move(*capture)), true});
    return std::nullopt;
  }
  Text perform(request::History& r) {
    if (!selected(r.session)) return std::nullopt;
    // Every client made here offers the scroll operation.
    auto data = client_.request(client_.rich() ? "session.scroll" : "session.history",
                                Value::object({{"session", r.session}, {"prefer_readable", true}}));
    if (!data) return data.error().display();
    auto copy = jux::tolv_records::decode_history_copy(*data);
    if (!copy) return TerminalError::protocol(copy.error().message).display();
    send(reply::HistoryCopy{r.session, std::move(copy->text), copy->truncated});
    return std::nullopt;
  }
  Text perform(request::Complete& r) {
    reply::Completion answer{r.session, std::move(r.draft), r.caret, {}, false, std::nullopt};
    if (!lease_ || lease_->session_id != r.session || locked_session_ == r.session) {
      answer.shell_declined = true;
    } else if (auto found = client_.complete(*lease_, r.line)) {
      answer.completions = std::move(*found);
    } else if (found.error().variant == TerminalError::Variant::Remote &&
               (found.error().remote.code == jux::tolv_records::ErrorCode::Unsupported ||
                found.error().remote.code == jux::tolv_records::ErrorCode::Conflict)) {
      // No integration runs, or the shell is running a command and cannot be asked now.
      answer.shell_declined = true;
    } else {
      answer.error = found.error().display();
    }
    send(std::move(answer));
    return std::nullopt;
  }
  Text perform(request::Wake&) { return std::nullopt; }
  Text perform(request::RefreshSessions&) {
    auto sessions = client_.list_sessions();
    if (!sessions) return sessions.error().display();
    send(reply::SessionList{std::move(*sessions)});
    return std::nullopt;
  }
  Text perform(request::LockInput&) {
    lease_.reset();
    input_wanted_ = false;
    if (auto locked = client_.lock_input(); !locked) return locked.error().display();
    return std::nullopt;
  }
  Text perform(request::InputLock& r) {
    if (r.locked) locked_session_ = r.session;
    else if (locked_session_ == r.session) locked_session_.reset();
    return std::nullopt;
  }
  Text perform(request::Detach& r) {
    if (!selected(r.session)) return std::nullopt;
    lease_.reset();
    select(std::nullopt);
    input_wanted_ = false;
    if (auto detached = client_.detach(r.session); !detached) return detached.error().display();
    return std::nullopt;
  }
  Text perform(request::Kill& r) {
    if (!selected(r.session)) return std::string("Retained terminal ownership is not authenticated; no session was killed.");
    auto killed = client_.request("session.kill", Value::object({{"session", r.session}}));
    if (!killed) return killed.error().display();
    lease_.reset();
    Text status;
    if (auto sessions = client_.list_sessions())
      send(reply::SessionList{std::move(*sessions)});
    else
      status = sessions.error().display();
    after_seq_ = 0;
    input_wanted_ = false;
    return status;
  }

  // --- Openings ---

  // Why a new session's creation failed. Whatever the step, the outcome counts as unknown: a
  // creation is never tried again on its own, so one request can never make two sessions.
  struct CreationFailure {
    std::string text;
  };

  Text open_by_creation(request::Create& r) {
    if (creation_unconfirmed_)
      return std::string(
          "Session creation was not confirmed; automatic recreation is disabled. Select the actual retained session or "
          "open a new tab.");
    if (selected_) {
      attached_.reset();
      if (auto detached = client_.detach(*selected_); !detached) return detached.error().display();
      lease_.reset();
    }
    SessionSnapshot record;
    const bool reattach = r.retained_session.has_value();
    if (reattach) {
      if (auto checked = check_retained_owner(client_.owner_identity(), *r.retained_session, owner_of(r.retained_owner));
          !checked)
        return checked.error().display();
      auto got = client_.get_session(*r.retained_session);
      if (!got)
        return fmt::format(
            "Retained terminal {} is unavailable in its authenticated background owner: {}. Its saved binding and "
            "legacy ownership metadata were preserved; no command or replacement session was created.",
            *r.retained_session, got.error().display());
      record = std::move(*got);
    } else {
      auto created = client_.rich() ? create_supervised(r) : create_direct(r);
      if (!created) {
        send(reply::CreationUnconfirmed{});
        creation_unconfirmed_ = true;
        return fmt::format("Session creation was not confirmed: {}. No creation or command will be replayed.",
                           created.error().text);
      }
      record = std::move(*created);
    }
    Text status = ready_new_or_retained(r, std::move(record), reattach);
    if (!reattach) creation_unconfirmed_ = false;
    return status;
  }

  Text ready_new_or_retained(request::Create& r, SessionSnapshot record, bool reattach) {
    const std::string id = record.id;
    select(id);
    input_wanted_ = record.status == "Running";
    send(reply::SessionReady{record, reattach ? r.initial_text : std::nullopt, retained_of(client_), r.sequence});
    rows_ = r.rows;
    cols_ = r.cols;
    if (reattach)
      if (auto resized = client_.resize(id, r.rows, r.cols, look_); !resized) return resized.error().display();
    if (input_wanted_) {
      auto lease = client_.select_input(id);
      if (!lease) return lease.error().display();
      lease_ = std::move(*lease);
    } else {
      lease_.reset();
    }
    auto capture = client_.initial_capture(id);
    if (!capture) return capture.error().display();
    Text status;
    bool submitted = false;
    if (!reattach && r.initial_text && current(r.sequence) && lease_) {
      submitted = true;
      auto receipt = client_.submit(*lease_, *r.initial_text, knowledge_);
      if (!receipt)
        status = std::move(receipt.error());
      else if (*receipt)
        send(reply::Notice{id, *r.initial_text, (*receipt)->id, (*receipt)->queue_position, true});
    }
    if (!submitted) {
      if (auto sessions = client_.list_sessions())
        send(reply::SessionList{std::move(*sessions)});
      else
        status = sessions.error().display();
    }
    after_seq_ = 0;
    capture_offset_ = 0;
    return status;
  }

  std::expected<SessionSnapshot, CreationFailure> create_direct(const request::Create& r) {
    Value args = Value::object({{"name", "Shell"},
                                {"rows", unsigned{r.rows}},
                                {"cols", unsigned{r.cols}},
                                {"command", nullptr},
                                {"cwd", r.directory},
                                {"env", Value::object({})},
                                {"readable_shell", true}});
    auto created = client_.request_session("session.create", std::move(args));
    if (!created) return std::unexpected(CreationFailure{created.error().display()});
    return std::move(*created);
  }

  std::expected<SessionSnapshot, CreationFailure> create_supervised(const request::Create& r) {
    auto refuse = [](std::string text) { return std::unexpected(CreationFailure{std::move(text)}); };
    const std::uint32_t rows = r.rows, cols = r.cols;
    if (rows < 1 || rows > kMaxGridSide || cols < 1 || cols > kMaxGridSide || rows * cols > kMaxGridCells)
      return refuse("terminal dimensions exceed 100000 cells or are zero");
    const std::string name = "Shell";
    if (trimmed_empty(name) || name.size() > kMaxSessionName || name.find('\0') != std::string::npos)
      return refuse("invalid session name");
    auto home = home_dir();
    std::error_code error;
    fs::path directory = home ? fs::canonical(*home, error) : fs::path();
    if (!home || error || !fs::is_directory(directory, error)) return refuse("the session directory is unavailable");
    if (!is_valid_utf8(directory.native())) return refuse("the session directory is not UTF-8");

    const std::string owner = client_.name();
    const std::string task_id = fmt::format("{}-glaze-terminal-v1", owner);
    Value create_args = Value::object(
        {{"name", name},
         {"rows", rows},
         {"cols", cols},
         {"agent_type", "Shell"},
         {"execution", Value::object({{"agent", "native-terminal"}, {"owner", owner}, {"task_id", task_id}})},
         {"readable_shell", true},
         {"cwd", directory.native()}});
    {
      jux::tolv_records::Request probe;
      probe.id = "0";
      probe.op = "session.create";
      probe.args = create_args;
      if (auto frame = terminal::encode_request(probe); !frame) return refuse(frame.error().display());
    }
    auto task = client_.request("task.start",
                                Value::object({{"task_id", task_id}, {"owner", owner}, {"goal", kTaskGoal}}));
    if (!task) return refuse(task.error().display());
    if (!task_matches(*task, task_id, client_, kTaskGoal)) return refuse("JUX task ownership mismatch");
    if (const Value* state = task->find("state"); state && state->is_string() && state->as_string() == "interrupted") {
      auto resumed = client_.request("task.resume", Value::object({{"task_id", task_id}, {"owner", owner}}));
      if (!resumed && resumed.error().variant == TerminalError::Variant::Remote &&
          resumed.error().remote.code == jux::tolv_records::ErrorCode::Conflict) {
        // Another pane resumed it first: what matters is that it runs now.
        resumed = client_.request("task.status", Value::object({{"task_id", task_id}, {"owner", owner}}));
      }
      if (!resumed) return refuse(resumed.error().display());
      task = std::move(resumed);
      if (!task_matches(*task, task_id, client_, kTaskGoal)) return refuse("JUX task ownership mismatch");
    }
    const Value* state = task->find("state");
    if (!state || !state->is_string() || state->as_string() != "running") return refuse("JUX terminal task is not running");

    auto created = client_.request_session("session.create", std::move(create_args));
    if (!created) return std::unexpected(CreationFailure{created.error().display()});
    auto metadata = client_.request("session.metadata", Value::object({{"session", created->id}}));
    if (!metadata)
      return std::unexpected(CreationFailure{
          fmt::format("TOLV acknowledged session {} but its retained owner could not be verified: {}; the session was "
                      "not recreated",
                      created->id, metadata.error().display())});
    const Value* execution = metadata->find("execution");
    auto is = [&](std::string_view key, std::string_view want) {
      const Value* v = execution ? execution->find(key) : nullptr;
      return v && v->is_string() && v->as_string() == want;
    };
    const Value* device = execution ? execution->find("device_id") : nullptr;
    if (!is("owner", owner) || !is("task_id", task_id) || !device || !device->is_string() || device->as_string().empty())
      return std::unexpected(CreationFailure{
          fmt::format("TOLV acknowledged session {} but did not record its expected task owner; the session was not "
                      "recreated",
                      created->id)});
    return std::move(*created);
  }

  Text open_by_attachment(request::Attach& r) {
    if (r.verify_owner)
      if (auto checked = check_retained_owner(client_.owner_identity(), r.session, owner_of(r.retained_owner)); !checked)
        return checked.error().display();
    if (selected_) {
      attached_.reset();
      if (auto detached = client_.detach(*selected_); !detached) return detached.error().display();
    }
    select(r.session);
    auto record = client_.get_session(r.session);
    if (!record) return record.error().display();
    if (r.take_input && record->status == "Running") {
      input_wanted_ = true;
      auto lease = client_.select_input(r.session);
      if (!lease) return lease.error().display();
      lease_ = std::move(*lease);
    } else {
      input_wanted_ = false;
      if (auto locked = client_.lock_input(); !locked) return locked.error().display();
      lease_.reset();
    }
    if (auto resized = client_.resize(r.session, r.rows, r.cols, look_); !resized) return resized.error().display();
    rows_ = r.rows;
    cols_ = r.cols;
    auto capture = client_.initial_capture(r.session);
    if (!capture) return capture.error().display();
    after_seq_ = capture->seq;
    send(reply::SessionReady{capture->session, std::nullopt, retained_of(client_), r.sequence});
    send(reply::Capture{std::make_shared<const CaptureSnapshot>(std::move(*capture))});
    capture_offset_ = 0;
    creation_unconfirmed_ = false;
    return std::nullopt;
  }

  TolvClient client_;
  channel::Receiver<ClientRequest> requests_;
  ReplySink sink_;
  SharedCounter counter_;
  SharedFlag active_;
  SharedFlag focused_;
  Reconnector reconnect_;

  std::optional<std::string> selected_;
  std::optional<InputLease> lease_;
  int echo_polls_ = 0;  // quick polls left since the last typed input
  bool echo_wait_ = false;  // the next poll may wait for the echo of typed input
  bool viewed_ = false;     // typed input brought the screen along: the next poll is not needed
  bool pump_gone_ = false;  // a reply found the pump's channel closed
  std::optional<ClientRequest> stashed_;  // taken from the queue while deciding whether to wait
  StructuredSubmit knowledge_ = StructuredSubmit::unknown;
  bool input_wanted_ = false;
  // The session whose pane locked its input: keys and command lines for it are refused.
  std::optional<std::string> locked_session_;
  std::uint64_t after_seq_ = 0;
  std::uint64_t capture_offset_ = 0;
  std::uint16_t rows_ = 24, cols_ = 80;
  PaneLook look_;  // the pane's, sent along with every size
  bool creation_unconfirmed_ = false;
  bool disconnect_reported_ = false;
  bool counted_disconnect_ = false;
  std::optional<std::string> last_refusal_;
  // Why the last owner ended, as the supervisor said it, until the pane is told of the new one.
  std::optional<std::string> ended_cause_;
  std::optional<std::string> attached_;  // the session whose events this connection follows
  bool follow_refused_ = false;
  bool owner_news_ = false;        // the owner sent something since the last look
  Clock::time_point last_look_{};
  std::unique_ptr<ReadableWatch> watch_;  // made with the first followed session
  Clock::time_point reconnect_due_{};
  Clock::time_point refresh_due_{};
};

}  // namespace

std::optional<std::string> run_request_loop(TolvClient client, channel::Receiver<ClientRequest> requests,
                                            ReplySink sink, SharedCounter counter, SharedFlag active,
                                            SharedFlag focused, Reconnector reconnect) {
  // Keys and their echo pass through this thread in moments, often on the core where the main
  // thread is drawing a frame.
  ask_for_short_time_slice();
  Loop loop(std::move(client), std::move(requests), std::move(sink), std::move(counter), std::move(active),
            std::move(focused), std::move(reconnect));
  return loop.run();
}

TolvResult<TolvClient> rediscover_supervisor(const fs::path& supervisor_socket) {
  if (auto found = terminal::discover_backend(); !found) return tolv_fail(std::move(found.error()));
  return terminal::connect_supervisor(supervisor_socket);
}

std::expected<TerminalEndpoints, TerminalError> ServiceBackend::discover_backend() {
  auto found = terminal::discover_backend();
  if (!found) return std::unexpected(std::move(found.error()));
  return TerminalEndpoints{found->daemon_executable, found->tolv_socket, found->supervisor_executable,
                           found->jux_socket};
}

std::expected<TolvClient, TerminalError> ServiceBackend::connect_supervisor(const fs::path& socket) {
  return terminal::connect_supervisor(socket);
}

std::optional<std::string> ServiceBackend::serve_client_requests(TolvClient client,
                                                                 channel::Receiver<ClientRequest> requests,
                                                                 ClientEventSink<ClientEvent> sink,
                                                                 SharedCounter counter, SharedFlag shown,
                                                                 SharedFlag focused) {
  return run_request_loop(std::move(client), std::move(requests), std::move(sink), std::move(counter),
                          std::move(shown), std::move(focused));
}

}  // namespace halvo::terminal
