/*
 * Sets up and takes down one forwarded display connection by running ssh child processes in a
 * fixed order. `open_tunnel` draws a random id, checks the destination and the local directory,
 * learns the remote runtime directory, starts the unit there, spawns the long-lived tunnel and
 * polls until the display answers. The names built from the id are kept in a `TunnelSession`, so
 * `teardown` can undo the work from whatever stage was reached. Waits for the short ssh commands
 * are bounded by a deadline, and those made during set-up also poll the caller's cancel flag.
 */
#include "platform/remote_desktop/transport/transport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "foundation/pipe_write.h"
#include "foundation/utf8.h"

namespace halvo::remote_desktop::transport {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kRuntimePrefix = "/run/user/";
// 32 characters: the remote prints its runtime directory with no line feed after it.
constexpr char kDiscoveryCommand[] = "printf '/run/user/%s' \"$(id -u)\"";
constexpr char kNotUtf8[] = "SSH output is not valid UTF-8";

// Reads errno on the spot, so call it directly after the failing system call, before another call
// can overwrite the value.
std::unexpected<Error> system_failure() { return fail(std::strerror(errno)); }

void kill_and_reap(pid_t pid) {
  // The guard matters because kill() gives zero and negative ids a wider meaning: 0 signals our
  // own process group and -1 every process we may signal. `wait_until_ready` stores -1 once the
  // tunnel has been reaped.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  (void)wait_child(pid, std::chrono::seconds(5));
}

Result<std::string> read_session_id() {
  UniqueFd random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!random) return system_failure();
  unsigned char bytes[kSessionIdBytes];
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so the loop continues from `got` until the
  // array is full and retries when a signal interrupts it.
  while (got < sizeof bytes) {
    ssize_t n = ::read(random.get(), bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure();
    if (n == 0) return fail("/dev/urandom ended early");
    got += static_cast<std::size_t>(n);
  }
  std::string id;
  // Two lower-case digits per byte, high half first: 0xa7 gives 10 and 7, hence "a7". Twelve bytes
  // make a 24-character id.
  for (unsigned char byte : bytes) {
    id.push_back(kHexDigits[byte >> 4]);
    id.push_back(kHexDigits[byte & 15]);
  }
  return id;
}

bool valid_destination(std::string_view destination) {
  // A leading '-' is refused because ssh would read the destination as an option. The character
  // list below also keeps out spaces, slashes and colons.
  if (destination.empty() || destination.front() == '-') return false;
  for (char c : destination) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

bool valid_session_id(std::string_view id) {
  // The id becomes part of file names, the unit name and a line run by a remote shell, so exactly
  // 24 hex digits are accepted here.
  if (id.size() != kSessionIdBytes * 2) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Writes to a pipe whose reader may have gone: the failure is a value, never SIGPIPE.
bool write_pipe(int fd, std::string_view bytes) { return write_all_to_pipe(fd, bytes) == 0; }

Status set_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write) {
  auto to_timeval = [](std::chrono::milliseconds value) {
    timeval tv{};
    // Splits milliseconds into whole seconds and the remaining microseconds: 100 ms becomes 0 s
    // and 100000 us, 8 s becomes 8 s and 0 us. A value of zero would mean no time-out at all to
    // the socket.
    tv.tv_sec = static_cast<time_t>(value.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(value.count() % 1000 * 1000);
    return tv;
  };
  timeval r = to_timeval(read), w = to_timeval(write);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return system_failure();
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return system_failure();
  return {};
}

UniqueFd connect_local(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, which leaves at least one zero byte from the initialiser as the
  // path's terminator. An empty descriptor covers every failure here, and the caller simply tries
  // again.
  if (path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

std::string forward_argument(const TunnelSession& session) {
  // `open_tunnel` passes this to -L and `teardown` passes it to the cancel request, so both must
  // build the same string for the cancel to name the same forward.
  return session.local_socket + ":" + session.remote_socket;
}

// Step 13: until the forwarded socket's peer sends the first letter of an RFB banner.
Result<UniqueFd> wait_until_ready(TunnelSession& session, const std::atomic<bool>& cancel) {
  const auto start = std::chrono::steady_clock::now();
  UniqueFd connection;
  for (;;) {
    if (cancel.load()) return fail(kCancelled);
    // The zero wait only polls. Checking the child on every round reports a dead tunnel at once
    // instead of after the full ready time-out.
    auto exited = wait_child(session.tunnel->pid, std::chrono::milliseconds(0));
    if (!exited) return std::unexpected(exited.error());
    if (*exited) {
      // Without this, `teardown` would signal a process id that the kernel may have given to
      // another process by then.
      session.tunnel->pid = -1;  // reaped
      return fail(kTunnelExited);
    }
    if (!connection) {
      connection = connect_local(session.local_socket);
      // The short read time-out keeps a silent connection from holding up the loop, which must
      // come back to the cancel flag and the child check.
      if (connection) HALVO_TRY_STATUS(set_timeouts(connection.get(), std::chrono::milliseconds(100), kConnectedWriteTimeout));
    }
    if (connection) {
      char first = 0;
      // Peeking leaves the byte in the socket, so whoever receives the stream still reads the
      // banner from its first letter.
      ssize_t n = ::recv(connection.get(), &first, 1, MSG_PEEK);
      // ssh accepts on the local socket before it has reached the remote one, and closes the
      // connection if that fails. An end of stream therefore means "not yet": drop it and connect
      // afresh on the next round.
      if (n == 0) {
        connection.reset();
      } else if (n == 1) {
        if (first != 'R') return fail(kInvalidBanner);
        HALVO_TRY_STATUS(set_timeouts(connection.get(), kConnectedReadTimeout, kConnectedWriteTimeout));
        return connection;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ETIMEDOUT && errno != EINTR) {
        return system_failure();
      }
    }
    // Tested after the attempt, so at least one connection is tried. A connection that stays open
    // but silent is kept for the next round.
    if (std::chrono::steady_clock::now() - start > kReadyTimeout) return fail(kNotReady);
    std::this_thread::sleep_for(kReadyPoll);
  }
}

}  // namespace

ChildSpec ssh_command(const std::string& destination, const std::string& program) {
  ChildSpec command;
  command.program = program;
  command.search_path = false;
  command.close_other_descriptors = true;
  // The destination comes last because ssh takes whatever follows it as the remote command.
  // Callers rely on this when they append their command to `args`. The tunnel builds its own list,
  // since its -L option has to precede the destination.
  command.args = {"-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=8",
                  "-o", "ServerAliveInterval=2", "-o", "ServerAliveCountMax=3", destination};
  return command;
}

Result<ChildExit> wait_for_exit(pid_t pid, int seconds, const std::atomic<bool>& cancel) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (cancel.load()) {
      kill_and_reap(pid);
      return fail(kCancelled);
    }
    // The exit is polled before the deadline is looked at, so a process that has ended is reported
    // as such even on the round where time runs out.
    auto polled = wait_child(pid, std::chrono::milliseconds(0));
    if (!polled) {
      kill_and_reap(pid);
      return std::unexpected(polled.error());
    }
    if (*polled) return **polled;
    // Elapsed time is cut to whole seconds: with a limit of 2, 1.99 s counts as 1 and the wait
    // goes on, and 2.0 s ends it.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (elapsed.count() >= seconds) {
      kill_and_reap(pid);
      return fail(kTimedOut);
    }
    std::this_thread::sleep_for(kProcessPoll);
  }
}

Result<ChildExit> run_with_deadline(const ChildSpec& command, int seconds) {
  // A flag that stays false, so the clean-up commands in `teardown` still run after the user has
  // cancelled.
  static const std::atomic<bool> never{false};
  Child child = HALVO_TRY(spawn_child(command));
  return wait_for_exit(child.pid, seconds, never);
}

void TunnelSession::teardown() {
  if (tunnel) {
    // Works from partial progress: the tunnel may be absent, and the remaining steps run
    // regardless. Killing the tunnel first ends its use of the forward before the socket file is
    // removed.
    tunnel->stdin_fd.reset();
    kill_and_reap(tunnel->pid);
    tunnel.reset();
  }
  ChildSpec cancel_forward;
  cancel_forward.program = ssh_program;
  cancel_forward.search_path = false;
  cancel_forward.close_other_descriptors = true;
  // Asks a shared ssh master connection, if the user's configuration has one, to drop the forward.
  // Such a forward would outlive the tunnel process killed above.
  cancel_forward.args = {"-O", "cancel", "-L", forward_argument(*this), destination};
  cancel_forward.stdin_spec = StdioNull{};
  cancel_forward.stdout_spec = StdioNull{};
  cancel_forward.stderr_spec = StdioNull{};
  (void)run_with_deadline(cancel_forward, kCancelForwardSeconds);
  if (!local_socket.empty()) ::unlink(local_socket.c_str());
  ChildSpec stop = ssh_command(destination, ssh_program);
  stop.args.push_back("systemctl --user stop " + unit_name);
  stop.stdin_spec = StdioNull{};
  stop.stdout_spec = StdioNull{};
  stop.stderr_spec = StdioNull{};
  (void)run_with_deadline(stop, kStopUnitSeconds);
}

std::string session_directory_path(const TransportSettings& settings) {
  if (!settings.session_directory.empty()) return settings.session_directory;
  // One fixed place per user, so the session log a failure names is always found there; the
  // entry in shared /tmp is trusted only after `open_session_directory` has checked it is ours.
  return fmt::format("/tmp/halvo-devices-{}", ::getuid());
}

Result<UniqueFd> open_session_directory(const std::string& path) {
  // Creates the parents one by one, starting past the leading slash: for /a/b/c this makes /a,
  // then /a/b, and the last mkdir makes /a/b/c. Existing entries are accepted at this stage.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return system_failure();
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_failure();
  // Whoever made the entry, it is trusted only as a real directory of ours with no group or
  // other access, checked through the descriptor that is then used.
  UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(kUnsafeDirectory);
    return system_failure();
  }
  struct stat info {};
  if (::fstat(directory.get(), &info) != 0) return system_failure();
  // Any group or other bit fails: 0755 & 077 is 055, while 0700 & 077 is 0. An existing directory
  // with wider access is refused and its mode is not changed.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return fail(kUnsafeDirectory);
  return directory;
}

