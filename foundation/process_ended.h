#pragma once
// Whether a process has ended: no process has its id any more, or it is a zombie that its
// parent has not collected yet (a helper started and left to run on its own stays one until
// its starter ends, and signal 0 still reaches it).

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <fstream>
#include <iterator>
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
  return state == 'Z' || state == 'X';
}

}  // namespace halvo
