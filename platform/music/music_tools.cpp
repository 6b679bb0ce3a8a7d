#include "platform/music/music_tools.h"

#include "platform/records/music_snapshot_record.h"
#include "platform/spotify/track_form.h"

namespace halvo::music_tools {
namespace {

using music::MusicFailure;
using music::MusicRequest;
using music::music_failure;
using music::MusicResult;
using K = MusicRequest::Kind;

template <class Record>
MusicResult<json::Value> page_reply(const std::vector<Record>& records, std::uint64_t total, std::uint32_t offset,
                                    std::optional<std::uint32_t> next) {
  json::Value::Array list;
  for (const Record& record : records) {
    auto value = json::to_value(record);
    if (!value) return music_failure(value.error().message);
    list.push_back(std::move(*value));
  }
  return json::Value::object({{"ok", json::Value(true)},
                              {"tracks", json::Value(std::move(list))},
                              {"total", json::Value(total)},
                              {"offset", json::Value(offset)},
                              {"nextOffset", next ? json::Value(*next) : json::Value(nullptr)}});
}

MusicResult<json::Value> run_request(const std::shared_ptr<spotify::SpotifyClient>& client, const MusicRequest& request,
                                     const std::atomic<bool>& cancel, const music::MusicAdapters& adapters) {
  switch (request.kind) {
    case K::search:
    case K::recent:
    case K::more_tracks:
    case K::library_tracks:
    case K::playlist_tracks:
    case K::library_playlists: {
      if (!client) return music_failure(music::kConnectSpotify);
      // execute validates the request and takes the operation owner before the read.
      auto reply = HALVO_TRY(client->execute(request, cancel));
      if (auto* list = std::get_if<std::vector<music::Track>>(&reply))
        return page_reply(*list, list->size(), 0, std::nullopt);
      if (auto* page = std::get_if<music::TrackPage>(&reply))
        return page_reply(page->tracks, page->total, page->offset, page->next_offset);
      if (auto* page = std::get_if<music::PlaylistPage>(&reply))
        return page_reply(page->playlists, page->total, page->offset, page->next_offset);
      return music_failure(kUnexpectedReply);
    }
    default: break;
  }
  music::MusicAdapters with_client = adapters;
  if (!with_client.spotify) with_client.spotify = client;
  auto reply = HALVO_TRY(music::run_provider_request(with_client, music::PlaybackProvider::spotify, request, cancel));
  auto* snapshot = std::get_if<music::Snapshot>(&reply);
  if (!snapshot) return music_failure(kUnexpectedReply);
  auto value = music::snapshot_object(*snapshot);
  if (!value) return music_failure("The observed native snapshot could not be encoded.");
  return std::move(*value);
}

}  // namespace

MusicResult<json::Value> execute_music_tools_command(const std::shared_ptr<spotify::SpotifyClient>& client,
                                                     const MusicToolsCommand& command, const std::atomic<bool>& cancel,
                                                     const music::MusicAdapters& adapters) {
  if (auto cancelled = music::music_tools::cancelled_failure(cancel.load(), false)) return std::unexpected(*cancelled);
  if (const auto* run = std::get_if<RunRequest>(&command)) return run_request(client, run->request, cancel, adapters);
  if (std::holds_alternative<VideoResolution>(command)) return music_failure(kVideoResolution);
  if (!client) return music_failure(music::kConnectSpotify);
  if (const auto* read = std::get_if<ReadSaved>(&command)) {
    if (!music::parse_track_uri(read->uri)) return music_failure("Invalid Spotify track.");
    bool saved = HALVO_TRY(client->read_saved_state(read->uri, cancel));
    return json::Value::object({{"ok", json::Value(true)}, {"uri", json::Value(read->uri)}, {"saved", json::Value(saved)}});
  }
  if (const auto* set = std::get_if<SetSaved>(&command)) {
    if (!music::parse_track_uri(set->uri)) return music_failure("Invalid Spotify track.");
    HALVO_TRY_STATUS(client->set_saved_state(set->uri, set->saved, cancel));
    return json::Value::object(
        {{"ok", json::Value(true)}, {"uri", json::Value(set->uri)}, {"saved", json::Value(set->saved)}});
  }
  const auto& create = std::get<CreatePlaylist>(command);
  auto created = HALVO_TRY(client->create_playlist(create.name, create.description, create.uris, cancel));
  bool ok = created.tracks_confirmed;
  return json::Value::object({{"ok", json::Value(ok)},
                              {"id", json::Value(created.id)},
                              {"error", ok ? json::Value(nullptr) : json::Value(spotify::kTracksNotConfirmed)},
                              {"mutationMayHaveApplied", json::Value(!ok)}});
}

}  // namespace halvo::music_tools
