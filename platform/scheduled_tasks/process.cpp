#include "platform/scheduled_tasks/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/utf8.h"

extern char** environ;

namespace halvo::scheduled_tasks::process {
namespace fs = std::filesystem;
namespace {

struct Capture {
  UniqueFd fd;
  std::string kept;
  bool lost = false;  // more arrived than was kept, or a read failed

  // One read; false once the stream has ended (or failed) and the descriptor is closed.
  bool read_once() {
    std::array<char, 4'096> chunk;
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) {
      if (got < 0) lost = true;
      fd.reset();
      return false;
    }
    const std::size_t room = kKeptOutputBytes - kept.size();
    const std::size_t take = std::min(room, static_cast<std::size_t>(got));
    kept.append(chunk.data(), take);
    if (take < static_cast<std::size_t>(got)) lost = true;
    return true;
  }
  std::string text() const {
    std::string out = replace_invalid_utf8(kept);
    if (lost) out += kTruncatedNote;
    return out;
  }
};

std::string errno_text(int error) { return std::strerror(error); }

bool foreign(const struct stat& status) { return status.st_uid != 0 && status.st_uid != ::geteuid(); }

// The program itself: owned by root or this user and writable by nobody else.
bool others_may_change_file(const struct stat& status) {
  return foreign(status) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder above it: the same, except that a sticky shared folder (/tmp) lets nobody replace or
// rename an entry that belongs to someone else, so it cannot swap what lies below.
bool others_may_change_folder(const struct stat& status) {
  if (foreign(status)) return true;
  return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0;
}

}  // namespace

std::string read_capped_output(UniqueFd descriptor) {
  Capture capture{std::move(descriptor), {}, false};
  while (capture.fd.valid() && capture.read_once()) {
  }
  return capture.text();
}

Result<fs::path> check_installed_fx(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail("Installed fx is unavailable: " + errno_text(errno));
  if (!path.is_absolute() || !S_ISREG(status.st_mode)) return fail("Installed fx must be an executable file");
  if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return fail("Installed fx is not executable");
  return path;
}

Result<UniqueFd> open_trusted_program(const fs::path& path, bool fx) {
  const std::string unavailable = fx ? "Installed fx is unavailable: " : "The system program is unavailable: ";
  const std::string changeable = fx ? "Installed fx, or a folder above it, can be changed by another user"
                                    : "The system program, or a folder above it, can be changed by another user";
  if (fx) HALVO_TRY(check_installed_fx(path));
  // Resolved once; what runs is the file opened here, whatever the path names later.
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  if (error) return fail(unavailable + error.message());
  UniqueFd program(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!program.valid()) return fail(unavailable + errno_text(errno));
  struct stat status {};
  if (::fstat(program.get(), &status) != 0) return fail(unavailable + errno_text(errno));
  if (!S_ISREG(status.st_mode)) return fail(fx ? "Installed fx must be an executable file" : unavailable + "not a file");
  if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
    return fail(fx ? "Installed fx is not executable" : unavailable + "not executable");
  if (others_may_change_file(status)) return fail(changeable);
  for (fs::path folder = real.parent_path();; folder = folder.parent_path()) {
    struct stat above {};
    if (::stat(folder.c_str(), &above) != 0) return fail(unavailable + errno_text(errno));
    if (others_may_change_folder(above)) return fail(changeable);
    if (!folder.has_relative_path()) break;
  }
  return program;
}

std::vector<std::string> command_environment(const fs::path& home) {
  std::vector<std::string> environment = {"HOME=" + home.string()};
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    // A command sees what the application sees, with the home folder it was checked against.
    if (text.starts_with("HOME=") || text.find('=') == std::string_view::npos) continue;
    environment.emplace_back(text);
  }
  return environment;
}

