/*
 * Answers compositor requests on a Unix socket from a thread of its own. The constructor opens the
 * socket and starts the thread, which waits in serve() for a client or for the stop pipe and hands
 * each connection to answer(). That records the request, picks a reply from the fixtures and may
 * let apply() edit the client list first. Fixtures, log and hook are shared with the test's thread
 * behind one mutex, so setters can be called while a request is being served. serve_once() uses
 * the same socket helpers without an object or a thread.
 */
#include "testing/stand_ins/stand_in_compositor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "foundation/json/value.h"
#include "foundation/json/writer.h"

namespace halvo::testing {
namespace {

// The socket appears at `path` only once it listens: it is bound under a sibling name and
// renamed, so a client that waits for the file never meets a socket that refuses it.
UniqueFd listen_at(const std::string& path) {
  ::unlink(path.c_str());
  // Leftovers under both names are removed first, since bind fails on a path that exists.
  const std::string staged = path + ".l";
  ::unlink(staged.c_str());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The sibling name is two bytes longer and may not fit the address. sun_path has 108 bytes on
  // Linux, so a path of 105 is staged as 107, while one of 106 is bound directly and skips the
  // rename.
  const std::string& bound = staged.size() < sizeof address.sun_path ? staged : path;
  std::strncpy(address.sun_path, bound.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  if (::listen(fd.get(), 16) != 0) return UniqueFd();
  // Comparing the addresses tells which name was bound. Renaming the file doesn't disturb the
  // socket, which goes on listening under the new name.
  if (&bound != &path && ::rename(staged.c_str(), path.c_str()) != 0) return UniqueFd();
  return fd;
}

// A request the stand-in knows to be whole without waiting for the end of stream.
bool complete(const std::string& request) {
  return request == "j/clients" || request == "j/monitors" || request == "j/activewindow" ||
         (request.starts_with("eval ") && request.ends_with(" end"));
}

// Waits up to five seconds for each further piece. On a timeout, an error or the end of stream,
// what has arrived so far is returned, possibly nothing.
std::string read_request(int fd) {
  std::string request;
  char buffer[8192];
  while (!complete(request)) {
    struct pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a client that has hung up into an error here, where SIGPIPE would end the
    // whole test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

StandInCompositor::StandInCompositor(std::string socket_path) : path_(std::move(socket_path)) {
  listener_ = listen_at(path_);
  int fds[2];
  ::pipe2(fds, O_CLOEXEC);
  stop_read_.reset(fds[0]);
  stop_write_.reset(fds[1]);
  // The thread starts last because serve() uses the listener and the stop pipe from its first
  // step.
  thread_ = std::thread([this] { serve(); });
}

StandInCompositor::~StandInCompositor() {
  ::write(stop_write_.get(), "x", 1);
  // The byte written above is not read by anyone, so the pipe stays readable: it cuts a running
  // delay short and then ends serve(). The join must come before the members go, as the thread
  // still uses them.
  thread_.join();
  ::unlink(path_.c_str());
}

// The text is stored unchecked and sent as it stands, from the next "j/clients" request on.
void StandInCompositor::set_clients(std::string json) {
  std::lock_guard lock(mutex_);
  clients_ = std::move(json);
}
void StandInCompositor::set_monitors(std::string json) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(json);
}
void StandInCompositor::set_active_window(std::string json) {
  std::lock_guard lock(mutex_);
  active_ = std::move(json);
}
void StandInCompositor::set_apply_geometry(bool apply) {
  std::lock_guard lock(mutex_);
  apply_geometry_ = apply;
}
void StandInCompositor::set_dispatch_reply(std::string reply) {
  std::lock_guard lock(mutex_);
  dispatch_reply_ = std::move(reply);
}
void StandInCompositor::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}
// The hook runs on the serving thread. An empty function switches it off.
void StandInCompositor::on_dispatch(std::function<void(const std::string&, StandInCompositor&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}
std::vector<std::string> StandInCompositor::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}
// Returns a copy of the fixture with the changes apply() has made to it.
std::string StandInCompositor::clients() {
  std::lock_guard lock(mutex_);
  return clients_;
}

void StandInCompositor::serve() {
  for (;;) {
    struct pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop pipe is looked at before the listener, so clients still waiting don't delay the
    // end.
    if (fds[1].revents) return;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) answer(connection.get());
  }
}

// The reply and the delay are copied under the lock and used after it is released, so a slow
// answer doesn't block the setters.
void StandInCompositor::answer(int fd) {
  std::string request = read_request(fd);
  std::string reply;
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (request == "j/clients") {
      reply = clients_;
    } else if (request == "j/monitors") {
      reply = monitors_;
    } else if (request == "j/activewindow") {
      reply = active_;
    } else {
      // The fixture changes before the hook runs, so a hook that calls clients() sees the new
      // geometry.
      if (apply_geometry_) apply(request);
      if (hook_) {
        // The hook may call the setters, which take this same mutex, so it runs unlocked. It runs
        // from a copy because on_dispatch() may replace the stored one meanwhile. The mutex is
        // taken again since the guard releases it at the end of the block.
        auto hook = hook_;
        mutex_.unlock();
        hook(request, *this);
        mutex_.lock();
      }
      // Read after the hook, so a reply set inside the hook already answers this request.
      reply = dispatch_reply_;
    }
    delay = delay_;
  }
  if (delay.count() > 0) {
    // Slow on purpose; only the stand-in's own end cuts the wait short.
    struct pollfd p{stop_read_.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(delay.count()));
  }
  write_all(fd, reply);
}

// Runs with the mutex held by answer(), so it touches clients_ directly and must not call the
// locking accessors.
void StandInCompositor::apply(const std::string& script) {
  static const std::regex address(R"re(window="address:(0x[0-9a-fA-F]+)")re");
  // From "{x=-10,y=20,relative=false" this takes "-10" and "20".
  static const std::regex numbers(R"(\{x=(-?[0-9]+),y=(-?[0-9]+),relative=false)");
  std::smatch found;
  if (!std::regex_search(script, found, address)) return;
  const std::string target = found[1];
  auto list = json::parse(clients_);
  // A fixture that isn't a JSON list is left alone, so unreadable text set by a test is still
  // served as it was.
  if (!list || !list->is_array()) return;
  for (auto& client : list->as_array()) {
    const json::Value* at = client.find("address");
    // Addresses are compared as text, so "0xAB" in the script doesn't match "0xab" in the fixture.
    if (!at || !at->is_string() || at->as_string() != target) continue;
    std::smatch values;
    // The search finds the first pair of numbers in the script, and both resize and move take
    // their values from it.
    bool has_numbers = std::regex_search(script, values, numbers);
    auto pair = [&](double a, double b) {
      json::Value::Array array;
      array.emplace_back(a);
      array.emplace_back(b);
      return json::Value(std::move(array));
    };
    if (script.find("window.float({action=\"enable\"") != std::string::npos) client.set("floating", json::Value(true));
    if (script.find("window.float({action=\"disable\"") != std::string::npos) client.set("floating", json::Value(false));
    if (script.find("window.fullscreen_state(") != std::string::npos) client.set("fullscreen", json::Value(false));
    if (has_numbers && script.find("window.resize(") != std::string::npos)
      client.set("size", pair(std::stod(values[1]), std::stod(values[2])));
    if (has_numbers && script.find("window.move(") != std::string::npos)
      client.set("at", pair(std::stod(values[1]), std::stod(values[2])));
  }
  // If the list can't be written back, the earlier fixture stays.
  if (auto text = json::write(*list)) clients_ = *text;
}

// Returns 0 after one answer, 2 if it can't listen and 3 if accepting fails. The reply is an empty
// list whatever was asked.
int serve_once(const std::string& socket_path) {
  UniqueFd listener = listen_at(socket_path);
  if (!listener) return 2;
  ::chmod(socket_path.c_str(), 0777);
  // Connecting to a Unix socket needs write permission on its file, which the mode set above gives
  // to other users. The accept waits without a time limit.
  UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return 3;
  read_request(connection.get());
  write_all(connection.get(), "[]");
  return 0;
}

}  // namespace halvo::testing
