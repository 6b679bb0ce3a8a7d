#pragma once
// Where the daemon's socket lives and the checks that keep it from serving from, or
// replacing, anything that is not its own.

#include <sys/types.h>

#include <string>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace jux::daemon {

inline constexpr unsigned kSocketDirectoryMode = 0700;
inline constexpr unsigned kSocketFileMode = 0600;
inline constexpr unsigned kLockFileMode = 0600;
inline constexpr int kStagingAttempts = 64;
inline constexpr std::size_t kStagingNameMaxChars = 32;

// $TOLV_SOCKET, else $XDG_RUNTIME_DIR/tolv/tolv.sock, else ~/.local/state/tolv/tolv.sock.
std::string default_socket_path();
// ~/.local/state/halvo/jux.sock
std::string default_supervisor_socket_path();
std::string home_directory();  // "." when none is known
std::string lock_path_for(const std::string& socket_path);

// Opens the lock file and takes its exclusive lock for the life of the returned descriptor.
halvo::Result<halvo::UniqueFd> take_socket_lock(const std::string& socket_path);

// Creates the parent (0700) when missing and removes a stale socket of this user; refuses
// anything else that sits at the path.
halvo::Status check_socket_path(const std::string& socket_path);

struct BoundSocket {
  halvo::UniqueFd listener;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

// Binds under a staging name in the socket's directory, narrows it to 0600 and renames it
// onto the socket path, so the path never holds a socket with a wider mode.
halvo::Result<BoundSocket> bind_staged_listener(const std::string& socket_path);

// Removes the socket at `bound.path` when it is still the one this daemon bound (same device
// and inode), so an ended daemon leaves nothing behind and never removes another's socket.
void remove_own_socket(const BoundSocket& bound);

// Creates one missing directory level with mode 0700; an existing one is left as it is.
halvo::Status create_parent_directory(const std::string& socket_path);

}  // namespace jux::daemon
