#pragma once
// The start of the main application's interface: from the platform's start callback to the
// first drawn frame of the workspace window.

#include "foundation/result.h"
#include "runtime/roles/start_options.h"

namespace halvo::workspace {

inline constexpr std::string_view kApplicationId = "com.halvo.glaze.dev";
inline constexpr std::string_view kWindowTitle = "Halvo";
inline constexpr std::string_view kNoDisplay = "Halvo needs a display to open its window: ";

// The application's private data directory (persistence::private_data_directory).
std::string private_data_directory();

// Creates the application on the chosen Linux back end, runs it on the calling thread and
// returns when it has quit. A start that fails prints its sentence and quits; that is reported
// as a failure.
Status launch_workspace(const runtime::StartOptions& options);

}  // namespace halvo::workspace
