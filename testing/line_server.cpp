#include "testing/line_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace halvo::testing {

LineServer::LineServer(std::string socket_path, Handler handler)
    : path_(std::move(socket_path)), handler_(std::move(handler)) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  ::unlink(path_.c_str());
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("LineServer could not listen on " + path_);
  ::chmod(path_.c_str(), 0600);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("LineServer pipe");
  thread_ = std::thread([this] { serve(); });
}

LineServer::~LineServer() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::vector<std::string> LineServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void LineServer::serve() {
  std::vector<int> clients;
  std::vector<std::string> pending;
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    // Only the clients that were polled have an entry in `fds`; one accepted now waits for the next poll.
    const std::size_t polled = clients.size();
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        clients.push_back(c);
        pending.emplace_back();
      }
    }
    for (std::size_t i = 0; i < polled; ++i) {
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP))) continue;
      char buffer[65536];
      ssize_t n = ::read(clients[i], buffer, sizeof buffer);
      if (n <= 0) {
        ::close(clients[i]);
        clients.erase(clients.begin() + i);
        pending.erase(pending.begin() + i);
        break;
      }
      pending[i].append(buffer, n);
      for (auto nl = pending[i].find('\n'); nl != std::string::npos; nl = pending[i].find('\n')) {
        std::string line = pending[i].substr(0, nl);
        pending[i].erase(0, nl + 1);
        {
          std::lock_guard lock(mutex_);
          received_.push_back(line);
        }
        for (const auto& out : handler_(line)) {
          std::string bytes = out + "\n";
          std::size_t done = 0;
          while (done < bytes.size()) {
            ssize_t w = ::send(clients[i], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
          }
        }
      }
    }
  }
  for (int c : clients) ::close(c);
}

}  // namespace halvo::testing
