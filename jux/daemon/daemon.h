#pragma once
// The running daemon: lock, socket, accept loop, relay, and the end of the process.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "jux/crypto/relay_identity.h"
#include "jux/daemon/command_line.h"

namespace jux::daemon {

inline constexpr std::size_t kMaxLocalConnections = 1024;
// Descriptors kept free of connections: every session's terminal and its companions, the
// relay, the listener, logs and the brief descriptors of starting a child.
inline constexpr std::size_t kReservedDescriptors = 3 * 128 + 64;
// After accept ran out of descriptors the listener rests this long before it tries again.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// Raises the soft open-file limit to the hard one; the limit in force afterwards.
std::size_t raise_open_file_limit();
// How many local connections fit in `open_files` descriptors beside the reserved ones.
std::size_t connection_cap(std::size_t open_files);

// `relay` is the relay's TLS configuration, or null without a relay.
halvo::Status run_daemon(const DaemonOptions& options, crypto::TlsContextPtr relay,
                         const std::string& socket_path, Role role);

}  // namespace jux::daemon
