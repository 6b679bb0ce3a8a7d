#pragma once
// Runs one desktop utility for the system commands of the tools: a fixed locale, no input, a
// bounded result, and a deadline after which the command's whole process group is stopped.
// A result that was not read is uncertain and never re-run here: the action may have happened.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace halvo::system_command {

inline constexpr std::size_t kMaxOutputBytes = 65'536;
inline constexpr auto kCommandDeadline = std::chrono::seconds(10);

// `name` is the display name used in messages.
Result<std::string> run_system_command(const std::string& name, const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds deadline = kCommandDeadline);

// The tools' form: the program's own name in the messages.
inline Result<std::string> run_program(const std::string& program, const std::vector<std::string>& arguments) {
  return run_system_command(program, program, arguments);
}

}  // namespace halvo::system_command
