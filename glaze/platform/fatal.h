#pragma once
// Broken invariants of the framework stop the process with a fixed message; conditions that
// callers can meet are error values instead. Errors that nobody awaits are logged.

#include <source_location>
#include <string_view>

namespace glaze {

// Writes the message to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

// Writes "[ERROR <target>] <message>" to standard error; the target is derived from the caller's
// source file (module-path form with "::" separators).
void log_error_at(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace glaze
