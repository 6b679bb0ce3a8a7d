#pragma once
// Starting and supervising one scheduled command: the program is resolved once and started
// from the descriptor that was checked, inside the folder descriptor whose identity was
// checked, with an environment of its own, in a process group of its own. Both outputs are
// read in one poll loop under the run's deadline, so nothing a command leaves behind can hold
// the runner.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/scheduled_tasks/cancel_token.h"

namespace halvo::scheduled_tasks::process {

inline constexpr std::size_t kKeptOutputBytes = 8'192;
inline constexpr std::string_view kTruncatedNote = "\n[output truncated or unreadable]";
// How long the pipes may stay open once the command has exited and its group was killed.
inline constexpr std::chrono::milliseconds kPipeGrace{1'000};
inline constexpr std::string_view kHeldOpenNote =
    "\nOutput stayed open after the command exited; a process it started outside its group may still be running.";

// Reads a pipe to its end (or its first failed read), keeping the first 8,192 bytes as UTF-8
// with invalid sequences replaced and the truncation note when more came or a read failed.
// Closes the descriptor.
std::string read_capped_output(UniqueFd descriptor);

// The checks an installed fx must pass (metadata readable, absolute regular file, an execute
// bit); the path is returned unchanged.
Result<std::filesystem::path> check_installed_fx(const std::filesystem::path& path);

// The checked program, opened once: refused when it, or a folder above it, can be changed by
// anyone but root and this user. `fx` selects the sentences of the installed provider.
Result<UniqueFd> open_trusted_program(const std::filesystem::path& path, bool fx);

// The environment a command runs with: the application's, with HOME set to `home` and without
// the application's own HALVO_ variables.
std::vector<std::string> command_environment(const std::filesystem::path& home);

struct Launch {
  int program = -1;                // from open_trusted_program
  std::string program_name;        // argv[0]
  std::vector<std::string> arguments;
  int workspace = -1;              // the checked folder descriptor
  std::vector<std::string> environment;
  std::chrono::milliseconds limit{60'000};
};

struct Outcome {
  std::string output;
  bool exited = false;
  std::int32_t exit_code = 0;
  bool cancelled = false;
  bool timed_out = false;
  bool launched = false;
  bool held_open = false;  // the pipes stayed open after the exit and were closed
};

// Starts the command and supervises it to its end; a failed start is a not-launched outcome.
Outcome run(const Launch& launch, CancelToken& token);

}  // namespace halvo::scheduled_tasks::process
