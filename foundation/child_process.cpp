/*
 * Starts child processes through posix_spawn, waits for them with a deadline, and can run one to
 * completion while feeding its input and collecting its output. Starting a child turns the spec
 * into an ordered list of actions that the child carries out before the exec, and hands the
 * parent's pipe ends back in the result. The full run builds on that: it pipes the three standard
 * streams, serves them from one poll loop, then reaps the child, killing it first if the deadline
 * passed. Waiting reaps, so a pid can be waited for successfully once.
 */
#include "foundation/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace halvo {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Ties both spawn objects to a scope, so the early error returns in spawn_child release them too.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

struct PipePair {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<PipePair> make_pipe() {
  int fds[2];
  // Close-on-exec keeps both original ends out of the started program, which gets just the copy
  // made by dup2. If it inherited the parent's end of its own stdin, it would not see end of
  // input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("Could not create a pipe: {}.", errno_text(errno)));
  return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Arranges one standard stream of the child. `parent_end` receives our side of a pipe.
Status arrange_stream(posix_spawn_file_actions_t* actions, const StdioSpec& stream, int target, bool child_reads,
                      UniqueFd& parent_end, std::vector<UniqueFd>& keep_alive) {
  if (std::holds_alternative<StdioInherit>(stream)) return {};
  if (std::holds_alternative<StdioNull>(stream)) {
    posix_spawn_file_actions_addopen(actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
    return {};
  }
  if (std::holds_alternative<StdioPipe>(stream)) {
    auto pipe = HALVO_TRY(make_pipe());
    UniqueFd child_end = child_reads ? std::move(pipe.read_end) : std::move(pipe.write_end);
    parent_end = child_reads ? std::move(pipe.write_end) : std::move(pipe.read_end);
    posix_spawn_file_actions_adddup2(actions, child_end.get(), target);
    // The action records a descriptor number, not the descriptor, so the child's end must stay
    // open until the spawn has happened.
    keep_alive.push_back(std::move(child_end));
    return {};
  }
  if (const auto* given = std::get_if<StdioFd>(&stream)) {
    posix_spawn_file_actions_adddup2(actions, given->fd, target);
    return {};
  }
  const auto& path = std::get<StdioPath>(stream);
  posix_spawn_file_actions_addopen(actions, target, path.path.c_str(), path.flags, 0);
  return {};
}

}  // namespace

Result<Child> spawn_child(const ChildSpec& command) {
  if (command.program.empty()) return fail("No program was named to start.");
  SpawnAttributes sa;

  // Ignored and blocked signals would otherwise carry over the exec; the child starts with default
  // handling and nothing blocked.
  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&sa.attr, &all_signals);
  posix_spawnattr_setsigmask(&sa.attr, &no_signals);
  if (command.new_session) flags |= POSIX_SPAWN_SETSID;
  // A new session already makes the child the leader of its own group, and setpgid fails for a
  // session leader, so the two flags are not combined. Group 0 means a group numbered after the
  // child's pid.
  if (command.new_process_group && !command.new_session) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&sa.attr, 0);
  }
  posix_spawnattr_setflags(&sa.attr, flags);

  Child child;
  // Closes the child's pipe ends in this process on return. While a write end stayed open here,
  // reading the child's output would not reach end of file.
  std::vector<UniqueFd> child_ends;
  // Actions run in the order they are added. Stream paths are therefore opened before the
  // directory changes below, while a relative program path is resolved after them.
  HALVO_TRY_STATUS(arrange_stream(&sa.actions, command.stdin_spec, 0, true, child.stdin_fd, child_ends));
  HALVO_TRY_STATUS(arrange_stream(&sa.actions, command.stdout_spec, 1, false, child.stdout_fd, child_ends));
  HALVO_TRY_STATUS(arrange_stream(&sa.actions, command.stderr_spec, 2, false, child.stderr_fd, child_ends));
  if (command.working_directory)
    posix_spawn_file_actions_addchdir_np(&sa.actions, command.working_directory->c_str());
  // Comes second, so the descriptor wins if both directories are given, and before the closing
  // below, which may close that descriptor in the child.
  if (command.working_directory_fd) posix_spawn_file_actions_addfchdir_np(&sa.actions, *command.working_directory_fd);
  // After the streams are in place, so their sources above 2 may close with the rest. A program
  // started from its descriptor keeps that one, as descriptor 3: the interpreter of a script
  // opens it by its /proc name after the exec.
  std::optional<int> program_fd = command.program_fd;
  if (command.close_other_descriptors) {
    if (program_fd) {
      // With program_fd 9, the child copies 9 to 3, closes everything from 4 up, and is started
      // from /proc/self/fd/3.
      posix_spawn_file_actions_adddup2(&sa.actions, *program_fd, 3);
      program_fd = 3;
    }
    posix_spawn_file_actions_addclosefrom_np(&sa.actions, program_fd ? 4 : 3);
  }

  std::vector<std::string> arg_storage;
  arg_storage.push_back(command.argv0.value_or(command.program));
  arg_storage.insert(arg_storage.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // Pointers are taken once the storage is complete; a later push_back could move the strings and
  // leave them dangling.
  for (auto& arg : arg_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  char** env = environ;
  // A given environment replaces the inherited one entirely, so an empty list starts the child
  // with no variables.
  if (command.environment) {
    env_storage = *command.environment;
    for (auto& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  if (program_fd) {
    // The descriptor's own link names the open file itself, never a path that could be swapped.
    std::string self = fmt::format("/proc/self/fd/{}", *program_fd);
    // The path is resolved in the child, after its actions, so the number refers to the child's
    // descriptors. The error comes back as the return value, not in errno.
    int rc = posix_spawn(&pid, self.c_str(), &sa.actions, &sa.attr, argv.data(), env);
    if (rc != 0) return fail(fmt::format("Could not start {}: {}.", command.program, errno_text(rc)));
    child.pid = pid;
    return child;
  }
  int rc = command.search_path && command.program.find('/') == std::string::npos
               ? posix_spawnp(&pid, command.program.c_str(), &sa.actions, &sa.attr, argv.data(), env)
               : posix_spawn(&pid, command.program.c_str(), &sa.actions, &sa.attr, argv.data(), env);
  if (rc != 0) return fail(fmt::format("Could not start {}: {}.", command.program, errno_text(rc)));
  child.pid = pid;
  return child;
}

Result<UniqueFd> open_process_descriptor(pid_t pid) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd.valid()) return fail(fmt::format("Could not watch process {}: {}.", pid, errno_text(errno)));
  return fd;
}

// An empty result means the deadline passed with the child still running; a failure means waitpid
// itself failed. A zero deadline still looks once, since the time is checked after waitpid.
Result<std::optional<ChildExit>> wait_child(pid_t pid, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  // The process descriptor turns readable the moment the child exits, so the wait ends then
  // rather than at the next pause; without one (an old kernel), the pauses grow to 20 ms.
  // (Called through syscall: this C library's <sys/pidfd.h> does not declare it for C++.)
  const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      ChildExit exit;
      if (WIFEXITED(status)) exit.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
        exit.core_dumped = WCOREDUMP(status);
      }
      return std::optional<ChildExit>(exit);
    }
    if (got < 0 && errno != EINTR) return fail(fmt::format("Could not wait for process {}: {}.", pid, errno_text(errno)));
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::optional<ChildExit>();
    if (exited.valid()) {
      pollfd ready{exited.get(), POLLIN, 0};
      // Rounded up, because 0.4 ms rounded down to 0 would make the loop spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      // Poll reports the exit but does not reap, so the loop returns to waitpid for the status.
      if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left, std::numeric_limits<int>::max()))) >= 0 ||
          errno == EINTR)
        continue;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Result<CompletedChild> run_child(ChildSpec command, std::string_view input, RunLimits limits) {
  command.stdin_spec = StdioPipe{};
  command.stdout_spec = StdioPipe{};
  command.stderr_spec = StdioPipe{};
  auto child = HALVO_TRY(spawn_child(command));
  auto until = std::chrono::steady_clock::now() + limits.deadline;

  CompletedChild done;
  std::size_t written = 0;
  // With nothing to send, closing now gives the child end of input at once.
  if (input.empty()) child.stdin_fd.reset();
  // A blocking write of a large input could stall here while the child stalls on a full output
  // pipe, each waiting for the other.
  for (UniqueFd* fd : {&child.stdin_fd, &child.stdout_fd, &child.stderr_fd})
    if (fd->valid()) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

  char buffer[65536];
  // Ends when both outputs reach end of file, not when the child exits: a descendant holding a
  // pipe open keeps the loop going until the deadline.
  while (child.stdout_fd.valid() || child.stderr_fd.valid()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      done.timed_out = true;
      break;
    }
    pollfd fds[3];
    int count = 0;
    UniqueFd* owners[3];
    for (UniqueFd* fd : {&child.stdout_fd, &child.stderr_fd}) {
      if (!fd->valid()) continue;
      fds[count] = {fd->get(), POLLIN, 0};
      owners[count++] = fd;
    }
    if (child.stdin_fd.valid()) {
      fds[count] = {child.stdin_fd.get(), POLLOUT, 0};
      owners[count++] = &child.stdin_fd;
    }
    // The cast rounds down, so the extra millisecond keeps a remaining fraction from becoming a
    // zero wait.
    int wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0 && errno != EINTR) return fail(fmt::format("Could not wait for output: {}.", errno_text(errno)));
    for (int i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      UniqueFd* fd = owners[i];
      if (fd == &child.stdin_fd) {
        ssize_t n = ::write(fd->get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) fd->reset();
        if (written == input.size()) fd->reset();
        continue;
      }
      std::string& sink = fd == &child.stdout_fd ? done.standard_output : done.standard_error;
      ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
      if (n > 0) {
        // With a limit of 10 and 8 bytes held, a read of 5 keeps 2 and marks the output truncated.
        // Reading goes on past the limit so that the child does not block on a full pipe.
        std::size_t room = limits.max_output_bytes > sink.size() ? limits.max_output_bytes - sink.size() : 0;
        std::size_t take = std::min(room, static_cast<std::size_t>(n));
        sink.append(buffer, take);
        if (take < static_cast<std::size_t>(n)) done.output_truncated = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd->reset();
      }
    }
  }
  // The outputs may close before the input is used up; a child still reading would otherwise wait
  // for more while we wait for its exit.
  child.stdin_fd.reset();

  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (!done.timed_out) {
    // The remaining time may already be negative; clamped to zero, it still allows one look for an
    // exit.
    auto exit = HALVO_TRY(wait_child(child.pid, std::max(remaining, std::chrono::milliseconds(0))));
    if (exit) {
      done.exit = *exit;
      return done;
    }
    done.timed_out = true;
  }
  ::kill(child.pid, SIGKILL);
  // Reaps the killed child. If that takes over five seconds, the exit stays unset, and the output
  // gathered so far is returned either way.
  auto exit = HALVO_TRY(wait_child(child.pid, std::chrono::milliseconds(5000)));
  if (exit) done.exit = *exit;
  return done;
}

}  // namespace halvo
