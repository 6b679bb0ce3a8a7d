#pragma once
// Who is at the other end of an accepted loopback TCP connection. Any local account can reach
// a loopback port, so a server that serves only its own user asks the kernel which user owns
// the connecting socket.

#include <sys/types.h>

#include "foundation/result.h"

namespace halvo::display {

// The owner of the peer socket of `connection`, an accepted IPv4 TCP connection whose peer is
// on this machine, from the kernel's socket diagnostics.
Result<uid_t> loopback_peer_uid(int connection);

}  // namespace halvo::display
