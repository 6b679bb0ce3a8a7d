/*
 * Starts a shell script that outlives this process and launches the executable again, then asks
 * the application to quit. The script polls the process id it was given, so it has to be started
 * before the quit and does nothing until this process is gone.
 */
#include "glaze/platform/linux/desktop/restart.h"

#include <unistd.h>

#include <string>

#include "foundation/child_process.h"

namespace glaze::desktop {

halvo::Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return halvo::fail("The path of the running executable is unknown: " + error.message());
  return path;
}

halvo::Result<pid_t> start_restart_script(pid_t pid, const std::filesystem::path& executable) {
  halvo::ChildSpec command;
  command.program = "/usr/bin/env";
  // After the script, "bash" is its $0, then the process id and the executable path.
  command.args = {"bash", "-c", kRestartScript, "bash", std::to_string(pid), executable.string()};
  command.search_path = false;
  // With a group of its own, the script is not hit by signals sent to ours, such as Ctrl-C in a
  // terminal.
  command.new_process_group = true;
  auto child = HALVO_TRY(halvo::spawn_child(command));
  return child.pid;
}

void restart(const std::optional<std::filesystem::path>& executable, const std::function<void()>& quit) {
  std::filesystem::path path;
  if (executable) {
    path = *executable;
  } else {
    auto running = running_executable();
    if (!running) return;
    path = *running;
  }
  if (!start_restart_script(::getpid(), path)) return;
  quit();
}

}  // namespace glaze::desktop
