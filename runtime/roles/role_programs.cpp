// Role programs that belong to other parts of the system. The interface registers itself; the
// catalogue owner helper runs its exchange; the models command runs the local model servers;
// the Music window registers itself like the interface. A start that is not linked in says so
// plainly; callers report it and end with a failure status.

#include "runtime/roles/role_programs.h"

#include "platform/catalogue/owner_helper.h"
#include "platform/local_models/models_command.h"
#include "platform/display/cli.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace halvo::runtime {

namespace {
// Set by a load-time initializer of the interface, before any role runs.
WorkspaceLauncher& workspace_launcher() {
  static WorkspaceLauncher launcher = nullptr;
  return launcher;
}
}  // namespace

void set_workspace_launcher(WorkspaceLauncher launcher) { workspace_launcher() = launcher; }

Status launch_workspace(const StartOptions& options) {
  if (WorkspaceLauncher launcher = workspace_launcher()) return launcher(options);
  return fail("The Halvo interface is not linked into this library; nothing was started.");
}

namespace {
MusicWindowLauncher& music_window_launcher() {
  static MusicWindowLauncher launcher = nullptr;
  return launcher;
}
}  // namespace

void set_music_window_launcher(MusicWindowLauncher launcher) { music_window_launcher() = launcher; }

Status run_music_window(const MusicWindowOptions& options) {
  if (MusicWindowLauncher launcher = music_window_launcher()) return launcher(options);
  return fail("The Halvo Music window is not linked into this library; nothing was started.");
}

Status run_models_command(const std::vector<std::string>& args) { return local_models::run_models_command(args); }

int run_display_command(const std::vector<std::string>& args,
                        const std::optional<display::ExecutableIdentity>& identity) {
  return display::cli::run_display_command(args, identity);
}

int run_catalogue_owner_helper() { return catalogue::run_owner_helper(STDIN_FILENO, STDOUT_FILENO); }

}  // namespace halvo::runtime
