/*
 * Starts one program with its output on a pipe, collects that output, reaps the child and turns
 * the outcome into the text or a message. Reading ends at end of file, which comes only when every
 * process holding the write end has closed it, and the exit status is then awaited with the time
 * that is left. Early returns after the start go through stop_group first.
 */
#include "platform/system_commands/system_command.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/utf8.h"

extern char** environ;

namespace halvo::system_command {
namespace {

using Clock = std::chrono::steady_clock;

// An inherited LC_ALL is dropped before the new one is added, since with two entries it would be
// up to the program which one counts. LC_ALL overrides LANG and the other LC_ variables, so those
// can stay.
std::vector<std::string> environment_with_c_locale() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with("LC_ALL=")) environment.emplace_back(text);
  }
  environment.emplace_back("LC_ALL=C");
  return environment;
}

std::unexpected<Error> uncertain(const std::string& name, const std::string& error) {
  return fail(fmt::format("The {} result is uncertain: {}. Inspect the session before retrying.", name, error));
}

// Stops the command and everything it started, then reaps it.
void stop_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  (void)wait_child(pid, std::chrono::seconds(5));
}

std::string describe(const ChildExit& exit) {
  if (exit.exit_code) return fmt::format("exit status: {}", *exit.exit_code);
  if (exit.signal) return fmt::format("signal: {}", *exit.signal);
  return "unknown status";
}

}  // namespace

Result<std::string> run_system_command(const std::string& name, const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds deadline) {
  ChildSpec launch;
  launch.program = program;
  launch.args = arguments;
  launch.environment = environment_with_c_locale();
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioPipe{};
  launch.stderr_spec = StdioNull{};
  // Its own group, so a deadline stops grandchildren that keep the output open as well.
  launch.new_process_group = true;
  auto child = spawn_child(launch);
  if (!child) return fail(fmt::format("{} is unavailable or could not start: {}", name, child.error().message));
  const pid_t pid = child->pid;
  if (!child->stdout_fd) {
    stop_group(pid);
    return fail("The command result pipe is unavailable.");
  }
  // One deadline covers reading and waiting, so a program that trickles output cannot extend it.
  const auto until = Clock::now() + deadline;
  std::string output;
  char buffer[16'384];
  for (;;) {
    // Rounded up, so 0.4 ms left still counts as 1 and the time is over only once the deadline has
    // really passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      stop_group(pid);
      return uncertain(name, fmt::format("it did not finish within {} milliseconds", deadline.count()));
    }
    struct pollfd ready{child->stdout_fd.get(), POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) {
      // Saved first, because the calls in stop_group can overwrite errno.
      int code = errno;
      stop_group(pid);
      return uncertain(name, std::strerror(code));
    }
    if (polled == 0) continue;
    // A closed pipe also wakes poll, though only POLLIN is asked for; read then returns 0 and the
    // loop ends.
    ssize_t n = ::read(child->stdout_fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      stop_group(pid);
      return uncertain(name, std::strerror(code));
    }
    if (n == 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    // Exactly 65,536 bytes pass and one more fails.
    if (output.size() > kMaxOutputBytes) {
      child->stdout_fd.reset();
      stop_group(pid);
      return fail(fmt::format("The {} result exceeded its limit. Inspect the session before retrying.", name));
    }
  }
  child->stdout_fd.reset();
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  // The time may have run out during the last read, so a negative rest becomes 0.
  auto exit = wait_child(pid, std::max(left, std::chrono::milliseconds(0)));
  if (!exit) {
    stop_group(pid);
    return uncertain(name, exit.error().message);
  }
  // The outer result fails when waiting itself failed; an empty value inside means the child was
  // still running at the deadline.
  if (!*exit) {
    stop_group(pid);
    return uncertain(name, fmt::format("it did not finish within {} milliseconds", deadline.count()));
  }
  if (!(*exit)->success())
    return fail(fmt::format("{} did not accept the request ({}); inspect the session before retrying.", name,
                            describe(**exit)));
  // Checked on the whole output, because a character may be split between two reads.
  if (!is_valid_utf8(output))
    return fail(fmt::format("{} returned an unreadable result; inspect the session before retrying.", name));
  return output;
}

}  // namespace halvo::system_command
