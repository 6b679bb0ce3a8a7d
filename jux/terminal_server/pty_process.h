#pragma once
// One child process on its own pseudo-terminal: started as a session leader whose controlling
// terminal is the new pty, with the master kept here for input, output, size and modes.

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <map>
#include <memory>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace jux::terminal_server {

inline constexpr std::string_view kDefaultTerm = "xterm-256color";
// Client input that waits for a program to read it; control text (hook scripts, terminal
// replies) is bounded by its own makers and always queued.
inline constexpr std::size_t kMaxQueuedInputBytes = 1'048'576;
inline constexpr std::string_view kInputQueueFull =
    "terminal input queue is full: at most 1048576 bytes may wait for the program to read them";
inline constexpr std::string_view kTerminalClosed = "terminal is closed";
inline constexpr std::string_view kNoTermios = "PTY has no Unix termios handle";

struct PtySpec {
  std::vector<std::string> argv;  // the program first
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// The daemon's environment without the application's secrets, which no shell should inherit.
std::vector<std::string> session_base_environment();
bool is_secret_variable(std::string_view name);

class PtyProcess {
 public:
  static halvo::Result<std::unique_ptr<PtyProcess>> start_process(const PtySpec& launch);
  ~PtyProcess();

  pid_t pid() const { return pid_; }
  // For the session's own thread, which alone reads the terminal and closes it.
  int master_fd() const { return master_.get(); }

  // Input never waits for the program: what the terminal does not take at once is queued
  // and written by the session's thread when the terminal is writable again.
  halvo::Status write_input(std::string_view bytes);
  // The same for a client's keys, refused whole with kInputQueueFull when they do not fit.
  halvo::Status write_client_input(std::string_view bytes);
  // Writes what is queued as far as the terminal takes it.
  halvo::Status drain();
  bool has_pending_input();
  // Readable when queued input or a close asks the session's thread to look again.
  int wake_fd() const { return wake_.get(); }
  void clear_wake();
  // When a client's keys last went to the terminal and the session's thread was woken ahead of
  // their echo; taken once.
  std::optional<std::chrono::steady_clock::time_point> take_keys_written();

  halvo::Status resize(std::uint16_t rows, std::uint16_t cols);
  std::optional<std::int32_t> foreground_group();
  // With flush_input, also discards every byte the program has not read yet, queued ones too.
  halvo::Status silence_echo(bool flush_input);
  // Echo as a terminal has it by default (characters and control characters).
  halvo::Status restore_echo();
  // Gives back only the echo flags the last `silence_echo` cleared, and only while the modes are
  // still the ones it left: a program that set modes of its own since (`stty -echo` before a
  // password prompt) keeps them. True when the echo was given back.
  bool restore_echo_left_by_silence();
  // Discards every byte the program has not read yet, queued ones too.
  halvo::Status discard_unread_input();

  // Asks the session's thread to stop reading and close the terminal, even while some stray
  // process still holds the other side open.
  void close_terminal();
  bool closing();
  // The session's thread is done with the terminal: the master is closed.
  void release_terminal();

  halvo::Status kill_child() { return kill_child_with(SIGKILL); }
  // Signals the child unless it has been reaped (its id could name another process then).
  halvo::Status kill_child_with(int signal);
  // Reaps the child when it has ended; none while it runs.
  halvo::Result<std::optional<halvo::ChildExit>> try_wait();
  halvo::Result<halvo::ChildExit> wait();
  bool reaped() const { return exit_.has_value(); }

 private:
  PtyProcess() = default;
  halvo::Status queue_locked(std::string_view bytes);
  halvo::Status drain_locked();
  halvo::Status discard_unread_locked();
  void wake();

  halvo::UniqueFd master_;
  halvo::UniqueFd wake_;
  pid_t pid_ = -1;
  // Taken after master_lock_ when both are needed.
  std::mutex writer_lock_;
  std::string pending_;  // under writer_lock_
  // Of the last client keys written straight to the terminal (see `take_keys_written`), in the
  // steady clock's ticks; 0 once taken.
  std::atomic<std::chrono::steady_clock::rep> keys_written_{0};
  std::mutex master_lock_;
  // What the last `silence_echo` left, and the echo flags it cleared; guarded by master_lock_.
  std::optional<termios> silenced_modes_;
  tcflag_t silenced_flags_ = 0;
  bool closing_ = false;  // under master_lock_
  std::mutex wait_lock_;
  std::optional<halvo::ChildExit> exit_;
};

}  // namespace jux::terminal_server
