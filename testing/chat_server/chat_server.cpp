/*
 * Runs a scripted HTTP/1.1 server on a loopback port, over TLS when given a certificate, so tests
 * can control how a reply is framed, paced, held open or cut off. One acceptor thread takes
 * connections and gives each its own thread, which reads a single request, records it, picks a
 * reply, sends it piece by piece and closes. The test's thread and the server's threads share
 * routes, recorded requests, open descriptors and the stop, release and stall state, all under one
 * mutex, with a condition variable for the timed waits. The static builders at the end produce the
 * replies and event texts that handlers return.
 */
#include "testing/chat_server/chat_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "foundation/json/writer.h"
#include "foundation/utf8.h"

namespace halvo::testing {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// One accepted connection: the socket, and its TLS session when the server speaks HTTPS.
struct Link {
  int fd = -1;
  // Null on a plain connection; the functions below choose between TLS and socket calls by it.
  SSL* tls = nullptr;
};

// Gives both transports the same result: above 0 for bytes, 0 for an orderly end, below 0 for
// failure. A TLS read reports 0 only when the peer announced its close.
ssize_t receive(Link& link, char* into, std::size_t size) {
  if (link.tls) {
    int got = SSL_read(link.tls, into, static_cast<int>(size));
    return got > 0 ? got : (SSL_get_error(link.tls, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  return ::recv(link.fd, into, size, 0);
}

bool send_all(Link& link, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = link.tls ? SSL_write(link.tls, bytes.data(), static_cast<int>(bytes.size()))
                            : ::send(link.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      // errno describes only the plain send, so a TLS failure is not retried on it.
      if (!link.tls && sent < 0 && errno == EINTR) continue;
      return false;
    }
    // A send may take only part of the bytes; the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Reads one request (headers, then a Content-Length body). False when the client went away.
bool read_request(Link& link, ServerRequest& request) {
  std::string buffer;
  char chunk[8192];
  std::size_t header_end = std::string::npos;
  // A read can end anywhere, even inside the blank line, so the whole buffer is searched again
  // after each one.
  while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t got = receive(link, chunk, sizeof chunk);
    if (got < 0 && !link.tls && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  // These views point into buffer, which must not change while the request line and headers are
  // parsed.
  std::string_view head(buffer.data(), header_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto first_space = request_line.find(' ');
  auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return false;
  request.method = std::string(request_line.substr(0, first_space));
  // For "GET /v1/models?limit=2 HTTP/1.1" the target is "/v1/models?limit=2", the path
  // "/v1/models" and the query "limit=2".
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    auto colon = line.find(':');
    // Names are stored in lower case, so lookups need no case folding. A line without a colon is
    // skipped.
    if (colon != std::string_view::npos)
      request.headers.emplace_back(ascii_lowercase(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  std::size_t length = 0;
  // Without the header the length stays 0 and no further body bytes are awaited.
  if (auto given = request.header("content-length")) length = std::strtoull(given->c_str(), nullptr, 10);
  // The last header read may already have brought the start of the body, so only the remainder is
  // awaited.
  request.body = buffer.substr(header_end + 4);
  while (request.body.size() < length) {
    ssize_t got = receive(link, chunk, sizeof chunk);
    if (got < 0 && !link.tls && errno == EINTR) continue;
    if (got <= 0) return false;
    request.body.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// True when the client closed its side (or the connection broke).
bool client_gone(int fd, int wait_ms) {
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  int ready = ::poll(&entry, 1, wait_ms);
  if (ready <= 0) return false;
  if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char byte;
  // Readable may mean data or end of stream. Peeking tells them apart without taking a byte the
  // TLS session may still need; 0 means the end.
  ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0;
}

std::string json_text(const std::function<void(json::Writer&)>& write) {
  json::Writer w;
  write(w);
  auto text = std::move(w).finish();
  return text ? *text : std::string();
}

}  // namespace

// The first match wins when a header is repeated. The argument must already be in lower case, as
// the stored names are.
std::optional<std::string> ServerRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

std::optional<std::string> ServerRequest::query_value(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto equals = pair.find('=');
    // In "a=1&b&c=2", "c" gives "2", "b" gives an empty string and "d" gives nothing. Values come
    // back as sent, with no percent-decoding.
    if (pair.substr(0, equals) == key) return std::string(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

ChatServer::ChatServer(std::optional<TlsIdentity> tls) {
  if (tls) {
    // A peer that resets mid-write must not end the test process through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, tls->certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("chat server: TLS identity could not be loaded");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("chat server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which is read back below for base_url().
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("chat server: bind or listen failed");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("chat server: pipe failed");
  // Started last, because the loop uses the listening socket and the wake pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ChatServer::~ChatServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutdown wakes threads blocked on a socket but leaves the descriptor open; the serving
    // thread closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  condition_.notify_all();
  // The acceptor polls with no timeout, so this byte is what ends its wait.
  char byte = 1;
  (void)!::write(wake_pipe_[1], &byte, 1);
  // The acceptor goes first, so no connection thread can be added during the joins below. The
  // mutex is not held here, since the threads need it to finish.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& connection : connections_)
    if (connection.joinable()) connection.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  // Sessions are made from this context in the connection threads, so it is freed after they have
  // ended.
  if (tls_) SSL_CTX_free(tls_);
}

std::string ChatServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

void ChatServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void ChatServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void ChatServer::on_request(std::function<void(const ServerRequest&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<ServerRequest> ChatServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ChatServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void ChatServer::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    // Nothing here clears the flag, so a stall that begins later ends at once too.
    released_ = true;
  }
  condition_.notify_all();
}

std::size_t ChatServer::stalled() const {
  // Counts the replies held open now, not those held so far, so it falls again as stalls end.
  std::lock_guard lock(mutex_);
  return stalled_;
}

bool ChatServer::client_left() const {
  std::lock_guard lock(mutex_);
  // Set only when a client closes during a stall; a client leaving at another point does not
  // change it.
  return client_left_;
}

void ChatServer::accept_loop() {
  for (;;) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Sends small pieces without waiting to merge them, so the scripted pauses stay visible to the
    // client.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    // Checked under the lock the destructor uses: a connection is either listed before the
    // shutdown pass or closed here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ChatServer::serve(int fd) {
  Link link{fd, nullptr};
  // Every way out of this method ends here. The descriptor leaves the list before it is closed,
  // under one lock; otherwise the destructor could shut down an unrelated descriptor given the
  // same number. The caller must not hold the mutex.
  auto finish = [&] {
    if (link.tls) SSL_free(link.tls);
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  };
  if (tls_) {
    link.tls = SSL_new(tls_);
    // A failed handshake drops the connection before any request is recorded.
    if (!link.tls || SSL_set_fd(link.tls, fd) != 1 || SSL_accept(link.tls) != 1) return finish();
  }
  ServerRequest request;
  if (!read_request(link, request)) return finish();
  Handler handler;
  std::function<void(const ServerRequest&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the hook and handler run, so both already see this request in requests().
    requests_.push_back(request);
    hook = hook_;
    auto found = routes_.find({request.method, request.path});
    if (found != routes_.end()) handler = found->second;
    else handler = fallback_;
  }
  // The hook and handler are copies called without the lock, so they may call the server's own
  // methods and may block without holding up other connections.
  if (hook) hook(request);
  ScriptedResponse response;
  // A matching route comes first, then the fallback; the built-in model list and 404 answer only
  // when neither is set.
  if (handler) {
    response = handler(request);
  } else if (request.method == "GET" && request.path == "/v1/models") {
    response = json(200, R"({"object":"list","data":[{"id":"scripted-model","object":"model"}]})");
  } else {
    response = json(404, R"({"error":{"code":"not_found","message":"no such route"}})");
  }

  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n";
  if (response.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    std::size_t total = 0;
    for (const auto& piece : response.pieces) total += piece.bytes.size();
    // Pieces of 5 and 7 bytes announce 12, unless the script sets another length, for instance a
    // larger one to make the body fall short.
    head += fmt::format("Content-Length: {}\r\n", response.announced_length.value_or(total));
  }
  head += "\r\n";
  if (!send_all(link, head)) return finish();
  for (const auto& piece : response.pieces) {
    if (piece.pause_before.count() > 0) {
      std::unique_lock lock(mutex_);
      // The wait ends early only when the server is stopping, and the remaining pieces are then
      // dropped.
      if (condition_.wait_for(lock, piece.pause_before, [&] { return stopping_; })) break;
    }
    if (piece.before) piece.before();
    // An empty piece still has its pause and callback, but must not be sent: a chunk of size 0
    // would end a chunked body.
    if (piece.bytes.empty()) continue;
    // Chunk sizes are hexadecimal: 26 bytes go out as "1a", a line break, the bytes and another
    // line break.
    std::string framed =
        response.chunked ? fmt::format("{:x}\r\n", piece.bytes.size()) + piece.bytes + "\r\n" : piece.bytes;
    if (!send_all(link, framed)) return finish();
  }
  if (response.ending == ScriptedResponse::Ending::abrupt_close) {
    // Reset the connection: the body never reaches its end.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return finish();
  }
  if (response.ending == ScriptedResponse::Ending::stall) {
    {
      std::lock_guard lock(mutex_);
      ++stalled_;
    }
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Waits in 20 ms steps because a client's departure does not signal the condition; the
        // socket is checked between steps.
        if (condition_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping_ || released_; })) break;
      }
      if (client_gone(fd, 0)) {
        std::lock_guard lock(mutex_);
        client_left_ = true;
        break;
      }
    }
    std::lock_guard lock(mutex_);
    --stalled_;
  }
  // Reached after a stall as well, so a released chunked reply still ends properly.
  if (response.chunked) send_all(link, "0\r\n\r\n");
  if (link.tls) SSL_shutdown(link.tls);
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket closes.
  for (int i = 0; i < 100 && !client_gone(fd, 20); ++i) {
  }
  // The wait above lasts about two seconds at most, 100 checks of 20 ms, so a client that never
  // closes cannot hold the thread.
  finish();
}

// The pause applies before every piece, the first included. Pieces are sent as given, so they need
// their event framing already.
ScriptedResponse ChatServer::sse(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  ScriptedResponse response;
  response.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}};
  for (auto& piece : pieces) response.pieces.push_back({std::move(piece), pause, {}});
  return response;
}

ScriptedResponse ChatServer::json(int status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/json"}};
  response.pieces.push_back({std::move(body), {}, {}});
  // Sent with a Content-Length instead of chunks.
  response.chunked = false;
  return response;
}

ScriptedResponse ChatServer::redirect(int status, std::string location) {
  ScriptedResponse response = json(status, "{}");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

// The blank line ends the event. The data must be a single line, since the prefix is written only
// once.
std::string ChatServer::event(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

// For "hi" the data is an object of the form {"choices":[{"index":0,"delta":{"content":"hi"}}]}.
std::string ChatServer::delta_event(std::string_view text) {
  return event(json_text([&](json::Writer& w) {
    w.begin_object();
    w.key("choices");
    w.begin_array();
    w.begin_object();
    w.key("index"), w.unsigned_integer(0);
    w.key("delta");
    w.begin_object();
    w.key("content"), w.string(text);
    w.end_object();
    w.end_object();
    w.end_array();
    w.end_object();
  }));
}

std::string ChatServer::finish_event(std::string_view reason) {
  return event(json_text([&](json::Writer& w) {
    w.begin_object();
    w.key("choices");
    w.begin_array();
    w.begin_object();
    w.key("index"), w.unsigned_integer(0);
    w.key("delta");
    w.begin_object();
    // The delta stays empty: this event carries only the reason, and the text came in earlier
    // events.
    w.end_object();
    w.key("finish_reason"), w.string(reason);
    w.end_object();
    w.end_array();
    w.end_object();
  }));
}

std::string ChatServer::done_event() { return "data: [DONE]\n\n"; }

// The unstreamed form: the whole text sits in a message rather than a delta, with no event
// framing, so it suits json() as a body.
std::string ChatServer::completion(std::string_view text, std::string_view finish) {
  return json_text([&](json::Writer& w) {
    w.begin_object();
    w.key("choices");
    w.begin_array();
    w.begin_object();
    w.key("index"), w.unsigned_integer(0);
    w.key("message");
    w.begin_object();
    w.key("role"), w.string("assistant");
    w.key("content"), w.string(text);
    w.end_object();
    w.key("finish_reason"), w.string(finish);
    w.end_object();
    w.end_array();
    w.end_object();
  });
}

}  // namespace halvo::testing
