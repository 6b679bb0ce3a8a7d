#pragma once
// The key trace: while a marker file exists, one standard-error line per keystroke with its
// modifiers, the action it resolved to and the key contexts of the dispatch path. Keys that
// type text are printed as a placeholder, so typed words (a password, an API key) never reach
// the log.

#include <optional>
#include <string>

#include "glaze/window/window_input.h"

namespace glaze {
class App;
}

namespace halvo::workspace {

inline constexpr std::string_view kKeyTraceMarker = ".local/state/halvo/key-trace";
inline constexpr std::string_view kTypedKeyPlaceholder = "<typed>";

// HOME joined with the marker's relative path; none when HOME is unset.
std::optional<std::string> key_trace_marker_path();

// The line without its line feed.
std::string key_trace_line(const glaze::KeystrokeEvent& event);

// The observer's step: one line on standard error while the marker exists, nothing otherwise.
void trace_keystroke(const std::optional<std::string>& marker, const glaze::KeystrokeEvent& event);

// Installs the observer for the life of the application.
void install_key_trace(glaze::App& app, std::optional<std::string> marker);

}  // namespace halvo::workspace
