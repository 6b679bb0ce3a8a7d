#include "jux/daemon/daemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "jux/crypto/relay_server.h"
#include "jux/daemon/daemon_state.h"
#include "jux/daemon/dispatcher.h"
#include "jux/daemon/frontend.h"
#include "jux/daemon/socket_placement.h"
#include "jux/daemon/unix_stream.h"
#include "jux/log/log.h"
#include "jux/tolv/connection_set.h"

namespace jux::daemon {

Notification::Notification() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Notification::raise() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

bool Notification::raised() const {
  pollfd entry{fd_.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

namespace {

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

void serve(const std::shared_ptr<DaemonState>& state, const std::shared_ptr<tolv::Connection>& connection) {
  tolv::serve_connection(
      connection,
      [&state](tolv::Connection& c, std::string& frame) { return handle_frame(*state, c, frame); },
      [&state](tolv::Connection& c) { end_connection(*state, c); });
}

}  // namespace

std::size_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kMaxLocalConnections + kReservedDescriptors;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connection_cap(std::size_t open_files) {
  if (open_files > kReservedDescriptors + kMaxLocalConnections) return kMaxLocalConnections;
  if (open_files > 2 * kReservedDescriptors) return open_files - kReservedDescriptors;
  return std::max<std::size_t>(open_files / 4, 1);
}

halvo::Status run_daemon(const DaemonOptions& options, crypto::TlsContextPtr relay,
                         const std::string& socket_path, Role role) {
  const std::size_t max_connections = connection_cap(raise_open_file_limit());
  auto state = std::make_shared<DaemonState>();
  state->role = role;
  state->pid = ::getpid();
  state->frontend = options.state_dir.has_value();
  if (state->frontend) {
    state->frontend_link = HALVO_TRY(Frontend::start(*options.state_dir, socket_path));
    state->sessions = state->frontend_link;
  } else {
    state->sessions = make_session_service();
    HALVO_TRY_STATUS(create_parent_directory(socket_path));
  }
  auto lock = HALVO_TRY(take_socket_lock(socket_path));
  HALVO_TRY_STATUS(check_socket_path(socket_path));
  auto bound = HALVO_TRY(bind_staged_listener(socket_path));
  // However the daemon ends from here on (a signal, a shutdown request, a failure), its socket
  // goes with it; declared after the lock, so it is removed while the lock is still held and no
  // daemon starting now can have bound the path yet.
  struct SocketRemoval {
    const BoundSocket& bound;
    ~SocketRemoval() { remove_own_socket(bound); }
  } socket_removal{bound};
  {
    std::unique_lock guard(state->identity_lock);
    state->socket_identity = SocketIdentity{bound.device, bound.inode, bound.path};
  }
  jux::log::info(fmt::format("TOLV v{} listening on {}", kProtocolVersion, socket_path));

  std::unique_ptr<crypto::RelayServer> relay_server;
  if (relay && options.relay_bind)
    relay_server = HALVO_TRY(crypto::RelayServer::bind(options.relay_bind->storage, options.relay_bind->length,
                                                       options.relay_max_connections, std::move(relay)));

  // SIGINT and SIGTERM are blocked in every thread (jux_terminal_main did so first) and read here.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigaddset(&interrupt, SIGTERM);
  halvo::UniqueFd interrupt_fd(::signalfd(-1, &interrupt, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!interrupt_fd) return halvo::fail(std::string("cannot watch for interrupts: ") + std::strerror(errno));

  Notification relay_finished;
  halvo::Status relay_outcome;
  std::thread relay_thread;
  if (relay_server) {
    relay_thread = std::thread([&] {
      halvo::set_current_thread_name("tolv-relay");
      relay_outcome = relay_server->run(state->shutdown.fd(), [&state](const std::shared_ptr<tolv::Connection>& c) {
        serve(state, c);
      });
      relay_finished.raise();
    });
  }

  halvo::Status outcome;
  tolv::ConnectionSet connections;
  std::optional<std::chrono::steady_clock::time_point> resting_until;
  for (;;) {
    int timeout = -1;
    if (resting_until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*resting_until - std::chrono::steady_clock::now());
      if (left.count() <= 0) resting_until.reset();
      else timeout = static_cast<int>(left.count());
    }
    // While resting the listener is left out, or its waiting connection would wake us at once.
    pollfd entries[4] = {{resting_until ? -1 : bound.listener.get(), POLLIN, 0},
                         {state->shutdown.fd(), POLLIN, 0},
                         {interrupt_fd.get(), POLLIN, 0},
                         {relay_finished.fd(), POLLIN, 0}};
    if (::poll(entries, 4, timeout) < 0) {
      if (errno == EINTR) continue;
      outcome = halvo::fail(std::strerror(errno));
      break;
    }
    if (entries[1].revents) break;
    if (entries[2].revents) {
      signalfd_siginfo received{};
      [[maybe_unused]] auto got = ::read(interrupt_fd.get(), &received, sizeof received);
      jux::log::info(received.ssi_signo == SIGTERM ? "TOLV daemon terminated" : "TOLV daemon interrupted");
      break;
    }
    if (entries[3].revents) {
      outcome = relay_outcome;
      break;
    }
    if (!entries[0].revents) continue;
    halvo::UniqueFd client(::accept4(bound.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::size_t running = connections.reap();
    if (!client) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Passing: sessions or connections end and give descriptors back.
        jux::log::warn(fmt::format("accept failed: {}; pausing for {} ms", std::strerror(errno), kAcceptPause.count()));
        resting_until = std::chrono::steady_clock::now() + kAcceptPause;
        continue;
      }
      std::string error = std::strerror(errno);
      jux::log::error("accept failed: " + error);
      outcome = halvo::fail(error);
      break;
    }
    if (!peer_is_this_user(client.get())) continue;  // closed without a word
    if (running >= max_connections) {
      jux::log::warn(fmt::format("refusing a connection: already serving {} local connections", max_connections));
      continue;
    }
    int fd = client.release();
    bool started = connections.start([state, fd](tolv::ConnectionSet::Slot& slot) {
      halvo::set_current_thread_name("tolv-connection");
      auto connection = std::make_shared<tolv::Connection>(std::make_unique<UnixStream>(halvo::UniqueFd(fd)),
                                                           tolv::ConnectionKind::Local);
      slot.attach(connection);
      serve(state, connection);
    });
    if (!started) {
      ::close(fd);
      jux::log::warn("refusing a connection: no thread can serve it");
    }
  }

  state->shutdown.raise();
  if (relay_thread.joinable()) relay_thread.join();
  connections.close_all_and_join();
  state->sessions->stop();
  return outcome;
}

}  // namespace jux::daemon
