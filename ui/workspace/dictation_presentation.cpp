#include "ui/workspace/dictation_presentation.h"

#include <utility>

namespace halvo::workspace {

bool restore_dictation_presentation(std::optional<DictationPresentation>& record, DictationRestoreHost& host) {
  if (!record) return false;
  const DictationPresentation saved = *std::exchange(record, std::nullopt);
  host.set_document_visible(saved.document_visible);
  // The surface goes first so the mode switch does not close the one being restored.
  host.set_surface(kNoSurfaceByte);
  host.set_mode(saved.mode, saved.chrome);
  host.set_surface(saved.surface);
  restore_window_placement(saved, host);
  if (saved.focus) host.focus(*saved.focus);
  if (!saved.window_handed_off) host.activate();
  host.redraw();
  return true;
}

void restore_window_placement(const DictationPresentation& saved, DictationRestoreHost& host) {
  // The compositor owns placement under native Wayland, and a chrome of its own sizes itself.
  if (host.native_wayland() || saved.chrome != kChromeOptionNone || !saved.placement)
    host.clear_requested_placement();
  else
    host.request_placement(saved.mode, saved.chrome, *saved.placement);
  host.clear_pending_geometry();
  host.sync_native_frame();
  host.reconcile_native_geometry();
}

void hand_off_dictation_window(std::optional<DictationPresentation>& record) {
  if (record) record->window_handed_off = true;
}

}  // namespace halvo::workspace
