#pragma once
// Length-prefixed frames: a 4-byte big-endian length (1 to 65,536), then that many bytes of
// JSON text. Every read and write is bounded by a deadline.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/launcher_control/io_error.h"
#include "platform/launcher_control/socket_paths.h"

namespace halvo::launcher_control {

inline constexpr std::size_t kMaxFrameBytes = 65'536;
// An orderly end of the other side (a read of 0 bytes, a write that takes none); its codes are
// ECONNRESET and EPIPE like the system's own resets, which say more.
inline constexpr std::string_view kDisconnected = "Launcher control disconnected";

IoResult<std::string> read_frame(int fd, Deadline deadline);
IoResult<void> write_frame(int fd, std::string_view payload, Deadline deadline);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
// SO_PEERCRED: exactly 12 bytes with a process id of at least 1, else
// "Invalid launcher peer credentials".
IoResult<PeerCredentials> peer_credentials(int fd);

}  // namespace halvo::launcher_control
