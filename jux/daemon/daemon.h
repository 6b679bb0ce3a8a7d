#pragma once
// The running daemon: lock, socket, accept loop, relay, and the end of the process.

#include <optional>
#include <string>

#include "foundation/result.h"
#include "jux/crypto/relay_identity.h"
#include "jux/daemon/command_line.h"

namespace jux::daemon {

inline constexpr std::size_t kMaxLocalConnections = 1024;

// `relay` is the relay's TLS configuration, or null without a relay.
halvo::Status run_daemon(const DaemonOptions& options, crypto::TlsContextPtr relay,
                         const std::string& socket_path, Role role);

}  // namespace jux::daemon
