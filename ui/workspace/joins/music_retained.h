#pragma once
// The music panel's share of the retained state, read from its panel session and handed back
// to a new one.

#include "domain/music/music.h"

namespace halvo::retained {
struct MusicState;
}  // namespace halvo::retained
namespace halvo::ui::music {
struct MusicSession;
}  // namespace halvo::ui::music

namespace halvo::workspace {

// `kept` with the session's provider, selection, track list, its load progress and the
// playing track; the query and the corner come from `kept`.
retained::MusicState music_state_of(const ui::music::MusicSession& session, const retained::MusicState& kept);
// The provider the panel starts with.
music::PlaybackProvider restored_provider(const retained::MusicState& state);
// Opens the retained playlist again; the history needs nothing.
void restore_music_selection(ui::music::MusicSession& session, const retained::MusicState& state);

}  // namespace halvo::workspace
