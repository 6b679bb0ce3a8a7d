#pragma once
// The application's synchronous client of a Tolv-protocol endpoint (the Tolv daemon or the Jux
// supervisor): one request at a time as a JSON line, the reply with the same id within 5 s, the
// session events interleaved with replies set aside in a bounded queue. Any local failure
// disconnects the client for good, so nothing is ever sent twice.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/unique_fd.h"
#include "jux/capture/capture_records.h"
#include "jux/tolv_records/protocol.h"
#include "jux/tolv_records/session_records.h"
#include "platform/records/terminal_records.h"
#include "platform/terminal/terminal_error.h"

namespace halvo::terminal {

using jux::capture::CaptureSnapshot;
using jux::tolv_records::CommandReceipt;
using jux::tolv_records::InputLease;
using jux::tolv_records::SessionSnapshot;
using OwnerIdentity = retained::SharedTolvOwner;

inline constexpr std::size_t kSocketPathLimit = 107;
inline constexpr std::chrono::milliseconds kConnectDeadline{2'000};
inline constexpr std::chrono::milliseconds kReplyDeadline{5'000};
inline constexpr std::size_t kReadBufferBytes = 8'192;
inline constexpr std::size_t kLineLimitBytes = 8'388'608;
inline constexpr std::size_t kSetAsideEventLimit = 128;
// The events are not read by anything here; the bytes bound keeps 128 large ones from pinning
// a gigabyte.
inline constexpr std::size_t kSetAsideByteLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kInputChunkBytes = 16'384;
// How long the reader of a key's echo stays awake for it before it sleeps.
inline constexpr std::chrono::microseconds kEchoAwakeWait{750};

inline constexpr std::string_view kNotReplayed = "terminal owner disconnected; request was not replayed";

struct AuthenticatedSocket {
  UniqueFd socket;
  pid_t peer_pid = 0;
};

// Checks the socket file, connects within 2 s, checks that the peer runs as this user and that
// the socket file did not change meanwhile.
TolvResult<AuthenticatedSocket> connect_authenticated(const std::filesystem::path& socket);

// One frame: the compact JSON text and a line feed, at most 8 MiB before the line feed.
TolvResult<std::string> encode_request(const jux::tolv_records::Request& request);

// Whether a submitted text is tracked as a command turn; learnt once per session.
enum class StructuredSubmit : std::uint8_t { unknown, yes, no };

// The reply said "unchanged": the view has not moved since the sequence asked about.
// What the pane showing a session looks like: one cell in pixels and its default colours
// (0xRRGGBB). The owner answers programs that ask for them; zero or none until the pane knows.
struct PaneLook {
  std::uint16_t cell_width = 0, cell_height = 0;
  std::optional<std::uint32_t> foreground, background;
  friend bool operator==(const PaneLook&, const PaneLook&) = default;
};

// The session's shell's own completions of a command line: the candidates and whether they are
// file names (written with the shell's escapes), or "fallback" where the shell leaves file names
// to its caller.
struct ShellCompletions {
  std::string kind;
  std::vector<std::string> candidates;
};

struct Unchanged {};
using CaptureOutcome = std::variant<Unchanged, CaptureSnapshot>;

class TolvClient {
 public:
  static TolvResult<TolvClient> from_stream(UniqueFd socket, std::string auth);

  TolvResult<json::Value> request(std::string_view op, json::Value args);
  // The reply's data as compact JSON text, for a record decoded straight from text (a screen
  // capture) rather than from a parsed tree.
  TolvResult<std::string> request_text(std::string_view op, json::Value args);
  // Two requests sent together and answered in order (see `send_input_and_view`); the second's
  // data as `request_text` gives it.
  std::pair<TolvResult<json::Value>, TolvResult<std::string>> request_two(std::string_view first_op,
                                                                          json::Value first_args,
                                                                          std::string_view second_op,
                                                                          json::Value second_args);
  TolvResult<void> ping();
  bool is_disconnected() const;
  // Gives the connection up as a local failure would: every later request is refused unsent.
  void disconnect();
  // Whether the owner sent anything that no request took as its reply (events set aside, or
  // bytes read beyond the last reply); the set-aside events are dropped.
  bool take_unread();
  // The connection's socket, for a wait until the owner sends something between requests.
  int descriptor() const;

  const std::string& name() const { return name_; }
  bool rich() const { return rich_; }
  std::optional<OwnerIdentity> owner_identity() const;
  const std::shared_ptr<const OwnerIdentity>& shared_owner_identity() const { return owner_identity_; }
  const std::optional<std::filesystem::path>& supervisor_endpoint() const { return supervisor_endpoint_; }
  void set_owner(std::shared_ptr<const OwnerIdentity> owner, std::filesystem::path supervisor) {
    owner_identity_ = std::move(owner);
    supervisor_endpoint_ = std::move(supervisor);
  }

  // The set-aside events: how many are queued, their bytes, and how many were dropped (oldest
  // first) to keep within 128 events and 16 MiB.
  struct EventQueueState {
    std::size_t events = 0;
    std::size_t bytes = 0;
    std::uint64_t dropped = 0;
  };
  // Kept for the tests of the queue's bounds.
  EventQueueState event_queue() const;
  // Takes the queued events; `dropped` tells how many were lost before them.
  std::vector<jux::tolv_records::TerminalEvent> take_events(std::uint64_t* dropped = nullptr);

  // Session operations.
  TolvResult<std::vector<SessionSnapshot>> list_sessions();
  TolvResult<SessionSnapshot> request_session(std::string_view op, json::Value args);
  TolvResult<SessionSnapshot> get_session(const std::string& session);
  // The readable transcript is preferred on the live screen; scrolled back, the terminal's own
  // scroll-back holds many more rows than the transcript's bounded current turn.
  // With `wait` (and an after_seq), an owner that can waits up to that long for the screen to
  // change before it answers "unchanged"; others answer at once.
  TolvResult<CaptureOutcome> capture_view(const std::string& session, std::uint64_t after_seq, std::uint64_t offset,
                                          std::chrono::milliseconds wait = {});
  TolvResult<CaptureSnapshot> initial_capture(const std::string& session);
  // The session runs, and its shell integration failed: it is a plain terminal now.
  bool runs_as_plain_terminal(const std::string& session);
  TolvResult<InputLease> select_input(const std::string& session);
  TolvResult<void> lock_input();
  // Errors are texts that say delivery is uncertain.
  std::expected<void, std::string> send_input(const InputLease& lease, std::string_view bytes);
  // Keys of at most one input chunk, and the screen right behind them, in one round trip: the
  // viewport request (as `capture_view`) goes out with the keys rather than after their reply,
  // so the owner answers it as soon as their echo is on the screen.
  struct InputAndView {
    std::expected<void, std::string> sent;
    TolvResult<CaptureOutcome> view;
  };
  InputAndView send_input_and_view(const InputLease& lease, std::string_view bytes, std::uint64_t after_seq,
                                   std::uint64_t offset, std::chrono::milliseconds wait);
  std::expected<std::optional<CommandReceipt>, std::string> submit(const InputLease& lease, const std::string& text,
                                                                   StructuredSubmit& knowledge);
  // Asks the session's shell, waiting at its prompt, to complete `line` (the command up to the
  // caret). An owner or shell that cannot answers with a Remote error: Unsupported where no
  // shell integration runs (or the owner knows no completion), Conflict while the shell is busy.
  TolvResult<ShellCompletions> complete(const InputLease& lease, const std::string& line);
  TolvResult<void> resize(const std::string& session, std::uint16_t rows, std::uint16_t cols, const PaneLook& look = {});
  TolvResult<void> detach(const std::string& session);

  struct Connection;

 private:
  TolvClient() = default;
  std::shared_ptr<Connection> connection_;
  std::string name_;
  bool rich_ = true;
  std::shared_ptr<const OwnerIdentity> owner_identity_;
  std::optional<std::filesystem::path> supervisor_endpoint_;
};

std::size_t count_running(const std::vector<SessionSnapshot>& sessions);
// The task record belongs to this client: its "task_id", "owner" (the client's name) and "goal".
bool task_matches(const json::Value& task, std::string_view task_id, const TolvClient& client, std::string_view goal);

// The capture's scroll-back offset as it reports it; 0 when it reports none.
std::uint64_t capture_offset(const CaptureSnapshot& capture);

}  // namespace halvo::terminal
