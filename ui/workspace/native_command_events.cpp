#include "ui/workspace/native_command_events.h"

namespace halvo::workspace {

bool handle_native_command_finished(const NativeCommandFinished& event, NativeCommandsHandle& panel,
                                    NativeCommandHost& host) {
  if (host.quitting()) return false;
  // A newer command started since: its own result will come.
  if (panel.command_identity() != event.command_identity) return false;
  if (event.reopen) panel.show(event.mode);
  host.show_notice(event.message);
  return true;
}

}  // namespace halvo::workspace
