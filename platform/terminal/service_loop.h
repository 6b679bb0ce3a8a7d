#pragma once
// The request loop of a terminal pane's service thread: the pane's requests one at a time,
// replies for the pane's pump, and between requests the watch on the connection, reconnection to
// the same terminal owner, the session list and the selected session's screen.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/records/terminal_records.h"
#include "platform/terminal/compatibility.h"
#include "platform/terminal/tolv_client.h"
#include "platform/terminal_client/service_client.h"

namespace halvo::terminal {

using retained::RetainedTerminalOwner;

namespace request {
struct Create {
  std::string directory;
  std::optional<std::string> initial_text;
  std::optional<std::string> retained_session;
  std::optional<RetainedTerminalOwner> retained_owner;
  std::uint64_t sequence = 0;
  std::uint16_t rows = 24, cols = 80;
};
struct Attach {
  std::string session;
  std::optional<RetainedTerminalOwner> retained_owner;
  std::uint64_t sequence = 0;
  std::uint16_t rows = 24, cols = 80;
  bool take_input = false;
  bool verify_owner = false;
};
struct Input {
  std::string session;
  std::string data;
  std::uint64_t sequence = 0;
};
struct Submit {
  std::string session;
  std::string text;
  std::uint64_t sequence = 0;
};
struct Resize {
  std::string session;
  std::uint16_t rows = 24, cols = 80;
  PaneLook look;
};
struct Viewport {
  std::string session;
  std::uint64_t offset = 0;
};
struct History {
  std::string session;
};
// Tab in a command draft: the session's shell is asked for its completions of `line` (the
// command up to the caret); `draft` and `caret` say which draft the answer is for.
struct Complete {
  std::string session;
  std::string line;
  std::string draft;
  std::size_t caret = 0;
};
struct Wake {};
struct RefreshSessions {};
struct LockInput {};
// The pane's input lock changed for its session: while locked the service takes no keys and no
// command lines for it.
struct InputLock {
  std::string session;
  bool locked = false;
};
struct Detach {
  std::string session;
};
struct Kill {
  std::string session;
};
}  // namespace request

using ClientRequest =
    std::variant<request::Create, request::Attach, request::Input, request::Submit, request::Resize, request::Viewport,
                 request::History, request::Wake, request::RefreshSessions, request::LockInput, request::InputLock,
                 request::Detach, request::Kill, request::Complete>;

namespace reply {
struct SessionList {
  std::vector<SessionSnapshot> sessions;
};
struct RunningCount {
  std::optional<std::uint64_t> count;
};
struct SessionReady {
  SessionSnapshot session;
  std::optional<std::string> initial_text;
  std::optional<RetainedTerminalOwner> owner;
  std::uint64_t sequence = 0;
};
struct Capture {
  std::shared_ptr<const CaptureSnapshot> capture;
  bool viewport = false;  // the answer to a scroll-back request
};
struct HistoryCopy {
  std::string session;
  std::string text;
  bool truncated = false;
};
struct Notice {
  std::string session;
  std::string text;
  std::string receipt;
  std::uint64_t queue_position = 0;
  bool flag = false;
};
// A command line the service did not take: the pane keeps it as a draft.
struct SubmitRefused {
  std::string session;
  std::string text;
  std::string reason;
};
// A session the pane asked to show could not be shown: the pane no longer shows it, so its keys
// are not refused as typed into a stale selection; it stays bound to it.
struct AttachFailed {
  std::string session;
  std::uint64_t sequence = 0;
};
// The shell's answer to a `Complete`; `shell_declined` when it could not answer (no integration
// runs, or its owner knows no completion), so the pane completes in its own way; `error` when it
// failed.
struct Completion {
  std::string session;
  std::string draft;
  std::size_t caret = 0;
  ShellCompletions completions;
  bool shell_declined = false;
  std::optional<std::string> error;
};
struct Reconnected {};
// The terminal owner was started again after it ended: the session the pane showed (when it
// showed one) ended with it. The pane shows none and stays bound to it.
struct SessionLost {
  std::optional<std::string> session;
};
struct CreationUnconfirmed {};
struct Status {
  std::string text;
};
// Keys typed for a program that had ended by the time they arrived: the shell at its prompt
// refused them unwritten, so they are the user's next command line.
struct InputReturned {
  std::string session;
  std::string data;
};
}  // namespace reply

using ClientEvent = std::variant<reply::SessionList, reply::RunningCount, reply::SessionReady, reply::Capture,
                                 reply::HistoryCopy, reply::Notice, reply::Reconnected, reply::CreationUnconfirmed,
                                 reply::Status, reply::SubmitRefused, reply::AttachFailed, reply::InputReturned,
                                 reply::SessionLost, reply::Completion>;

using ReplySink = ClientEventSink<ClientEvent>;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The daemon's refusal of keys while its shell, not a program, reads the terminal; it is given
// before anything is written.
inline constexpr std::string_view kShellAtPrompt = "native shell is not running a process";

inline constexpr std::string_view kServiceInputLocked = "Terminal input is locked. Processes continue.";
inline constexpr std::string_view kTaskGoal = "Halvo GLAZE terminal sessions";
inline constexpr std::string_view kOwnerEnded =
    "The background terminal owner has ended; its sessions ended with it. Reconnecting; uncertain requests were not "
    "replayed. Cause:";
inline constexpr std::string_view kOwnerRestarted =
    "The background terminal owner was started again; the sessions of the one that ended are gone. Nothing was "
    "replayed.";
inline constexpr std::string_view kDisconnected =
    "Terminal owner disconnected. The selected session is retained; uncertain requests were not replayed.";

// The sequences a pane gives its requests: a creation or attachment takes a new one, which makes
// every earlier sequenced request stale; typing and submitting carry the current one, so keys
// typed in a row all stay current.
inline std::uint64_t next_sequence(std::atomic<std::uint64_t>& counter) { return counter.fetch_add(1) + 1; }
inline std::uint64_t current_sequence(const std::atomic<std::uint64_t>& counter) { return counter.load(); }

using Reconnector = std::function<TolvResult<TolvClient>(const std::filesystem::path&)>;
// Makes sure both helpers run (starting an ended one again) and connects to the supervisor.
TolvResult<TolvClient> rediscover_supervisor(const std::filesystem::path& supervisor_socket);

// Runs until the pane's request queue closes or its reply pump is gone; the text, when there is
// one, is what the thread reports as its last status.
std::optional<std::string> run_request_loop(TolvClient client, channel::Receiver<ClientRequest> requests,
                                            ReplySink sink, SharedCounter counter, SharedFlag active,
                                            SharedFlag focused, Reconnector reconnect = rediscover_supervisor);

// The real discovery, connection and loop for the pane's service thread.
struct ServiceBackend {
  using Request = ClientRequest;
  using Event = ClientEvent;
  using Client = TolvClient;
  using Error = TerminalError;
  static std::expected<TerminalEndpoints, Error> discover_backend();
  static std::expected<Client, Error> connect_supervisor(const std::filesystem::path& socket);
  static std::optional<std::string> serve_client_requests(Client client, channel::Receiver<Request> requests,
                                                          ClientEventSink<Event> sink, SharedCounter counter,
                                                          SharedFlag shown, SharedFlag focused);
  static Event status_event(std::string text) { return reply::Status{std::move(text)}; }
  static std::string display(const Error& error) { return error.display(); }
};

}  // namespace halvo::terminal
