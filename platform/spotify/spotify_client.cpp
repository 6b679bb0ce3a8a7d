/*
 * Talks to the Spotify accounts and web APIs for one stored connection and turns the JSON replies
 * into music tracks, pages and playlists. Public operations validate their input, take the
 * operation mutex, check the granted scope where one is needed, and then go through `request`,
 * which loads the token, refreshes it when due and hands the HTTP call to `run_exchange`. Failures
 * travel back as `MusicResult` errors, and those of a write carry a flag saying that it may have
 * taken effect. Cancellation is polled while waiting for the mutex, before each exchange and
 * during the transfer.
 */
#include "platform/spotify/spotify_client.h"

#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "foundation/url/url.h"

namespace halvo::spotify {
namespace {

using music::MusicReply;
using music::MusicRequest;
using music::music_failure;
using music::Playlist;
using music::Track;

// These page sizes are also spelled out as "limit" strings in the queries below. Both must change
// together, since `page_items` refuses a page with more entries than the constant allows.
constexpr std::size_t kSearchPage = 10;
constexpr std::size_t kLibraryPage = 30;
constexpr std::size_t kRecentPage = 50;
constexpr std::size_t kQueueEntries = 100;
// The last offset that may still be followed by another page: 99'970 plus a page of 30 gives
// 100'000, so no larger offset is ever offered.
constexpr std::uint32_t kLastOffsetWithNext = 99'970;
constexpr std::size_t kMaxPlaylistName = 100;
constexpr std::size_t kMaxPlaylistDescription = 300;
constexpr std::size_t kMaxPlaylistTracks = 50;

constexpr std::string_view kInvalidPage = "Spotify returned an invalid library page.";
constexpr std::string_view kDifferentPage = "Spotify returned a different library page. Try loading it again.";
constexpr std::string_view kSavedStateUnconfirmed = "Could not confirm the Spotify saved state.";

// Joins a base ending in "/" with a relative path; the result must stay an absolute http(s) URL.
std::optional<std::string> join(std::string_view base, std::string_view path) {
  std::string text = std::string(base) + std::string(path);
  auto url = Url::parse(text);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
  return url->href();
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so limits apply to
// characters and not to bytes. "é" is two bytes, C3 A9, and counts as 1 because A9 & 0xC0 is 0x80.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Returns a view into the caller's text, so that text must outlive the result. Input made up only
// of whitespace gives an empty view.
std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_get(std::string_view method) { return method == "GET"; }

// Gives null both for a missing key and for a value that isn't an object, so lookups can be made
// on untrusted JSON without checking its shape first. The pointer refers into `value`.
const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

// Only an unsigned integer counts. A string, a fraction or a negative number is treated like a
// missing field, and callers then fall back or skip their check.
std::optional<std::uint64_t> unsigned_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  if (found && found->type() == json::Value::Type::unsigned_integer) return found->as_unsigned();
  return std::nullopt;
}

// The returned pointer refers to the array inside `value`, so callers keep the parsed reply in a
// local for as long as they read the items.
MusicResult<const json::Value::Array*> page_items(const json::Value& value, std::size_t max) {
  const json::Value* items = member(value, "items");
  if (!items || !items->is_array()) return music_failure(kInvalidPage);
  if (items->as_array().size() > max) return music_failure("Spotify returned an oversized library page.");
  return &items->as_array();
}

// A reply without a usable offset is accepted. Only one that names another offset is refused,
// which keeps entries of one page from being shown as those of another.
MusicResult<void> check_page_offset(const json::Value& value, std::uint32_t offset) {
  auto given = unsigned_member(value, "offset");
  if (given && *given != offset) return music_failure(kDifferentPage);
  return {};
}

// Only the presence of a "next" string matters; its address is never followed. The new offset is
// computed here, so offset 60 leads to 90, while a null "next" or an offset above the limit ends
// the paging.
std::optional<std::uint32_t> next_page_offset(const json::Value& value, std::uint32_t offset) {
  const json::Value* next = member(value, "next");
  if (next && next->is_string() && offset <= kLastOffsetWithNext) return offset + static_cast<std::uint32_t>(kLibraryPage);
  return std::nullopt;
}

// Reads need a JSON body, yet `request` reports success with an empty optional when the body is
// empty. This turns that case into the caller's own error message.
MusicResult<json::Value> body_of(MusicResult<std::optional<json::Value>> reply, std::string_view empty_message) {
  if (!reply) return std::unexpected(std::move(reply).error());
  if (!*reply) return music_failure(empty_message);
  return std::move(**reply);
}

}  // namespace

SpotifyConfiguration configured_spotify() {
  SpotifyConfiguration configuration;
  const auto https_base = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    // A value that fails this test is ignored without an error and the default base stays in
    // force.
    if (!text.starts_with("https://") || !text.ends_with('/')) return std::nullopt;
    return text;
  };
  if (auto accounts = https_base("HALVO_SPOTIFY_ACCOUNTS_BASE")) configuration.accounts_base = *accounts;
  if (auto api = https_base("HALVO_SPOTIFY_API_BASE")) configuration.api_base = *api;
  if (const char* bundle = std::getenv("HALVO_SPOTIFY_CA_BUNDLE")) configuration.ca_bundle = bundle;
  if (const char* pins = std::getenv("HALVO_SPOTIFY_PIN")) {
    // Splits on commas and drops empty parts, so "a,,b," yields the pins "a" and "b". Nothing is
    // trimmed: a space after a comma becomes part of the pin.
    std::string_view rest(pins);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view pin = rest.substr(0, comma);
      if (!pin.empty()) configuration.pinned.emplace_back(pin);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return configuration;
}

MusicResult<void> check_cancelled(const Cancel& cancel) {
  if (cancel.load()) return music_failure(kCancelled);
  return {};
}

MusicResult<std::shared_ptr<SpotifyClient>> SpotifyClient::create(std::shared_ptr<const CredentialStore> store,
                                                                   SpotifyConfiguration configuration) {
  auto accounts = Url::parse(configuration.accounts_base);
  if (!accounts || !configuration.accounts_base.ends_with('/'))
    return music_failure("Spotify's authorization address is unavailable.");
  auto api = Url::parse(configuration.api_base);
  if (!api || !configuration.api_base.ends_with('/')) return music_failure("Spotify's API address is unavailable.");
  // The parsed form replaces the configured text, so every later `join` starts from the normalized
  // address.
  configuration.accounts_base = accounts->href();
  configuration.api_base = api->href();
  auto runtime = http::Runtime::create();
  if (!runtime) return music_failure("Spotify's network worker could not start.");
  return std::shared_ptr<SpotifyClient>(
      new SpotifyClient(std::move(store), std::move(configuration), std::move(*runtime)));
}

// Polls with `try_to_lock` instead of blocking, because a blocked thread could not notice a
// cancel. The returned lock holds the mutex until it is destroyed, so callers must keep it in a
// named local for the whole operation.
MusicResult<std::unique_lock<std::mutex>> SpotifyClient::acquire_operation_owner(const Cancel& cancel) {
  while (true) {
    HALVO_TRY_STATUS(check_cancelled(cancel));
    std::unique_lock<std::mutex> owner(operation_, std::try_to_lock);
    if (owner.owns_lock()) return owner;
    std::this_thread::sleep_for(kOwnerParking);
  }
}

// Every request of this client is built here, so token exchanges and API calls share the same
// timeouts, CA bundle and pins.
http::Request SpotifyClient::prepared(std::string method, std::string url) const {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = kOverallTimeout;
  request.connect_timeout = http::kConnectTimeout;
  request.ca_bundle = configuration_.ca_bundle;
  request.pinned = configuration_.pinned;
  return request;
}

// Runs one transfer and maps its outcome to an error. `mutation` is passed on as the failure flag:
// once a write may have been sent, a cancel, an oversized reply or a broken connection cannot tell
// whether Spotify applied it. An HTTP error status is still a completed exchange here, and judging
// it is left to the caller.
MusicResult<Exchange> SpotifyClient::run_exchange(http::Request request, std::uint64_t byte_limit,
                                                  const Cancel& cancel, bool mutation) {
  if (cancel.load()) return music_failure(kCancelled, mutation);
  http::BodyCollector sink(byte_limit, /*refuse_announced_excess=*/true);
  http::TransferResult result = runtime_->run(request, sink, [&cancel] { return cancel.load(); });
  // Tested before the outcome, so that an oversized body gets its own message and isn't reported
  // as an interrupted connection.
  if (sink.over_limit) return music_failure(kOverLimit, mutation);
  switch (result.outcome) {
    case http::Outcome::complete: break;
    case http::Outcome::stopped: return music_failure(kCancelled, mutation);
    case http::Outcome::refused_locally:
    case http::Outcome::ended_by_sink:
    case http::Outcome::failed:
      // The message depends on whether a response had begun: after that the exchange was
      // interrupted, before it the service may also have been unreachable.
      return music_failure(sink.responded ? kInterrupted : kInterruptedOrUnavailable, mutation);
  }
  return Exchange{sink.response.status, std::move(sink.body)};
}

MusicResult<TokenResponse> SpotifyClient::exchange_token(const FormPairs& form, const Cancel& cancel) {
  auto address = join(configuration_.accounts_base, "api/token");
  if (!address) return music_failure("Spotify's token address is invalid.");
  http::Request request = prepared("POST", *address);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = form_encode(form);
  auto exchange = run_exchange(std::move(request), kTokenByteLimit, cancel, false);
  if (!exchange) return std::unexpected(std::move(exchange).error());
  if (exchange->status < 200 || exchange->status > 299) return music_failure(kAuthorizationFailed);
  auto response = json::decode<TokenResponse>(exchange->body, json::DecodeOptions{.redact_strings = true});
  // The raw body holds the tokens in plain text. It is wiped before the decode result is checked,
  // so this happens for malformed replies too.
  wipe(exchange->body);
  if (!response) return music_failure(kInvalidAuthorization);
  return std::move(*response);
}

// Only obtains the new token and does not store it. Use `refresh_and_save` wherever the result
// must survive, since the old refresh token may no longer work.
MusicResult<Token> SpotifyClient::refresh_connection(const Token& token, const Cancel& cancel) {
  FormPairs form{{"grant_type", "refresh_token"}, {"refresh_token", token.refreshToken}, {"client_id", token.clientID}};
  auto response = HALVO_TRY(exchange_token(form, cancel));
  double now = HALVO_TRY(configuration_.clock());
  return token_from_response(response, &token, token.clientID, now);
}

// A refreshed connection is saved before a cancel is honoured: the accounts service may have
// revoked the old refresh token, so dropping the new one would force the user to reconnect.
MusicResult<Token> SpotifyClient::refresh_and_save(const Token& token, const Cancel& cancel) {
  Token refreshed = HALVO_TRY(refresh_connection(token, cancel));
  HALVO_TRY_STATUS(save_connection(*store_, refreshed));
  HALVO_TRY_STATUS(check_cancelled(cancel));
  return refreshed;
}

// Sends one API call with the stored token and parses the reply. The callers in this file hold the
// operation mutex, which keeps two operations of this client from refreshing the same token at
// once. An empty optional means success without a body.
MusicResult<std::optional<json::Value>> SpotifyClient::request(std::string_view method, std::string_view path,
                                                               const FormPairs& query,
                                                               const std::optional<json::Value>& body,
                                                               const Cancel& cancel) {
  bool mutation = !is_get(method);
  auto loaded = HALVO_TRY(load_connection(*store_));
  if (!loaded) return music_failure(kNotConnected);
  Token token = std::move(*loaded);
  double now = HALVO_TRY(configuration_.clock());
  // Refreshes ahead of expiry so that the token doesn't run out during the call. A token expiring
  // exactly at now plus the margin is still used.
  if (now + kRefreshMarginSeconds > token.expiresAt) token = HALVO_TRY(refresh_and_save(token, cancel));
  bool retried = false;
  // The second pass exists only for a read that was answered with 401. Address, headers and body
  // are rebuilt on each pass, because the bearer header must carry the refreshed token and the
  // previous request was moved away.
  for (int pass = 0; pass < 2; ++pass) {
    HALVO_TRY_STATUS(check_cancelled(cancel));
    auto address = join(configuration_.api_base, path);
    if (!address) return music_failure("Spotify's library address is invalid.");
    // The "?" is added unconditionally, so `path` must not contain a query of its own.
    if (!query.empty()) *address += "?" + form_encode(query);
    http::Request prepared_request = prepared(std::string(method), *address);
    prepared_request.headers.push_back({"Accept", "application/json"});
    prepared_request.headers.push_back({"Authorization", "Bearer " + token.accessToken, true});
    if (body) {
      auto text = json::write(*body);
      if (!text) return music_failure("Spotify's library request could not be prepared.");
      prepared_request.headers.push_back({"Content-Type", "application/json"});
      prepared_request.body = std::move(*text);
    }
    auto exchange = HALVO_TRY(run_exchange(std::move(prepared_request), kApiByteLimit, cancel, mutation));
    // A write is never repeated here, not even after 401; its error goes to the caller. `retried`
    // limits a read to one refresh, so a second 401 ends as an expired connection instead of
    // looping.
    if (exchange.status == 401 && !mutation && !retried) {
      token = HALVO_TRY(refresh_and_save(token, cancel));
      retried = true;
      continue;
    }
    if (exchange.status >= 200 && exchange.status <= 299) {
      if (exchange.body.empty()) return std::optional<json::Value>{};
      auto value = json::parse(exchange.body);
      // The status was already a success, so a write with an unreadable reply has probably been
      // applied, and the failure is flagged accordingly.
      if (!value) return music_failure("Spotify returned an invalid library response.", mutation);
      return std::optional<json::Value>(std::move(*value));
    }
    // A server error leaves the fate of a write open, while a 4xx status means it was refused. PUT
    // with 503 gives true, PUT with 403 gives false, and GET with 503 gives false.
    bool may_have_applied = mutation && exchange.status >= 500;
    switch (exchange.status) {
      case 401: return music_failure(kAuthenticationExpired, may_have_applied);
      case 403:
        return music_failure("Spotify rejected the request because the connection lacks permission.", may_have_applied);
      case 429: return music_failure("Spotify rate limit exceeded. Try again shortly.", may_have_applied);
      default: return music_failure("Spotify request failed.", may_have_applied);
    }
  }
  return music_failure(kAuthenticationExpired);
}

// Checks the scopes recorded with the saved connection and makes no network call, so a missing
// permission is reported before anything is sent.
MusicResult<void> SpotifyClient::require_scope(std::string_view word) const {
  auto token = HALVO_TRY(load_connection(*store_));
  if (!token) return music_failure("Connect Spotify in Music settings first.");
  if (!scope_contains(token->scope, word)) return music_failure(kMissingScope);
  return {};
}

// Accepts three shapes of entry: the track under "item", under "track", or the entry itself.
// Entries without a valid track URI are skipped, so the result can be shorter than the input. A
// bad artwork address or a track that breaks the identity rules fails the whole list instead.
MusicResult<std::vector<Track>> parse_track_items(const json::Value::Array& items, std::size_t max) {
  std::vector<Track> tracks;
  std::size_t count = 0;
  for (const json::Value& entry : items) {
    // Counts entries looked at, not tracks kept, so skipped entries use up the limit as well.
    if (count++ >= max) break;
    const json::Value* object = member(entry, "item");
    // An "item" that is present but null also falls back to "track". If that is null too, the URI
    // lookup below finds nothing and the entry is skipped.
    if (!object || object->is_null()) object = member(entry, "track");
    if (!object) {
      // Search results and queue entries are track objects themselves.
      if (member(entry, "uri")) object = &entry;
      else continue;
    }
    const json::Value* uri = member(*object, "uri");
    if (!uri || !uri->is_string() || !music::parse_track_uri(uri->as_string())) continue;
    Track track;
    track.uri = uri->as_string();
    if (const json::Value* name = member(*object, "name"); name && name->is_string()) track.title = name->as_string();
    if (const json::Value* artists = member(*object, "artists"); artists && artists->is_array()) {
      for (const json::Value& artist : artists->as_array()) {
        const json::Value* name = member(artist, "name");
        if (!name || !name->is_string()) continue;
        // Artists without a name are passed over before this point, so the separator appears only
        // between real names: "A", unnamed, "B" becomes "A, B".
        if (!track.artist.empty()) track.artist += ", ";
        track.artist += name->as_string();
      }
    }
    if (const json::Value* album = member(*object, "album")) {
      if (const json::Value* name = member(*album, "name"); name && name->is_string()) track.album = name->as_string();
      const json::Value* images = member(*album, "images");
      if (images && images->is_array() && !images->as_array().empty()) {
        const json::Value* url = member(images->as_array().front(), "url");
        if (url && url->is_string()) {
          auto parsed = Url::parse(url->as_string());
          // The address comes from the reply, so only http and https are accepted, and addresses
          // with an embedded user name or password are refused.
          if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->username.empty() ||
              !parsed->password.empty())
            return music_failure("Spotify returned an invalid artwork address.");
          track.artworkUrl = url->as_string();
        }
      }
    }
    double duration = 0.0;
    if (const json::Value* ms = member(*object, "duration_ms"); ms && ms->is_number()) duration = ms->as_double();
    // A missing or non-numeric duration becomes 0, and so does a negative one.
    track.durationMs = duration < 0.0 ? 0.0 : duration;
    auto valid = music::validate_track_identity(music::PlaybackProvider::spotify, track);
    if (!valid) return music_failure(valid.error().message);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// Serves the kinds that return a bare list of tracks without paging data. It expects `execute` to
// have taken the operation mutex.
MusicResult<std::vector<Track>> SpotifyClient::read_list(const MusicRequest& request, const Cancel& cancel) {
  using K = MusicRequest::Kind;
  if (request.kind == K::search) {
    std::string_view query = trimmed(request.text);
    bool controls = false;
    // Runs on the trimmed query, so a trailing newline is harmless while a tab or newline between
    // words is refused.
    for (char c : query) controls |= static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (query.empty() || characters(query) > music::kMaxQueryCharacters || controls)
      return music_failure("Enter a music query of 1 to 200 characters.");
    std::vector<Track> tracks;
    // Search results come in two pages of ten, so at most 20 tracks are returned. The second page
    // is requested only if the first gave ten usable tracks; with nine, the loop stops after one
    // call.
    for (std::string_view offset : {"0", "10"}) {
      FormPairs pairs{{"q", std::string(query)}, {"type", "track"}, {"limit", "10"}, {"offset", std::string(offset)}};
      auto value = HALVO_TRY(body_of(this->request("GET", "search", pairs, std::nullopt, cancel),
                                     "Spotify returned an invalid search response."));
      const json::Value* page = member(value, "tracks");
      if (!page || !page->is_object()) return music_failure("Spotify returned an invalid search response.");
      const json::Value::Array* items = HALVO_TRY(page_items(*page, kSearchPage));
      auto found = HALVO_TRY(parse_track_items(*items, kSearchPage));
      std::size_t read = found.size();
      tracks.insert(tracks.end(), found.begin(), found.end());
      if (read < kSearchPage) break;
    }
    return tracks;
  }
  if (request.kind == K::recent) {
    HALVO_TRY_STATUS(require_scope("user-read-recently-played"));
    auto value = HALVO_TRY(body_of(this->request("GET", "me/player/recently-played", {{"limit", "50"}}, std::nullopt, cancel),
                                   kInvalidPage));
    const json::Value::Array* items = HALVO_TRY(page_items(value, kRecentPage));
    return parse_track_items(*items, kRecentPage);
  }
  if (request.kind == K::more_tracks) {
    HALVO_TRY_STATUS(require_scope("user-read-playback-state"));
    auto value = HALVO_TRY(body_of(this->request("GET", "me/player/queue", {}, std::nullopt, cancel),
                                   "Could not read the Spotify queue."));
    const json::Value* queue = member(value, "queue");
    if (!queue || !queue->is_array()) return music_failure("Could not read the Spotify queue.");
    // The queue has no page limit to enforce, so a longer one isn't an error: entries past the
    // first 100 are dropped.
    return parse_track_items(queue->as_array(), kQueueEntries);
  }
  return music_failure("This command does not read a Spotify track page.");
}

MusicResult<music::TrackPage> SpotifyClient::read_page(const MusicRequest& request, const Cancel& cancel) {
  using K = MusicRequest::Kind;
  std::string path;
  if (request.kind == K::library_tracks) {
    HALVO_TRY_STATUS(require_scope("user-library-read"));
    path = "me/tracks";
  } else if (request.kind == K::playlist_tracks) {
    HALVO_TRY_STATUS(require_scope("playlist-read-private"));
    // The playlist identity is encoded as a single path segment, so a "/" or "?" in it cannot
    // change which endpoint is called.
    path = "playlists/" + encode_path_segment(request.text) + "/items";
  } else {
    return music_failure("This command does not read a Spotify track page.");
  }
  // `request.page` is an item offset, not a page number: the second page has the value 30.
  FormPairs pairs{{"limit", "30"}, {"offset", std::to_string(request.page)}};
  auto value = HALVO_TRY(body_of(this->request("GET", path, pairs, std::nullopt, cancel), kInvalidPage));
  HALVO_TRY_STATUS(check_page_offset(value, request.page));
  const json::Value::Array* items = HALVO_TRY(page_items(value, kLibraryPage));
  music::TrackPage page;
  page.tracks = HALVO_TRY(parse_track_items(*items, kLibraryPage));
  // Without a usable total, the number of tracks kept from this page stands in for it.
  page.total = unsigned_member(value, "total").value_or(page.tracks.size());
  // Advances by the full page size even when entries were skipped, so the next request continues
  // at the server's position and doesn't read entries twice.
  page.next_offset = next_page_offset(value, request.page);
  page.offset = request.page;
  return page;
}

MusicResult<music::PlaylistPage> SpotifyClient::read_playlists(std::uint32_t offset, const Cancel& cancel) {
  HALVO_TRY_STATUS(require_scope("playlist-read-private"));
  FormPairs pairs{{"limit", "30"}, {"offset", std::to_string(offset)}};
  auto value = HALVO_TRY(body_of(request("GET", "me/playlists", pairs, std::nullopt, cancel), kInvalidPage));
  HALVO_TRY_STATUS(check_page_offset(value, offset));
  const json::Value::Array* items = HALVO_TRY(page_items(value, kLibraryPage));
  music::PlaylistPage page;
  for (const json::Value& entry : *items) {
    const json::Value* id = member(entry, "id");
    const json::Value* name = member(entry, "name");
    // Entries lacking an id or a name, null entries included, are left out without failing the
    // page.
    if (!id || !id->is_string() || !name || !name->is_string()) continue;
    page.playlists.push_back(Playlist{id->as_string(), name->as_string()});
  }
  page.total = unsigned_member(value, "total").value_or(page.playlists.size());
  page.next_offset = next_page_offset(value, offset);
  page.offset = offset;
  return page;
}

// Entry point for the reading commands. The request is validated before the mutex is taken, so a
// bad one fails at once instead of waiting behind a running operation. The lock in `owner` then
// covers all network calls up to the return.
MusicResult<MusicReply> SpotifyClient::execute(const MusicRequest& request, const Cancel& cancel) {
  auto valid = music::validate_library_request(request, music::PlaybackProvider::spotify);
  if (!valid) return music_failure(valid.error().message);
  auto owner = HALVO_TRY(acquire_operation_owner(cancel));
  using K = MusicRequest::Kind;
  MusicReply reply;
  switch (request.kind) {
    case K::search:
    case K::recent:
    case K::more_tracks: reply = HALVO_TRY(read_list(request, cancel)); break;
    case K::library_tracks:
    case K::playlist_tracks: reply = HALVO_TRY(read_page(request, cancel)); break;
    case K::library_playlists: reply = HALVO_TRY(read_playlists(request.page, cancel)); break;
    // Kinds that are not library reads end here with an error and never reach the network.
    default: return music_failure(kPlaybackOwned);
  }
  // Every track and playlist passes the provider's identity rules before it leaves.
  auto check = [](const auto& records) -> MusicResult<void> {
    for (const auto& record : records) {
      Status status;
      if constexpr (std::is_same_v<std::decay_t<decltype(record)>, Track>)
        status = music::validate_track_identity(music::PlaybackProvider::spotify, record);
      else
        status = music::validate_playlist(music::PlaybackProvider::spotify, record);
      if (!status) return music_failure(status.error().message);
    }
    return {};
  };
  if (auto* list = std::get_if<std::vector<Track>>(&reply)) HALVO_TRY_STATUS(check(*list));
  if (auto* page = std::get_if<music::TrackPage>(&reply)) HALVO_TRY_STATUS(check(page->tracks));
  if (auto* page = std::get_if<music::PlaylistPage>(&reply)) HALVO_TRY_STATUS(check(page->playlists));
  return reply;
}

// Requires the operation mutex to be held already. It is separate from `read_saved_state` so that
// `set_saved_state` can read back under its own lock; taking the non-recursive mutex again on that
// thread would not work. `*saved` is written only on success.
MusicResult<void> SpotifyClient::read_saved_state_owned(std::string_view uri, const Cancel& cancel, bool* saved) {
  HALVO_TRY_STATUS(require_scope("user-library-read"));
  auto value = HALVO_TRY(
      body_of(request("GET", "me/library/contains", {{"uris", std::string(uri)}}, std::nullopt, cancel),
              kSavedStateUnconfirmed));
  // Exactly one boolean for the one track asked about; anything else confirms nothing.
  if (!value.is_array() || value.as_array().size() != 1 || !value.as_array().front().is_bool())
    return music_failure(kSavedStateUnconfirmed);
  *saved = value.as_array().front().as_bool();
  return {};
}

MusicResult<bool> SpotifyClient::read_saved_state(std::string_view uri, const Cancel& cancel) {
  if (!music::parse_track_uri(uri)) return music_failure("Invalid Spotify track.");
  auto owner = HALVO_TRY(acquire_operation_owner(cancel));
  bool saved = false;
  HALVO_TRY_STATUS(read_saved_state_owned(uri, cancel, &saved));
  return saved;
}

// Writes the state and then reads it back under the same lock, so no other operation of this
// client can come between the two. Success is reported only when the read-back matches.
MusicResult<void> SpotifyClient::set_saved_state(std::string_view uri, bool saved, const Cancel& cancel) {
  if (!music::parse_track_uri(uri)) return music_failure("Invalid Spotify track.");
  auto owner = HALVO_TRY(acquire_operation_owner(cancel));
  HALVO_TRY_STATUS(require_scope("user-library-modify"));
  HALVO_TRY(request(saved ? "PUT" : "DELETE", "me/library", {{"uris", std::string(uri)}}, std::nullopt, cancel));
  // Starts as the opposite of the requested state, so the value can match only if the read-back
  // has set it.
  bool now_saved = !saved;
  auto read_back = read_saved_state_owned(uri, cancel, &now_saved);
  // The write has already been accepted, so a failed or cancelled read-back is flagged as possibly
  // applied too.
  if (!read_back || now_saved != saved)
    return music_failure("Spotify did not confirm the requested saved state. Check the library before retrying.", true);
  return {};
}

// Takes two calls: one creates a private playlist, the other adds the tracks. They are not atomic,
// so once the playlist exists its identity is returned even if adding fails, and the second field
// of the result tells whether the tracks were accepted.
MusicResult<SpotifyClient::CreatedPlaylist> SpotifyClient::create_playlist(std::string_view name, std::string_view description,
                                                        const std::vector<std::string>& uris, const Cancel& cancel) {
  std::string_view title = trimmed(name);
  // The name is measured and sent without surrounding whitespace, while the description is
  // measured and sent as given. Between 1 and 50 tracks are required, and one invalid URI rejects
  // the whole call before anything is created.
  bool ok = !title.empty() && characters(title) <= kMaxPlaylistName &&
            characters(description) <= kMaxPlaylistDescription && !uris.empty() && uris.size() <= kMaxPlaylistTracks;
  for (const std::string& uri : uris) ok = ok && music::parse_track_uri(uri);
  if (!ok) return music_failure(kPlaylistInput);
  auto owner = HALVO_TRY(acquire_operation_owner(cancel));
  HALVO_TRY_STATUS(require_scope("playlist-modify-private"));
  json::Value details = json::Value::object({{"name", json::Value(std::string(title))},
                                             {"description", json::Value(std::string(description))},
                                             {"public", json::Value(false)}});
  auto created = HALVO_TRY(request("POST", "me/playlists", {}, details, cancel));
  const json::Value* id = created ? member(*created, "id") : nullptr;
  // The creation call succeeded, so a missing or malformed identity doesn't prove that no playlist
  // exists. The failure is flagged to keep a blind retry from creating a second one.
  if (!id || !id->is_string() || !music::is_playlist_identity(music::PlaybackProvider::spotify, id->as_string()))
    return music_failure("Playlist creation was not confirmed. Check Spotify before retrying.", true);
  std::string playlist = id->as_string();
  json::Value::Array list;
  for (const std::string& uri : uris) list.emplace_back(uri);
  auto added = request("POST", "playlists/" + encode_path_segment(playlist) + "/items", {},
                       json::Value::object({{"uris", json::Value(std::move(list))}}), cancel);
  // The result of adding is reduced to a boolean on purpose: returning its error would lose the
  // identity of the playlist just created. A cancel during the second call also ends up here as
  // false.
  return CreatedPlaylist{playlist, added.has_value()};
}

}  // namespace halvo::spotify
