// Finding, starting and matching the Tolv daemon and the Jux supervisor.

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "platform/terminal/compatibility.h"
#include "platform/terminal/endpoints.h"

namespace halvo::terminal {

namespace fs = std::filesystem;
using json::Value;

namespace {

// The environment variable wins; then comes a file next to this program, then the sibling Helpers
// directory. For /opt/app/bin/halvo that means /opt/app/bin/tolv-daemon, then
// /opt/app/Helpers/tolv-daemon. The first and last are returned without checking that they exist;
// regular_file does that in the caller.
TolvResult<fs::path> daemon_executable() {
  if (const char* set = std::getenv("HALVO_SESSION_DAEMON_EXE")) return fs::path(set);
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return tolv_fail(TerminalError::os(error.value()));
  const fs::path beside = self.parent_path() / "tolv-daemon";
  if (fs::is_regular_file(beside, error)) return beside;
  const fs::path dir = self.parent_path();
  // A program directly under the root directory has no sibling directory to look in: the parent of
  // "/" is "/" again.
  if (!dir.has_parent_path() || dir.parent_path() == dir)
    return invalid_frame("included terminal helper location is unavailable");
  return dir.parent_path() / "Helpers" / "tolv-daemon";
}

// `protocol` picks the kind of error for a refusal. A failing lstat is reported as the system
// error instead. Since lstat does not follow links, a link to a regular file is refused too.
TolvResult<void> regular_file(const fs::path& path, std::string_view refusal, bool protocol) {
  auto refuse = [&] {
    return protocol ? invalid_frame(std::string(refusal)) : denied(std::string(refusal));
  };
  if (path.empty() || path.native().front() != '/') return refuse();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return tolv_fail(TerminalError::os(errno));
  if (!S_ISREG(st.st_mode)) return refuse();
  return {};
}

TolvResult<void> check_socket_name(const fs::path& socket) {
  if (auto checked = check_private_path(socket); !checked) return checked;
  const std::string& text = socket.native();
  // A name of exactly the limit still passes. An embedded NUL is refused because C calls would
  // stop reading the path there.
  if (text.empty() || text.size() > kSocketPathLimit || text.find('\0') != std::string::npos)
    return denied("TOLV socket pathname is invalid or too long");
  return {};
}

// Settles and checks all endpoint and executable paths before starting a process, so a bad setting
// leaves no helper behind.
TolvResult<BackendEndpoints> discover_unlocked() {
  auto daemon = daemon_executable();
  if (!daemon) return tolv_fail(std::move(daemon.error()));
  if (auto ok = regular_file(*daemon, "included terminal helper must be an absolute regular file", true); !ok)
    return tolv_fail(std::move(ok.error()));
  auto tolv_socket = endpoint_path("TOLV_SOCKET", "tolv.sock");
  if (!tolv_socket) return denied("TOLV discovery requires the user home directory");
  auto jux_socket = endpoint_path("HALVO_JUX_SOCKET", "jux.sock");
  if (!jux_socket) return denied("JUX discovery requires the user home directory");
  for (const auto* socket : {&*tolv_socket, &*jux_socket})
    if (auto ok = check_socket_name(*socket); !ok) return tolv_fail(std::move(ok.error()));
  // Normalizing makes "/run/x/./a.sock" and "/run/x/a.sock" count as the same socket. Links are
  // not resolved.
  if (tolv_socket->lexically_normal() == jux_socket->lexically_normal())
    return denied("TOLV backend and JUX supervisor require distinct sockets");
  // The supervisor is taken from the daemon's directory, so overriding the daemon's path moves
  // both.
  const fs::path supervisor = daemon->parent_path() / "jux-supervisor";
  // The cast gives both list elements the same pointer type, without which the loop's list would
  // not compile.
  for (const fs::path* exe : {static_cast<const fs::path*>(&*daemon), &supervisor}) {
    if (auto ok = check_private_path(*exe); !ok) return tolv_fail(std::move(ok.error()));
    if (auto ok = regular_file(*exe, "included terminal launcher must be an absolute regular file", false); !ok)
      return tolv_fail(std::move(ok.error()));
  }

  Value daemon_info;
  {
    // The daemon has to be up first, because the supervisor is given its socket and
    // connect_supervisor connects to it. Only the info is kept; this connection closes at the end
    // of the block.
    auto client = start_helper(*daemon, *tolv_socket, std::nullopt, std::nullopt, connect_tolv_owner);
    if (!client) return tolv_fail(std::move(client.error()));
    auto info = client->request("daemon.info", Value::object({}));
    if (!info) return tolv_fail(std::move(info.error()));
    daemon_info = std::move(*info);
  }
  fs::path state_dir;
  if (const char* set = std::getenv("HALVO_TOLV_STATE_DIR"))
    state_dir = set;
  else if (auto home = home_dir())
    state_dir = *home / ".local/state/halvo/tolv";
  else
    return denied("JUX state requires the user home directory");
  {
    auto client = start_helper(supervisor, *jux_socket, state_dir, *tolv_socket, connect_supervisor);
    if (!client) return tolv_fail(std::move(client.error()));
    auto info = client->request("daemon.info", Value::object({}));
    if (!info) return tolv_fail(std::move(info.error()));
    const Value* socket = info->find("backend_socket");
    const Value* backend_pid = info->find("backend_pid");
    const Value* pid = daemon_info.find("pid");
    // start_helper may return a supervisor that was already running, possibly in front of another
    // daemon. Its socket and process ID are therefore compared with the daemon reached above. Two
    // absent IDs count as equal here, a single absent one does not.
    const bool same_pid = (!backend_pid && !pid) || (backend_pid && pid && *backend_pid == *pid);
    if (!socket || !socket->is_string() || fs::path(socket->as_string()) != *tolv_socket || !same_pid)
      return denied("JUX supervisor is connected to a different TOLV owner");
  }
  return BackendEndpoints{*daemon, *tolv_socket, supervisor, *jux_socket};
}

}  // namespace

TolvResult<BackendEndpoints> discover_backend() {
  // Every pane's client thread discovers on its first start; one at a time, the later ones find
  // the helpers the first one started instead of racing it with helpers of their own.
  static std::mutex discovering;
  // The mutex covers this process only. A race with helpers started by another process is handled
  // inside start_helper.
  std::lock_guard lock(discovering);
  return discover_unlocked();
}

}  // namespace halvo::terminal
