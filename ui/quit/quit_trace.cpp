#include "ui/quit/quit_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace halvo::quit {
namespace {

struct Timeline {
  std::mutex mutex;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

Timeline& timeline() {
  static Timeline kept;
  return kept;
}

}  // namespace

bool quit_trace_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv(std::string(kQuitTraceVariable).c_str());
    return value && std::string_view(value) == "1";
  }();
  return enabled;
}

void trace_quit_start() {
  if (!quit_trace_enabled()) return;
  auto& t = timeline();
  // The process's own end: the exit handlers run after every step of the quit, before the
  // static objects go (the timeline, made first, goes after this handler).
  static const bool registered = std::atexit([] { trace_quit("process exit handlers run"); }) == 0;
  (void)registered;
  {
    std::lock_guard lock(t.mutex);
    t.start = std::chrono::steady_clock::now();
  }
  trace_quit("quit asked");
}

void trace_quit(std::string_view step) {
  if (!quit_trace_enabled()) return;
  auto& t = timeline();
  std::lock_guard lock(t.mutex);
  const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - t.start;
  fmt::print(stderr, "halvo quit: +{:.1f} ms {}\n", since.count(), step);
  std::fflush(stderr);
}

}  // namespace halvo::quit
