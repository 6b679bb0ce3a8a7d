#pragma once
// Rules every music path shares: provider identities of tracks and playlists, request bounds,
// the music query, checks of what a provider returns, and the local music view address.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace halvo::music {

enum class PlaybackProvider : std::uint8_t { spotify = 0, appleMusic = 1, soundcloud = 2, vlc = 3 };

inline constexpr std::size_t kMaxQueryCharacters = 200;
inline constexpr std::size_t kMaxReturnedTextBytes = 4096;
inline constexpr std::uint32_t kMaxLibraryPage = 100'000;
inline constexpr double kMaxSeekSeconds = 86'400.0;
inline constexpr double kMaxVolumePercent = 100.0;

inline constexpr std::string_view kNotPlayable = "That is not a playable track from this provider.";
inline constexpr std::string_view kInvalidVolume = "Invalid music volume.";
inline constexpr std::string_view kInvalidSeek = "Invalid music seek position.";
inline constexpr std::string_view kQueryRefused = "Enter a music query of 1 to 200 characters without control characters.";
inline constexpr std::string_view kQueryEmpty = "Enter a music query of 1 to 200 characters.";
inline constexpr std::string_view kQueryTooLong = "Enter a music query of at most 200 characters.";
inline constexpr std::string_view kInvalidLibraryPage = "Invalid music library page.";
inline constexpr std::string_view kInvalidPlaylistPage = "Invalid playlist page.";
inline constexpr std::string_view kInvalidTrack = "Music returned an invalid or oversized track identity.";
inline constexpr std::string_view kInvalidPlaylist = "Music returned an invalid playlist identity.";

struct Track {
  std::string uri;
  std::string title;
  std::string artist;
  std::optional<std::string> album;
  std::optional<std::string> artworkUrl;
  std::optional<double> durationMs;
  friend bool operator==(const Track&, const Track&) = default;
};

struct Playlist {
  std::string id;
  std::string title;
  friend bool operator==(const Playlist&, const Playlist&) = default;
};

// One request to the music service; which payload member counts depends on the kind.
struct MusicRequest {
  enum class Kind : std::uint8_t {
    control = 0,
    open = 1,
    open_fixed_progress = 2,
    play = 3,
    pause = 4,
    play_pause = 5,
    next = 6,
    previous = 7,
    play_track = 8,        // text: track identity
    volume = 9,            // number: percent
    seek = 10,             // number: seconds
    shuffle = 11,          // flag
    repeat = 12,           // flag: the snapshot's repeat
    search = 13,           // text: query
    recent = 14,
    library_tracks = 15,   // page
    library_playlists = 16,  // page
    playlist_tracks = 17,  // text: playlist identity, page
    more_tracks = 18,
  };
  Kind kind = Kind::control;
  std::string text;
  double number = 0.0;
  bool flag = false;
  std::uint32_t page = 0;
  friend bool operator==(const MusicRequest&, const MusicRequest&) = default;
};

// The pending-request slots of a music state.
inline constexpr std::uint8_t kActionSlot = 1;
inline constexpr std::uint8_t kSearchSlot = 2;
inline constexpr std::uint8_t kPlaylistsSlot = 4;
inline constexpr std::uint8_t kTracksSlot = 5;

// The parts of the music panel's state these rules read and change; each of the panel's
// sessions is one.
struct MusicState {
  std::string query;
  std::vector<Track> search_rows;  // the last search result
  std::map<std::uint8_t, MusicRequest> pending;
  std::vector<Track> track_rows;  // the browse list
  std::optional<Playlist> selected_playlist;  // the open playlist
  std::vector<Track> playlist_rows;
  bool playlist_has_more = false;
  std::optional<Playlist> playlist_details;
};

std::string_view provider_display_name(PlaybackProvider provider);

bool is_catalogue_id(std::string_view text);
bool is_track_identity(PlaybackProvider provider, std::string_view text);
bool is_playlist_identity(PlaybackProvider provider, std::string_view text);

Status validate_library_request(const MusicRequest& request, PlaybackProvider provider);
Result<std::string> normalize_query(std::string_view text);
// Sets the state's query; true when it changed.
Result<bool> validate_query(MusicState& state, std::string_view text);
Status validate_track_identity(PlaybackProvider provider, const Track& track);
Status validate_playlist(PlaybackProvider provider, const Playlist& playlist);

// The display helper's local music view: host 127.0.0.1 and path /spotify, any scheme and port.
bool is_music_view_url(std::string_view url);

}  // namespace halvo::music
