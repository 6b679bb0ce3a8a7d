#include "glaze/platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace glaze {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

// "glaze/app/app.cpp" -> "glaze::app::app"
std::string log_target(std::string_view file) {
  if (auto at = file.rfind("glaze/"); at != std::string_view::npos) file = file.substr(at);
  if (auto dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
  std::string target;
  for (char c : file) {
    if (c == '/')
      target += "::";
    else
      target += c;
  }
  return target;
}

std::mutex g_debug_sink_lock;
DebugLogSink g_debug_sink;

}  // namespace

// Nothing in the program installs a sink, so debug lines cost a locked check and go nowhere;
// the tests install one to see the lines that must stay off standard error.
void set_debug_log_sink(DebugLogSink sink) {
  std::lock_guard lock(g_debug_sink_lock);
  g_debug_sink = std::move(sink);
}

void log_debug_at(std::string_view message, std::source_location where) {
  std::lock_guard lock(g_debug_sink_lock);
  if (!g_debug_sink) return;
  std::string line = "[DEBUG " + log_target(where.file_name()) + "] ";
  line += message;
  g_debug_sink(line);
}

void log_error_at(std::string_view message, std::source_location where) {
  std::string target = log_target(where.file_name());
  std::fprintf(stderr, "[ERROR %s] %.*s\n", target.c_str(), static_cast<int>(message.size()), message.data());
}

}  // namespace glaze
