#include "ui/music/music_snapshot.h"

#include <algorithm>
#include <cmath>

namespace halvo::ui::music {

namespace {

// A provider's duration in milliseconds as seconds; a missing, negative or non-finite one is 0.
double seconds_of(const std::optional<double>& ms) {
  if (!ms || !std::isfinite(*ms)) return 0;
  return std::max(*ms / 1000.0, 0.0);
}

// Only a highlighted row of the shown list is a selected track: the track that plays is not
// one the user chose here, and search text never counts as a track.
std::optional<SelectedTrack> selected_track(const MusicPanel& panel) {
  const auto& rows = panel.visible_rows();
  if (!panel.panel_selection || *panel.panel_selection >= rows.size() || !(panel.search_open || panel.tray_open))
    return std::nullopt;
  const auto& row = rows[*panel.panel_selection];
  return SelectedTrack{row.uri, row.title, row.artist, row.album, seconds_of(row.durationMs)};
}

}  // namespace

MusicViewSnapshot music_view_snapshot(const MusicPanel& panel, Clock::time_point now) {
  MusicViewSnapshot out;
  const MusicSession& s = panel.panel_session;
  out.provider = s.provider;
  out.query = s.query;
  out.search_open = panel.search_open;
  out.connected = panel.connected;
  out.aurora_moving = panel.aurora_motion_active();
  if (auto error = panel.current_error()) out.error = std::string(*error);
  if (const auto& p = s.player) {
    out.title = p->title;
    out.artist = p->artist;
    out.album = p->album;
    out.track = p->spotifyUrl;
    out.playing = p->ok && p->is_running() && p->is_playing();
    double elapsed = 0;
    if (panel.status_received_at) elapsed = std::chrono::duration<double>(now - *panel.status_received_at).count();
    out.position = hm::playback_position_at(*p, elapsed);
    out.duration = seconds_of(p->durationMs);
    // The progress value is the provider's own, and no provider record of this build offers
    // one: it stays 0. The controls draw their fraction from the position and the duration.
    out.progress = 0;
  }
  out.selected = selected_track(panel);
  return out;
}

std::string_view metadata_provider_name(hm::PlaybackProvider provider) {
  switch (provider) {
    case hm::PlaybackProvider::spotify: return "Spotify";
    case hm::PlaybackProvider::appleMusic: return "AppleMusic";
    case hm::PlaybackProvider::soundcloud: return "Soundcloud";
    case hm::PlaybackProvider::vlc: return "Vlc";
  }
  return "Spotify";
}

TrackMetadata MusicPanel::metadata() const {
  TrackMetadata out;
  out.provider = metadata_provider_name(panel_session.provider);
  // Read after every notification: the selection alone, not the whole view's snapshot.
  if (auto selected = selected_track(*this)) {
    out.uri = std::move(selected->uri);
    out.duration = selected->duration;
  }
  return out;
}

void MusicPanel::announce_metadata(Cx& cx) {
  auto now = metadata();
  if (announced_metadata == now) return;
  announced_metadata = std::move(now);
  cx.emit(MusicPanelEvent{MusicPanelRequest::MetadataChanged});
}

}  // namespace halvo::ui::music
