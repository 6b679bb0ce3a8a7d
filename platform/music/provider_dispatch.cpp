#include "platform/music/provider_dispatch.h"

#include "domain/music/confirmation.h"
#include "platform/apple_music/apple_music.h"

namespace halvo::music {
namespace {

using K = MusicRequest::Kind;

bool is_playback_action(const MusicRequest& request) {
  return request.kind >= K::open && request.kind <= K::repeat;
}

// The domain's checks take its own reply form, whose pages carry only their offset.
MusicResponse as_response(const MusicReply& reply) {
  return std::visit(
      [](const auto& value) -> MusicResponse {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, TrackPage>)
          return TracksPage{value.tracks, value.offset};
        else if constexpr (std::is_same_v<T, PlaylistPage>)
          return PlaylistsPage{value.playlists, value.offset};
        else
          return value;
      },
      reply);
}

MusicResult<MusicReply> dispatch(const MusicAdapters& adapters, PlaybackProvider provider, const MusicRequest& request,
                                 const std::atomic<bool>& cancel) {
  if (provider == PlaybackProvider::appleMusic) {
    auto valid = validate_library_request(request, provider);
    if (!valid) return music_failure(valid.error().message);
    auto command = HALVO_TRY(apple_music::encode_native_command(request));
    return apple_music::run_native_command(std::move(command), cancel);
  }
  switch (request.kind) {
    case K::open_fixed_progress:
    case K::search:
    case K::recent:
    case K::library_tracks:
    case K::library_playlists:
    case K::playlist_tracks:
    case K::more_tracks:
      if (!adapters.spotify) return music_failure(kConnectSpotify);
      return adapters.spotify->execute(request, cancel);
    default: break;
  }
  if (auto cancelled = music_tools::cancelled_failure(cancel.load(), false)) return std::unexpected(*cancelled);
  std::atomic<bool> mutation{false};
  auto snapshot = HALVO_TRY(mpris::run_desktop_control(request, cancel, mutation, adapters.desktop));
  return MusicReply(std::move(snapshot));
}

}  // namespace

MusicResult<MusicReply> run_provider_request(const MusicAdapters& adapters, PlaybackProvider provider,
                                             const MusicRequest& request, const std::atomic<bool>& cancel) {
  if (auto cancelled = music_tools::cancelled_failure(cancel.load(), false)) return std::unexpected(*cancelled);
  auto valid = validate_library_request(request, provider);
  if (!valid) return music_failure(valid.error().message);
  MusicReply reply = HALVO_TRY(dispatch(adapters, provider, request, cancel));
  auto checked = validate_reply(as_response(reply), provider);
  if (!checked) return music_failure(checked.error().message);
  auto confirmed = confirm_response(request, std::move(*checked));
  if (!confirmed) return music_failure(confirmed.error().message, is_playback_action(request));
  return reply;
}

}  // namespace halvo::music
