#pragma once
// tmux as the peer of the terminal benchmarks: a server on a private socket holding one session
// and one control-mode client that asks it, so that no process start is counted.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/child_process.h"

namespace halvo::bench {

// One tmux server on a private socket and one control-mode client to ask it.
class TmuxPeer {
 public:
  // Starts a session of `cols` x `rows` that prints `fill` and keeps `history` lines of it.
  bool start(const std::string& fill, int cols, int rows, std::size_t history) {
    char dir_template[] = "/tmp/jux-bench-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return false;
    dir_ = dir_template;
    socket_ = dir_ + "/tmux.sock";
    const std::string fill_path = dir_ + "/fill.txt";
    std::FILE* f = std::fopen(fill_path.c_str(), "wb");
    std::fwrite(fill.data(), 1, fill.size(), f);
    std::fclose(f);
    const std::string conf_path = dir_ + "/tmux.conf";
    std::FILE* conf = std::fopen(conf_path.c_str(), "wb");
    std::fputs(("set-option -g history-limit " + std::to_string(history) + "\n").c_str(), conf);
    std::fclose(conf);
    if (!tmux({"-f", conf_path, "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows),
               "cat " + fill_path + "; tmux -S " + socket_ + " wait-for -S filled; exec sleep 3600"}))
      return false;
    if (!tmux({"wait-for", "filled"})) return false;
    halvo::ChildSpec launch;
    launch.program = "tmux";
    launch.args = {"-S", socket_, "-C", "attach"};
    launch.stdin_spec = halvo::StdioPipe{};
    launch.stdout_spec = halvo::StdioPipe{};
    launch.stderr_spec = halvo::StdioNull{};
    auto child = halvo::spawn_child(launch);
    if (!child) return false;
    control_ = std::move(*child);
    // The attach itself answers with an empty block first.
    const std::string line = "display-message -p ready\n";
    if (::write(control_.stdin_fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    for (int i = 0; i < 4; ++i)
      if (read_block().find("ready") != std::string::npos) return true;
    return false;
  }

  // Sends the commands at once and reads their reply blocks, one per command.
  std::string ask(const std::vector<std::string>& commands) {
    std::string lines;
    for (const std::string& command : commands) lines += command + "\n";
    if (::write(control_.stdin_fd.get(), lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) return {};
    std::string replies;
    for (std::size_t i = 0; i < commands.size(); ++i) replies += read_block();
    return replies;
  }

  std::string read_block() {
    std::string reply;
    char buffer[65536];
    while (true) {
      const std::size_t end = pending_.find("\n%end ");
      const std::size_t error = pending_.find("\n%error ");
      const std::size_t stop = std::min(end, error);
      if (stop != std::string::npos) {
        const std::size_t line_end = pending_.find('\n', stop + 1);
        if (line_end != std::string::npos) {
          reply = pending_.substr(0, line_end + 1);
          pending_.erase(0, line_end + 1);
          return reply;
        }
      }
      const ssize_t n = ::read(control_.stdout_fd.get(), buffer, sizeof buffer);
      if (n <= 0) return reply;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  ~TmuxPeer() {
    if (!socket_.empty()) tmux({"kill-server"});
    if (control_.pid > 0) (void)halvo::wait_child(control_.pid, std::chrono::milliseconds(5000));
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

 private:
  bool tmux(std::vector<std::string> args) {
    halvo::ChildSpec launch;
    launch.program = "tmux";
    launch.args = {"-S", socket_};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    auto done = halvo::run_child(launch, {}, halvo::RunLimits{std::chrono::milliseconds(120000)});
    return done && done->exit.success();
  }

  std::string dir_, socket_, pending_;
  halvo::Child control_;
};

}  // namespace halvo::bench
