#include "jux/terminal_server/hub.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "foundation/awake_wait.h"
#include "foundation/child_process.h"
#include "foundation/short_time_slice.h"
#include "foundation/thread_name.h"
#include "jux/log/log.h"
#include "jux/terminal_server/terminal_readers.h"

namespace jux::terminal_server {

using tolv_records::ProtocolError;

namespace {

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\n\r\f\v");
  if (begin == std::string_view::npos) return "";
  auto end = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(text.substr(begin, end - begin + 1));
}

std::string current_directory() {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// The processes of the terminal sessions that `leaders` started, zombies left out: background
// jobs of an interactive shell sit in process groups of their own, and a process that
// ignores the hang-up would otherwise outlive its session. A leader is not reaped before
// its session has been swept, so its id cannot name another process meanwhile.
// The sweep asks each process for its session with one call and reads the status of the
// session's own processes only: reading every process's status made a kill cost
// milliseconds of the daemon's time on a desktop with a few hundred processes.
std::vector<pid_t> session_members(std::span<const pid_t> leaders) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    const pid_t session = ::getsid(pid);
    if (session <= 0 || std::find(leaders.begin(), leaders.end(), session) == leaders.end()) continue;
    // The status line says both the session and the state at one moment: the process seen by
    // getsid may have ended, and its id named another, since.
    halvo::UniqueFd stat(::openat(::dirfd(proc), fmt::format("{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat) continue;
    // "pid (name) state parent group session ...": the name is at most 15 bytes, so these
    // fields fit, and no ')' follows the name's own.
    char line[160];
    ssize_t got = ::read(stat.get(), line, sizeof line);
    if (got <= 0) continue;
    const std::string_view text(line, static_cast<std::size_t>(got));
    auto close = text.rfind(')');
    if (close == std::string_view::npos) continue;
    if (close + 3 >= text.size()) continue;
    const char state = text[close + 2];
    // The session is the third number after the state: parent, group, session.
    const char* at = text.data() + close + 3;
    const char* const last = text.data() + text.size();
    long listed_session = 0;
    bool read_all = true;
    for (int field = 0; field < 3 && read_all; ++field) {
      while (at < last && *at == ' ') ++at;
      auto [next, error] = std::from_chars(at, last, listed_session);
      read_all = error == std::errc() && next < last;
      at = next;
    }
    if (read_all && listed_session == session && state != 'Z' && state != 'X') members.push_back(pid);
  }
  ::closedir(proc);
  return members;
}

std::vector<pid_t> session_members(pid_t leader) { return session_members(std::span<const pid_t>(&leader, 1)); }

void signal_session(const ProcessRecord& record, int signal) {
  if (record.owns_group) ::kill(-record.group, signal);
  for (pid_t member : session_members(record.pty->pid())) ::kill(member, signal);
}

// Tells when an unreaped child has exited, so that a wait for it ends then rather than at the
// next look. Without a process descriptor (an old kernel) it knows nothing, and every pause
// is taken whole.
class ExitWatch {
 public:
  ExitWatch() = default;
  explicit ExitWatch(pid_t child) { watch(child); }
  void watch(pid_t child) {
    if (auto opened = halvo::open_process_descriptor(child)) descriptor_ = std::move(*opened);
  }
  // Whether the child has exited; true when it cannot be told.
  bool exited() {
    if (!exited_ && descriptor_) (void)poll_for(std::chrono::milliseconds(0));
    return exited_ || !descriptor_;
  }
  // Waits until the child exits or the deadline passes; at once when it cannot be told.
  void wait_until(std::chrono::steady_clock::time_point deadline) {
    if (exited_ || !descriptor_) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() > 0) (void)poll_for(left);
  }
  // Sleeps `pause`, ended early by the child's exit when it is still running.
  void pause(std::chrono::milliseconds pause) {
    if (exited_ || !descriptor_ || !poll_for(pause)) std::this_thread::sleep_for(pause);
  }

 private:
  // False when the descriptor could not be polled.
  bool poll_for(std::chrono::milliseconds timeout) {
    pollfd ready{descriptor_.get(), POLLIN, 0};
    int got = ::poll(&ready, 1, static_cast<int>(timeout.count()));
    if (got > 0) exited_ = true;
    return got >= 0;
  }

  halvo::UniqueFd descriptor_;
  bool exited_ = false;
};

// Hang-up first, so that shells and editors can save what they hold, then a kill for what is
// left after the grace period; the child is reaped last. The session is not gone while its
// leader runs, so the sweep of /proc waits for the leader's exit and looks for the rest then.
halvo::Status end_session_processes(const ProcessRecord& record) {
  pid_t leader = record.pty->pid();
  if (!record.pty->reaped()) {
    ExitWatch leader_exit(leader);
    bool gone = false;
    auto look = [&] { return gone = leader_exit.exited() && session_members(leader).empty(); };
    signal_session(record, SIGHUP);
    (void)record.pty->kill_child_with(SIGHUP);
    auto grace = std::chrono::steady_clock::now() + kHangupGrace;
    leader_exit.wait_until(grace);
    while (!look() && std::chrono::steady_clock::now() < grace) std::this_thread::sleep_for(kAbortProbeInterval);
    auto deadline = std::chrono::steady_clock::now() + kAbortDeadline;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      signal_session(record, SIGKILL);
      HALVO_TRY_STATUS(record.pty->kill_child());
      leader_exit.pause(kAbortProbeInterval);
      (void)look();
    }
  }
  HALVO_TRY_STATUS(record.pty->kill_child());
  HALVO_TRY(record.pty->wait());
  return {};
}

}  // namespace

