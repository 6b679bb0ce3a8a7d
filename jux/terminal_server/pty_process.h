#pragma once
// One child process on its own pseudo-terminal: started as a session leader whose controlling
// terminal is the new pty, with the master kept here for input, output, size and modes.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace jux::terminal_server {

inline constexpr std::string_view kDefaultTerm = "xterm-256color";

struct PtySpec {
  std::vector<std::string> argv;  // the program first
  std::map<std::string, std::string> env;
  std::optional<std::string> cwd;
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// The daemon's environment without the application's secrets, which no shell should inherit.
std::vector<std::string> session_base_environment();
bool is_secret_variable(std::string_view name);

class PtyProcess {
 public:
  static halvo::Result<std::unique_ptr<PtyProcess>> start(const PtySpec& launch);
  ~PtyProcess();

  pid_t pid() const { return pid_; }
  int master_fd() const { return master_.get(); }

  halvo::Status write_input(std::string_view bytes);
  halvo::Status resize(std::uint16_t rows, std::uint16_t cols);
  std::optional<std::int32_t> foreground_group();
  halvo::Status silence_echo(bool flush_input);

  halvo::Status kill_child();
  // Reaps the child when it has ended; none while it runs.
  halvo::Result<std::optional<halvo::ChildExit>> try_wait();
  halvo::Result<halvo::ChildExit> wait();
  bool reaped() const { return exit_.has_value(); }

 private:
  PtyProcess() = default;
  halvo::UniqueFd master_;
  pid_t pid_ = -1;
  std::mutex writer_lock_;
  std::mutex master_lock_;
  std::mutex wait_lock_;
  std::optional<halvo::ChildExit> exit_;
};

}  // namespace jux::terminal_server
