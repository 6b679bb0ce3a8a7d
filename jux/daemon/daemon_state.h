#pragma once
// What every connection of one daemon process shares.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "foundation/unique_fd.h"
#include "jux/daemon/command_line.h"
#include "jux/tolv/session_service.h"

namespace jux::daemon {

struct SocketIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

// An eventfd that, once raised, stays readable: every poller sees it.
class Notification {
 public:
  Notification();
  void raise();
  bool raised() const;
  int fd() const { return fd_.get(); }

 private:
  halvo::UniqueFd fd_;
};

class Frontend;

struct DaemonState {
  Role role = Role::Daemon;
  bool frontend = false;
  pid_t pid = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  mutable std::shared_mutex identity_lock;
  std::optional<SocketIdentity> socket_identity;

  Notification shutdown;
  std::shared_ptr<tolv::SessionService> sessions;  // the hub, or the frontend's forwarding
  std::shared_ptr<Frontend> frontend_link;          // set in a Foundation frontend

  std::optional<std::string> socket_path() const {
    std::shared_lock lock(identity_lock);
    if (!socket_identity) return std::nullopt;
    return socket_identity->path;
  }
  std::uint64_t uptime_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  }
};

}  // namespace jux::daemon
