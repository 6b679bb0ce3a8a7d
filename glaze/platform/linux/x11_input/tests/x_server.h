/*
 * The constructor starts the server, waits up to 30 seconds for its display number and exports it;
 * the destructor stops the process. Failure is not thrown, so check running() before connecting.
 */
#pragma once
// A private Xvfb for one test process; DISPLAY points at it while it runs.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "foundation/child_process.h"

namespace glaze::x11_input {

class XServer {
 public:
  XServer() {
    halvo::ChildSpec command;
    command.program = "Xvfb";
    command.args = {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"};
    command.stdout_spec = halvo::StdioPipe{};
    command.stderr_spec = halvo::StdioNull{};
    auto child = halvo::spawn_child(command);
    if (!child) return;
    pid_ = child->pid;
    std::string number;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The number may come in pieces, and only the newline proves it whole: stopping after the
    // first byte of "12" would point DISPLAY at :1.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd fd{child->stdout_fd.get(), POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[32];
      ssize_t n = ::read(child->stdout_fd.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~XServer() {
    // The guard matters because kill with a pid of -1 signals every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)halvo::wait_child(pid_, std::chrono::seconds(10));
    }
  }
  bool running() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace glaze::x11_input
