/*
 * Accepts TCP connections and turns those that pass the TLS and protocol checks into Tolv
 * connections. RelayServer::bind prepares the listener; run polls it beside a stop descriptor,
 * takes a permit for each accepted socket and starts a thread. That thread calls authenticate,
 * wraps the resulting TlsStream in a Connection and calls serve. The threads share the server's
 * TLS context and run's permit counter, which is why run joins them before it returns. Inside a
 * TlsStream one mutex guards the SSL object, and an atomic flag lets shutdown interrupt a reader
 * or writer without that mutex.
 */
#include "jux/crypto/relay_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "foundation/thread_name.h"
#include "jux/crypto/tls_library.h"
#include "jux/log/log.h"
#include "jux/tolv/connection_set.h"

namespace jux::crypto {
namespace {

using Clock = std::chrono::steady_clock;

std::string address_text(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(v6.sin6_port));
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(v4.sin_port));
}

// Clamped at 0 because a negative timeout would make poll wait without end. The deadlines used
// here are seconds long, so the cast to int cannot overflow.
int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until the descriptor is ready in the wanted direction; false at the deadline.
bool wait_ready(int fd, short events, Clock::time_point until) {
  // A signal restarts the wait with the time that is left, so repeated signals do not extend the
  // deadline. Hangup and error events count as ready too, and the next OpenSSL call then reports
  // them. Other poll failures return false, which callers report as a passed deadline.
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, remaining_ms(until));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A TLS session over a non-blocking TCP socket. Reads and writes come from two threads;
// each OpenSSL call is made under one lock and the waiting is done outside it.
class TlsStream final : public tolv::ByteStream {
 public:
  // Takes over both the descriptor and the SSL object, which must already be bound to that
  // descriptor.
  TlsStream(halvo::UniqueFd fd, SSL* ssl) : fd_(std::move(fd)), ssl_(ssl) {}
  // The body runs before fd_ is destroyed, so the SSL object is gone before its socket is closed.
  // SSL_set_fd does not make OpenSSL close the descriptor, so it is closed once.
  ~TlsStream() override { tls().SSL_free(ssl_); }

  // A result of 0 means the stream has ended: after shutdown, after the peer's TLS close, or when
  // the connection broke underneath. A passed deadline is an error with its own text, so a caller
  // can tell the two apart.
  halvo::Result<std::size_t> read_some(char* buffer, std::size_t size, tolv::ReadDeadline until) override {
    for (;;) {
      if (closed_) return std::size_t{0};
      int result = 0;
      int error = 0;
      {
        // SSL_get_error depends on the state left by the call just made and on this thread's error
        // queue, so both calls stay under one lock and the queue is cleared right after them.
        std::lock_guard lock(lock_);
        result = tls().SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        error = result > 0 ? SSL_ERROR_NONE : tls().SSL_get_error(ssl_, result);
        ERR_clear_error();
      }
      if (result > 0) return static_cast<std::size_t>(result);
      if (error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Waiting here without the lock lets the writing thread go on while this one idles. TLS
        // may need to write in order to read, so the direction comes from the error and not from
        // the method.
        pollfd entry{fd_.get(), static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        int ready = ::poll(&entry, 1, tolv::poll_timeout(until));
        if (ready < 0 && errno != EINTR) return halvo::fail(std::strerror(errno));
        if (ready == 0) return halvo::fail(std::string(tolv::kReadDeadlinePassed));
        continue;
      }
      if (error == SSL_ERROR_SYSCALL) return std::size_t{0};  // the peer went away
      return halvo::fail("relay TLS read failed");
    }
  }

  halvo::Status write_all(std::string_view bytes) override {
    // One deadline covers the whole buffer. A peer that drains a few bytes at a time does not get
    // ten new seconds for each part.
    auto until = Clock::now() + kRelayWriteDeadline;
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (closed_) return halvo::fail("relay connection closed");
      int result = 0;
      int error = 0;
      {
        std::lock_guard lock(lock_);
        // SSL_write may take just a part: 40,000 bytes may go as 16,384, 16,384 and 7,232. After a
        // WANT error done is unchanged, so the retry offers the same bytes, as OpenSSL requires.
        // The lock is released between parts, so writes must come from one thread or their bytes
        // would mix.
        result = tls().SSL_write(ssl_, bytes.data() + done, static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 30)));
        error = result > 0 ? SSL_ERROR_NONE : tls().SSL_get_error(ssl_, result);
        ERR_clear_error();
      }
      if (result > 0) {
        done += static_cast<std::size_t>(result);
        continue;
      }
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        if (!wait_ready(fd_.get(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
          return halvo::fail("relay write deadline exceeded");
        continue;
      }
      return halvo::fail("relay TLS write failed");
    }
    return {};
  }

