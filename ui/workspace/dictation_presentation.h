#pragma once
// How the workspace was presented when the transient dictation pane opened over it, and the
// restore that puts it back once the pane is done (closed, or asking Chat). The record applies
// once: a restore takes it out.
//
// The chrome option is the presentation byte; 2, the workspace presentation whose size follows
// the mode's own layout, is the option that names no chrome of its own, and only with it do the
// saved window bounds come back. The surface is the auxiliary surface's kind byte, 255 for none.

#include <cstdint>
#include <optional>

#include "domain/state/geometry.h"
#include "domain/state/workspace_mode.h"
#include "glaze/keymap/focus.h"

namespace halvo::workspace {

inline constexpr std::uint8_t kChromeOptionNone = 2;
inline constexpr std::uint8_t kNoSurfaceByte = 255;

// The window's bounds when the pane opened.
using PresentationBounds = geometry::Rect;

struct DictationPresentation {
  // Native Wayland: the compositor's last verified placement (none without one); otherwise
  // the platform window's bounds.
  std::optional<PresentationBounds> placement;
  std::optional<glaze::FocusId> focus;
  std::uint8_t chrome = kChromeOptionNone;
  WorkspaceMode mode = WorkspaceMode::files;
  bool document_visible = false;
  // Set when the pane's insertion hid the window so the external window regains focus.
  bool window_handed_off = false;
  std::uint8_t surface = kNoSurfaceByte;
};

// The workspace operations the restore uses.
class DictationRestoreHost {
 public:
  virtual ~DictationRestoreHost() = default;
  virtual void set_document_visible(bool visible) = 0;
  virtual void set_surface(std::uint8_t surface) = 0;
  virtual void set_mode(WorkspaceMode mode, std::uint8_t chrome) = 0;
  virtual bool native_wayland() const = 0;
  virtual void request_placement(WorkspaceMode mode, std::uint8_t chrome, const PresentationBounds& bounds) = 0;
  virtual void clear_requested_placement() = 0;
  // Clears the time of the last window-size request and the two pending geometry records.
  virtual void clear_pending_geometry() = 0;
  virtual void sync_native_frame() = 0;
  virtual void reconcile_native_geometry() = 0;
  virtual void focus(glaze::FocusId focus) = 0;
  // Activates the application over other applications, then the window.
  virtual void activate() = 0;
  virtual void redraw() = 0;
};

// The window's part of a restore, which the return from a note command shares: the requested
// placement of the restored mode, the pending geometry cleared, the native frame synced and
// reconciled.
void restore_window_placement(const DictationPresentation& saved, DictationRestoreHost& host);

// Takes the record and puts the presentation back; false when there was none.
bool restore_dictation_presentation(std::optional<DictationPresentation>& record, DictationRestoreHost& host);

// The pane's insertion is about to hide the window: a later restore leaves the external window
// in front.
void hand_off_dictation_window(std::optional<DictationPresentation>& record);

}  // namespace halvo::workspace
