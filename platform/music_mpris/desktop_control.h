#pragma once
// Spotify desktop control over MPRIS: one request against the player that owns the player's
// bus name on the session bus, through a private connection made for the call on the calling
// thread's own main context. Every command is confirmed by reading the player back; a player
// that is not running is started through the desktop portal for Open. The whole call is
// bounded to 6 seconds.
//
//   std::atomic<bool> cancel{false}, mutation{false};
//   auto snapshot = run_desktop_control(request, cancel, mutation);

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/records/music_records.h"

namespace halvo::mpris {

using music::MusicFailure;
using music::MusicResult;

inline constexpr std::chrono::milliseconds kCallLimit{6000};
inline constexpr std::chrono::milliseconds kConfirmLimit{2000};
inline constexpr std::chrono::milliseconds kStartLimit{4000};
inline constexpr std::chrono::milliseconds kPollInterval{80};
inline constexpr std::size_t kMaxStateBytes = 1'048'576;
inline constexpr double kSeekConfirmSeconds = 2.0;

inline constexpr std::string_view kUnavailableSession = "Music controls are unavailable in this desktop session.";
inline constexpr std::string_view kOpenSpotify = "Open Spotify to play music.";
inline constexpr std::string_view kNoSuchControl = "Spotify does not currently expose that playback control.";
inline constexpr std::string_view kOutsideTrack = "Choose a position within the current track.";
inline constexpr std::string_view kActionFailed =
    "Spotify could not complete that playback action. Check the player before retrying.";
inline constexpr std::string_view kTimedOut =
    "Spotify desktop control timed out. Check the player before repeating the action.";
inline constexpr std::string_view kPositionNotConfirmed =
    "Spotify did not confirm the requested track position. Check the player before retrying.";

struct DesktopControlConfiguration {
  std::string player_name = "org.mpris.MediaPlayer2.spotify";
  std::string web_link_host = "open.spotify.com";
};

// The player's properties as read by one GetAll; absent or mistyped properties are absent.
struct PlayerState {
  std::optional<std::string> artist, title, album, art_url, url, track_id, playback_status, loop_status;
  std::optional<std::int64_t> length_us, position_us;
  std::optional<double> volume;
  std::optional<bool> shuffle;
  bool can_control = false, can_play = false, can_pause = false, can_go_next = false, can_go_previous = false,
       can_seek = false;
};

MusicResult<music::Snapshot> snapshot_from_player(const PlayerState& state, const DesktopControlConfiguration& configuration);

MusicResult<music::Snapshot> run_desktop_control(const music::MusicRequest& request, const std::atomic<bool>& cancel,
                                                 std::atomic<bool>& mutation,
                                                 const DesktopControlConfiguration& configuration = {});

}  // namespace halvo::mpris
