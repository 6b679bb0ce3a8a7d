/*
 * Serves HTTP on a loopback port from one background thread that takes connections in turn: it
 * reads a whole request, records it under the mutex, calls the handler and sends the reply. The
 * handler runs on that thread, so state it shares with the test needs its own synchronisation, and
 * a stalled reply holds up the next connection. Each poll also watches the stop pipe, which lets
 * the destructor end a waiting thread.
 */
#include "testing/stand_in_gateway.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

namespace halvo::testing {
namespace {

constexpr std::size_t kMaxRequestBytes = 1 << 20;

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns writing to a departed client into an error instead of a SIGPIPE that
    // could end the test process. send may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

StandInGateway::StandInGateway(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
    std::abort();
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) std::abort();
  // Started last, because serve() uses the listener and the stop pipe at once.
  thread_ = std::thread([this] { serve(); });
}

StandInGateway::~StandInGateway() {
  // The byte is never read, so the pipe stays readable and a poll in answer() and the next one in
  // serve() both see it. The descriptors close only after the join, when the thread no longer uses
  // them.
  char byte = 1;
  (void)::write(stop_pipe_[1], &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string StandInGateway::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<RecordedRequest> StandInGateway::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

void StandInGateway::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void StandInGateway::answer(int client) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  RecordedRequest request;
  std::size_t body_length = 0;
  for (;;) {
    pollfd fds[2] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // A client that stays silent for 5 seconds is dropped with no reply and no record.
    if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) return;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxRequestBytes) return;
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string head = data.substr(0, head_end);
      std::size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      auto space = first.find(' ');
      request.method = first.substr(0, space);
      // The target lies between the first and last space: in "GET /a HTTP/1.1" these are at 3 and
      // 6, so it starts at 4 with length 6 - 3 - 1 = 2.
      request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
      std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          request.headers[lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
      }
      if (auto it = request.headers.find("content-length"); it != request.headers.end())
        body_length = std::strtoull(it->second.c_str(), nullptr, 10);
    }
    // The 4 is the blank line's "\r\n\r\n": with head_end 100 and a Content-Length of 10, the
    // request is complete at 114 bytes. Without that header the body counts as empty.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
  }
  request.body = data.substr(head_end + 4, body_length);
  {
    std::lock_guard guard(mutex_);
    // Stored before the reply goes out, so a test that has its answer will find the request in
    // requests().
    requests_.push_back(request);
  }
  StandInReply reply = handler_(request);
  std::string head = fmt::format("HTTP/1.1 {} Stand-in\r\nConnection: close\r\nContent-Length: {}\r\n", reply.status,
                                 reply.announced_length.value_or(reply.body.size()));
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  send_all(client, head);
  send_all(client, reply.body);
  if (!reply.stall) return;
  for (;;) {
    pollfd fds[2] = {{client, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      // Extra bytes from the client are discarded; only a close or an error counts as leaving.
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) {
        client_left_ = true;
        return;
      }
    }
  }
}

}  // namespace halvo::testing
