#pragma once
// The records the music services exchange: the JSON forms of Track and Playlist (every key
// always written, absent values as null), the pages and replies of the providers, the Spotify
// track URI rule, and MusicFailure, the error value of every music path with its "the change
// may have reached the service" flag.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "domain/music/music.h"
#include "foundation/json/record.h"
#include "foundation/result.h"
#include "platform/records/music_snapshot_record.h"

namespace halvo::music {

constexpr auto json_table(std::type_identity<Track>) {
  using namespace json;
  return record<Track>("Track", lenient, required("uri", &Track::uri), required("title", &Track::title),
                       required("artist", &Track::artist), optional("album", &Track::album),
                       optional("artworkUrl", &Track::artworkUrl), optional("durationMs", &Track::durationMs));
}

constexpr auto json_table(std::type_identity<Playlist>) {
  using namespace json;
  return record<Playlist>("Playlist", lenient, required("id", &Playlist::id), required("title", &Playlist::title));
}

inline constexpr std::size_t kMaxFailureCharacters = 4096;

struct MusicFailure {
  std::string message;
  bool mutation_may_have_applied = false;

  // Keeps at most 4,096 characters and drops control characters other than newline.
  static MusicFailure make(std::string_view text, bool mutation_may_have_applied);
  static MusicFailure not_applied(std::string_view text) { return make(text, false); }
  friend bool operator==(const MusicFailure&, const MusicFailure&) = default;
};

// A page of a paged library read: its tracks or playlists, the library's total, the offset of
// the next page when there is one, and the offset of this page.
struct TrackPage {
  std::vector<Track> tracks;
  std::uint64_t total = 0;
  std::optional<std::uint32_t> next_offset;
  std::uint32_t offset = 0;
  friend bool operator==(const TrackPage&, const TrackPage&) = default;
};
struct PlaylistPage {
  std::vector<Playlist> playlists;
  std::uint64_t total = 0;
  std::optional<std::uint32_t> next_offset;
  std::uint32_t offset = 0;
  friend bool operator==(const PlaylistPage&, const PlaylistPage&) = default;
};
using MusicReply = std::variant<Snapshot, std::vector<Track>, std::vector<Playlist>, TrackPage, PlaylistPage>;

template <class T>
using MusicResult = std::expected<T, MusicFailure>;

inline std::unexpected<MusicFailure> music_failure(std::string_view text, bool mutation_may_have_applied = false) {
  return std::unexpected(MusicFailure::make(text, mutation_may_have_applied));
}

namespace music_tools {
inline constexpr std::string_view kCancelledMessage =
    "The music request was cancelled. Check the player before repeating a playback action.";
// The cancelled failure when the flag is set, carrying the given may-have-applied value.
inline std::optional<MusicFailure> cancelled_failure(bool cancelled, bool mutation_may_have_applied) {
  if (!cancelled) return std::nullopt;
  return MusicFailure::make(kCancelledMessage, mutation_may_have_applied);
}
}  // namespace music_tools

// "spotify:track:" and exactly 22 ASCII letters or digits.
bool parse_track_uri(std::string_view text);

}  // namespace halvo::music