std::expected<OpenedTunnel, TunnelFailure> open_tunnel(const std::atomic<bool>& cancel,
                                                       const TransportSettings& settings) {
  // Used just for a failure to get the id, when no log name can be formed yet. Later failures go
  // through `failed`, which adds the log path.
  auto early = [](const Error& error) { return std::unexpected(TunnelFailure{error.message, std::nullopt}); };
  auto id = read_session_id();
  if (!id) return early(id.error());
  const std::string directory_path = session_directory_path(settings);
  const std::string log_name = "halvo-eye-" + *id + ".log";
  const std::string log_path = directory_path + "/" + log_name;
  auto failed = [&](std::string message) { return std::unexpected(TunnelFailure{std::move(message), log_path}); };

  if (cancel.load()) return failed(kCancelled);
  if (!valid_destination(settings.destination)) return failed(kBadDestination);
  if (!valid_session_id(*id)) return failed(kBadSessionId);
  auto directory = open_session_directory(directory_path);
  if (!directory) return failed(directory.error().message);
  // Eight digits of the id keep the path short, since a Unix socket address holds few bytes. With
  // /tmp/halvo-devices-1000 the path is 23 + 5 + 8 + 5 = 41 bytes, well under the limit of 100.
  const std::string local_socket = directory_path + "/vnc-" + id->substr(0, 8) + ".sock";
  if (local_socket.size() > kMaxSocketPathBytes) return failed(kPathTooLong);
  const std::string unit_name = "halvo-eye-" + *id;
  // Opened relative to the checked directory descriptor, so the file lands in that directory even
  // if the path is changed meanwhile. O_EXCL makes an existing name an error instead of reusing
  // the file.
  UniqueFd log(::openat(directory->get(), log_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!log) return failed(std::strerror(errno));

  // Runtime discovery.
  ChildSpec discovery = ssh_command(settings.destination, settings.ssh_program);
  discovery.args.push_back(kDiscoveryCommand);
  discovery.stdin_spec = StdioNull{};
  discovery.stdout_spec = StdioPipe{};
  discovery.stderr_spec = StdioFd{log.get()};
  auto discovering = spawn_child(discovery);
  if (!discovering) return failed(discovering.error().message);
  // The exit is awaited before the pipe is read. This works because the expected path is short and
  // fits in the pipe's buffer, so the child need not wait for a reader.
  auto discovered = wait_for_exit(discovering->pid, kDiscoverySeconds, cancel);
  if (!discovered) return failed(discovered.error().message);
  if (!discovered->success()) return failed(kDiscoveryFailed);
  if (!discovering->stdout_fd) return failed(kMissingStdout);
  std::string runtime_dir;
  char buffer[kMaxRuntimeOutputBytes];
  while (runtime_dir.size() < kMaxRuntimeOutputBytes) {
    ssize_t n = ::read(discovering->stdout_fd.get(), buffer, kMaxRuntimeOutputBytes - runtime_dir.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::strerror(errno));
    if (n == 0) break;
    runtime_dir.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(runtime_dir)) return failed(kNotUtf8);
  // Only the prefix followed by one or more digits passes, such as /run/user/1000. A login
  // message, a line feed or a further slash fails, which matters because this text goes unquoted
  // into the remote shell line.
  bool runtime_ok = runtime_dir.starts_with(kRuntimePrefix) && runtime_dir.size() > kRuntimePrefix.size();
  for (std::size_t i = kRuntimePrefix.size(); runtime_ok && i < runtime_dir.size(); ++i)
    runtime_ok = runtime_dir[i] >= '0' && runtime_dir[i] <= '9';
  if (!runtime_ok) return failed(kNotRuntimeDirectory);

  TunnelSession session;
  session.ssh_program = settings.ssh_program;
  session.destination = settings.destination;
  session.unit_name = unit_name;
  session.remote_socket = runtime_dir + "/" + unit_name + ".sock";
  session.local_socket = local_socket;
  const std::string control_socket = runtime_dir + "/" + unit_name + "-control.sock";
  // Runs in a remote shell without quoting, so its variable parts must stay free of spaces and
  // shell characters. The digit check on the runtime directory and the hex id ensure that.
  const std::string startup_line =
      "systemd-run --user --quiet --unit=" + unit_name +
      " --collect --property=UMask=0077 --property=RuntimeMaxSec=43200 /usr/bin/wayvnc --config=/dev/null --socket=" +
      control_socket + " --unix-socket --exit-on-disconnect --disable-resizing --max-fps=60 " + session.remote_socket +
      "\n";
  // From here on use this instead of `failed`, because a unit may already be running remotely even
  // when the local ssh reports an error.
  auto torn_down = [&](std::string message) {
    session.teardown();
    return failed(std::move(message));
  };

  // Start-up.
  ChildSpec startup = ssh_command(settings.destination, settings.ssh_program);
  startup.args.push_back("sh -s");
  startup.stdin_spec = StdioPipe{};
  startup.stdout_spec = StdioNull{};
  startup.stderr_spec = StdioFd{log.get()};
  auto starting = spawn_child(startup);
  if (!starting) return torn_down(starting.error().message);
  if (!starting->stdin_fd) {
    kill_and_reap(starting->pid);
    return torn_down(kMissingStdin);
  }
  if (!write_pipe(starting->stdin_fd.get(), startup_line)) {
    kill_and_reap(starting->pid);
    return torn_down(kStartupWriteFailed);
  }
  // Closing the pipe gives the remote `sh -s` its end of input. Left open, the shell would keep
  // waiting and the start-up would run into its deadline.
  starting->stdin_fd.reset();
  auto started = wait_for_exit(starting->pid, kStartupSeconds, cancel);
  if (!started) return torn_down(started.error().message);
  if (!started->success()) return torn_down(kStartFailed);

  // The tunnel; its standard input stays open for the whole session.
  ChildSpec tunnel;
  tunnel.program = settings.ssh_program;
  tunnel.search_path = false;
  tunnel.close_other_descriptors = true;
  // The remote `cat` runs until its input ends, so the open stdin pipe holds the tunnel up. The
  // bind mask 0177 leaves the local socket with mode 0600, and a forward that cannot be set up
  // ends ssh, which `wait_until_ready` then notices.
  tunnel.args = {"-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ExitOnForwardFailure=yes",
                 "-o", "ConnectTimeout=8", "-o", "ServerAliveInterval=2", "-o", "ServerAliveCountMax=3",
                 "-o", "StreamLocalBindMask=0177", "-L", forward_argument(session), settings.destination,
                 "cat >/dev/null"};
  tunnel.stdin_spec = StdioPipe{};
  tunnel.stdout_spec = StdioNull{};
  tunnel.stderr_spec = StdioFd{log.get()};
  auto tunnelling = spawn_child(tunnel);
  if (!tunnelling) return torn_down(tunnelling.error().message);
  // The session must own the child before the wait begins, as both `wait_until_ready` and
  // `teardown` reach it through the session.
  session.tunnel = std::move(*tunnelling);

  auto stream = wait_until_ready(session, cancel);
  if (!stream) return torn_down(stream.error().message);
  // `TunnelSession` has no destructor that cleans up, so from here the caller has to run
  // `teardown`.
  return OpenedTunnel{std::move(session), std::move(*stream), *id, directory_path};
}

}  // namespace halvo::remote_desktop::transport