Hub::Hub(OutputModelFactory output_factory)
    : output_factory_(std::move(output_factory)), stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Hub::~Hub() { stop(); }

void Hub::stop() {
  if (stopping_.exchange(true)) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stop_fd_.get(), &one, sizeof one);
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(sessions_lock_);
    for (auto& [id, session] : sessions_) all.push_back(session);
  }
  for (auto& session : all) {
    session->settle_creation();
    {
      // A viewport request waiting for a change sees the stop under the lock it waits with.
      std::lock_guard lock(session->lock);
    }
    session->changed.notify_all();
  }
  {
    // The sessions end with the daemon: every process of every session is hung up, and what
    // is left after one grace period for all of them is killed.
    std::vector<std::shared_ptr<ProcessRecord>> records;
    {
      std::lock_guard lock(processes_lock_);
      for (auto& [id, record] : processes_)
        if (!record->pty->reaped()) records.push_back(record);
    }
    for (auto& record : records) {
      signal_session(*record, SIGHUP);
      (void)record->pty->kill_child_with(SIGHUP);
    }
    // One sweep of /proc looks for the processes of every session at once.
    std::vector<pid_t> leaders;
    for (auto& record : records) leaders.push_back(record->pty->pid());
    auto all_gone = [&] { return session_members(leaders).empty(); };
    auto grace = std::chrono::steady_clock::now() + kHangupGrace;
    while (!all_gone() && std::chrono::steady_clock::now() < grace) std::this_thread::sleep_for(kAbortProbeInterval);
    for (auto& record : records) {
      signal_session(*record, SIGKILL);
      (void)record->pty->kill_child();
    }
  }
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
  {
    std::lock_guard lock(threads_lock_);
    threads.splice(threads.end(), threads_);
  }
  for (auto& [thread, done] : threads)
    if (thread.joinable()) thread.join();
}

std::size_t Hub::session_count() {
  std::lock_guard lock(sessions_lock_);
  return sessions_.size();
}

std::size_t Hub::live_session_count() {
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(sessions_lock_);
    for (auto& [id, session] : sessions_) all.push_back(session);
  }
  std::size_t live = 0;
  for (auto& session : all) {
    std::lock_guard lock(session->lock);
    if (session->status == "Running") ++live;
  }
  return live;
}

