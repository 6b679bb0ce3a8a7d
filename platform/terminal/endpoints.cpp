/*
 * Works out where the terminal helpers' sockets live, checks the file system around them, and
 * connects to a helper or starts one. start_helper first tries an existing socket through the
 * caller's validator; if there is none, or nobody listens on it, it prepares private directories,
 * spawns the executable and polls the same validator until it succeeds, fails for good or runs out
 * of time. The path checks build on each other: check_socket_file uses ensure_private_dir, which
 * uses check_private_path.
 */
#include "platform/terminal/endpoints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/child_process.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace halvo::terminal {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return fs::path(home);
}

// The named variable gives the full socket path, and file_name is then ignored. Otherwise
// XDG_RUNTIME_DIR=/run/user/1000 with "tolv.sock" gives /run/user/1000/halvo-tolv/tolv.sock, and
// the home directory is the last resort.
std::optional<fs::path> endpoint_path(const char* variable, std::string_view file_name) {
  if (const char* value = std::getenv(variable)) return fs::path(value);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) return fs::path(runtime) / "halvo-tolv" / file_name;
  if (auto home = home_dir()) return *home / ".local/state/halvo/tolv" / file_name;
  return std::nullopt;
}

// Looks at the text alone, not at the file system. Only a whole ".." component is refused, so a
// name such as "a..b" passes.
TolvResult<void> check_private_path(const fs::path& path) {
  const std::string& text = path.native();
  bool traversal = false;
  for (const auto& part : path)
    if (part == "..") traversal = true;
  if (text.empty() || text.front() != '/' || traversal) return denied("TOLV paths must be absolute without traversal");
  return {};
}

// Walks from the root down, one component at a time, so each ancestor is checked before anything
// is created below it. With `create` false, a missing component is an error.
TolvResult<void> ensure_private_dir(const fs::path& directory, bool create) {
  if (auto checked = check_private_path(directory); !checked) return checked;
  fs::path prefix;
  for (const auto& part : directory.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    prefix /= part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) {
      const int error = errno;
      if (!create || error != ENOENT) return tolv_fail(TerminalError::os(error));
      // Another process may create the directory between the two calls, so EEXIST is accepted. The
      // second lstat then makes the checks below apply to whatever is really there.
      if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return tolv_fail(TerminalError::os(errno));
      if (::lstat(prefix.c_str(), &st) != 0) return tolv_fail(TerminalError::os(errno));
    }
    if (!S_ISDIR(st.st_mode)) return denied("TOLV directory path contains a link or non-directory");
    // Write access for group or others would let them swap a component, unless the sticky bit
    // limits renaming and deleting. An ancestor with mode 1777, as /tmp usually has, passes; 0775
    // does not.
    if ((st.st_mode & 022) != 0 && (st.st_mode & 01000) == 0)
      return denied("TOLV directory ancestry permits foreign replacement");
  }
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) return tolv_fail(TerminalError::os(errno));
  // The last directory has a stricter rule than its ancestors: it belongs to the effective user
  // and gives group and others no access. 0700 passes, 0750 does not.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return denied("TOLV endpoint and state directories must be private to their owner");
  return {};
}

TolvResult<SocketIdentity> check_socket_file(const fs::path& socket) {
  if (auto checked = check_private_path(socket); !checked) return tolv_fail(std::move(checked.error()));
  const fs::path parent = socket.lexically_normal().parent_path();
  // A path with a trailing slash has no file name and is refused here.
  if (parent.empty() || !socket.has_filename()) return denied("TOLV socket has no parent");
  if (auto dir = ensure_private_dir(parent, false); !dir) return tolv_fail(std::move(dir.error()));
  struct stat st {};
  if (::lstat(socket.c_str(), &st) != 0) return tolv_fail(TerminalError::os(errno));
  // Mode 0600 passes and 0666 does not. Because of lstat, a link to a socket is not accepted as
  // one.
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return denied("TOLV socket must be an owner-only actual Unix socket");
  return SocketIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

std::vector<std::string> helper_environment(const fs::path& socket, const std::optional<fs::path>& backend) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    const auto name = item.substr(0, item.find('='));
    // Inherited values are dropped before new ones are added, so the helper cannot see a duplicate
    // or a setting meant for this process.
    if (name == "TOLV_SOCKET" || name == "JUX_SESSION_SOCKET" || name == "JUX_SESSION_KEEPER") continue;
    env.emplace_back(item);
  }
  // With a backend, both variables name the backend's socket; the helper learns its own from
  // --socket.
  if (backend) {
    env.push_back("JUX_SESSION_SOCKET=" + backend->native());
    env.push_back("TOLV_SOCKET=" + backend->native());
  } else {
    env.push_back("TOLV_SOCKET=" + socket.native());
  }
  return env;
}

