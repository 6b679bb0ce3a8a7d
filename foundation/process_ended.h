#pragma once
// Whether a process has ended: no process has its id any more, it is a zombie that its
// parent has not collected yet (a helper started and left to run on its own stays one until
// its starter ends, and signal 0 still reaches it), or it is already exiting. An exiting
// process closes its descriptors before it becomes a zombie: a peer that finds its socket
// refused may look while the kernel is still tearing it down, which on a busy machine lasts.

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace halvo {

inline bool process_ended(pid_t pid) {
  if (pid < 1) return false;
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::ifstream stat(path);
  if (!stat) return false;
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "pid (name) S ...": the state follows the last ')' (the name may hold one itself).
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  if (state == 'Z' || state == 'X') return true;
  // After the state: ppid, pgrp, session, tty_nr, tpgid, then the kernel's flags.
  std::istringstream fields(text.substr(close + 3));
  long long skipped = 0;
  unsigned long long flags = 0;
  for (int i = 0; i < 5; ++i)
    if (!(fields >> skipped)) return false;
  if (!(fields >> flags)) return false;
  constexpr unsigned long long kExiting = 0x4;  // PF_EXITING: set as the exit begins
  return (flags & kExiting) != 0;
}

}  // namespace halvo
