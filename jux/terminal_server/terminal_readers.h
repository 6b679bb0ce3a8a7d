#pragma once
// Whether a terminal's foreground program may be reading what the user types: a prompt for a
// password reads with the echo off, and turning the echo on under it would show the secret.

#include <cstdint>

namespace jux::terminal_server {

// True unless every process of process group `group` is seen waiting in a call that reads no
// terminal (a sleep, a wait for a child, a read of a file or pipe). A process running, one that
// cannot be looked at, or one waiting on a terminal or on several descriptors at once (poll,
// select) counts as a possible reader.
bool group_may_read_terminal(std::int32_t group);

}  // namespace jux::terminal_server
