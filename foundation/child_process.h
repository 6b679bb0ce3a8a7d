#pragma once
// The one way this project starts child processes. Every child starts with default
// signal dispositions and an empty signal mask, whatever the parent ignores or blocks
// (the launchers ignore SIGPIPE, and `yes | head` in a user's shell must still work).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo {

struct StdioInherit {};
struct StdioNull {};
struct StdioPipe {};
struct StdioFd {
  int fd;  // duplicated into place in the child; the caller keeps its own copy
};
struct StdioPath {
  std::string path;
  int flags;  // open(2) flags; a session leader opening a tty without O_NOCTTY takes it as its terminal
};
using StdioSpec = std::variant<StdioInherit, StdioNull, StdioPipe, StdioFd, StdioPath>;

struct ChildSpec {
  std::string program;            // a path, or a name looked up in PATH when search_path is set
  std::vector<std::string> args;  // without the program name
  std::optional<std::string> argv0;
  // Whole environment as "NAME=value"; none inherits the parent's.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::string> working_directory;
  // A directory descriptor the child changes into (fchdir) before the program starts; the
  // caller keeps it open until spawn_child returns. Applied after working_directory.
  std::optional<int> working_directory_fd;
  StdioSpec stdin_spec = StdioInherit{};
  StdioSpec stdout_spec = StdioInherit{};
  StdioSpec stderr_spec = StdioInherit{};
  // Starts the file open at this descriptor rather than whatever `program` names by then, so
  // a file checked through the descriptor is the one that runs. `program` is still argv[0].
  std::optional<int> program_fd;
  bool search_path = true;
  // Closes every descriptor above the three standard streams in the child, so an outside tool
  // inherits nothing of ours (a descriptor some other thread opened without close-on-exec).
  bool close_other_descriptors = false;
  bool new_session = false;       // setsid() in the child
  bool new_process_group = false;
};

struct Child {
  pid_t pid = -1;
  UniqueFd stdin_fd;   // set for StdioPipe
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
};

Result<Child> spawn_child(const ChildSpec& command);

struct ChildExit {
  std::optional<int> exit_code;  // set when the child exited
  std::optional<int> signal;     // set when a signal ended it
  bool core_dumped = false;      // with a signal: the kernel wrote the process's core
  bool success() const { return exit_code && *exit_code == 0; }
};

// A process descriptor of the child: readable once it has exited, so one waiter can watch many
// children from a poll loop and reap each with wait_child(pid, 0ms) when its turn comes.
Result<UniqueFd> open_process_descriptor(pid_t pid);

// Waits for the child; none when the deadline passed first (the child is left running).
Result<std::optional<ChildExit>> wait_child(pid_t pid, std::chrono::milliseconds deadline);

struct CompletedChild {
  ChildExit exit;
  std::string standard_output;
  std::string standard_error;
  bool output_truncated = false;
  bool timed_out = false;  // the deadline passed; the child was killed
};

struct RunLimits {
  std::chrono::milliseconds deadline{10'000};
  std::size_t max_output_bytes = 16 * 1024 * 1024;  // per stream; the rest is read and dropped
};

// Runs a child to completion, feeding `input` on its standard input and capturing both
// output streams. Stdio specs of the command are replaced by pipes. A child still running
// at the deadline is killed with SIGKILL and reaped.
Result<CompletedChild> run_child(ChildSpec command, std::string_view input, RunLimits limits = {});

}  // namespace halvo
