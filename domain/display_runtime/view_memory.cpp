/*
 * Edits the caller's `ViewMemory` in place; with no current view, or a music one, the earlier
 * remembered view is kept rather than cleared.
 */
#include "domain/display_runtime/view_memory.h"

#include "domain/music/music.h"

namespace halvo::display {

void remember_current_view(ViewMemory& memory) {
  if (!memory.current_view || music::is_music_view_url(memory.current_view->url)) return;
  memory.remembered_view = memory.current_view;
}

void forget_current_view(ViewMemory& memory, std::string status_text) {
  memory.current_view.reset();
  memory.status_text = std::move(status_text);
}

}  // namespace halvo::display