std::expected<std::shared_ptr<Session>, ProtocolError> Hub::resolve(const std::string& reference) {
  std::lock_guard lock(sessions_lock_);
  if (auto found = sessions_.find(reference); found != sessions_.end()) return found->second;
  std::shared_ptr<Session> match;
  std::size_t matches = 0;
  for (auto& [id, session] : sessions_) {
    std::lock_guard session_lock(session->lock);
    if (session->name == reference) {
      match = session;
      ++matches;
    }
  }
  if (matches == 0) return std::unexpected(ProtocolError::not_found("no session '" + reference + "'"));
  if (matches > 1)
    return std::unexpected(ProtocolError::conflict("'" + reference + "' names more than one session; use its id"));
  return match;
}

std::expected<std::shared_ptr<Session>, ProtocolError> Hub::create_session(CreateSpec launch) {
  // Creations run one at a time, start of the process included.
  std::lock_guard creations(creations_lock_);
  if (launch.creation_id && (creations_.contains(*launch.creation_id) ||
                             creations_.size() - retired_creations_.size() >= kMaxCreationRecords))
    return std::unexpected(ProtocolError::conflict("creation already consumed or capacity reached"));

  if (launch.readable_shell) {
    if (launch.rows < 1 || launch.rows > 1000 || launch.cols < 1 || launch.cols > 1000 ||
        std::uint32_t{launch.rows} * launch.cols > 100'000)
      return std::unexpected(ProtocolError::bad_request("terminal dimensions must be 1..1000 and at most 100000 cells"));
  } else if (launch.rows > 512 || launch.cols > 512) {
    return std::unexpected(ProtocolError::bad_request("terminal dimensions must be at most 512x512"));
  }
  launch.rows = std::max<std::uint16_t>(launch.rows, 1);
  launch.cols = std::max<std::uint16_t>(launch.cols, 1);

  if (trim(launch.name).empty()) return std::unexpected(ProtocolError::bad_request("a session name cannot be blank"));
  if (launch.readable_shell && (launch.name.size() > kMaxReadableNameBytes || launch.name.find('\0') != std::string::npos))
    return std::unexpected(ProtocolError::bad_request("invalid session name"));

  {
    std::lock_guard lock(sessions_lock_);
    if (sessions_.size() > kMaxSessions - 1) return std::unexpected(ProtocolError::conflict("session limit reached"));
  }

  bool command_ok = !launch.command.empty() && launch.command.size() <= kMaxCommandArguments && !launch.command[0].empty();
  for (const auto& argument : launch.command)
    if (argument.size() > kMaxArgumentBytes || argument.find('\0') != std::string::npos) command_ok = false;
  if (!command_ok) return std::unexpected(ProtocolError::bad_request("invalid command argument array"));

  std::optional<ShellIntegration> integration;
  std::vector<std::string> argv = launch.command;
  if (launch.readable_shell) {
    integration = ShellIntegration::detect_shell(launch.command);
    if (integration) argv = integration->launch_argv(launch.command);
  }

  auto id_number = session_ids_.next();
  if (!id_number) return std::unexpected(ProtocolError::internal(id_number.error().message));
  auto session = std::make_shared<Session>("s" + std::to_string(*id_number));

  PtySpec pty_spec{argv, launch.env, launch.cwd, launch.rows, launch.cols};
  auto started = PtyProcess::start_process(pty_spec);
  if (!started) return std::unexpected(ProtocolError::io(started.error().message));
  std::shared_ptr<PtyProcess> pty = std::move(*started);

  auto record = std::make_shared<ProcessRecord>();
  record->pty = pty;
  pid_t pid = pty->pid();
  pid_t group = ::getpgid(pid);
  if (pid > 0 && group == pid) {
    record->owns_group = true;
    record->group = group;
  }

  session->name = launch.name;
  session->agent_type = launch.agent_type;
  session->rows = launch.rows;
  session->cols = launch.cols;
  session->cwd = launch.cwd ? *launch.cwd : current_directory();
  session->command = argv;
  session->process_id = static_cast<std::uint32_t>(pid);
  session->created_at = tolv_records::format_session_time(tolv_records::SessionTime::now());
  session->last_active = session->created_at;
  session->readable_shell = launch.readable_shell;
  session->shell_group = group > 0 ? std::optional<std::int32_t>(group) : std::nullopt;
  session->output = output_factory_(launch.rows, launch.cols, integration.has_value());
  session->integration = std::move(integration);
  session->pty = pty;

  // The setup is typed with echo off, or the echoed text would be read back as output.
  std::optional<std::string> setup;
  if (session->integration) {
    auto silenced = pty->silence_echo(false);
    if (!silenced) {
      mark_shell_failed(*session, "shell setup delivery is uncertain; do not replay: " + silenced.error().message);
    } else {
      setup = session->integration->setup_script();
    }
  }

  {
    std::lock_guard lock(sessions_lock_);
    sessions_[session->id] = session;
  }
  {
    std::lock_guard lock(processes_lock_);
    processes_[session->id] = record;
  }
  if (launch.creation_id) {
    creations_[*launch.creation_id] = CreationRecord{session->id, "pending", session->process_id, session};
    session->creation_unacknowledged = true;
  }

  if (auto pumped = start_output_pump(session); !pumped) {
    // Out of threads: the session is taken back whole, its process included.
    {
      std::lock_guard sessions(sessions_lock_);
      sessions_.erase(session->id);
    }
    {
      std::lock_guard processes(processes_lock_);
      processes_.erase(session->id);
    }
    if (launch.creation_id) creations_.erase(*launch.creation_id);
    (void)end_session_processes(*record);
    return std::unexpected(pumped.error());
  }
  jux::log::info(fmt::format("Created PTY session: {} ({})", session->id, session->name));

  if (setup) {
    auto written = pty->write_input(*setup);
    if (!written) {
      std::lock_guard lock(session->lock);
      mark_shell_failed(*session, "shell setup delivery is uncertain; do not replay: " + written.error().message);
    }
  }
  return session;
}

void Hub::remove_session(const std::string& id) {
  {
    std::lock_guard lock(sessions_lock_);
    sessions_.erase(id);
  }
  retire_creations_of(id);
}

void Hub::retire_creations_of(const std::string& session_id) {
  std::lock_guard lock(creations_lock_);
  for (auto& [creation_id, record] : creations_) {
    if (record.session_id != session_id || !record.session || record.status == "pending") continue;
    record.session.reset();
    retired_creations_.push_back(creation_id);
  }
  while (retired_creations_.size() > kMaxRetiredCreationRecords) {
    creations_.erase(retired_creations_.front());
    retired_creations_.pop_front();
  }
}

Hub::Status Hub::kill_session(const std::shared_ptr<Session>& session) {
  if (session->creation_unacknowledged.load(std::memory_order_acquire))
    return std::unexpected(ProtocolError::conflict("unacknowledged creation requires owned-group abort"));
  std::shared_ptr<ProcessRecord> record;
  {
    std::lock_guard lock(processes_lock_);
    if (auto found = processes_.find(session->id); found != processes_.end()) {
      record = found->second;
      processes_.erase(found);
    }
  }
  if (record) {
    auto ended = end_session_processes(*record);
    if (!ended) {
      // Nothing is left half done: the record goes back, so that a later kill tries again.
      std::lock_guard lock(processes_lock_);
      processes_.emplace(session->id, record);
      return std::unexpected(ProtocolError::io(ended.error().message));
    }
  }
  // The reader stops even while a stray process still holds the terminal's other side.
  session->pty->close_terminal();
  jux::log::info("Killed session: " + session->id);
  remove_session(session->id);
  return {};
}

Hub::Status Hub::abort_owned_group(const std::string& session_id) {
  auto deadline = std::chrono::steady_clock::now() + kAbortDeadline;
  // The child leads the group and is usually its only process: the pause between probes ends
  // when it exits, not 5 ms after the kill that it dies of within microseconds.
  ExitWatch child_exit;
  bool watched = false;
  for (;;) {
    {
      std::lock_guard lock(processes_lock_);
      auto found = processes_.find(session_id);
      if (found == processes_.end()) return std::unexpected(ProtocolError::io("owned session unavailable; group loss unproven"));
      auto& record = *found->second;
      if (!record.owns_group) return std::unexpected(ProtocolError::io("owned group identity unavailable"));
      // Its id names it until it is reaped, which happens under this lock.
      if (!watched && !record.pty->reaped()) child_exit.watch(record.pty->pid());
      watched = true;
      if (!record.kill_sent) {
        if (::kill(-record.group, SIGKILL) != 0 && errno != ESRCH)
          return std::unexpected(ProtocolError::io(std::strerror(errno)));
        record.kill_sent = true;
      }
      auto polled = record.pty->try_wait();
      if (!polled) return std::unexpected(ProtocolError::io(polled.error().message));
      if (::kill(-record.group, 0) != 0 && errno == ESRCH) {
        processes_.erase(found);
        return {};
      }
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(ProtocolError::io("owned group loss unproven; abort remains pending"));
    child_exit.pause(kAbortProbeInterval);
  }
}

Hub::Status Hub::start_output_pump(const std::shared_ptr<Session>& session) {
  if (!session) return std::unexpected(ProtocolError::not_found("Session not found: "));
  if (session->reader_attached.exchange(true))
    return std::unexpected(ProtocolError::conflict("PTY reader already attached for " + session->id));
  if (!session->pty) return std::unexpected(ProtocolError::io("PTY reader unavailable for " + session->id));
  std::lock_guard lock(threads_lock_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (*it->second) {
      it->first.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto spawn = [&](std::string name, void (Hub::*body)(const std::shared_ptr<Session>&)) -> bool {
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      threads_.emplace_back(std::thread([this, session, done, name = std::move(name), body] {
                              halvo::set_current_thread_name(name);
                              halvo::ask_for_short_time_slice();
                              (this->*body)(session);
                              *done = true;
                            }),
                            done);
    } catch (const std::system_error& error) {
      jux::log::debug(fmt::format("cannot start {}: {}", name, error.what()));
      return false;
    }
    return true;
  };
  // The pump first: a reader without one would wait on a full channel for ever.
  if (!spawn("tolv-pump-" + session->id, &Hub::pump_output))
    return std::unexpected(ProtocolError::io("cannot start the session's thread: PTY reader unavailable for " + session->id));
  if (!spawn("tolv-pty-" + session->id, &Hub::read_terminal)) {
    session->output_channel.close(OutputChannel::Ending::stopped);
    return std::unexpected(ProtocolError::io("cannot start the session's thread: PTY reader unavailable for " + session->id));
  }
  return {};
}

void Hub::read_terminal(const std::shared_ptr<Session>& session) {
  PtyProcess& pty = *session->pty;
  int master = pty.master_fd();
  std::vector<char> buffer(kPtyReadBytes);
  for (;;) {
    pty.clear_wake();
    if (pty.closing()) break;
    bool pending = pty.has_pending_input();
    // A client's keys were just written: their echo is waited for awake.
    const auto keys = pty.take_keys_written();
    const bool echoed = keys && halvo::wait_awake_until_readable(master, *keys + kTerminalEchoAwakeWait);
    pollfd entries[3] = {{master, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0},
                         {stop_fd_.get(), POLLIN, 0},
                         {pty.wake_fd(), POLLIN, 0}};
    // Queued input is also tried now and then: a terminal does not always report room.
    int timeout = echoed ? 0 : pending ? static_cast<int>(kInputRetryInterval.count()) : -1;
    int ready = ::poll(entries, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (entries[1].revents) {  // the daemon is ending
      session->output_channel.close(OutputChannel::Ending::stopped);
      return;
    }
    if (pending && (ready == 0 || (entries[0].revents & POLLOUT))) {
      auto drained = pty.drain();
      if (!drained) {
        std::lock_guard lock(session->lock);
        if (session->integration && !session->integration->closed())
          mark_shell_failed(*session, "PTY control delivery is uncertain; do not replay: " + drained.error().message);
      }
    }
    if (!(entries[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = ::read(master, buffer.data(), buffer.size());
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      // Readable, yet nothing to read: looked at again a little later.
      std::this_thread::sleep_for(kPtyReadRetry);
      continue;
    }
    if (got <= 0) {
      // EIO is how a pty reports that the other side is closed.
      if (got < 0 && errno != EIO)
        jux::log::debug(fmt::format("PTY read ended for {}: {}", session->id, std::strerror(errno)));
      break;
    }
    if (!session->output_channel.send(std::string(buffer.data(), static_cast<std::size_t>(got)))) return;
  }
  session->output_channel.close(OutputChannel::Ending::closed);
}

void Hub::pump_output(const std::shared_ptr<Session>& session) {
  const auto ready_bound = std::chrono::steady_clock::now() + kShellReadyBound;
  bool setting_up = true;
  bool echo_owed = false;
  EchoLooks looks;
  bool after_output = true;
  for (;;) {
    setting_up = setting_up && awaiting_ready(*session, ready_bound, echo_owed, looks);
    if (echo_owed) echo_owed = !give_echo_back(*session, looks, after_output);
    // While the echo is owed to a program in front, it is looked at again now and then: typed
    // keys make no output to wake this loop while the echo is off.
    std::optional<std::chrono::steady_clock::time_point> until;
    if (setting_up) until = ready_bound;
    else if (echo_owed && !looks.given) until = std::chrono::steady_clock::now() + kEchoLookAgain;
    auto taken = session->output_channel.receive(until);
    after_output = taken.chunk.has_value();
    if (taken.chunk) {
      handle_chunk(session, *taken.chunk);
      continue;
    }
    if (taken.ending == OutputChannel::Ending::open) continue;  // the set-up bound or a look came
    // The terminal is closed only now: the replies and scripts of the last chunks went first.
    session->pty->release_terminal();
    if (taken.ending == OutputChannel::Ending::closed) session_ended(session);
    return;
  }
}

bool Hub::awaiting_ready(Session& session, std::chrono::steady_clock::time_point bound, bool& echo_owed,
                         EchoLooks& looks) {
  {
    std::lock_guard lock(session.lock);
    if (!session.integration || !session.integration->awaiting_ready()) return false;
    if (std::chrono::steady_clock::now() < bound) return true;
    std::vector<ShellEvent> events;
    session.integration->fail_integration(std::string(kShellNotReady), events);
    for (auto& event : events) {
      if (auto applied = apply_shell_event(session, event); !applied) {
        mark_shell_failed(session, applied.error().message);
        break;
      }
    }
    publish(session, tolv_records::StateEvent{.session = session.id, .seq = session.output->sequence()});
  }
  session.changed.notify_all();
  // The hook's lines that the shell has not read yet go, so that it never runs half of them: a
  // shell whose start-up files end later stays at the prompt they leave.
  (void)session.pty->discard_unread_input();
  echo_owed = !give_echo_back(session, looks, true);
  return false;
}

bool Hub::give_echo_back(Session& session, EchoLooks& looks, bool after_output) {
  const auto group = session.pty->foreground_group();
  if (!group || !session.shell_group) return false;
  if (*group == *session.shell_group) {
    // The shell's prompt hooks may set modes of their own: the echo comes back after them.
    if (!after_output) return false;
    (void)session.pty->restore_echo();
    return true;
  }
  // The echo was the set-up's to take, so it comes back for the plain terminal while a program of
  // the start-up that reads nothing (a rehash waiting on its lock) is in front: keys typed
  // meanwhile wait for the shell and show as in any terminal. A program that may be reading them
  // (a password prompt, tmux) keeps the modes it has. Given once: what the program does with
  // the modes afterwards is its own; the shell in front still gets the echo back as above.
  if (looks.given) return false;
  if (group_may_read_terminal(*group)) {
    looks.quiet = 0;
    return false;
  }
  if (++looks.quiet < 2) return false;
  // Only what the set-up took, and only over the modes it left: a script that turned the echo off
  // itself (`stty -echo` before a `read`) keeps it off.
  (void)session.pty->restore_echo_left_by_silence();
  looks.given = true;
  return false;
}

void Hub::handle_chunk(const std::shared_ptr<Session>& session, std::string_view chunk) {
  std::string replies;
  std::optional<std::string> script;
  // A look answered here carries the foreground group, asked for without the session's lock.
  std::optional<std::int32_t> group;
  if (session->looks_waiting.load()) group = session->pty->foreground_group();
  std::vector<std::pair<WaitingLook*, std::string>> answers;
  {
    std::lock_guard lock(session->lock);
    if (session->integration) {
      std::vector<ShellEvent> events;
      session->integration->parse_shell_frame(chunk, events);
      // A command's start or end may come without a byte of output (`cd`, `stty size > file`):
      // followers that look at the screen only when an event comes are told of it too.
      bool state_changed = false;
      for (auto& event : events) {
        state_changed = state_changed || !std::holds_alternative<ShellOutput>(event);
        auto applied = apply_shell_event(*session, event);
        if (!applied) {
          mark_shell_failed(*session, applied.error().message);
          state_changed = true;
          break;
        }
      }
      if (state_changed)
        publish(*session, tolv_records::StateEvent{.session = session->id, .seq = session->output->sequence()});
      if (session->integration) script = session->integration->start_next_command();
    } else {
      auto recorded = session->output->record_output(chunk);
      if (recorded && *recorded)
        publish(*session, tolv_records::OutputEvent{.session = session->id, .seq = (*recorded)->seq, .data = *(*recorded)->base64});
    }
    follow_column_switch(*session);
    replies = session->output->take_replies();
    if (session->looks_waiting.load()) answers = answer_looks_locked(*session, group);
  }
  if (!answers.empty()) {
    for (auto& [look, line] : answers) (void)look->connection->write_reply(std::move(line));
    std::lock_guard lock(session->lock);
    for (auto& answer : answers) answer.first->state = WaitingLook::State::answered;
  }
  session->changed.notify_all();
  halvo::Status delivered;
  if (script) delivered = session->pty->silence_echo(true);
  if (delivered && !replies.empty()) delivered = session->pty->write_input(replies);
  if (delivered && script) delivered = session->pty->write_input(*script);
  if (!delivered) {
    std::lock_guard lock(session->lock);
    mark_shell_failed(*session, "PTY control delivery is uncertain; do not replay: " + delivered.error().message);
  }
}

halvo::Status Hub::apply_shell_event(Session& session, ShellEvent& event) {
  if (auto* output = std::get_if<ShellOutput>(&event)) {
    auto recorded = HALVO_TRY(session.output->record_output(output->bytes));
    if (recorded) publish(session, tolv_records::OutputEvent{.session = session.id, .seq = recorded->seq, .data = *recorded->base64});
    return {};
  }
  if (auto* ready = std::get_if<ShellReady>(&event)) {
    session.cwd = ready->cwd;
    session.shell_failure.reset();
  } else if (auto* begin = std::get_if<ShellBegin>(&event)) {
    session.output->begin_turn(begin->id, begin->command);
    session.shell_failure.reset();
  } else if (auto* end = std::get_if<ShellEnd>(&event)) {
    session.cwd = end->cwd;
    session.output->finish_turn(end->status);
    session.output->drop_replies();
    session.shell_failure.reset();
  } else if (auto* failed = std::get_if<ShellFailed>(&event)) {
    session.shell_failure = failed->message;
    session.output->finish_turn(std::nullopt);
  }
  return session.output->advance_sequence();
}

void Hub::mark_shell_failed(Session& session, std::string message) {
  session.shell_failure = std::move(message);
  if (session.integration) session.integration->close_integration();
  session.output->finish_turn(std::nullopt);
  (void)session.output->advance_sequence();
}

void Hub::session_ended(const std::shared_ptr<Session>& session) {
  // A pending creation may still be aborted or committed: its child is not reaped before.
  {
    std::unique_lock lock(session->creation_lock);
    session->creation_settled.wait(lock, [&] {
      return !session->creation_unacknowledged.load(std::memory_order_acquire) || stopping_.load();
    });
  }
  std::shared_ptr<ProcessRecord> record;
  {
    std::lock_guard lock(processes_lock_);
    if (auto found = processes_.find(session->id); found != processes_.end()) {
      record = found->second;
      processes_.erase(found);
    }
  }
  std::optional<std::int32_t> code;
  if (record) {
    auto exit = record->pty->wait();
    if (exit && exit->exit_code) code = *exit->exit_code;
    if (exit && exit->signal) code = -1;  // a signal gives no exit code
  }
  {
    std::lock_guard lock(session->lock);
    if (auto exited = session_exited(*session, code.has_value(), code.value_or(-1)); !exited)
      mark_shell_failed(*session, exited.error().message);
    if (record) {
      tolv_records::ExitEvent exit{.session = session->id};
      if (session->exit_code) exit.status = *session->exit_code;
      publish(*session, exit);
    }
  }
  session->changed.notify_all();
}

halvo::Status Hub::session_exited(Session& session, bool has_code, std::int32_t code) {
  std::optional<halvo::Error> failure;
  if (session.integration) {
    bool unfinished = session.integration->active() &&
                      (session.integration->active()->phase == CommandPhase::awaiting_begin ||
                       session.integration->active()->phase == CommandPhase::running);
    session.integration->close_integration();
    std::string held = session.integration->take_buffer();
    if (!held.empty()) {
      auto recorded = session.output->record_output(held);
      if (!recorded) failure = recorded.error();
      else if (*recorded)
        publish(session, tolv_records::OutputEvent{.session = session.id, .seq = (*recorded)->seq, .data = *(*recorded)->base64});
    }
    if (unfinished) session.output->finish_turn(std::nullopt);
  }
  // The process has exited whatever else failed.
  session.status = "Exited";
  if (has_code && code >= 0) session.exit_code = code;
  auto advanced = session.output->advance_sequence();
  if (failure) return std::unexpected(*failure);
  return advanced;
}

void Hub::publish(Session& session, const tolv_records::TerminalEvent& event) {
  {
    // Most sessions have nobody following their output: the event is not even written then.
    std::lock_guard lock(session.followers_lock);
    if (session.followers.empty()) return;
  }
  auto line = tolv_records::encode_event(event);
  if (!line) return;
  std::string text = std::move(*line) + "\n";
  static const std::string kLagLine =
      "{\"v\":1,\"ok\":false,\"error\":{\"code\":\"io\",\"message\":\"output lagged; re-issue session.capture\"}}\n";
  const auto* output = std::get_if<tolv_records::OutputEvent>(&event);
  std::lock_guard lock(session.followers_lock);
  for (auto& follower : session.followers) {
    if (output && output->seq <= follower.after_seq) continue;
    follower.connection->outgoing().push_event(text, kLagLine);
  }
}

void Hub::connection_ended(tolv::Connection& connection) {
  (void)release_selection(connection.identity(), std::nullopt);
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(sessions_lock_);
    for (auto& [id, session] : sessions_) all.push_back(session);
  }
  for (auto& session : all) {
    std::lock_guard lock(session->followers_lock);
    std::erase_if(session->followers, [&](const Follower& f) { return f.connection == &connection; });
  }
}

Hub::Status Hub::end_all_sessions() {
  std::vector<std::pair<std::string, std::shared_ptr<Session>>> pending;
  {
    std::lock_guard lock(creations_lock_);
    for (auto& [id, record] : creations_)
      if (record.status == "pending") pending.emplace_back(id, record.session);
  }
  for (auto& [creation_id, session] : pending) {
    (void)abort_owned_group(session->id);
    std::lock_guard lock(creations_lock_);
    auto found = creations_.find(creation_id);
    if (found == creations_.end()) return std::unexpected(ProtocolError::internal("pending creation lost ownership"));
    found->second.status = "aborted";
    session->settle_creation();
  }
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(sessions_lock_);
    for (auto& [id, session] : sessions_) all.push_back(session);
  }
  for (auto& session : all) {
    auto killed = kill_session(session);
    if (!killed) return killed;
  }
  return {};
}

}  // namespace jux::terminal_server
