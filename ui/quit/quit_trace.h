#pragma once
// The quit timeline: with HALVO_QUIT_TRACE=1 in the environment, each step of a quit prints one
// line on standard error with the milliseconds since the quit was asked for, so a slow quit shows
// which step the time went to. Without the variable nothing is printed or measured.
//
//   quit::trace_quit_start();          // Ctrl+Q, a signal, the menu
//   quit::trace_quit("music stopped");  // "halvo quit: +12.4 ms music stopped"

#include <string_view>

namespace halvo::quit {

inline constexpr std::string_view kQuitTraceVariable = "HALVO_QUIT_TRACE";

// True when HALVO_QUIT_TRACE is exactly "1" (read once).
bool quit_trace_enabled();
// The quit was asked for: the timeline starts (again) here.
void trace_quit_start();
// One line of the timeline; safe from any thread.
void trace_quit(std::string_view step);

}  // namespace halvo::quit
