/*
 * Formats each enabled message as one UTC-stamped line and writes it to standard error. The
 * threshold and the colour switch are process-wide atomics: reading the environment sets them, and
 * until then Info without colour applies. The mutex covers only the output loop, so threads format
 * their lines in parallel.
 */
#include "jux/log/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace jux::log {
namespace {

std::atomic<int> g_level{static_cast<int>(Level::Info)};
std::atomic<bool> g_colour{false};
std::mutex g_write_lock;

// The match is exact and case-sensitive: "INFO" gives no level.
std::optional<Level> parse_level(std::string_view text) {
  if (text == "off") return Level::Off;
  if (text == "error") return Level::Error;
  if (text == "warn") return Level::Warn;
  if (text == "info") return Level::Info;
  if (text == "debug") return Level::Debug;
  if (text == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    default: return "\x1b[2m";
  }
}

}  // namespace

void init_from_environment() {
  const char* style = std::getenv(std::string(kStyleVariable).c_str());
  // Colour is settled before the level, so that the warning about an unknown level already has the
  // right look.
  g_colour = ::isatty(STDERR_FILENO) == 1 && !(style && std::string_view(style) == "never");
  const char* text = std::getenv(std::string(kLevelVariable).c_str());
  if (!text || !*text) return;
  if (auto level = parse_level(text)) {
    set_level(*level);
  } else {
    warn(fmt::format("{} has an unknown level '{}'; using info", kLevelVariable, text));
  }
}

void set_level(Level level) { g_level = static_cast<int>(level); }

// A larger value is more verbose. With the threshold at Warn (2), Error (1) passes and Info (3)
// does not; at Off (0) nothing passes.
bool enabled(Level level) { return level != Level::Off && static_cast<int>(level) <= g_level.load(); }

void write(Level level, std::string_view message) {
  if (!enabled(level)) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  // tm_year counts from 1900 and tm_mon from 0. The nanoseconds are cut to milliseconds, not
  // rounded: 45,600,000 prints as 045.
  std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z ", utc.tm_year + 1900, utc.tm_mon + 1,
                                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1'000'000);
  if (g_colour)
    line += fmt::format("{}{:>5}\x1b[0m ", level_colour(level), level_word(level));
  else
    line += fmt::format("{:>5} ", level_word(level));
  line += message;
  line += '\n';
  // One line may take several writes, so the lock is held until the last of them to keep lines of
  // different threads apart.
  std::lock_guard lock(g_write_lock);
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;  // a closed or failing stderr never stops the daemon
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace jux::log
