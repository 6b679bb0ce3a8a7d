/*
 * Holds the rules for what may be sent to a music provider and what may be accepted from it. The
 * identity checks at the bottom of the chain are shared: requests pass through them in
 * validate_library_request, returned tracks and playlists in the validators at the end. Search
 * text goes through normalize_query both while it is edited and when it is sent. Only
 * validate_query changes state; the other functions just judge their arguments.
 */
#include "domain/music/music.h"

#include <cmath>

#include "domain/validators/unicode_text.h"
#include "foundation/utf8.h"

namespace halvo::music {
namespace {

bool is_ascii_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }


// Both ends are included; NaN and infinities are refused.
bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

std::string_view provider_display_name(PlaybackProvider provider) {
  switch (provider) {
    case PlaybackProvider::spotify: return "Spotify";
    case PlaybackProvider::appleMusic: return "Apple Music";
    case PlaybackProvider::soundcloud: return "SoundCloud";
    case PlaybackProvider::vlc: return "VLC";
  }
  // Reached only by a value outside the enum.
  return "";
}

bool is_catalogue_id(std::string_view text) {
  if (text.size() != 22) return false;
  for (char c : text)
    if (!is_ascii_alphanumeric(c)) return false;
  return true;
}

bool is_track_identity(PlaybackProvider provider, std::string_view text) {
  switch (provider) {
    case PlaybackProvider::spotify: {
      auto first = text.find(':');
      if (first == std::string_view::npos) return false;
      auto second = text.find(':', first + 1);
      // Exactly two colons are allowed, so a further part after the ID is refused.
      if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) return false;
      // The two leading words match in any letter case, so "Spotify:TRACK:" followed by a
      // 22-character ID passes.
      return halvo::equals_ignoring_ascii_case(text.substr(0, first), "spotify") && halvo::equals_ignoring_ascii_case(text.substr(first + 1, second - first - 1), "track") &&
             is_catalogue_id(text.substr(second + 1));
    }
    case PlaybackProvider::appleMusic: {
      constexpr std::string_view kPrefix = "music:track:";
      // Unlike the Spotify form, this prefix must match in letter case too.
      if (text.substr(0, kPrefix.size()) != kPrefix) return false;
      auto digits = text.substr(kPrefix.size());
      // From 1 to 30 digits, checked as text and never converted, so a long ID cannot overflow a
      // number.
      if (digits.empty() || digits.size() > 30) return false;
      for (char c : digits)
        if (c < '0' || c > '9') return false;
      return true;
    }
    // No identity is accepted for these providers, so validate_track_identity refuses all their
    // tracks.
    case PlaybackProvider::soundcloud:
    case PlaybackProvider::vlc: return false;
  }
  return false;
}

bool is_playlist_identity(PlaybackProvider provider, std::string_view text) {
  switch (provider) {
    // A bare ID is expected here, without the colon-separated prefix that tracks carry.
    case PlaybackProvider::spotify: return is_catalogue_id(text);
    case PlaybackProvider::appleMusic: {
      // The size includes "p.", so at least one character must follow it and at most 98 may.
      if (text.substr(0, 2) != "p." || text.size() < 3 || text.size() > 100) return false;
      for (char c : text)
        if (!is_ascii_alphanumeric(c) && c != '.' && c != '-' && c != '_') return false;
      return true;
    }
    case PlaybackProvider::soundcloud:
    case PlaybackProvider::vlc: return false;
  }
  return false;
}

// Trims before counting, so outer spaces do not use up the limit. An empty result is no error
// here; the caller decides whether it is allowed.
Result<std::string> normalize_query(std::string_view text) {
  std::string_view trimmed = unicode_text::trim(text);
  if (unicode_text::grapheme_count(trimmed) > kMaxQueryCharacters || text_has_control_character(trimmed))
    return fail(std::string(kQueryRefused));
  return std::string(trimmed);
}

Status validate_library_request(const MusicRequest& request, PlaybackProvider provider) {
  using K = MusicRequest::Kind;
  // The request is checked before the provider, and this order decides the message: a bad volume
  // for VLC reports the volume, a good one reports that VLC is not connected.
  switch (request.kind) {
    case K::play_track:
      if (!is_track_identity(provider, request.text)) return fail(std::string(kNotPlayable));
      break;
    case K::volume:
      if (!within(request.number, 0.0, kMaxVolumePercent)) return fail(std::string(kInvalidVolume));
      break;
    case K::seek:
      if (!within(request.number, 0.0, kMaxSeekSeconds)) return fail(std::string(kInvalidSeek));
      break;
    case K::search: {
      // Used only for the check; request.text keeps its original spacing.
      auto query = HALVO_TRY(normalize_query(request.text));
      if (query.empty()) return fail(std::string(kQueryEmpty));
      break;
    }
    case K::library_tracks:
    case K::library_playlists:
      if (request.page > kMaxLibraryPage) return fail(std::string(kInvalidLibraryPage));
      break;
    case K::playlist_tracks:
      if (!is_playlist_identity(provider, request.text) || request.page > kMaxLibraryPage)
        return fail(std::string(kInvalidPlaylistPage));
      break;
    default: break;
  }
  if (provider == PlaybackProvider::soundcloud || provider == PlaybackProvider::vlc)
    return fail(std::string(provider_display_name(provider)) + " is not connected yet.");
  return {};
}

// Returns true when the text replaced the stored query and false when it was the same. A refused
// text leaves the state untouched.
Result<bool> validate_query(MusicState& state, std::string_view text) {
  HALVO_TRY(normalize_query(text));
  // Counts the text with its outer spaces, which normalize_query ignored: a query at the limit
  // plus one trailing space passes there and fails here.
  if (unicode_text::grapheme_count(text) > kMaxQueryCharacters) return fail(std::string(kQueryTooLong));
  if (text == state.query) return false;
  // Stores the text as typed, not trimmed. The pending search and its rows belong to the old query
  // and go with it.
  state.query = std::string(text);
  state.pending.erase(kSearchSlot);
  state.search_rows.clear();
  return true;
}

Status validate_track_identity(PlaybackProvider provider, const Track& track) {
  // Missing optional fields pass. The text limits count bytes, not characters, and a duration must
  // be finite and not negative.
  bool ok = is_track_identity(provider, track.uri) && track.title.size() <= kMaxReturnedTextBytes &&
            track.artist.size() <= kMaxReturnedTextBytes &&
            (!track.album || track.album->size() <= kMaxReturnedTextBytes) &&
            (!track.artworkUrl || track.artworkUrl->size() <= kMaxReturnedTextBytes) &&
            (!track.durationMs || (std::isfinite(*track.durationMs) && *track.durationMs >= 0.0));
  if (!ok) return fail(std::string(kInvalidTrack));
  return {};
}

Status validate_playlist(PlaybackProvider provider, const Playlist& playlist) {
  if (!is_playlist_identity(provider, playlist.id) || playlist.title.size() > kMaxReturnedTextBytes)
    return fail(std::string(kInvalidPlaylist));
  return {};
}

}  // namespace halvo::music
