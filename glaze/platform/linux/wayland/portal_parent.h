#pragma once
// The parent a portal dialog names on Wayland: the toplevel with keyboard focus, exported through
// xdg-foreign when the prompt starts. The compositor sends the handle back in an event; a thread
// of its own waits for it on an event queue of its own, so the main loop runs on meanwhile, and
// hands the export to the prompt, which keeps it until the dialog has answered.

#include "glaze/platform/linux/desktop/prompt_parent.h"

namespace glaze::wayland {

struct WaylandClientState;

// "wayland:" and the handle, once it has arrived. No parent when no window has keyboard focus,
// when the compositor offers no exporter, or when it answered a round trip after the export
// without a handle (compositors send it as they take the request) or the connection failed.
// Main thread only.
desktop::PendingParent export_focused_window(const WaylandClientState& client);

}  // namespace glaze::wayland
