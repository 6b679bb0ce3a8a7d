#pragma once
// The programs that the roles start. Each lives with its own subsystem; the interface and the
// Music window register themselves when their code is linked in, and a library without them
// answers with a sentence saying so, which the entry turns into a failure status, never a
// silent success.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/display/executable_identity.h"
#include "runtime/roles/start_options.h"

namespace halvo::runtime {

// Creates the application, runs it on the calling thread and returns when it has quit.
Status launch_workspace(const StartOptions& options);
// The interface registers its start here when it is linked into the library (the roles do not
// depend on the interface); without it the main application says that it is not built.
using WorkspaceLauncher = Status (*)(const StartOptions& options);
void set_workspace_launcher(WorkspaceLauncher launcher);
// Runs the standalone music window on the calling thread until it has quit. The Music window
// registers its start the same way as the interface.
Status run_music_window(const MusicWindowOptions& options);
using MusicWindowLauncher = Status (*)(const MusicWindowOptions& options);
void set_music_window_launcher(MusicWindowLauncher launcher);
// One model-management command: the arguments after "models".
Status run_models_command(const std::vector<std::string>& args);
// The display helper's commands; returns the exit status (0 to 255).
int run_display_command(const std::vector<std::string>& args, const std::optional<display::ExecutableIdentity>& identity);
// The catalogue owner helper's exchange on standard input and output; returns 0, 70 or 74.
int run_catalogue_owner_helper();

}  // namespace halvo::runtime
