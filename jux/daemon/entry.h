#pragma once

namespace jux::daemon {

// The whole program of tolv-daemon and jux-supervisor; returns the exit status.
int terminal_main(int argc, char** argv);

}  // namespace jux::daemon
