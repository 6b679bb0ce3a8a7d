/*
 * Runs one thread that polls a Unix socket listener and its clients, cuts the bytes into lines and
 * answers JSON requests. Two identity operations get built-in replies; the others go to the test's
 * script, which is called on that thread. The constructor has the socket listening before it
 * starts the thread, so a test can connect as soon as it returns. Only the thread touches the
 * client list until the destructor has joined it, while the connection count and the stop flag are
 * atomic because both sides use them.
 */
#include "jux/test_support/scripted_backend.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace jux::testing {
namespace {

using halvo::json::Value;

// Only advertised: serve() does not check requests against this list, so an operation named as
// missing still reaches the script if a client sends it.
constexpr const char* kOperations[] = {
    "ping",           "daemon.info",     "daemon.shutdown", "device.capabilities", "session.create",
    "session.list",   "session.get",     "session.rename",  "session.write",       "session.resize",
    "session.capture", "session.history", "session.metadata", "session.attach",    "session.detach",
    "session.kill",   "session.select_input", "session.lock_input", "session.input", "session.submit",
    "session.viewport", "session.scroll",
};

Value flags() { return Value::object({{"gui_terminal_v1", true}, {"session_creation_v1", true}}); }

// None means the script decides. These two operations never reach it, even when they are listed as
// missing.
std::optional<Value> identity(const std::string& op, const std::vector<std::string>& missing) {
  if (op == "daemon.info")
    return Value::object({{"backend", "retained_pty"},
                          {"capabilities", flags()},
                          {"pid", static_cast<std::uint64_t>(::getpid())},  // the peer of its connections
                          {"sessions", std::uint64_t{0}},
                          {"supervisor", Value::object({{"foundation", false}})}});
  if (op == "device.capabilities") {
    Value::Array operations;
    for (const char* name : kOperations)
      if (std::find(missing.begin(), missing.end(), name) == missing.end()) operations.emplace_back(name);
    return Value::object({{"capabilities", flags()}, {"operations", std::move(operations)}});
  }
  return std::nullopt;
}

}  // namespace

ScriptedBackend::ScriptedBackend(const halvo::testing::TempDir& dir, Script script,
                                 std::vector<std::string> missing_operations)
    : script_(std::move(script)), missing_operations_(std::move(missing_operations)) {
  std::filesystem::create_directories(dir / "scripted");
  ::chmod((dir / "scripted").c_str(), 0700);
  path_ = dir / "scripted/tolv.sock";
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed struct and the copy of one byte less than the field keep sun_path null-terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::chmod(path_.c_str(), 0600);
  ::listen(listener_, 16);
  // Started last, since serve() reads the listener, the script and the missing operations at once.
  thread_ = std::thread([this] { serve(); });
}

ScriptedBackend::~ScriptedBackend() {
  // Set before the shutdown, so the thread finds it when the listener's event wakes poll(). The
  // join comes before the closes because the thread still uses these descriptors, and it also
  // waits for a script call in progress.
  stop_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
  for (int fd : clients_) ::close(fd);
}

void ScriptedBackend::serve() {
  std::vector<pollfd> entries;
  // Unfinished input by descriptor, as a request may arrive in several reads.
  std::map<int, std::string> buffers;
  while (!stop_) {
    // Rebuilt each round with the listener at index 0. A client accepted below is polled from the
    // next round on.
    entries.assign({{listener_, POLLIN, 0}});
    for (int fd : clients_) entries.push_back({fd, POLLIN, 0});
    // The 100 ms limit bounds how long an idle thread takes to look at stop_ again.
    if (::poll(entries.data(), entries.size(), 100) <= 0) continue;
    if (entries[0].revents) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        clients_.push_back(fd);
        ++connections_;
      }
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (!entries[i].revents) continue;
      char chunk[4096];
      ssize_t got = ::recv(entries[i].fd, chunk, sizeof chunk, 0);
      if (got <= 0) continue;
      auto& buffer = buffers[entries[i].fd];
      buffer.append(chunk, static_cast<std::size_t>(got));
      std::size_t newline;
      // One read may hold several requests: after "A\nB\nC" the lines A and B are handled and C
      // stays until its line feed comes.
      while ((newline = buffer.find('\n')) != std::string::npos) {
        auto request = halvo::json::parse(buffer.substr(0, newline));
        buffer.erase(0, newline + 1);
        if (!request || !request->find("op") || !request->find("id")) continue;
        std::string op = request->find("op")->as_string();
        const Value* args = request->find("args");
        auto data = identity(op, missing_operations_);
        if (!data) data = script_(op, args ? *args : Value());
        // No reply is sent, but the connection stays open and later requests are still served.
        if (!data) continue;
        Value reply = Value::object({{"v", std::uint64_t{1}}, {"id", *request->find("id")}, {"ok", true}, {"data", *data}});
        std::string line = halvo::json::write(reply).value_or("") + "\n";
        ::send(entries[i].fd, line.data(), line.size(), MSG_NOSIGNAL);
      }
    }
  }
}

}  // namespace jux::testing
