#include "platform/terminal/pane_client.h"

#include <fmt/format.h>

namespace halvo::terminal {

using jux::capture::CommandPhase;

bool foreground_owns_input(const CaptureSnapshot& capture) {
  if (capture.session.status != "Running") return false;
  if (capture.alternate_screen || capture.process_input.value_or(false)) return true;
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

namespace {
bool same_description(const SessionSnapshot& a, const SessionSnapshot& b) {
  return a.id == b.id && a.name == b.name && a.status == b.status && a.rows == b.rows && a.cols == b.cols &&
         a.cwd == b.cwd && a.exit_code == b.exit_code && a.agent_type == b.agent_type;
}
}  // namespace

PaneClient::PaneClient(Options options) : options_(std::move(options)) {
  reattach_pending_ = options_.retained_session.has_value();
  if (!options_.spawn)
    options_.spawn = [](channel::Receiver<TerminalRequest> rx, ReplySink sink, SharedCounter counter, SharedFlag active,
                        SharedFlag focused) {
      return spawn_service_client<ServiceBackend>(std::move(rx), std::move(sink), std::move(counter), std::move(active),
                                                  std::move(focused));
    };
}

void PaneClient::start_service_client() {
  auto [tx, rx] = channel::make_channel<TerminalRequest>(kRequestQueueCapacity);
  auto [rtx, rrx] = channel::make_channel<TerminalReply>(kEventQueueCapacity);
  auto [wtx, wrx] = channel::make_channel<Wake>(1);
  auto spawned = options_.spawn(std::move(rx), ReplySink(std::move(rtx), std::make_shared<WakeHandle>(std::move(wtx))),
                                counter_, active_, focused_);
  if (!spawned) {
    status_ = spawned.error().message;
    notify();
    return;
  }
  requests_.emplace(std::move(tx));
  connecting_ = true;
  replies_.emplace(std::move(rrx));
  wakes_.emplace(std::move(wrx));
  notify();
}

void PaneClient::send_request(TerminalRequest request) {
  if (!requests_) {
    status_ = std::string(kNotConnected);
    notify();
    return;
  }
  if (auto sent = requests_->try_send(std::move(request)); !sent) {
    status_ = fmt::format("Terminal request was not queued: {}", sent.error().text);
    notify();
  }
}

void PaneClient::type(const std::string& data) {
  if (session_id_) send_request(request::Input{*session_id_, data, current_sequence(*counter_)});
}

void PaneClient::submit(const std::string& text) {
  if (session_id_) send_request(request::Submit{*session_id_, text, current_sequence(*counter_)});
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
  if (!active || session_id_) return;
  if (!reattach_pending_) return request_new_session(std::nullopt);
  if (!options_.retained_session) return;
  if (!requests_) start_service_client();
  session_id_ = options_.retained_session;
  send_request(request::Attach{*options_.retained_session, options_.retained_owner, next_sequence(*counter_),
                               options_.rows, options_.cols, false, true});
}

bool PaneClient::wait_for_wake(std::chrono::steady_clock::time_point deadline) {
  if (!wakes_) return false;
  bool ended = false;
  auto token = wakes_->recv_until(deadline, &ended);
  return token.has_value();
}

bool PaneClient::drain() {
  if (!replies_) return false;
  bool changed = false;
  for (std::size_t i = 0; i < kRepliesPerWake; ++i) {
    auto next = replies_->try_recv();
    if (!next) break;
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

void PaneClient::apply(TerminalReply reply) {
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
          latest_capture_.reset();
          metadata_line_.clear();
          status_.reset();
          connecting_ = false;
          if (r.session.rows != options_.rows || r.session.cols != options_.cols)
            send_request(request::Resize{r.session.id, options_.rows, options_.cols});
          events_.push_back(pane_event::SessionOpened{r.session, r.initial_text, r.owner, options_.rows, options_.cols});
        } else if constexpr (std::is_same_v<R, reply::Capture>) {
          if (!session_id_ || r.capture->session.id != *session_id_) return;
          metadata_line_ = capture_metadata_line(*r.capture);
          if (r.capture->protocol_error) status_ = *r.capture->protocol_error;
          if (!latest_capture_ || !same_description(latest_capture_->session, r.capture->session))
            events_.push_back(pane_event::CaptureChanged{r.capture->session});
          latest_capture_ = std::move(r.capture);
        } else if constexpr (std::is_same_v<R, reply::HistoryCopy>) {
          if (!session_id_ || r.session != *session_id_) return;
          if (options_.write_clipboard) options_.write_clipboard(r.text);
          if (r.truncated) status_ = "Copied history reached the 1 MiB clipboard limit.";
        } else if constexpr (std::is_same_v<R, reply::Notice>) {
          events_.push_back(pane_event::CommandAccepted{r.session, r.text, r.receipt, r.queue_position, r.flag});
        } else if constexpr (std::is_same_v<R, reply::Reconnected>) {
          status_ = "Reconnected to the background terminal owner. Uncertain requests were not replayed.";
          connecting_ = false;
        } else if constexpr (std::is_same_v<R, reply::CreationUnconfirmed>) {
          creation_unconfirmed_ = true;
          creation_pending_ = connecting_ = false;
        } else if constexpr (std::is_same_v<R, reply::Status>) {
          status_ = std::move(r.text);
          creation_pending_ = connecting_ = false;
        }
      },
      reply);
}

namespace {
void collect(const retained::PaneLayout& layout, std::unordered_set<std::string>& out) {
  if (!layout.is_split()) {
    out.insert(layout.pane);
    return;
  }
  collect(layout.split->first, out);
  collect(layout.split->second, out);
}
}  // namespace

std::unordered_set<std::string> visible_panes(const retained::TerminalTab& tab) {
  std::unordered_set<std::string> visible;
  if (tab.zoomed)
    visible.insert(*tab.zoomed);
  else
    collect(tab.layout, visible);
  return visible;
}

void sync_pane_activity(const retained::TerminalTab& selected_tab, const std::map<std::string, PaneClient*>& panes,
                        bool terminal_shown, bool terminal_focused) {
  const auto visible = visible_panes(selected_tab);
  const std::string focused_id = selected_tab.focused;
  for (const auto& [id, pane] : panes)
    pane->set_activity(terminal_shown && visible.contains(id), terminal_focused && id == focused_id);
}

}  // namespace halvo::terminal
