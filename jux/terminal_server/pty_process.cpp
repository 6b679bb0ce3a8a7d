/*
 * Starts a program on a fresh pseudo-terminal and then carries its input, window size, echo modes,
 * signals and exit status. Input goes through one pending buffer: a write tries the non-blocking
 * master at once, and what stays behind raises the eventfd, so that the session's thread comes
 * back with drain. Three locks divide the state: the writer lock for the buffer, the master lock
 * for modes and closing, the wait lock for the exit status. Closing takes two steps, a request
 * through close_terminal and the actual close in release_terminal.
 */
#include "jux/terminal_server/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

// Declared outside the namespace, so that the name means the C library's own variable.
extern char** environ;

namespace jux::terminal_server {
namespace {

// Returns a copy, because strerror may reuse its buffer on a later call.
std::string os_error(int error) { return std::strerror(error); }

constexpr std::string_view kSecretWords[] = {"KEY", "TOKEN", "SECRET", "PASSWORD", "PASSPHRASE", "COOKIE", "CREDENTIAL"};

}  // namespace

// Matches a word anywhere in the name, case-sensitively and only behind the prefix:
// HALVO_API_TOKEN and HALVO_KEYBOARD both count as secret, while API_TOKEN and halvo_token do not.
bool is_secret_variable(std::string_view name) {
  if (!name.starts_with("HALVO_")) return false;
  for (auto word : kSecretWords)
    if (name.find(word) != std::string_view::npos) return true;
  return false;
}

std::vector<std::string> session_base_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    // An entry without '=' is tested as a whole, since find gives npos and substr then takes
    // everything.
    if (!is_secret_variable(text.substr(0, text.find('=')))) entries.emplace_back(text);
  }
  return entries;
}

// Each early return destroys the half-built object, which closes its descriptors; pid_ is still -1
// then, so the destructor signals nobody.
halvo::Result<std::unique_ptr<PtyProcess>> PtyProcess::start_process(const PtySpec& launch) {
  std::unique_ptr<PtyProcess> process(new PtyProcess());
  // O_NONBLOCK is what lets drain_locked stop at a full terminal instead of hanging, and O_CLOEXEC
  // keeps the master out of the child.
  process->master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!process->master_) return halvo::fail("failed to openpty: " + os_error(errno));
  process->wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!process->wake_) return halvo::fail("failed to openpty: " + os_error(errno));
  std::array<char, 128> slave{};
  if (::grantpt(process->master_.get()) != 0 || ::unlockpt(process->master_.get()) != 0 ||
      ::ptsname_r(process->master_.get(), slave.data(), slave.size()) != 0)
    return halvo::fail("failed to openpty: " + os_error(errno));
  // The size is set before the child exists, so its first query already sees the requested rows
  // and columns.
  winsize size{};
  size.ws_row = launch.rows;
  size.ws_col = launch.cols;
  if (::ioctl(process->master_.get(), TIOCSWINSZ, &size) != 0) return halvo::fail("failed to openpty: " + os_error(errno));

  // TERM first, so that a requested TERM replaces it.
  std::map<std::string, std::string> overrides{{"TERM", std::string(kDefaultTerm)}};
  for (const auto& [name, value] : launch.env) overrides[name] = value;
  std::vector<std::string> environment;
  // Inherited entries that an override names are dropped first, so each override appears once in
  // the child's environment.
  for (auto& entry : session_base_environment())
    if (!overrides.contains(entry.substr(0, entry.find('=')))) environment.push_back(std::move(entry));
  for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);

  halvo::ChildSpec child;
  // argv must hold at least the program: at() throws std::out_of_range on an empty vector, before
  // anything is spawned.
  child.program = launch.argv.at(0);
  child.args.assign(launch.argv.begin() + 1, launch.argv.end());
  child.environment = std::move(environment);
  child.working_directory = launch.cwd;
  // A session leader that opens the slave without O_NOCTTY takes it as its controlling terminal.
  child.new_session = true;
  std::string slave_path = slave.data();
  child.stdin_spec = halvo::StdioPath{slave_path, O_RDWR};
  child.stdout_spec = halvo::StdioPath{slave_path, O_RDWR};
  child.stderr_spec = halvo::StdioPath{slave_path, O_RDWR};
  auto started = halvo::spawn_child(child);
  if (!started) return halvo::fail(started.error().message);
  process->pid_ = started->pid;
  return process;
}

