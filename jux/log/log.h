#pragma once
// The terminal library's logger: one line per message on standard error.
// The level comes from TOLV_LOG ("off", "error", "warn", "info", "debug", "trace"; default
// "info"); TOLV_LOG_STYLE "never" drops the level colours, which are only used on a tty.

#include <string_view>

namespace jux::log {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kLevelVariable = "TOLV_LOG";
inline constexpr std::string_view kStyleVariable = "TOLV_LOG_STYLE";

// Reads the environment; an unknown level text keeps the default and says so once.
void init_from_environment();
void set_level(Level level);
bool enabled(Level level);
void write(Level level, std::string_view message);

inline void error(std::string_view m) { write(Level::Error, m); }
inline void warn(std::string_view m) { write(Level::Warn, m); }
inline void info(std::string_view m) { write(Level::Info, m); }
inline void debug(std::string_view m) { write(Level::Debug, m); }

}  // namespace jux::log