  void shutdown() override {
    // Set before the socket is shut down, so that a thread woken from poll by the shutdown finds
    // the flag and stops. The descriptor stays open until the destructor, so its number cannot be
    // reused under a waiting thread.
    closed_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  halvo::UniqueFd fd_;
  SSL* ssl_;
  std::mutex lock_;
  std::atomic<bool> closed_{false};
};

// Handshake, ALPN check and preface exchange, all within the handshake deadline.
halvo::Result<std::unique_ptr<TlsStream>> authenticate(halvo::UniqueFd fd, SSL_CTX* context) {
  // Fixed once for the TLS handshake and both prefaces together, so a peer cannot gain time by
  // being slow in each step.
  auto until = Clock::now() + kRelayHandshakeDeadline;
  const TlsFunctions& lib = tls();
  SSL* ssl = lib.SSL_new(context);
  if (!ssl) return halvo::fail("TLS session could not be created");
  if (lib.SSL_set_fd(ssl, fd.get()) != 1) {
    // No TlsStream owns the session yet, so it is freed by hand. From the make_unique below
    // onwards, an early return frees session and socket through the stream.
    lib.SSL_free(ssl);
    return halvo::fail("TLS session could not be created");
  }
  auto stream = std::make_unique<TlsStream>(std::move(fd), ssl);
  int raw_fd = lib.SSL_get_fd(ssl);

  for (;;) {
    // No lock is needed, as no other thread has the stream yet. The ALPN, signing and certificate
    // callbacks set on the context run inside this call.
    int result = lib.SSL_accept(ssl);
    if (result == 1) break;
    int error = lib.SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!wait_ready(raw_fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
        return halvo::fail("relay handshake deadline exceeded");
      continue;
    }
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = "TLS handshake failed";
    if (code) ERR_error_string_n(code, text, sizeof text);
    return halvo::fail(text);
  }

  const unsigned char* protocol = nullptr;
  unsigned int protocol_length = 0;
  lib.SSL_get0_alpn_selected(ssl, &protocol, &protocol_length);
  // A client that sends no ALPN extension does not trigger select_alpn, and its handshake succeeds
  // with no protocol chosen. This check is what turns it away.
  if (!protocol || std::string_view(reinterpret_cast<const char*>(protocol), protocol_length) != kAlpnProtocol)
    return halvo::fail("TOLV ALPN required");

  char preface[7] = {};
  std::size_t got = 0;
  while (got < sizeof preface) {
    // Asks for no more than the rest of the seven bytes, so Tolv lines sent right behind the
    // preface stay in the session for read_some.
    int result = lib.SSL_read(ssl, preface + got, static_cast<int>(sizeof preface - got));
    if (result > 0) {
      got += static_cast<std::size_t>(result);
      continue;
    }
    int error = lib.SSL_get_error(ssl, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!wait_ready(raw_fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
        return halvo::fail("relay handshake deadline exceeded");
      continue;
    }
    return halvo::fail("unsupported terminal protocol");
  }
  if (std::string_view(preface, sizeof preface) != kRelayPreface) return halvo::fail("unsupported terminal protocol");

  std::size_t sent = 0;
  while (sent < kRelayPreface.size()) {
    int result = lib.SSL_write(ssl, kRelayPreface.data() + sent, static_cast<int>(kRelayPreface.size() - sent));
    if (result > 0) {
      sent += static_cast<std::size_t>(result);
      continue;
    }
    int error = lib.SSL_get_error(ssl, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!wait_ready(raw_fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
        return halvo::fail("relay handshake deadline exceeded");
      continue;
    }
    return halvo::fail("relay preface could not be written");
  }
  return stream;
}

}  // namespace

// A failure destroys the partly built server and closes its socket. The TLS context is stored
// unchecked, so the caller has to pass a non-null one.
halvo::Result<std::unique_ptr<RelayServer>> RelayServer::bind(const sockaddr_storage& address, socklen_t length,
                                                             std::uint64_t max_connections, TlsContextPtr tls) {
  if (max_connections == 0) return halvo::fail("connection limit must be positive");
  std::unique_ptr<RelayServer> server(new RelayServer());
  server->listener_.reset(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!server->listener_) return halvo::fail(std::strerror(errno));
  // SO_REUSEADDR allows a restart on the same port while connections of the last run still linger
  // in TIME_WAIT.
  int on = 1;
  ::setsockopt(server->listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(server->listener_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return halvo::fail(fmt::format("cannot bind relay {}: {}", address_text(address), std::strerror(errno)));
  if (::listen(server->listener_.get(), SOMAXCONN) != 0) return halvo::fail(std::strerror(errno));
  server->max_connections_ = max_connections;
  server->tls_ = std::move(tls);
  return server;
}

RelayServer::~RelayServer() = default;

// Asks the socket and not the address given to bind, so a relay bound to port 0 reports the port
// that the kernel picked. Empty when the query fails.
std::string RelayServer::local_address() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return address_text(address);
}

halvo::Status RelayServer::run(int stop_fd,
                               const std::function<void(const std::shared_ptr<tolv::Connection>&)>& serve) {
  jux::log::info("Authenticated TOLV relay listening on " + local_address());
  tolv::ConnectionSet connections;
  std::atomic<std::uint64_t> active{0};
  halvo::Status outcome;
  for (;;) {
    pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      outcome = halvo::fail(std::strerror(errno));
      break;
    }
    // Looked at before the listener, so a stop request wins over a connection that is waiting at
    // the same moment.
    if (entries[1].revents) break;
    if (!entries[0].revents) continue;
    halvo::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    connections.reap();
    if (!client) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Passing: descriptors come back as connections and sessions end. The listener rests
        // meanwhile, or its waiting connection would wake this loop at once.
        jux::log::warn(std::string("relay accept failed: ") + std::strerror(errno) + "; pausing");
        // Polling the stop descriptor alone makes the pause end early on a stop request, which the
        // main loop then sees.
        pollfd stop{stop_fd, POLLIN, 0};
        ::poll(&stop, 1, static_cast<int>(kRelayAcceptPause.count()));
        continue;
      }
      outcome = halvo::fail(std::string("relay accept failed: ") + std::strerror(errno));
      break;
    }
    // A permit is taken without waiting; with none free the connection is closed at once.
    std::uint64_t current = active.load();
    bool permitted = false;
    // A failed exchange reloads current, so the limit is tested again against the new count. With
    // a limit of 2 and 2 active the loop is not entered, permitted stays false, and client closes
    // the socket as it goes out of scope.
    while (current < max_connections_ && !(permitted = active.compare_exchange_weak(current, current + 1))) {
    }
    if (!permitted) continue;
    int on = 1;
    if (::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      jux::log::debug(std::string("relay TCP_NODELAY failed: ") + std::strerror(errno));
      --active;
      continue;
    }
    SSL_CTX* context = tls_.get();
    // From here the raw number has one owner: the thread's UniqueFd if the thread starts, or the
    // close below if it does not.
    int fd = client.release();
    bool started = connections.start([fd, context, &active, &serve](tolv::ConnectionSet::Slot& slot) mutable {
      halvo::set_current_thread_name("tolv-relay-connection");
      // The handshake runs on the connection's own thread, so a slow peer delays itself and not
      // the accept loop.
      auto stream = authenticate(halvo::UniqueFd(fd), context);
      if (!stream) {
        jux::log::debug("relay connection refused: " + stream.error().message);
      } else {
        auto connection = std::make_shared<tolv::Connection>(std::move(*stream), tolv::ConnectionKind::Relay);
        slot.attach(connection);
        serve(connection);
      }
      // Gives the permit back after a refusal as well as after a served connection. Missing it on
      // one path would shrink the limit for the rest of the run.
      --active;
    });
    if (!started) {
      ::close(fd);
      --active;
      jux::log::warn("refusing a relay connection: no thread can serve it");
    }
  }
  // The threads hold references to active and serve, which may be gone once this function returns,
  // so they have to end first, on the error path too.
  connections.close_all_and_join();
  return outcome;
}

}  // namespace jux::crypto
