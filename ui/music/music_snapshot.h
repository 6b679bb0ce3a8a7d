#pragma once
// What the music panel shows, described in one record built on demand: the player's track with
// its position and duration at a given instant, and the track the user has selected, which
// "Ask about this view" attaches to Chat.

#include <optional>
#include <string>

#include "ui/music/music_panel.h"

namespace halvo::ui::music {

struct SelectedTrack {
  std::string uri, title, artist;
  std::optional<std::string> album;
  double duration = 0;  // seconds; 0 when the provider gave none
};

struct MusicViewSnapshot {
  hm::PlaybackProvider provider = hm::PlaybackProvider::spotify;
  std::optional<std::string> title, artist, album, track;
  bool playing = false;
  double position = 0, duration = 0, progress = 0;
  std::string query;
  bool search_open = false, connected = false;
  // The backdrop's aurora is moving (`MusicPanel::aurora_motion_active`).
  bool aurora_moving = false;
  // The error the panel shows (`MusicPanel::current_error`).
  std::optional<std::string> error;
  // The highlighted row of the shown list, else the track the player reports.
  std::optional<SelectedTrack> selected;
};

MusicViewSnapshot music_view_snapshot(const MusicPanel& panel, Clock::time_point now);

std::string_view metadata_provider_name(hm::PlaybackProvider provider);

}  // namespace halvo::ui::music
