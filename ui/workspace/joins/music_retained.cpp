// What the music panel leaves in the retained state and takes back at start: the provider it
// plays with, the playlist (or the history) its track list shows, that list with its progress,
// and the track that was playing.

#include "ui/workspace/joins/music_retained.h"

#include "ui/music/music_panel.h"
#include "ui/retained_state/capture_records.h"
#include "ui/workspace/joins/music.h"

namespace halvo::workspace {

namespace {
namespace m = ui::music;

// Both enumerations list the providers in the same order.
retained::PlaybackProvider to_retained(music::PlaybackProvider provider) {
  return static_cast<retained::PlaybackProvider>(static_cast<std::uint8_t>(provider));
}

LoadState list_load(const m::MusicSession& s) {
  const auto kind = s.selected_playlist ? m::RequestKind::playlist_tracks : m::RequestKind::tracks;
  if (const auto pending = s.in_flight.find(kind); pending != s.in_flight.end())
    return LoadState::loading(pending->second.request_id);
  if (s.tracks_error) return LoadState::failed(s.tracks_error->text);
  const auto& rows = s.selected_playlist ? s.playlist_rows : s.track_rows;
  return rows.empty() ? LoadState{} : LoadState::ready();
}
}  // namespace

retained::MusicState music_state_of(const m::MusicSession& s, const retained::MusicState& kept) {
  retained::MusicState out = kept;
  out.playback_provider = to_retained(s.provider);
  if (s.selected_playlist)
    out.selection = retained::MusicPlaylist{s.selected_playlist->id, s.selected_playlist->title};
  else
    out.selection = retained::MusicHistory{};
  out.tracks.clear();
  for (const auto& track : s.selected_playlist ? s.playlist_rows : s.track_rows) out.tracks.push_back(track.uri);
  out.load = list_load(s);
  out.playing_track.reset();
  if (s.player && s.player->is_running()) {
    // The provider's address of the track when it gives one, else its title.
    if (s.player->spotifyUrl) out.playing_track = s.player->spotifyUrl;
    else if (s.player->title) out.playing_track = s.player->title;
  }
  return out;
}

music::PlaybackProvider restored_provider(const retained::MusicState& state) {
  return static_cast<music::PlaybackProvider>(static_cast<std::uint8_t>(state.playback_provider));
}

void restore_music_selection(m::MusicSession& s, const retained::MusicState& state) {
  // The track list itself is read again from the provider once the panel shows: the retained
  // list holds only the tracks' addresses, and the provider's list may have changed meanwhile.
  if (const auto* playlist = std::get_if<retained::MusicPlaylist>(&state.selection))
    s.selected_playlist = music::Playlist{playlist->id, playlist->title};
}

void MusicJoin::capture_state(retained::MusicState& state, const glaze::App& app) const {
  if (!music_) return;
  state = music_state_of(music_->read(app).panel_session, state);
}

}  // namespace halvo::workspace