Outcome run(const Launch& launch, CancelToken& token) {
  Outcome outcome;
  // The child keeps no descriptor of ours but its program's, which the interpreter of a "#!"
  // script opens by its /proc name after the exec.
  ChildSpec child_start;
  child_start.program = launch.program_name;
  child_start.program_fd = launch.program;
  child_start.close_other_descriptors = true;
  child_start.search_path = false;
  child_start.args = launch.arguments;
  child_start.environment = launch.environment;
  child_start.working_directory_fd = launch.workspace;
  child_start.stdin_spec = StdioNull{};
  child_start.stdout_spec = StdioPipe{};
  child_start.stderr_spec = StdioPipe{};
  child_start.new_process_group = true;
  auto child = spawn_child(child_start);
  if (!child) {
    outcome.output = "Command was not launched: " + child.error().message;
    outcome.cancelled = token.is_cancelled();
    outcome.exited = !outcome.cancelled;
    outcome.exit_code = 127;
    return outcome;
  }
  outcome.launched = true;
  const pid_t pid = child->pid;
  auto watched = open_process_descriptor(pid);
  UniqueFd exited_fd = watched ? std::move(*watched) : UniqueFd();

  Capture out{std::move(child->stdout_fd), {}, false};
  Capture err{std::move(child->stderr_fd), {}, false};
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + launch.limit;
  std::optional<Clock::time_point> grace_end;
  bool reaped = false;
  bool killed = false;
  std::optional<std::string> wait_failure;
  int status = 0;

  const auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    killed = true;
  };
  // The leader is waited for without being reaped, so its process group cannot have been handed
  // to anyone else when the group is killed; only then is it reaped.
  const auto reap = [&] {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
      if (errno == EINTR) return;
      wait_failure = errno_text(errno);
      kill_group();
      (void)::waitpid(pid, &status, 0);
      reaped = true;
      grace_end = Clock::now() + kPipeGrace;
      return;
    }
    if (info.si_pid == 0) return;  // still running
    kill_group();
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    grace_end = Clock::now() + kPipeGrace;
  };

  for (;;) {
    if (!reaped) reap();
    if (reaped && !out.fd.valid() && !err.fd.valid()) break;
    const auto now = Clock::now();
    if (reaped && grace_end && now >= *grace_end) {
      // Something outside the group kept the pipes: what was read is kept, marked as cut short.
      for (Capture* capture : {&out, &err})
        if (capture->fd.valid()) {
          capture->fd.reset();
          capture->lost = true;
          outcome.held_open = true;
        }
      break;
    }
    if (!reaped && !killed && token.is_cancelled()) kill_group();
    if (!reaped && !killed && now >= deadline) {
      outcome.timed_out = true;
      kill_group();
    }
    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    for (Capture* capture : {&out, &err})
      if (capture->fd.valid()) fds[count++] = pollfd{capture->fd.get(), POLLIN, 0};
    if (!reaped && exited_fd.valid()) fds[count++] = pollfd{exited_fd.get(), POLLIN, 0};
    if (!reaped && !killed && token.event_descriptor() >= 0)
      fds[count++] = pollfd{token.event_descriptor(), POLLIN, 0};
    auto until = reaped ? *grace_end : (killed ? now + std::chrono::milliseconds(250) : deadline);
    // Without a process descriptor the exit is noticed by looking again every 50 ms.
    if (!reaped && !exited_fd.valid()) until = std::min(until, now + std::chrono::milliseconds(50));
    const auto wait = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    const int ready = ::poll(fds.data(), count, static_cast<int>(std::min<std::int64_t>(wait, 60'000)));
    if (ready < 0 && errno != EINTR) {
      wait_failure = errno_text(errno);
      if (!reaped) {
        kill_group();
        (void)::waitpid(pid, &status, 0);
        reaped = true;
      }
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out.fd.get()) (void)out.read_once();
      else if (fds[i].fd == err.fd.get()) (void)err.read_once();
    }
  }
  token.finish();

  std::string output;
  for (const std::string& text : {out.text(), err.text()}) {
    if (text.empty()) continue;
    if (!output.empty()) output += "\n";
    output += text;
  }
  if (wait_failure) {
    output += "\nChild wait failed: " + *wait_failure;
  } else if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  }
  if (outcome.timed_out)
    output += fmt::format("\nTimed out after {} seconds; effects may already have occurred.",
                          std::chrono::duration_cast<std::chrono::seconds>(launch.limit).count());
  outcome.cancelled = token.is_cancelled();
  if (outcome.cancelled) output += "\nCancelled; effects may already have occurred. Cancellation is not rollback.";
  if (outcome.held_open) output += kHeldOpenNote;
  outcome.output = std::move(output);
  return outcome;
}

}  // namespace halvo::scheduled_tasks::process
