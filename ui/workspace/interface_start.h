#pragma once
// The start of the main application's interface: from the platform's start callback to the
// first drawn frame of the workspace window.

#include <optional>
#include <string>

#include "foundation/result.h"
#include "runtime/roles/start_options.h"

namespace glaze {
class Window;
}

namespace halvo::workspace {

inline constexpr std::string_view kApplicationId = "com.halvo.glaze.dev";
inline constexpr std::string_view kWindowTitle = "Halvo";
inline constexpr std::string_view kNoDisplay = "Halvo needs a display to open its window: ";

// The application's private data directory (persistence::private_data_directory).
std::string private_data_directory();

// Starts the window's contour worker and, once it runs, makes Control+Q the window's pending
// lifecycle shortcut for Quit, so the window can be quit while no frame of it takes input yet.
// The first failure of the two; with a failed worker no shortcut is registered.
std::optional<std::string> prepare_window_lifecycle(glaze::Window& window);

// Creates the application on the chosen Linux back end, runs it on the calling thread and
// returns when it has quit. A start that fails prints its sentence and quits; that is reported
// as a failure.
Status launch_workspace(const runtime::StartOptions& options);

}  // namespace halvo::workspace
