#pragma once
// The registry of a daemon's terminal sessions and the "session." operations on it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/counter.h"
#include "foundation/unique_fd.h"
#include "jux/terminal_server/output_channel.h"
#include "jux/terminal_server/output_model.h"
#include "jux/terminal_server/pty_process.h"
#include "jux/terminal_server/shell_integration.h"
#include "jux/tolv/session_service.h"
#include "jux/tolv_records/session_records.h"

namespace jux::terminal_server {

inline constexpr std::size_t kMaxSessions = 128;
inline constexpr std::size_t kMaxCreationRecords = 4'096;
// Settled creations whose session has ended are kept, without the session, for the later
// questions about them (inspect, a late commit or abort, a reused id); the oldest go first.
inline constexpr std::size_t kMaxRetiredCreationRecords = 4'096;
inline constexpr std::size_t kMaxCommandArguments = 128;
inline constexpr std::size_t kMaxArgumentBytes = 32'768;
inline constexpr std::size_t kMaxReadableNameBytes = 256;
inline constexpr std::size_t kPtyReadBytes = 8'192;
// A read that finds nothing after all is tried again after this pause.
inline constexpr std::chrono::milliseconds kPtyReadRetry{8};
// How long the session's thread, woken as a client's keys go to the terminal, stays awake for
// their echo; it usually comes within a tenth of a millisecond.
inline constexpr std::chrono::microseconds kTerminalEchoAwakeWait{250};
inline constexpr std::size_t kMaxLeasedInputBytes = 16'384;
inline constexpr std::size_t kMaxLeasedInputBase64Chars = 21'849;
inline constexpr std::size_t kMaxCommandBytes = 16'384;
inline constexpr std::uint64_t kHistoryLimitBytes = 65'536;
inline constexpr std::chrono::seconds kAbortDeadline{3};
inline constexpr std::chrono::milliseconds kAbortProbeInterval{5};
// How long a killed session's processes have after the hang-up before they are killed.
inline constexpr std::chrono::seconds kHangupGrace{1};
inline constexpr std::chrono::milliseconds kInputRetryInterval{50};
// How long a readable shell's start-up files may take before its integration is given up and
// the session goes on as a plain terminal: a lock its start-up waits for, a program that reads
// the hook's own lines or takes over the terminal (`tmux attach`) keeps it from ever being set up.
inline constexpr std::chrono::seconds kShellReadyBound{10};
// How often a program in front is looked at again while the terminal's echo waits on it.
inline constexpr std::chrono::milliseconds kEchoLookAgain{250};
inline constexpr std::string_view kShellNotReady =
    "the shell's start-up files did not finish within 10 s; it runs as a plain terminal";
// The longest a viewport request waits for the screen to change ("wait_ms"); shorter than any
// peer's reply deadline, and short enough that a daemon stopping is never held up long.
inline constexpr std::chrono::milliseconds kMaxViewportWait{250};
// How long a completion waits for the shell's answer: well within any peer's reply deadline.
inline constexpr std::chrono::milliseconds kCompletionWait{2'000};
inline constexpr std::string_view kNoShellCompletion = "the session's shell has no integration to complete with";
inline constexpr std::string_view kShellBusy = "the shell is not waiting at its prompt";
inline constexpr std::string_view kCompletionLate = "Completion took too long; the command line is unchanged.";

struct LeaseState {
  std::string owner;  // connection identity
  std::string session_id;
  std::string token;
};

struct Follower {
  tolv::Connection* connection = nullptr;
  std::uint64_t after_seq = 0;
};

// The child and its terminal, until the child is reaped or the session is killed or aborted.
struct ProcessRecord {
  std::shared_ptr<PtyProcess> pty;
  bool owns_group = false;
  std::int32_t group = 0;
  bool kill_sent = false;
};

// A look at the screen that waits for the screen to change (a client's keys went out just
// before it): the session's own thread answers it the moment the change is on the screen, so
// the answer leaves without waking the connection's thread first. It lives on the waiting
// connection thread's stack, under the session's lock.
struct WaitingLook {
  tolv::Connection* connection = nullptr;
  const std::optional<std::string>* id = nullptr;  // the request's id, for the reply line
  ViewRequest request;
  // waiting: the connection's thread may still take it back; answering: the session's thread
  // is writing the reply (the connection's thread waits for it, so replies keep their order);
  // answered: the reply is on its way and nothing more is sent.
  enum class State : std::uint8_t { waiting, answering, answered } state = State::waiting;
};

struct Session {
  explicit Session(std::string session_id) : id(std::move(session_id)) {}
  const std::string id;

  // Exclusive access to everything below up to the input state.
  std::mutex lock;
  std::string name;
  tolv_records::AgentType agent_type = tolv_records::AgentType::Shell;
  std::string status = "Running";
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::string cwd;
  std::vector<std::string> command;
  std::optional<std::uint32_t> process_id;
  std::string created_at;
  std::string last_active;
  std::optional<std::int32_t> exit_code;
  bool readable_shell = false;
  std::optional<ShellIntegration> integration;
  std::optional<std::string> shell_failure;
  std::optional<std::int32_t> shell_group;
  std::unique_ptr<OutputModel> output;
  std::shared_ptr<PtyProcess> pty;
  std::vector<WaitingLook*> waiting_looks;
  // Read without the lock by the session's thread, to ask for the foreground group before it
  // takes the lock only when a look may be answered.
  std::atomic<bool> looks_waiting{false};

  // Input state, behind its own lock (taken before `lock` when both are needed).
  std::mutex input_lock;
  std::optional<LeaseState> lease;
  bool writer_lease_required = false;

  // From the reader thread to the pump; a session has one reader, attached once.
  OutputChannel output_channel;
  std::atomic<bool> reader_attached{false};

  std::atomic<bool> creation_unacknowledged{false};
  std::mutex creation_lock;
  std::condition_variable creation_settled;
  // The flag changes under the creation lock: a reader that has just found the creation
  // unsettled is then already waiting when the wake comes, and cannot sleep through it.
  void settle_creation() {
    {
      std::lock_guard settled(creation_lock);
      creation_unacknowledged = false;
    }
    creation_settled.notify_all();
  }

  std::mutex followers_lock;
  std::vector<Follower> followers;

  // Signalled after the screen or the session's state may have changed, with `lock` free: a
  // viewport request that waits for a change wakes on it.
  std::condition_variable changed;
};

// Whether raw keys may reach the session now: an idle structured shell would read them as a
// command line. A failed or closed integration leaves a plain terminal, which takes keys like
// any other. Otherwise a running command takes them, and so does any program in front of the
// shell (a start-up file's password prompt included). Under the session's lock.
bool raw_input_allowed(const Session& session, std::optional<std::int32_t> foreground_group);

struct CreationRecord {
  std::string session_id;
  std::string status;  // "pending", "committed", "aborted"
  std::optional<std::uint32_t> pty_pid;
  std::shared_ptr<Session> session;
};

class Hub final : public tolv::SessionService {
 public:
  explicit Hub(OutputModelFactory output_factory = make_screen_output_model);
  ~Hub() override;

  std::size_t session_count() override;
  std::size_t live_session_count() override;
  tolv_records::OpResult dispatch(tolv::Connection& connection, const tolv_records::Request& request) override;
  // "session.viewport", whose capture is written as text once.
  std::optional<std::expected<std::string, tolv_records::ProtocolError>> dispatch_text(
      tolv::Connection& connection, const tolv_records::Request& request, std::string_view frame) override;
  std::expected<void, tolv_records::ProtocolError> end_all_sessions() override;
  void connection_ended(tolv::Connection& connection) override;
  void stop() override;

 private:
  struct CreateSpec {
    std::string name;
    std::optional<std::string> cwd;
    std::vector<std::string> command;
    std::map<std::string, std::string> env;
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    tolv_records::AgentType agent_type = tolv_records::AgentType::Shell;
    bool readable_shell = false;
    std::optional<std::string> creation_id;
  };
  struct Selection {
    std::string session_id;
    std::string token;
  };
  using OpResult = tolv_records::OpResult;
  using Status = std::expected<void, tolv_records::ProtocolError>;

  std::expected<std::shared_ptr<Session>, tolv_records::ProtocolError> resolve(const std::string& reference);
  std::expected<std::shared_ptr<Session>, tolv_records::ProtocolError> create_session(CreateSpec launch);
  Status kill_session(const std::shared_ptr<Session>& session);
  Status abort_owned_group(const std::string& session_id);
  void remove_session(const std::string& id);

  // Starts the session's reader thread and its pump.
  Status start_output_pump(const std::shared_ptr<Session>& session);
  // The reader thread: reads the terminal into the output channel, and writes the input that
  // waits for room in the terminal.
  void read_terminal(const std::shared_ptr<Session>& session);
  // The pump: takes the channel's chunks one by one to the shell parser and the screen, types
  // back their replies and scripts, and winds the session down once the channel closes.
  void pump_output(const std::shared_ptr<Session>& session);
  void handle_chunk(const std::shared_ptr<Session>& session, std::string_view chunk);
  // Whether the shell is still being set up; once the bound has passed, its integration is given
  // up first.
  // `echo_owed` is set when the terminal's echo is to come back once the shell is in front again.
  // What the looks at a program in front found while the echo is owed: how many looks in a row
  // saw nothing reading the terminal, and whether the echo was given back under it already.
  struct EchoLooks {
    int quiet = 0;
    bool given = false;
  };
  bool awaiting_ready(Session& session, std::chrono::steady_clock::time_point bound, bool& echo_owed, EchoLooks& looks);
  // Echo comes back when the shell itself reads the terminal (`after_output`: looked at once the
  // shell wrote, after its prompt hooks); false when it is still owed. A program of the start-up
  // in front that reads no terminal gets it back too, once, two looks in a row having seen it so.
  static bool give_echo_back(Session& session, EchoLooks& looks, bool after_output);
  void session_ended(const std::shared_ptr<Session>& session);
  // The process exited: under the session's lock, the integration closes and the session is
  // "Exited", with the exit code when one is known and not negative.
  halvo::Status session_exited(Session& session, bool has_code, std::int32_t code);
  halvo::Status apply_shell_event(Session& session, ShellEvent& event);
  void mark_shell_failed(Session& session, std::string message);
  void publish(Session& session, const tolv_records::TerminalEvent& event);

  OpResult session_record(Session& session, bool metadata);
  OpResult op_create(const tolv_records::Request& request);
  OpResult op_creation(const tolv_records::Request& request);
  OpResult op_list();
  // The retained-output report of "session.history".
  OpResult output_report(Session& session);
  OpResult op_rename(Session& session, const halvo::json::Value& args);
  OpResult op_select(tolv::Connection& connection, const halvo::json::Value& args);
  OpResult op_lock(tolv::Connection& connection);
  OpResult op_submit(tolv::Connection& connection, Session& session, const halvo::json::Value& args);
  struct SubmittedCommand {
    tolv_records::CommandReceipt receipt;
    std::optional<std::string> script;  // to be written once the session is released
  };
  // Queues a structured command of `owner` (a connection identity) under the session's lock.
  std::expected<SubmittedCommand, tolv_records::ProtocolError> submit_command(Session& session, const std::string& text,
                                                                             const std::string& owner);
  // "session.complete": the shell's own completions of a command line, asked while it waits at
  // its prompt, by the holder of the session's input.
  OpResult op_complete(tolv::Connection& connection, Session& session, const halvo::json::Value& args);
  OpResult op_input(tolv::Connection& connection, const std::string& op, const halvo::json::Value& args);
  OpResult op_viewport(Session& session, const halvo::json::Value& args);
  // The viewport's reply data as compact JSON text. With `waiting`, a look that waits for a
  // change may be answered by the session's thread: the text is then empty.
  std::expected<std::string, tolv_records::ProtocolError> viewport_text(Session& session, const halvo::json::Value& args,
                                                                        WaitingLook* waiting = nullptr);
  // The capture text for `request`, under the session's lock.
  std::expected<std::string, tolv_records::ProtocolError> capture_text_locked(Session& session,
                                                                              const ViewRequest& request);
  // From the session's thread after output, under the session's lock: the reply lines of the
  // looks that the change answers, each marked answering, to be written without the lock.
  std::vector<std::pair<WaitingLook*, std::string>> answer_looks_locked(Session& session,
                                                                       std::optional<std::int32_t> group);
  OpResult op_scroll(Session& session, const halvo::json::Value& args);
  OpResult op_resize(Session& session, const halvo::json::Value& args);
  // Gives the terminal a new size (0 is taken as 1) under the session's lock; the caller records
  // it in the session and tells the followers.
  Status resize_terminal(Session& session, std::uint16_t rows, std::uint16_t cols);
  // Under the session's lock after output: a program that switched the screen's width (DECCOLM)
  // gets the terminal of that width, with the SIGWINCH that tells it so, as in xterm.
  void follow_column_switch(Session& session);
  OpResult op_capture(Session& session);
  OpResult op_attach(tolv::Connection& connection, const std::shared_ptr<Session>& session, const halvo::json::Value& args);
  OpResult op_detach(tolv::Connection& connection, Session& session);

  Status release_selection(const std::string& connection_identity, const std::optional<std::string>& only_session);
  Status check_lease(Session& session, const std::string& owner, const std::string& token);
  void withdraw_commands(Session& session, const std::string& owner);
  std::string snapshot_json(Session& session);

  OutputModelFactory output_factory_;
  halvo::UniqueFd stop_fd_;
  std::atomic<bool> stopping_{false};

  std::mutex sessions_lock_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  halvo::Counter64 session_ids_{"session identity space"};

  std::mutex processes_lock_;
  std::map<std::string, std::shared_ptr<ProcessRecord>> processes_;

  // A settled creation whose session has ended lets go of the session (its terminal, its
  // screen) and no longer counts against the bound of open records.
  void retire_creations_of(const std::string& session_id);

  std::mutex creations_lock_;
  std::map<std::string, CreationRecord> creations_;
  std::deque<std::string> retired_creations_;  // oldest first; their records have no session

  std::mutex selections_lock_;
  std::map<std::string, Selection> selections_;  // by connection identity

  std::mutex threads_lock_;
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

}  // namespace jux::terminal_server
