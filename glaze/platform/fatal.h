#pragma once
// Broken invariants of the framework stop the process with a fixed message; conditions that
// callers can meet are error values instead. Errors that nobody awaits are logged.

#include <functional>
#include <source_location>
#include <string_view>

namespace glaze {

// Writes the message to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

// Writes "[ERROR <target>] <message>" to standard error; the target is derived from the caller's
// source file (module-path form with "::" separators).
void log_error_at(std::string_view message, std::source_location where = std::source_location::current());

// Debug-level messages ("[DEBUG <target>] <message>") go to the installed sink and nowhere
// otherwise: failures the framework swallows on purpose (a clipboard the owner would not
// serve) are traced there without reaching standard error in normal use. An empty sink
// uninstalls it. Only the tests install one: the program shows no debug log of its own.
using DebugLogSink = std::function<void(std::string_view line)>;
void set_debug_log_sink(DebugLogSink sink);
void log_debug_at(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace glaze