std::string exit_text(const ChildExit& exit) {
  if (exit.exit_code) return fmt::format("exit status: {}", *exit.exit_code);
  if (exit.signal) return fmt::format("signal: {}", *exit.signal);
  return "unknown exit";
}

}  // namespace

TolvResult<TolvClient> start_helper(const fs::path& executable, const fs::path& socket,
                                    const std::optional<fs::path>& state_dir, const std::optional<fs::path>& backend,
                                    const EndpointValidator& validator) {
  struct stat st {};
  if (::lstat(socket.c_str(), &st) == 0) {
    // Any result except a refused connection is final, errors included. An endpoint that answers
    // but fails validation is therefore reported and not replaced.
    auto existing = validator(socket);
    // A socket nobody listens on is what a helper killed before its clean-up leaves behind.
    // Reporting it would leave the terminal unusable until the user found and removed the
    // file; a new helper replaces it instead, after its own checks of owner, mode and
    // listener under its lock, and loses to any helper that holds that lock.
    if (existing || !existing.error().is_io(ECONNREFUSED)) return existing;
  } else if (errno != ENOENT) {
    return tolv_fail(TerminalError::os(errno));
  }
  const fs::path parent = socket.lexically_normal().parent_path();
  if (parent.empty() || !socket.has_filename()) return denied("TOLV socket has no parent");
  if (auto dir = ensure_private_dir(parent, true); !dir) return tolv_fail(std::move(dir.error()));

  ChildSpec child_spec;
  child_spec.program = executable.native();
  child_spec.search_path = false;
  child_spec.args = {"--socket", socket.native()};
  if (state_dir) {
    if (auto dir = ensure_private_dir(*state_dir, true); !dir) return tolv_fail(std::move(dir.error()));
    child_spec.args.push_back("--state-dir");
    child_spec.args.push_back(state_dir->native());
  }
  child_spec.environment = helper_environment(socket, backend);
  child_spec.stdin_spec = StdioNull{};
  child_spec.stdout_spec = StdioNull{};
  child_spec.stderr_spec = StdioNull{};
  child_spec.new_session = true;
  auto child = spawn_child(child_spec);
  if (!child) return tolv_fail(TerminalError::io(kKindOther, child.error().message));

  const auto deadline = std::chrono::steady_clock::now() + kHelperStartDeadline;
  for (;;) {
    auto client = validator(socket);
    if (client) return client;
    // These two errors mean that the socket does not exist yet or has no listener yet, so waiting
    // can help. Any other error will be returned at once.
    if (!client.error().is_io(ENOENT) && !client.error().is_io(ECONNREFUSED)) return client;
    // A zero timeout makes this a poll: the result is empty while the helper runs and holds its
    // exit once it has ended.
    auto exited = wait_child(child->pid, std::chrono::milliseconds(0));
    if (!exited) return tolv_fail(TerminalError::io(kKindOther, exited.error().message));
    if (*exited) {
      // Another process's helper may have won the socket or the state lock: ours then exits,
      // and the endpoint that is coming up is as good as our own would have been.
      const auto last_chance = std::chrono::steady_clock::now() + kLoserGrace;
      // The grace period never extends the overall deadline. If the helper exits one second before
      // it, at most that second is left for retries.
      while (std::chrono::steady_clock::now() < std::min(last_chance, deadline)) {
        auto again = validator(socket);
        if (again) return again;
        if (!again.error().is_io(ENOENT) && !again.error().is_io(ECONNREFUSED)) return again;
        std::this_thread::sleep_for(kHelperStartPause);
      }
      return tolv_fail(TerminalError::io(
          kKindOther, fmt::format("included {} startup failed ({}); existing owners and state were preserved",
                                  executable.native(), exit_text(**exited))));
    }
    // Checked after an attempt, so the validator runs at least once however short the deadline.
    if (std::chrono::steady_clock::now() >= deadline)
      return tolv_fail(TerminalError::io(ETIMEDOUT,
                                     "included terminal owner did not publish a compatible authenticated endpoint; "
                                     "existing owners and state were preserved"));
    std::this_thread::sleep_for(kHelperStartPause);
  }
}

}  // namespace halvo::terminal
