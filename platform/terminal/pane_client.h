#pragma once
// The pane's side of its service client, without the view: it starts the client thread with its
// queues, enqueues requests without ever blocking, asks for new sessions or re-attaches a
// retained one, and applies the thread's replies (at most 4 per wake-up) to the state the panel
// renders. The view that owns it renders `status`, `metadata_line` and `latest_capture`, passes
// `events()` to its subscribers and notifies itself when `notify` is called.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal/service_loop.h"

namespace halvo::terminal {

inline constexpr std::size_t kRepliesPerWake = 4;
inline constexpr std::string_view kNotConnected = "Terminal service is not connected.";
inline constexpr std::string_view kNotQueued = "Terminal request was not queued: ";
inline constexpr std::string_view kNoSessionForCommand = "Command not sent: this pane has no terminal session.";
// Command lines submitted while the pane's session is still being made wait for it, this many.
inline constexpr std::size_t kHeldSubmissions = 16;
// Commands the service queued and has not started yet, as this pane knows them (the service's
// queue holds at most 64).
inline constexpr std::size_t kMaxWaitingTurns = 64;
inline constexpr std::string_view kIntegrationUnavailable = "Shell integration unavailable: ";
// The header's word for it: the reason stands once, in the status text the capture brings.
inline constexpr std::string_view kIntegrationUnavailableHeader = "Shell integration unavailable";
// A client thread that ended is replaced at most this often.
inline constexpr std::chrono::seconds kClientRestartPause{1};

namespace pane_event {
struct SessionOpened {
  SessionSnapshot session;
  std::optional<std::string> initial_text;
  std::optional<RetainedTerminalOwner> owner;
  std::uint16_t rows = 0, cols = 0;
};
struct CaptureChanged {
  SessionSnapshot session;
};
struct CommandAccepted {
  std::string session, text, receipt;
  std::uint64_t queue_position = 0;
  bool flag = false;
};
struct CommandRefused {
  std::string session, text, reason;
  // The service took the line but never ran it (its shell could not be set up or ended first):
  // the line left the composer and goes back to it.
  bool handed_back = false;
};
struct RunningCountChanged {};
// Keys refused because the program they were typed for had ended (see reply::InputReturned).
struct InputReturned {
  std::string session, data;
};
// The shell's answer to `PaneClient::complete` (see reply::Completion).
using Completed = reply::Completion;
}  // namespace pane_event
using PaneEvent = std::variant<pane_event::SessionOpened, pane_event::CaptureChanged, pane_event::CommandAccepted,
                               pane_event::RunningCountChanged, pane_event::CommandRefused, pane_event::InputReturned,
                               pane_event::Completed>;

// Whether the session's foreground program, not its shell, owns typed input: the session runs
// and the capture says a program reads input or shows the alternate screen, or its foreground
// process group differs from the shell's.
bool foreground_owns_input(const CaptureSnapshot& capture);

// The capture's summary line: command state, history window and input modes, for the debug
// receipt.
std::string capture_metadata_line(const CaptureSnapshot& capture);
// What the pane's header tells its user: "Starting shell", "Running", "exit 3", queued
// commands, "Shell integration unavailable: …" for a shell that runs as a plain terminal, and
// the working folder (the home folder as "~"; `home` may be empty).
std::string capture_status_line(const CaptureSnapshot& capture, std::string_view home);
// How the sessions list names a session, so that shells of one name tell apart: its name, the
// local time it started ("Shell · started 21:03:05") and "ended" once it no longer runs.
std::string session_title(const SessionSnapshot& session);

class PaneClient {
 public:
  using Spawner = std::function<Status(channel::Receiver<ClientRequest>, ReplySink, SharedCounter, SharedFlag,
                                       SharedFlag)>;
  struct Options {
    std::uint16_t rows = 24, cols = 80;
    PaneLook look;
    std::optional<std::string> default_directory;
    std::optional<std::string> retained_session;
    std::optional<RetainedTerminalOwner> retained_owner;
    Spawner spawn;                                          // default: the real client thread
    std::function<void(const std::string&)> write_clipboard;
    std::function<void()> notify;
  };
  explicit PaneClient(Options options);

  void start_service_client();
  // False when the request was not queued (the status says why).
  bool send_request(ClientRequest request);
  void request_new_session(std::optional<std::string> initial_text);
  // Typing and submitting carry the current sequence.
  void type(const std::string& data);
  void submit(const std::string& text);
  // Asks the shown session's shell for its completions of `line`; the answer comes as a
  // `pane_event::Completed` for `draft` with its caret. False when no session is shown.
  bool complete(const std::string& line, const std::string& draft, std::size_t caret);
  // The pane's grid: later creations and attachments use it, and the shown session is resized
  // to it once per change.
  void set_grid_size(std::uint16_t rows, std::uint16_t cols);
  // The pane's cell size and colours: the shown session gets them with its size, once per change.
  void set_look(const PaneLook& look);
  // While locked, a session re-attached at start does not take the pane's keys.
  void set_input_locked(bool locked) { input_locked_ = locked; }
  // A new request generation made the session creation in flight stale: its answer will be
  // dropped, so the pane stops waiting for it; the next need of a session (shown again, a line
  // typed for it) asks anew.
  void supersede_pending_creation();
  // The owner the shown session was shown under, for a request that verifies it.
  const std::optional<RetainedTerminalOwner>& shown_owner() const { return shown_owner_; }
  // Scroll-back requests coalesce: while one is with the service thread, later positions only
  // replace the one sent next, so a fast wheel never fills the request queue.
  void set_viewport(std::uint64_t offset);

