#pragma once

#include <chrono>

namespace halvo {

// Waits for `fd` to have something to read (or to hang up, or fail) without going to sleep,
// until `until`; true when it has, false when the caller is to sleep on in its own wait.
//
// For a thread that has just sent a request whose answer usually comes within a fraction of a
// millisecond (a key's echo): an answer that finds its reader awake is taken at once, while
// waking a reader that slept costs its core's wake-up, a tenth of a millisecond or more on a
// virtual machine, once for every thread the answer passes. Between looks the core is offered
// to any other thread ready to run on it, so the wait never holds up the work it waits for.
// Only ever used right after a request: a thread with nothing asked sleeps.
bool wait_awake_until_readable(int fd, std::chrono::steady_clock::time_point until);

}  // namespace halvo
