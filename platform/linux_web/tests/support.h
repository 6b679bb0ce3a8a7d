#pragma once
// Launching the worker (or the fake worker) for the tests.
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux_web/renderer.h"

namespace halvo::linux_web::testing {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace halvo::linux_web::testing
