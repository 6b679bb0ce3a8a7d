#pragma once
// Stopping a worker that owns a thread and a control socket: the thread reads end of stream
// on the socket and finishes, and the handle waits for it, so nothing runs on after the handle.

#include <sys/socket.h>

#include <thread>

#include "foundation/unique_fd.h"

namespace halvo::catalogue {

inline void stop_worker(std::thread& thread, UniqueFd& control) {
  if (control) (void)::shutdown(control.get(), SHUT_RDWR);
  if (thread.joinable()) thread.join();
  control = UniqueFd();
}

}  // namespace halvo::catalogue
