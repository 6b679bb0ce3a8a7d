/*
 * Connects to a terminal endpoint and accepts it only if what it says about itself agrees with the
 * connection it was reached through. Both connect functions start in open_checked, which sets
 * timeouts, pings the peer and fetches its "daemon.info"; they then compare that reply with the
 * peer's process ID and the socket path, and check the list of operations. connect_supervisor goes
 * on to open a second, short-lived connection to the daemon that the supervisor names, and stores
 * the resulting owner identity in the client it returns. check_retained_owner later compares such
 * an identity with the one kept for a retained session.
 */
#include "platform/terminal/compatibility.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string_view>

#include "platform/terminal/endpoints.h"

namespace halvo::terminal {

namespace fs = std::filesystem;
using json::Value;

namespace {

// Each of these must appear in the daemon's capabilities reply; additional operations there are
// ignored. Keep the array size equal to the number of names, since a surplus slot would be looked
// up as an empty name.
constexpr std::array<std::string_view, 15> kTolvOperations = {
    "session.create", "session.list",   "session.get",    "session.attach",   "session.detach",
    "session.select_input", "session.lock_input", "session.input", "session.write", "session.submit",
    "session.viewport", "session.scroll", "session.resize", "session.history", "session.kill"};
// Compared with the daemon's list, this one adds the two task operations and session.metadata, and
// does not ask for session.write or session.history.
constexpr std::array<std::string_view, 16> kSupervisorOperations = {
    "task.start",        "task.resume",     "session.create", "session.metadata", "session.viewport",
    "session.scroll",    "session.select_input", "session.lock_input", "session.input", "session.submit",
    "session.attach",    "session.detach",  "session.resize", "session.get",      "session.list",
    "session.kill"};

// Applies to each blocking send or receive on the socket, not to a whole request.
constexpr std::chrono::seconds kSocketTimeout{5};

// Accepts a null object, so the result of a failed find can be passed straight in. A negative
// number, a fraction or a numeric string gives no value, because only the unsigned integer type
// counts.
std::optional<std::uint64_t> member_u64(const Value* object, std::string_view key) {
  if (!object) return std::nullopt;
  const Value* v = object->find(key);
  if (!v || v->type() != Value::Type::unsigned_integer) return std::nullopt;
  return v->as_unsigned();
}
bool member_is(const Value* object, std::string_view key, std::string_view want) {
  const Value* v = object ? object->find(key) : nullptr;
  return v && v->is_string() && v->as_string() == want;
}
bool member_true(const Value* object, std::string_view key) {
  const Value* v = object ? object->find(key) : nullptr;
  return v && v->is_bool() && v->as_bool();
}
// A missing or wrongly typed member counts as a mismatch, so an endpoint cannot pass by leaving
// its process ID out.
bool equals_pid(const Value* object, std::string_view key, pid_t pid) {
  auto v = member_u64(object, key);
  return v && *v == static_cast<std::uint64_t>(pid);
}

// `peer` comes from the connection and `info` from the peer's own reply. The callers' checks rest
// on comparing the two.
struct Opened {
  TolvClient client;
  pid_t peer = 0;
  Value info;
};

TolvResult<Opened> open_checked(const fs::path& socket) {
  auto connected = connect_authenticated(socket);
  if (!connected) return tolv_fail(std::move(connected.error()));
  // The timeouts are set before the first request, so a peer that accepts the connection and then
  // stays silent makes the ping fail instead of blocking the caller for good.
  timeval tv{static_cast<time_t>(kSocketTimeout.count()), 0};
  if (::setsockopt(connected->socket.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(connected->socket.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return tolv_fail(TerminalError::os(errno));
  const pid_t peer = connected->peer_pid;
  auto client = TolvClient::from_stream(std::move(connected->socket), "");
  if (!client) return tolv_fail(std::move(client.error()));
  if (auto pinged = client->ping(); !pinged) return tolv_fail(std::move(pinged.error()));
  auto info = client->request("daemon.info", Value::object({}));
  if (!info) return tolv_fail(std::move(info.error()));
  return Opened{std::move(*client), peer, std::move(*info)};
}

template <std::size_t N>
TolvResult<void> check_operations(TolvClient& client, const std::array<std::string_view, N>& wanted,
                                  std::string_view missing) {
  // The reply must hold an "operations" array. Items that are not strings are skipped, and the
  // first wanted name not found ends the check with the caller's message.
  auto caps = client.request("device.capabilities", Value::object({}));
  if (!caps) return tolv_fail(std::move(caps.error()));
  const Value* ops = caps->find("operations");
  if (!ops || !ops->is_array()) return invalid_frame("TOLV omitted operation capabilities");
  for (std::string_view op : wanted) {
    bool found = false;
    for (const auto& item : ops->as_array())
      if (item.is_string() && item.as_string() == op) found = true;
    if (!found) return invalid_frame(std::string(missing));
  }
  return {};
}

}  // namespace

TolvResult<TolvClient> connect_tolv_owner(const fs::path& socket) {
  auto opened = open_checked(socket);
  if (!opened) return tolv_fail(std::move(opened.error()));
  const Value* info = &opened->info;
  const Value* sock = info->find("backend_socket");
  // The daemon must be its own backend: "pid" and "backend_pid" both equal the connected process.
  // The socket is compared as a path, without touching the file system, so "/run//t.sock" equals
  // "/run/t.sock" but a link to it does not.
  const bool ok = equals_pid(info, "pid", opened->peer) && member_is(info, "backend", "retained_pty") &&
                  member_is(info, "role", "tolv_daemon") && equals_pid(info, "backend_pid", opened->peer) &&
                  sock && sock->is_string() && fs::path(sock->as_string()) == socket &&
                  member_true(info->find("capabilities"), "gui_terminal_v1");
  if (!ok) return invalid_frame("terminal backend is not a compatible authenticated TOLV PTY owner");
  if (auto ops = check_operations(opened->client, kTolvOperations, "TOLV backend lacks required rich terminal operations");
      !ops)
    return tolv_fail(std::move(ops.error()));
  // The explicit move is needed because the client is a member of a local object, which a plain
  // return would not move.
  return std::move(opened->client);
}

TolvResult<TolvClient> connect_supervisor(const fs::path& socket) {
  auto opened = open_checked(socket);
  if (!opened) return tolv_fail(std::move(opened.error()));
  const Value* info = &opened->info;
  const Value* supervisor = info->find("supervisor");
  const Value* front = info->find("frontend_socket");
  // Here the connected process must be the front end, so its ID is matched against "pid" and
  // "frontend_pid". The backend's ID is checked further down, once the daemon itself has been
  // asked. A missing "supervisor" object fails through the null handling of the helpers.
  const bool ok = equals_pid(info, "pid", opened->peer) && member_is(info, "backend", "shared_tolv") &&
                  member_is(info, "role", "jux_supervisor") && equals_pid(info, "frontend_pid", opened->peer) &&
                  front && front->is_string() && fs::path(front->as_string()) == socket &&
                  member_true(supervisor, "foundation") && member_is(supervisor, "session_backend", "shared_tolv") &&
                  member_true(info->find("capabilities"), "gui_terminal_v1");
  if (!ok) return invalid_frame("terminal endpoint is not a compatible shared-TOLV Foundation supervisor");
  if (auto ops = check_operations(opened->client, kSupervisorOperations,
                                  "TOLV owner does not implement the required retained terminal operations");
      !ops)
    return tolv_fail(std::move(ops.error()));
  const Value* backend = info->find("backend_socket");
  if (!backend || !backend->is_string()) return invalid_frame("supervisor omitted its real TOLV socket");
  const fs::path backend_socket(backend->as_string());
  if (backend_socket == socket) return invalid_frame("supervisor and PTY owner must be distinct endpoints");
  std::uint32_t daemon_pid = 0;
  {
    // The daemon is asked directly, so its ID does not rest on the supervisor's word.
    // connect_tolv_owner has already matched that ID with its own peer but returns just the
    // client, hence the second "daemon.info" request.
    auto daemon = connect_tolv_owner(backend_socket);
    if (!daemon) return tolv_fail(std::move(daemon.error()));
    auto daemon_info = daemon->request("daemon.info", Value::object({}));
    if (!daemon_info) return tolv_fail(std::move(daemon_info.error()));
    auto pid = member_u64(&*daemon_info, "pid");
    // The bound keeps the cast to 32 bits from cutting off a larger number.
    if (!pid || *pid > UINT32_MAX) return invalid_frame("TOLV omitted its process identity");
    daemon_pid = static_cast<std::uint32_t>(*pid);
  }  // the daemon connection closes here
  auto reported = member_u64(info, "backend_pid");
  auto nested = member_u64(supervisor, "backend_pid");
  // Three statements must agree and two processes must differ. With a supervisor 4100 and a daemon
  // 4200, both of the supervisor's "backend_pid" members have to say 4200, and the supervisor's
  // own 4100 must not equal it.
  if (!reported || !nested || *reported != daemon_pid || *nested != daemon_pid ||
      static_cast<std::uint64_t>(opened->peer) == daemon_pid)
    return invalid_frame("supervisor reported a different PTY owner");
  struct stat st {};
  // lstat describes the entry at the path itself, not a link's target. Device and inode become
  // part of the identity, so it covers more than the path and the process ID.
  if (::lstat(backend_socket.c_str(), &st) != 0) return tolv_fail(TerminalError::os(errno));
  auto owner = std::make_shared<OwnerIdentity>();
  owner->supervisor_socket = socket;
  owner->daemon_socket = backend_socket;
  owner->daemon_pid = daemon_pid;
  owner->daemon_socket_device = static_cast<std::uint64_t>(st.st_dev);
  owner->daemon_socket_inode = static_cast<std::uint64_t>(st.st_ino);
  owner->uid = ::geteuid();
  opened->client.set_owner(std::move(owner), socket);
  return std::move(opened->client);
}

bool owner_matches(const OwnerIdentity& a, const OwnerIdentity& b) { return a == b; }

TolvResult<void> check_retained_owner(const std::optional<OwnerIdentity>& current, const std::string& session,
                                      const std::optional<OwnerIdentity>& retained) {
  // A session without a recorded owner is refused first and with its own message, because there is
  // nothing to compare. An empty session name, a missing current owner and a differing owner share
  // the second refusal.
  if (!retained)
    return invalid_frame("Retained terminal " + session +
                         " has unknown legacy ownership. Its ID, draft and history were preserved; select its original "
                         "owner explicitly. No replacement or command was created.");
  if (session.empty() || !current || !owner_matches(*current, *retained))
    return invalid_frame(
        "retained terminal belongs to a different admission endpoint or PTY owner; its binding was preserved and no "
        "command was replayed");
  return {};
}

}  // namespace halvo::terminal
