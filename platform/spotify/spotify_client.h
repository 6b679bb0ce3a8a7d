#pragma once
// The music services' only path to the Spotify Web API. One operation at a time per client
// (the operation owner, taken with 20 ms parking so a cancel is seen while waiting); every
// request authenticated with the saved connection, refreshed when it expires within 45 s and
// once after a GET answered 401; every reply bounded by its announced length and its running
// total; library replies turned into Track and Playlist records. Playback is never done here.
//
//   auto client = HALVO_TRY(SpotifyClient::create(store));
//   std::atomic<bool> cancel{false};
//   auto reply = client->execute(MusicRequest{.kind = MusicRequest::Kind::recent}, cancel);

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/http/http_transport.h"
#include "foundation/json/value.h"
#include "platform/accounts/credential_store.h"
#include "platform/spotify/spotify_connection.h"

namespace halvo::spotify {

inline constexpr std::uint64_t kApiByteLimit = 1'048'576;
inline constexpr double kRefreshMarginSeconds = 45.0;
inline constexpr std::chrono::milliseconds kOverallTimeout{30'000};
inline constexpr std::chrono::milliseconds kOwnerParking{20};
inline constexpr std::string_view kRedirectAddress = "http://127.0.0.1:43827/spotify/callback";
inline constexpr std::uint16_t kCallbackPort = 43827;
inline constexpr std::chrono::seconds kCallbackWait{180};

inline constexpr std::string_view kCancelled = "Spotify request cancelled.";
inline constexpr std::string_view kInterruptedOrUnavailable = "Spotify's response was interrupted or unavailable.";
inline constexpr std::string_view kInterrupted = "Spotify's response was interrupted.";
inline constexpr std::string_view kOverLimit = "Spotify's response exceeded the safety limit.";
inline constexpr std::string_view kNotConnected = "Your music library is unavailable. Connect Spotify first.";
inline constexpr std::string_view kAuthenticationExpired = "Spotify authentication expired. Connect Spotify again.";
inline constexpr std::string_view kPlaybackOwned = "Spotify playback is owned by the native player adapter.";
inline constexpr std::string_view kPlaylistInput = "Name your playlist and choose 1–50 Spotify tracks.";
inline constexpr std::string_view kTracksNotConfirmed =
    "The playlist was created, but its tracks were not confirmed. Check Spotify before creating another copy.";
inline constexpr std::string_view kMissingScope =
    "Reconnect Spotify in Music settings to grant permission for this library action.";

struct SpotifyConfiguration {
  std::string accounts_base = "https://accounts.spotify.com/";
  std::string api_base = "https://api.spotify.com/v1/";
  std::string ca_bundle;              // trusted certificates in place of the system's; empty: the system's
  std::vector<std::string> pinned;    // CURLOPT_RESOLVE entries "host:port:address"
  // The connection clock (seconds since 2001-01-01); tests place it.
  std::function<MusicResult<double>()> clock = connection_clock;
};

// The service as the environment places it, for a stand-in service on loopback:
// HALVO_SPOTIFY_ACCOUNTS_BASE and HALVO_SPOTIFY_API_BASE (https addresses ending in "/"),
// HALVO_SPOTIFY_CA_BUNDLE (the authority to trust) and HALVO_SPOTIFY_PIN (comma-separated
// "host:port:address" entries). Unset or non-https values keep the real service.
SpotifyConfiguration configured_spotify();

using Cancel = std::atomic<bool>;
using FormPairs = std::vector<std::pair<std::string, std::string>>;

struct Exchange {
  std::uint16_t status = 0;
  std::string body;
};

MusicResult<void> check_cancelled(const Cancel& cancel);

class SpotifyClient {
 public:
  static MusicResult<std::shared_ptr<SpotifyClient>> create(std::shared_ptr<const CredentialStore> store,
                                                            SpotifyConfiguration configuration = {});

  // One library read (search, recent, queue, liked, playlists, playlist tracks).
  MusicResult<music::MusicReply> execute(const music::MusicRequest& request, const Cancel& cancel);

  // One authenticated Web API exchange; none for an empty success body. Takes no owner: the
  // caller holds it (execute, the library changes) or takes it with acquire_operation_owner.
  MusicResult<std::optional<json::Value>> request(std::string_view method, std::string_view path,
                                                  const FormPairs& query, const std::optional<json::Value>& body,
                                                  const Cancel& cancel);
  MusicResult<void> require_scope(std::string_view word) const;
  MusicResult<std::unique_lock<std::mutex>> acquire_operation_owner(const Cancel& cancel);

  // The token endpoint: the form posted to "api/token", its reply decoded.
  MusicResult<TokenResponse> exchange_token(const FormPairs& form, const Cancel& cancel);
  MusicResult<Token> refresh_connection(const Token& token, const Cancel& cancel);
  MusicResult<Exchange> run_exchange(http::Request request, std::uint64_t byte_limit, const Cancel& cancel,
                                     bool mutation);

  // Library changes of the Music Tools; each takes the operation owner.
  MusicResult<bool> read_saved_state(std::string_view uri, const Cancel& cancel);
  MusicResult<void> set_saved_state(std::string_view uri, bool saved, const Cancel& cancel);
  // A failure before the playlist exists; once it does, its id and whether its tracks were added.
  struct CreatedPlaylist {
    std::string id;
    bool tracks_confirmed = false;
  };
  MusicResult<CreatedPlaylist> create_playlist(std::string_view name, std::string_view description,
                                           const std::vector<std::string>& uris, const Cancel& cancel);

  // A request with the client's time-outs, trust store and pinned addresses, no headers yet.
  http::Request prepared(std::string method, std::string url) const;

  const CredentialStore& store() const { return *store_; }
  const SpotifyConfiguration& configuration() const { return configuration_; }

 private:
  SpotifyClient(std::shared_ptr<const CredentialStore> store, SpotifyConfiguration configuration,
                std::unique_ptr<http::Runtime> runtime)
      : store_(std::move(store)), configuration_(std::move(configuration)), runtime_(std::move(runtime)) {}

  MusicResult<std::vector<music::Track>> read_list(const music::MusicRequest& request, const Cancel& cancel);
  MusicResult<music::TrackPage> read_page(const music::MusicRequest& request, const Cancel& cancel);
  MusicResult<music::PlaylistPage> read_playlists(std::uint32_t offset, const Cancel& cancel);
  MusicResult<Token> refresh_and_save(const Token& token, const Cancel& cancel);
  MusicResult<void> read_saved_state_owned(std::string_view uri, const Cancel& cancel, bool* saved);

  std::shared_ptr<const CredentialStore> store_;
  SpotifyConfiguration configuration_;
  std::unique_ptr<http::Runtime> runtime_;
  std::mutex operation_;
};

// The tracks of a reply's entries: each entry's `item` or `track` object, skipped when its URI
// is not a Spotify track; an artwork address that is not http(s) fails the whole read.
MusicResult<std::vector<music::Track>> parse_track_items(const json::Value::Array& items, std::size_t max);

}  // namespace halvo::spotify