PtyProcess::~PtyProcess() {
  // Once exit_ is set the child has been reaped and its id may belong to another process, so only
  // an unreaped child is killed. The waitpid then collects it, or it would stay behind as a
  // zombie.
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void PtyProcess::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

void PtyProcess::clear_wake() {
  std::uint64_t value = 0;
  [[maybe_unused]] auto got = ::read(wake_.get(), &value, sizeof value);
}

// The caller holds writer_lock_. Bytes that arrive behind a non-empty buffer are only appended:
// writing them directly would overtake the older ones, and the wake for those has already been
// given.
halvo::Status PtyProcess::queue_locked(std::string_view bytes) {
  if (!master_) return halvo::fail(std::string(kTerminalClosed));
  bool was_empty = pending_.empty();
  pending_.append(bytes);
  if (!was_empty) return {};
  auto drained = drain_locked();
  if (!pending_.empty()) wake();
  return drained;
}

// The caller holds writer_lock_ and master_ is open. A short write advances `done` and tries
// again; EAGAIN leaves the rest queued, so with 100 bytes pending and 60 taken, 40 remain and the
// outcome is still success.
halvo::Status PtyProcess::drain_locked() {
  std::size_t done = 0;
  halvo::Status outcome;
  while (done < pending_.size()) {
    ssize_t written = ::write(master_.get(), pending_.data() + done, pending_.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      // The terminal is gone: nothing queued can be delivered any more.
      outcome = halvo::fail(os_error(errno));
      done = pending_.size();
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  pending_.erase(0, done);
  return outcome;
}

halvo::Status PtyProcess::write_input(std::string_view bytes) {
  std::lock_guard lock(writer_lock_);
  return queue_locked(bytes);
}

halvo::Status PtyProcess::write_client_input(std::string_view bytes) {
  std::lock_guard lock(writer_lock_);
  // Tested as a subtraction so that the sum cannot overflow; the first test keeps the subtraction
  // from wrapping. With 1,048,000 bytes pending, 576 more fit and 577 are refused, with nothing
  // queued.
  if (bytes.size() > kMaxQueuedInputBytes || pending_.size() > kMaxQueuedInputBytes - bytes.size())
    return halvo::fail(std::string(kInputQueueFull));
  const bool straight = master_ && pending_.empty();
  // The echo comes back a tenth of a millisecond or so after the keys: the session's thread,
  // woken right after they go in, is up by then and takes it at once instead of being woken by
  // it. Waking it first would hold the keys back by the cost of that wake. Marked before the
  // write: a thread that the write itself wakes stays up for the echo too.
  if (straight) keys_written_.store(std::chrono::steady_clock::now().time_since_epoch().count());
  auto queued = queue_locked(bytes);
  if (straight && queued) wake();
  return queued;
}

std::optional<std::chrono::steady_clock::time_point> PtyProcess::take_keys_written() {
  // The exchange reads and clears in one step, so a mark is handed out once even if a new write
  // comes in meanwhile.
  const auto ticks = keys_written_.exchange(0);
  if (ticks == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

halvo::Status PtyProcess::drain() {
  std::lock_guard lock(writer_lock_);
  if (!master_) {
    pending_.clear();
    return {};
  }
  return drain_locked();
}

bool PtyProcess::has_pending_input() {
  std::lock_guard lock(writer_lock_);
  return !pending_.empty();
}

void PtyProcess::close_terminal() {
  {
    // Only the request is recorded here. The master stays open, because the session's thread may
    // be using the descriptor without a lock.
    std::lock_guard lock(master_lock_);
    closing_ = true;
  }
  wake();
}

bool PtyProcess::closing() {
  std::lock_guard lock(master_lock_);
  return closing_;
}

void PtyProcess::release_terminal() {
  // Both locks are needed, since writers look at master_ under one and resize or mode changes
  // under the other. The order is the one discard_unread_locked also follows.
  std::lock_guard master(master_lock_);
  std::lock_guard writer(writer_lock_);
  closing_ = true;
  pending_.clear();
  master_.reset();
}

halvo::Status PtyProcess::resize(std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(master_lock_);
  if (!master_) return halvo::fail(std::string(kTerminalClosed));
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master_.get(), TIOCSWINSZ, &size) != 0) return halvo::fail(os_error(errno));
  return {};
}

std::optional<std::int32_t> PtyProcess::foreground_group() {
  std::lock_guard lock(master_lock_);
  if (!master_) return std::nullopt;
  pid_t group = ::tcgetpgrp(master_.get());
  if (group <= 0) return std::nullopt;
  return static_cast<std::int32_t>(group);
}

halvo::Status PtyProcess::silence_echo(bool flush_input) {
  std::lock_guard lock(master_lock_);
  if (!master_) return halvo::fail(std::string(kNoTermios));
  termios modes{};
  if (::tcgetattr(master_.get(), &modes) != 0) return halvo::fail(os_error(errno));
  const tcflag_t cleared = modes.c_lflag & static_cast<tcflag_t>(ECHO | ECHONL | ECHOCTL);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOCTL);
  if (::tcsetattr(master_.get(), TCSANOW, &modes) != 0) return halvo::fail(os_error(errno));
  // Read back what the terminal took, so a later comparison sees its own normalised modes.
  if (::tcgetattr(master_.get(), &modes) == 0) {
    // Repeated silences add up: the first may clear ECHO and ECHOCTL, the second then finds
    // nothing to clear, and the OR keeps both flags for the later restore.
    silenced_flags_ = (silenced_modes_ ? silenced_flags_ : 0) | cleared;
    silenced_modes_ = modes;
  }
  if (!flush_input) return {};
  return discard_unread_locked();
}

halvo::Status PtyProcess::restore_echo() {
  std::lock_guard lock(master_lock_);
  if (!master_) return halvo::fail(std::string(kNoTermios));
  termios modes{};
  if (::tcgetattr(master_.get(), &modes) != 0) return halvo::fail(os_error(errno));
  modes.c_lflag |= static_cast<tcflag_t>(ECHO | ECHOCTL);
  if (::tcsetattr(master_.get(), TCSANOW, &modes) != 0) return halvo::fail(os_error(errno));
  // Forgets the silence, so a later restore_echo_left_by_silence has nothing left to give back.
  silenced_modes_.reset();
  silenced_flags_ = 0;
  return {};
}

bool PtyProcess::restore_echo_left_by_silence() {
  std::lock_guard lock(master_lock_);
  if (!master_ || !silenced_modes_) return false;
  termios modes{};
  if (::tcgetattr(master_.get(), &modes) != 0) return false;
  const termios& left = *silenced_modes_;
  const bool unchanged = modes.c_iflag == left.c_iflag && modes.c_oflag == left.c_oflag &&
                         modes.c_cflag == left.c_cflag && modes.c_lflag == left.c_lflag &&
                         std::equal(std::begin(modes.c_cc), std::end(modes.c_cc), std::begin(left.c_cc));
  // The record is used up whether or not the modes still match, so one silence is undone at most
  // once.
  const tcflag_t flags = std::exchange(silenced_flags_, 0);
  silenced_modes_.reset();
  if (!unchanged) return false;
  modes.c_lflag |= flags;
  return ::tcsetattr(master_.get(), TCSANOW, &modes) == 0;
}

halvo::Status PtyProcess::discard_unread_input() {
  std::lock_guard lock(master_lock_);
  if (!master_) return halvo::fail(std::string(kTerminalClosed));
  return discard_unread_locked();
}

halvo::Status PtyProcess::discard_unread_locked() {
  // Held through the flush as well, so no new input can slip in between emptying the buffer and
  // flushing the terminal. The caller already holds master_lock_.
  std::lock_guard writer(writer_lock_);
  pending_.clear();
  // What the shell has not read waits on the terminal's own side: flushing the master's input
  // would discard the shell's output instead. The peer descriptor reaches that side without a
  // path lookup, and is closed again so that the child's exit still ends the reader.
  halvo::UniqueFd peer(::ioctl(master_.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!peer) return halvo::fail(os_error(errno));
  if (::tcflush(peer.get(), TCIFLUSH) != 0) return halvo::fail(os_error(errno));
  return {};
}

halvo::Status PtyProcess::kill_child_with(int signal) {
  // try_wait reaps under the same lock, so the child cannot be reaped between the check of exit_
  // and the signal. ESRCH counts as success.
  std::lock_guard lock(wait_lock_);
  if (exit_) return {};
  if (::kill(pid_, signal) != 0 && errno != ESRCH) return halvo::fail(os_error(errno));
  return {};
}

halvo::Result<std::optional<halvo::ChildExit>> PtyProcess::try_wait() {
  std::lock_guard lock(wait_lock_);
  // A child can be reaped only once, so its exit is kept and later calls answer from it.
  if (exit_) return exit_;
  auto waited = halvo::wait_child(pid_, std::chrono::milliseconds(0));
  if (!waited) return halvo::fail(waited.error());
  if (*waited) exit_ = **waited;
  return exit_;
}

halvo::Result<halvo::ChildExit> PtyProcess::wait() {
  // Polls rather than blocking in waitpid, so that a kill never waits behind the wait.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto done = HALVO_TRY(try_wait());
    if (done) return *done;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 20 milliseconds; wait_lock_ is free during each of
    // them.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace jux::terminal_server
