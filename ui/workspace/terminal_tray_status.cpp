#include "ui/workspace/terminal_tray_status.h"

namespace halvo::workspace {

TrayStatus terminal_tray_status(const std::optional<std::string>& session,
                                const std::shared_ptr<const terminal::CaptureSnapshot>& capture) {
  const TrayStatus unavailable{std::string(kTerminalUnavailable), 2};
  // A capture of another session than the one the pane shows says nothing about it.
  if (!session || !capture || capture->session.id != *session) return unavailable;
  if (terminal::foreground_owns_input(*capture)) return {std::string(kTerminalActive), 1};
  if (!capture->command) return unavailable;
  const auto& command = *capture->command;
  const bool running = command.phase == jux::capture::CommandPhase::awaiting_begin ||
                       command.phase == jux::capture::CommandPhase::running;
  // A session that ended has nothing running and no producer left to be ready.
  if (capture->session.status != "Running") return unavailable;
  if (running || command.queued > 0) return {std::string(kTerminalActive), 1};
  if (command.ready && !command.error) return {std::string(kTerminalReady), 0};
  return unavailable;
}

}  // namespace halvo::workspace
