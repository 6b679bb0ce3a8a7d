#include "platform/terminal/pane_client.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>

#include <fmt/format.h>

namespace halvo::terminal {

using jux::capture::CommandPhase;

bool foreground_owns_input(const CaptureSnapshot& capture) {
  if (capture.session.status != "Running") return false;
  if (capture.alternate_screen || capture.process_input.value_or(false)) return true;
  if (const auto& command = capture.command; command && !command->error) {
    // The structured shell says who reads: a command it started (a `read`, `sudo` or `cat` as
    // much as a program of its own group), else the shell itself. Its start-up and its prompt
    // hooks run short programs of their own groups, which never own what the user types.
    if (!command->ready) return false;
    return command->phase == CommandPhase::running || command->phase == CommandPhase::awaiting_begin;
  }
  return capture.foreground_group && capture.session.process_id && *capture.foreground_group != *capture.session.process_id;
}

std::string capture_metadata_line(const CaptureSnapshot& capture) {
  std::string line;
  if (!capture.command) {
    line = "Command turns/completion unavailable";
  } else {
    const auto& command = *capture.command;
    if (command.error) {
      line = *command.error;
    } else if (!command.ready) {
      line = "Producer not ready";
    } else if (!command.phase) {
      line = "Producer ready";
    } else {
      switch (*command.phase) {
        case CommandPhase::awaiting_begin: line = "Awaiting BEGIN"; break;
        case CommandPhase::running: line = "Command running"; break;
        case CommandPhase::completed: line = "Command completed"; break;
        case CommandPhase::interrupted: line = "Command ended without END"; break;
      }
      if (command.exit_code) line += fmt::format(" · exit {}", *command.exit_code);
    }
    if (command.queued != 0) line += fmt::format(" · {} queued", command.queued);
  }
  if (const auto& r = capture.readable) {
    line += fmt::format(" · turns {}/{} · retained {}/{} B · current ≤{} rows/{} B · offset {}/{}{}", r->retained_turns,
                        r->max_previous_turns, r->retained_bytes, r->max_previous_bytes, r->current_row_limit,
                        r->current_byte_limit, r->offset, r->available_rows, r->truncated ? " · older output truncated" : "");
  } else if (const auto& h = capture.history) {
    line += fmt::format(" · grid history {}/{} rows · offset {}", h->available_rows, h->capacity_rows, h->offset);
  } else {
    line += " · accessible history unavailable from this daemon";
  }
  if (!capture.modes) line += " · input modes unavailable";
  return line;
}

std::string capture_status_line(const CaptureSnapshot& capture, std::string_view home) {
  std::string line;
  const auto& session = capture.session;
  if (session.status != "Running") {
    line = session.exit_code ? fmt::format("Ended · exit {}", *session.exit_code) : std::string("Ended");
  } else if (const auto& command = capture.command; command && command->error) {
    line = std::string(kIntegrationUnavailableHeader);
  } else if (command) {
    if (!command->ready)
      line = "Starting shell";
    else if (command->phase == CommandPhase::running || command->phase == CommandPhase::awaiting_begin)
      line = "Running";
    else if (command->phase == CommandPhase::interrupted)
      line = "Interrupted";
    else if (command->exit_code && *command->exit_code != 0)
      line = fmt::format("exit {}", *command->exit_code);
    else
      line = "Ready";
    if (command->queued != 0) line += fmt::format(" · {} queued", command->queued);
  } else {
    line = "Running";
  }
  std::string folder = session.cwd.string();
  if (!home.empty() && home != "/" && folder.starts_with(home) &&
      (folder.size() == home.size() || folder[home.size()] == '/'))
    folder = "~" + folder.substr(home.size());
  if (!folder.empty()) line += " · " + folder;
  return line;
}

std::string session_title(const SessionSnapshot& session) {
  std::string title = session.name.empty() ? session.id : session.name;
  // The daemon keeps the start in UTC, "2025-03-01T12:00:05Z" with an optional fraction.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char t = 0;
  if (std::sscanf(session.created_at.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &year, &month, &day, &t, &hour, &minute,
                  &second) == 7 &&
      (t == 'T' || t == 't') && session.created_at.ends_with('Z')) {
    struct tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    const time_t at = ::timegm(&utc);
    struct tm local{};
    if (at != static_cast<time_t>(-1) && ::localtime_r(&at, &local))
      title += fmt::format(" · started {:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
  }
  if (session.status != "Running" && session.status != "Starting") title += " · ended";
  return title;
}

void PaneClient::settle_waiting_turns(const CaptureSnapshot& capture) {
  const std::string& session = capture.session.id;
  const auto& command = capture.command;
  // Turns start in the order they were queued: the one the capture shows and all before it have
  // started.
  if (command && command->id) {
    auto started = std::find_if(waiting_turns_.begin(), waiting_turns_.end(), [&](const WaitingTurn& turn) {
      return turn.session == session && turn.receipt == *command->id;
    });
    if (started != waiting_turns_.end())
      waiting_turns_.erase(std::remove_if(waiting_turns_.begin(), std::next(started),
                                          [&](const WaitingTurn& turn) { return turn.session == session; }),
                           std::next(started));
  }
  const bool ended = capture.session.status != "Running";
  if (!ended && !(command && command->error)) return;
  const std::string reason = ended ? std::string("The shell ended before the command ran.")
                                   : fmt::format("{}{}. The command did not run.", kIntegrationUnavailable, *command->error);
  std::erase_if(waiting_turns_, [&](WaitingTurn& turn) {
    if (turn.session != session) return false;
    events_.push_back(pane_event::CommandRefused{session, std::move(turn.text), reason, true});
    return true;
  });
}

namespace {
bool same_description(const SessionSnapshot& a, const SessionSnapshot& b) {
  return a.id == b.id && a.name == b.name && a.status == b.status && a.rows == b.rows && a.cols == b.cols &&
         a.cwd == b.cwd && a.exit_code == b.exit_code && a.agent_type == b.agent_type;
}
}  // namespace

PaneClient::PaneClient(Options options) : options_(std::move(options)) {
  if (const char* home = std::getenv("HOME"); home && *home == '/') home_directory_ = home;
  reattach_pending_ = options_.retained_session.has_value();
  if (!options_.spawn)
    options_.spawn = [](channel::Receiver<ClientRequest> rx, ReplySink sink, SharedCounter counter, SharedFlag active,
                        SharedFlag focused) {
      return spawn_service_client<ServiceBackend>(std::move(rx), std::move(sink), std::move(counter), std::move(active),
                                                  std::move(focused));
    };
}

void PaneClient::start_service_client() {
  auto [tx, rx] = channel::make_channel<ClientRequest>(kRequestQueueCapacity);
  auto [rtx, rrx] = channel::make_channel<ClientEvent>(kEventQueueCapacity);
  auto [wtx, wrx] = channel::make_channel<Wake>(1);
  auto wake = std::make_shared<WakeHandle>(std::move(wtx));
  if (wake_listener_) wake->set_listener(wake_listener_);
  wake_handle_ = wake;
  auto spawned = options_.spawn(std::move(rx), ReplySink(std::move(rtx), std::move(wake)), counter_, active_, focused_);
  if (!spawned) {
    status_ = spawned.error().message;
    notify();
    return;
  }
  requests_.emplace(std::move(tx));
  started_at_ = std::chrono::steady_clock::now();
  connecting_ = true;
  replies_.emplace(std::move(rrx));
  wakes_.emplace(std::move(wrx));
  notify();
}

bool PaneClient::send_request(ClientRequest request) {
  if (!requests_) {
    status_ = std::string(kNotConnected);
    notify();
    return false;
  }
  if (auto sent = requests_->try_send(std::move(request)); !sent) {
    // A thread that ended (its last status, which the pane shows, says why) is replaced; the
    // request itself is not sent again.
    const bool closed = sent.error().text == channel::kClosedChannel;
    if (closed && replace_stopped_client()) return false;
    // The ended thread's own reason stays on show.
    if (closed && status_ && !status_->starts_with(kNotQueued)) return false;
    status_ = fmt::format("{}{}", kNotQueued, sent.error().text);
    notify();
    return false;
  } else if (status_ && status_->starts_with(kNotQueued)) {
    // The queue has room again: the notice no longer holds.
    status_.reset();
    notify();
  }
  return true;
}

bool PaneClient::replace_stopped_client() {
  const auto now = std::chrono::steady_clock::now();
  if (replacing_ || (started_at_ && now - *started_at_ < kClientRestartPause)) return false;
  replacing_ = true;
  // What the ended thread said last is applied first: it is the status the pane keeps showing.
  while (drain()) {
  }
  requests_.reset();
  replies_.reset();
  wakes_.reset();
  if (session_id_) {
    // Looked for again through the new thread, with the owner it was shown under.
    options_.retained_session = std::exchange(session_id_, std::nullopt);
    options_.retained_owner = shown_owner_;
    reattach_pending_ = true;
  }
  latest_capture_.reset();
  pending_turn_.reset();
  creation_pending_ = false;
  start_service_client();
  if (requests_ && session_needed()) give_session();
  replacing_ = false;
  return requests_.has_value();
}

void PaneClient::type(const std::string& data) {
  if (!session_id_) return;
  send_request(request::Input{*session_id_, data, current_sequence(*counter_)});
  // The service thread was just woken, and the scheduler often wakes it on this core, where it
  // would wait for the frame that typing asks of this thread (a millisecond or more on a
  // software renderer) before it sends the keys on. Giving up the core now sends them first.
  std::this_thread::yield();
}

void PaneClient::submit(const std::string& text) {
  if (!session_id_) {
    // Typed before the pane's session exists: it is sent once the session is ready.
    if (session_coming() && held_submissions_.size() < kHeldSubmissions) {
      held_submissions_.push_back(text);
    } else {
      events_.push_back(pane_event::CommandRefused{"", text, std::string(kNoSessionForCommand)});
      notify();
    }
    return;
  }
  pending_turn_ = PendingTurn{*session_id_, std::nullopt};
  if (send_request(request::Submit{*session_id_, text, current_sequence(*counter_)})) return;
  // The thread was replaced meanwhile: the line waits for the pane's session as one typed
  // before it existed.
  pending_turn_.reset();
  if ((session_coming() || reattach_pending_) && held_submissions_.size() < kHeldSubmissions)
    held_submissions_.push_back(text);
}

bool PaneClient::session_coming() const {
  return !session_id_ && requests_ && (creation_pending_ || connecting_);
}

void PaneClient::refuse_held(const std::string& reason) {
  if (session_id_ || session_coming()) return;
  for (auto& held : std::exchange(held_submissions_, {}))
    events_.push_back(pane_event::CommandRefused{"", std::move(held), reason});
}

bool PaneClient::program_owns_input() const {
  if (!latest_capture_ || !session_id_ || latest_capture_->session.id != *session_id_) return false;
  const CaptureSnapshot& capture = *latest_capture_;
  if (foreground_owns_input(capture)) return true;
  // A turn is only pending while a structured shell that is ready runs it; a shell still
  // starting queues the line, and keys typed meanwhile are the next draft.
  return pending_turn_ && pending_turn_->session == *session_id_ && capture.session.status == "Running" &&
         capture.command && capture.command->ready && !capture.command->error;
}

void PaneClient::set_grid_size(std::uint16_t rows, std::uint16_t cols) {
  options_.rows = rows;
  options_.cols = cols;
  resize_session_to_grid();
}

bool PaneClient::complete(const std::string& line, const std::string& draft, std::size_t caret) {
  if (!session_id_) return false;
  return send_request(request::Complete{*session_id_, line, draft, caret});
}

void PaneClient::set_look(const PaneLook& look) {
  options_.look = look;
  resize_session_to_grid();
}

void PaneClient::resize_session_to_grid() {
  if (!session_id_ || !session_size_) return;
  const std::pair size{options_.rows, options_.cols};
  if (*session_size_ == size && session_look_ == options_.look) return;
  session_size_ = size;
  session_look_ = options_.look;
  send_request(request::Resize{*session_id_, size.first, size.second, options_.look});
}

void PaneClient::set_viewport(std::uint64_t offset) {
  if (!session_id_) return;
  if (viewport_in_flight_) {
    viewport_next_ = offset;
    return;
  }
  viewport_in_flight_ = true;
  viewport_next_.reset();
  send_request(request::Viewport{*session_id_, offset});
}

void PaneClient::request_new_session(std::optional<std::string> initial_text) {
  if (creation_unconfirmed_) {
    status_ =
        "The prior session creation was not confirmed and will not be retried. Select its actual retained session, or "
        "explicitly open a new tab.";
    notify();
    return;
  }
  if (creation_pending_) return;
  if (!requests_) start_service_client();
  if (!requests_) return;
  request::Create create{options_.default_directory.value_or(""), std::move(initial_text), options_.retained_session,
                         options_.retained_owner,      next_sequence(*counter_), options_.rows, options_.cols};
  if (auto sent = requests_->try_send(std::move(create)); sent)
    creation_pending_ = true;
  else
    status_ = fmt::format("Terminal request was not queued: {}", sent.error().text);
  notify();
}

void PaneClient::set_activity(bool active, bool focused) {
  const bool was_active = active_->exchange(active);
  const bool was_focused = focused_->exchange(focused);
  if ((was_active != active || was_focused != focused) && requests_) send_request(request::Wake{});
  if (active) give_session();
}

void PaneClient::supersede_pending_creation() { creation_pending_ = false; }

void PaneClient::keep_binding(const std::string& session) {
  // A session that was shown keeps the owner it was shown under; one still to be re-attached
  // keeps the owner it was restored with.
  if (options_.retained_session != session) {
    options_.retained_session = session;
    options_.retained_owner = shown_owner_;
  }
  reattach_pending_ = false;
  session_id_.reset();
  latest_capture_.reset();
}

void PaneClient::want_session() {
  session_wanted_ = true;
  give_session();
}

void PaneClient::give_session() {
  if (session_id_) return;
  if (!reattach_pending_) return request_new_session(std::nullopt);
  if (!options_.retained_session) return;
  if (!requests_) start_service_client();
  session_id_ = options_.retained_session;
  // The re-attached session takes the pane's keys again, unless input is locked.
  send_request(request::Attach{*options_.retained_session, options_.retained_owner, next_sequence(*counter_),
                               options_.rows, options_.cols, !input_locked_, true});
}

bool PaneClient::wait_for_wake(std::chrono::steady_clock::time_point deadline) {
  if (!wakes_) return false;
  bool ended = false;
  auto token = wakes_->recv_until(deadline, &ended);
  return token.has_value();
}

void PaneClient::on_wake(std::function<void()> listener) {
  wake_listener_ = std::move(listener);
  if (auto wake = wake_handle_.lock()) wake->set_listener(wake_listener_);
}

bool PaneClient::drain() {
  if (!replies_) return false;
  bool changed = false;
  for (std::size_t i = 0; i < kRepliesPerWake; ++i) {
    auto next = replies_->try_recv();
    if (!next) break;
    // The count comes every second while the pane is focused: the same count again is no news,
    // and the frame it would draw could hold up a key's echo.
    if (auto* count = std::get_if<reply::RunningCount>(&*next); count && count->count == running_count_) continue;
    apply(std::move(*next));
    changed = true;
  }
  if (changed && active_->load()) notify();
  return changed;
}

void PaneClient::set_running_count(std::optional<std::uint64_t> count) {
  if (count == running_count_) return;
  running_count_ = count;
  events_.push_back(pane_event::RunningCountChanged{});
}

void PaneClient::apply(ClientEvent reply) {
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, reply::SessionList>) {
          sessions_ = std::move(r.sessions);
          set_running_count(count_running(sessions_));
        } else if constexpr (std::is_same_v<R, reply::RunningCount>) {
          set_running_count(r.count);
        } else if constexpr (std::is_same_v<R, reply::SessionReady>) {
          if (r.sequence != counter_->load()) return;
          creation_pending_ = creation_unconfirmed_ = false;
          options_.retained_session.reset();
          reattach_pending_ = false;
          session_id_ = r.session.id;
          shown_owner_ = r.owner;
          pending_turn_.reset();
          latest_capture_.reset();
          metadata_line_.clear();
          status_line_.clear();
          status_.reset();
          connecting_ = false;
          // The grid may have changed while the session was being made or attached.
          session_size_ = std::pair{r.session.rows, r.session.cols};
          session_look_ = {};
          viewport_in_flight_ = false;
          viewport_next_.reset();
          resize_session_to_grid();
          events_.push_back(pane_event::SessionOpened{r.session, r.initial_text, r.owner, options_.rows, options_.cols});
          for (auto& held : std::exchange(held_submissions_, {})) submit(held);
        } else if constexpr (std::is_same_v<R, reply::Capture>) {
          if (r.viewport && viewport_in_flight_) {
            viewport_in_flight_ = false;
            if (auto next = std::exchange(viewport_next_, std::nullopt)) set_viewport(*next);
          }
          if (!session_id_ || r.capture->session.id != *session_id_) return;
          metadata_line_ = capture_metadata_line(*r.capture);
          status_line_ = capture_status_line(*r.capture, home_directory_);
          if (r.capture->protocol_error) status_ = *r.capture->protocol_error;
          if (!latest_capture_ || !same_description(latest_capture_->session, r.capture->session))
            events_.push_back(pane_event::CaptureChanged{r.capture->session});
          settle_waiting_turns(*r.capture);
          if (pending_turn_) {
            const auto& command = r.capture->command;
            const bool ended = command && command->id && pending_turn_->receipt && *command->id == *pending_turn_->receipt &&
                               (command->phase == CommandPhase::completed || command->phase == CommandPhase::interrupted);
            if (ended || r.capture->session.status != "Running" || !command || command->error) pending_turn_.reset();
          }
          latest_capture_ = std::move(r.capture);
        } else if constexpr (std::is_same_v<R, reply::HistoryCopy>) {
          if (!session_id_ || r.session != *session_id_) return;
          if (options_.write_clipboard) options_.write_clipboard(r.text);
          if (r.truncated) status_ = "Copied history reached the 1 MiB clipboard limit.";
        } else if constexpr (std::is_same_v<R, reply::Notice>) {
          if (pending_turn_ && pending_turn_->session == r.session && !r.flag) {
            if (r.receipt.empty())
              pending_turn_.reset();  // a plain terminal: the capture alone tells who reads
            else
              pending_turn_->receipt = r.receipt;
          }
          if (!r.receipt.empty() && r.queue_position != 0) {
            if (waiting_turns_.size() == kMaxWaitingTurns) waiting_turns_.pop_front();
            waiting_turns_.push_back(WaitingTurn{r.session, r.receipt, r.text});
          }
          events_.push_back(pane_event::CommandAccepted{r.session, r.text, r.receipt, r.queue_position, r.flag});
        } else if constexpr (std::is_same_v<R, reply::SubmitRefused>) {
          if (pending_turn_ && pending_turn_->session == r.session) pending_turn_.reset();
          events_.push_back(pane_event::CommandRefused{r.session, r.text, r.reason});
        } else if constexpr (std::is_same_v<R, reply::AttachFailed>) {
          if (r.sequence != counter_->load() || session_id_ != r.session) return;
          // The session could not be shown again. The pane stays bound to it and asks for it
          // once more as a creation that carries it: the service answers why it is unavailable
          // and never makes a shell in its place.
          keep_binding(r.session);
          if (session_needed()) request_new_session(std::nullopt);
        } else if constexpr (std::is_same_v<R, reply::SessionLost>) {
          if (r.session && session_id_ != r.session) return;
          // Its owner ended and was started again, and the shown session with it: the pane stays
          // bound to it and nothing takes its place unasked; the status (sent before this reply)
          // says why. A pane that was bound to nothing gets its shell as a shown pane does.
          if (session_id_) keep_binding(*session_id_);
          pending_turn_.reset();
          metadata_line_.clear();
          status_line_.clear();
          session_size_.reset();
          creation_pending_ = creation_unconfirmed_ = false;
          if (!options_.retained_session && session_needed()) request_new_session(std::nullopt);
        } else if constexpr (std::is_same_v<R, reply::Reconnected>) {
          status_ = "Reconnected to the background terminal owner. Uncertain requests were not replayed.";
          connecting_ = false;
        } else if constexpr (std::is_same_v<R, reply::CreationUnconfirmed>) {
          creation_unconfirmed_ = true;
          creation_pending_ = connecting_ = false;
          refuse_held("The terminal session was not confirmed.");
        } else if constexpr (std::is_same_v<R, reply::Completion>) {
          if (session_id_ == r.session) events_.push_back(std::move(r));
        } else if constexpr (std::is_same_v<R, reply::InputReturned>) {
          if (session_id_ == r.session) events_.push_back(pane_event::InputReturned{r.session, std::move(r.data)});
        } else if constexpr (std::is_same_v<R, reply::Status>) {
          status_ = std::move(r.text);
          creation_pending_ = connecting_ = false;
          // A scroll position that failed is answered by its reason alone: the next one may go.
          if (std::exchange(viewport_in_flight_, false))
            if (auto next = std::exchange(viewport_next_, std::nullopt)) set_viewport(*next);
          refuse_held(*status_);
        }
      },
      reply);
}

}  // namespace halvo::terminal