  // Applies up to 4 queued replies; true when any was applied (a running count that did not
  // change is taken and not applied).
  bool drain();
  // Waits for the thread's wake-up; false at the deadline or when it closed. Kept for the tests,
  // which have no pump; the panel listens through on_wake instead.
  bool wait_for_wake(std::chrono::steady_clock::time_point deadline);
  // `listener` runs on the client thread at each of its wake-ups, from now on and for every
  // later start of the thread.
  void on_wake(std::function<void()> listener);
  std::vector<PaneEvent> take_events() { return std::exchange(events_, {}); }

  // Records whether the pane is shown and focused, wakes the thread when either changed, and
  // when shown gives it a session: a new one, or the retained one it showed before a restart.
  void set_activity(bool active, bool focused);
  // A line typed where the pane is not shown (the terminal bar) still needs a shell: the pane
  // gets its session as a shown one would, and keeps asking after a lost one.
  void want_session();

  // State the panel renders.
  const std::optional<std::string>& status() const { return status_; }
  const std::optional<std::string>& session_id() const { return session_id_; }
  // The session the retained state binds the pane to: the shown one, else the one it was
  // restored with or showed last, until another is shown.
  const std::optional<std::string>& bound_session() const {
    return session_id_ ? session_id_ : options_.retained_session;
  }
  const std::string& metadata_line() const { return metadata_line_; }
  const std::string& status_line() const { return status_line_; }
  const std::shared_ptr<const CaptureSnapshot>& latest_capture() const { return latest_capture_; }
  const std::vector<SessionSnapshot>& sessions() const { return sessions_; }
  // Kept for tests: the client's state as its replies leave it; the panel shows what follows from
  // it through its status line and events.
  std::optional<std::uint64_t> running_count() const { return running_count_; }
  bool connecting() const { return connecting_; }
  bool creation_pending() const { return creation_pending_; }
  bool creation_unconfirmed() const { return creation_unconfirmed_; }
  bool started() const { return requests_.has_value(); }
  // Whether keys typed now belong to the shown session's program rather than to a command
  // draft: the latest capture says so, or this pane submitted a command line whose turn has not
  // ended yet, which the next capture may not show for a moment.
  bool program_owns_input() const;
  // The pane has no session yet but asked for one (or is choosing which to show).
  bool session_coming() const;
  const SharedCounter& counter() const { return counter_; }

 private:
  void apply(ClientEvent reply);
  void set_running_count(std::optional<std::uint64_t> count);
  void notify() {
    if (options_.notify) options_.notify();
  }

  void resize_session_to_grid();
  // The pane shows no session but stays bound to `session`, which is gone or unavailable: later
  // requests for a shell carry it, so none is made in its place.
  void keep_binding(const std::string& session);
  // A new session or the retained one, unless one is shown.
  void give_session();
  // Shown, or asked for a session while hidden.
  bool session_needed() const { return active_->load() || session_wanted_; }
  // The held command lines are refused with `reason` once no session is coming any more.
  void refuse_held(const std::string& reason);
  // Starts a new client thread in place of one that ended; false when none was started (one
  // started less than a second ago).
  bool replace_stopped_client();

  Options options_;
  // The size the shown session was last given; none until a session is shown.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> session_size_;
  PaneLook session_look_;  // the look the shown session was last given
  bool input_locked_ = false;
  bool replacing_ = false;
  std::optional<std::chrono::steady_clock::time_point> started_at_;
  std::optional<RetainedTerminalOwner> shown_owner_;  // of the session shown
  bool session_wanted_ = false;
  bool viewport_in_flight_ = false;
  // The command line this pane submitted last, until its turn ends or the service refuses it;
  // the receipt once the service took it.
  struct PendingTurn {
    std::string session;
    std::optional<std::string> receipt;
  };
  std::optional<PendingTurn> pending_turn_;
  // Lines the service queued behind others, oldest first, until the capture shows them started;
  // a shell that can no longer run them hands them back.
  struct WaitingTurn {
    std::string session, receipt, text;
  };
  std::deque<WaitingTurn> waiting_turns_;
  void settle_waiting_turns(const CaptureSnapshot& capture);
  std::vector<std::string> held_submissions_;
  std::optional<std::uint64_t> viewport_next_;
  SharedCounter counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedFlag active_ = std::make_shared<std::atomic<bool>>(false);
  SharedFlag focused_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<channel::Sender<ClientRequest>> requests_;
  std::optional<channel::Receiver<ClientEvent>> replies_;
  std::optional<channel::Receiver<Wake>> wakes_;
  std::weak_ptr<WakeHandle> wake_handle_;  // the sinks own it: its channel closes with them
  std::function<void()> wake_listener_;
  std::optional<std::string> status_;
  bool connecting_ = false;
  bool creation_pending_ = false;
  bool creation_unconfirmed_ = false;
  bool reattach_pending_ = false;
  std::optional<std::string> session_id_;
  std::vector<SessionSnapshot> sessions_;
  std::optional<std::uint64_t> running_count_;
  std::shared_ptr<const CaptureSnapshot> latest_capture_;
  std::string metadata_line_;
  std::string status_line_;
  std::string home_directory_;
  std::vector<PaneEvent> events_;
};

}  // namespace halvo::terminal
