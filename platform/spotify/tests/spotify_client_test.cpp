/*
 * Drives the Spotify client against a scripted HTTPS server on loopback: token refresh, status
 * mapping, size limits, cancellation, library reads and library changes. A fixture saves a
 * connection, starts the server with a token route and creates the client; a test then adds
 * routes, calls the client and compares the result with the requests the server recorded and the
 * token left in the store. The clock always gives the same time, so whether a token needs a
 * refresh depends on the lifetime handed to the fixture.
 */
#include "platform/spotify/spotify_client.h"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::spotify {
namespace {
namespace spotify_client_test {

using music::MusicRequest;
using testing::ChatServer;
using testing::ScriptedResponse;
using testing::ServerRequest;

// Counted from 2001, like the expiry of a saved token.
constexpr double kNow = 800'000'000.0;
// The default grant covers what the tests use, so a missing scope shows up only where a test
// passes a shorter list.
constexpr std::string_view kAllScopes =
    "user-library-read user-read-recently-played playlist-read-private user-read-playback-state "
    "user-library-modify playlist-modify-private";

// The number is padded with zeros to the 22 characters of a track id, since shorter ids are not
// accepted as Spotify tracks. Two artists are given so that the joined form "A, B" can be checked.
std::string track_json(int n) {
  return fmt::format(R"({{"uri":"spotify:track:{:0>22}","name":"Song {}","artists":[{{"name":"A"}},{{"name":"B"}}],)"
                     R"("album":{{"name":"Album","images":[{{"url":"https://i.scdn.test/{}.jpg"}}]}},"duration_ms":215000}})",
                     n, n, n);
}

// The wrapper is the key each track sits under, as in library entries; an empty one gives bare
// tracks, the form search replies use. Numbering from 0 gives each track in a list its own URI.
std::string items_of(int count, std::string_view wrapper = "track") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += wrapper.empty() ? track_json(i) : fmt::format(R"({{"{}":{}}})", wrapper, track_json(i));
  }
  return out;
}

// A loopback accounts service and Web API over HTTPS (a throwaway authority the client trusts)
// whose token grant rotates refresh tokens.
struct Fixture {
  // Declaration order is construction order here: the store and the certificates need the folder,
  // and the server needs the certificates.
  testing::TempDir dir;
  std::shared_ptr<PrivateCredentialStore> store = PrivateCredentialStore::open(dir / "secrets").value();
  testing::TestCertificates certificates = testing::make_test_certificates(dir.path(), {});
  ChatServer server{testing::TlsIdentity{certificates.certificate_file, certificates.key_file}};
  std::shared_ptr<SpotifyClient> client;
  // Counts the grants and also numbers the tokens they hand out.
  int refreshes = 0;

  // An hour of lifetime is far outside the 45 s margin, so no refresh happens unless a test
  // shortens it or the API answers 401.
  explicit Fixture(double expires_in_seconds = 3600, std::string_view scope = kAllScopes) {
    save(expires_in_seconds, scope);
    server.route("POST", "/api/token", [this](const ServerRequest& request) {
      // Counting comes first, so the token expected is one behind: grant 1 must present refresh-0
      // and returns refresh-1, and grant 2 must present refresh-1. A client that reused a spent
      // refresh token would fail the body check.
      ++refreshes;
      EXPECT_EQ(request.body, fmt::format("grant_type=refresh_token&refresh_token=refresh-{}&client_id=client_id-12",
                                          refreshes - 1));
      // The reply names no scope, so the refreshed token has to carry over the scope of the
      // previous one.
      return ChatServer::json(200, fmt::format(R"({{"access_token":"access-{}","refresh_token":"refresh-{}",)"
                                               R"("expires_in":3600,"token_type":"Bearer"}})",
                                               refreshes, refreshes));
    });
    SpotifyConfiguration configuration;
    configuration.accounts_base = server.base_url() + "/";
    configuration.api_base = server.base_url() + "/v1/";
    configuration.clock = [] { return MusicResult<double>(kNow); };
    configuration.ca_bundle = certificates.ca_file;
    client = SpotifyClient::create(store, configuration).value();
  }
  // Returns void because ASSERT_TRUE can only be used in such a function.
  void save(double expires_in_seconds, std::string_view scope = kAllScopes) {
    ASSERT_TRUE(save_connection(*store, Token{"access-0", "refresh-0", kNow + expires_in_seconds, "client_id-12",
                                              std::string(scope)}));
  }
  Token saved() const { return load_connection(*store).value().value(); }
  // The Web API calls in order of arrival, without the token posts. A request that lacks the
  // header appears as an empty string instead of vanishing from the list.
  std::vector<std::string> authorizations() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests())
      if (request.path.starts_with("/v1/")) out.push_back(request.header("authorization").value_or(""));
    return out;
  }
};

TEST(SpotifyClient, RefreshesOnlyWithinTheMargin) {
  // One second on either side of the 45 s margin: 44 s left must refresh before the call, 46 s
  // must not.
  for (auto [expires_in, refreshed] : {std::pair{44.0, true}, std::pair{46.0, false}}) {
    Fixture f(expires_in);
    f.server.route("GET", "/v1/me", [](const ServerRequest&) { return ChatServer::json(200, "{}"); });
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(f.client->request("GET", "me", {}, std::nullopt, cancel)) << expires_in;
    EXPECT_EQ(f.refreshes, refreshed ? 1 : 0) << expires_in;
    EXPECT_EQ(f.authorizations(), std::vector<std::string>{refreshed ? "Bearer access-1" : "Bearer access-0"});
    // Reads the store, not the client, to show that the rotated token was written.
    EXPECT_EQ(f.saved().refreshToken, refreshed ? "refresh-1" : "refresh-0");
  }
}

TEST(SpotifyClient, UnauthorizedGetIsRetriedOnceAndOtherMethodsFailAtOnce) {
  Fixture f;
  f.server.route("GET", "/v1/me", [](const ServerRequest&) { return ChatServer::json(401, "{}"); });
  f.server.route("PUT", "/v1/me/library", [](const ServerRequest&) { return ChatServer::json(401, "{}"); });
  std::atomic<bool> cancel{false};
  auto get = f.client->request("GET", "me", {}, std::nullopt, cancel);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message, kAuthenticationExpired);
  // The first 401 leads to one refresh and one retry with the new token; the second 401 is final.
  EXPECT_EQ(f.authorizations(), (std::vector<std::string>{"Bearer access-0", "Bearer access-1"}));
  // The PUT starts with access-1, which the GET saved, and its 401 must lead neither to a retry
  // nor to another grant, so the count below stays at 1.
  auto put = f.client->request("PUT", "me/library", {}, std::nullopt, cancel);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message, kAuthenticationExpired);
  // A 401 means the change was refused, so the caller need not warn that it may have happened.
  EXPECT_FALSE(put.error().mutation_may_have_applied);
  EXPECT_EQ(f.refreshes, 1);
}

TEST(SpotifyClient, StatusesAndTheirMutationFlags) {
  Fixture f;
  f.server.fallback([](const ServerRequest& request) {
    if (request.path == "/v1/empty") {
      ScriptedResponse response = ChatServer::json(204, "");
      response.pieces.clear();
      return response;
    }
    // The path itself names the status: "/v1/503" without its first four characters is 503.
    return ChatServer::json(std::stoi(request.path.substr(4)), "{}");
  });
  std::atomic<bool> cancel{false};
  struct Case {
    std::string method;
    std::string path;
    std::string_view message;
    bool mutation;
  };
  // Only the POST answered 503 is flagged: the server may have acted before it failed. A GET
  // changes nothing, and 403 and 404 are refusals, even for a DELETE.
  for (const Case& c : std::vector<Case>{
           {"POST", "503", "Spotify request failed.", true},
           {"GET", "503", "Spotify request failed.", false},
           {"POST", "403", "Spotify rejected the request because the connection lacks permission.", false},
           {"GET", "429", "Spotify rate limit exceeded. Try again shortly.", false},
           {"DELETE", "404", "Spotify request failed.", false}}) {
    auto result = f.client->request(c.method, c.path, {}, std::nullopt, cancel);
    ASSERT_FALSE(result) << c.method << c.path;
    EXPECT_EQ(result.error().message, c.message) << c.method << c.path;
    EXPECT_EQ(result.error().mutation_may_have_applied, c.mutation) << c.method << c.path;
  }
  auto empty = f.client->request("PUT", "empty", {}, std::nullopt, cancel);
  ASSERT_TRUE(empty) << empty.error().message;
  // The call succeeds but holds no value, which is how an empty success body is reported.
  EXPECT_FALSE(*empty);
}

TEST(SpotifyClient, BodiesAreBoundedAnnouncedOrCounted) {
  Fixture f;
  // The first piece fills the limit of 1,048,576 bytes exactly and the second adds one more. No
  // length is announced here, so the running total has to catch it.
  f.server.route("GET", "/v1/chunked", [](const ServerRequest&) {
    ScriptedResponse response;
    response.pieces = {{std::string(1'048'576, ' '), {}, {}}, {"1", {}, {}}};
    return response;
  });
  f.server.route("GET", "/v1/announced", [](const ServerRequest&) {
    // Announces one byte too many, sends two and closes. Getting the over-limit message instead of
    // an interruption shows that the announced length is judged by itself.
    ScriptedResponse response = ChatServer::json(200, "{}");
    response.announced_length = 1'048'577;
    response.ending = ScriptedResponse::Ending::abrupt_close;
    return response;
  });
  // 1,048,574 spaces plus "{}" make exactly the limit, which is still allowed; leading blanks are
  // valid JSON, so the body decodes.
  f.server.route("GET", "/v1/exact", [](const ServerRequest&) {
    ScriptedResponse response;
    response.pieces = {{std::string(1'048'574, ' ') + "{}", {}, {}}};
    return response;
  });
  std::atomic<bool> cancel{false};
  for (std::string path : {"chunked", "announced"}) {
    auto result = f.client->request("GET", path, {}, std::nullopt, cancel);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message, kOverLimit) << path;
  }
  EXPECT_TRUE(f.client->request("GET", "exact", {}, std::nullopt, cancel));
}

TEST(SpotifyClient, CancelDuringADripEndsPromptly) {
  Fixture f;
  f.server.route("GET", "/v1/slow", [](const ServerRequest&) {
    ScriptedResponse response;
    // One opening bracket and then silence: the reply has begun but cannot finish by itself.
    response.pieces = {{"[", {}, {}}};
    response.ending = ScriptedResponse::Ending::stall;
    return response;
  });
  std::atomic<bool> cancel{false};
  // Waits until the server is stalling, so the cancel falls in the middle of the body and not
  // before the request is sent.
  std::thread canceller([&] {
    testing::wait_for([&] { return f.server.stalled() == 1; });
    cancel = true;
  });
  auto result = f.client->request("GET", "slow", {}, std::nullopt, cancel);
  canceller.join();
  // Comes after the result is in, so the call can only have ended through the cancel.
  f.server.release_stalls();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCancelled);
}

TEST(SpotifyClient, CancelRightAfterARefreshStillSavesTheRotatedToken) {
  // Ten seconds of lifetime are within the margin, so the request must begin with a refresh.
  Fixture f(10);
  std::atomic<bool> cancel{false};
  std::atomic<int> answered{0};
  // Stands in for the fixture's token route and counts answers, which tells the clock below
  // whether the exchange has taken place.
  f.server.route("POST", "/api/token", [&](const ServerRequest&) {
    ++answered;
    return ChatServer::json(200, R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":3600})");
  });
  // The cancel arrives once the refresh answer is in: the client reads its clock for the new
  // expiry right after the exchange, and that read raises the flag. (Raised from the server's
  // handler, it could beat the answer and end the exchange itself, which saves nothing.)
  SpotifyConfiguration configuration = f.client->configuration();
  configuration.clock = [&] {
    if (answered.load() > 0) cancel = true;
    return MusicResult<double>(kNow);
  };
  auto client = SpotifyClient::create(f.store, configuration).value();
  auto result = client->request("GET", "me", {}, std::nullopt, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kCancelled);
  // The service has already replaced refresh-0. Dropping the new token because of the cancel would
  // leave a spent one in the store.
  EXPECT_EQ(f.saved().refreshToken, "refresh-1");
  // The cancel still counts: no Web API request went out after the refresh.
  EXPECT_TRUE(f.authorizations().empty());
}

TEST(SpotifyClient, LibraryPages) {
  Fixture f;
  f.server.route("GET", "/v1/me/tracks", [](const ServerRequest& request) {
    std::string offset = request.query_value("offset").value_or("?");
    // Reports the offset that was asked for, except that a request for 30 is answered as if it
    // were the page at 60.
    std::string reported = offset == "30" ? "60" : offset;
    return ChatServer::json(200, fmt::format(R"({{"items":[{},{{"track":{{"uri":"spotify:episode:{:0>22}"}}}}],)"
                                             R"("offset":{},"next":"more","total":500}})",
                                             items_of(2), 1, reported));
  });
  std::atomic<bool> cancel{false};
  struct Case {
    std::uint32_t offset;
    std::optional<std::uint32_t> next;
  };
  // The next offset is the old one plus a page size of 30, not the number of tracks received.
  // 99,970 leads to 100,000, the last offset offered; 99,971 would lead to 100,001, so there is
  // none, although the reply says there is more.
  for (const Case& c : {Case{0, 30}, Case{99'970, 100'000}, Case{99'971, std::nullopt}}) {
    auto reply = f.client->execute(MusicRequest{.kind = MusicRequest::Kind::library_tracks, .page = c.offset}, cancel);
    ASSERT_TRUE(reply) << reply.error().message;
    auto& page = std::get<music::TrackPage>(*reply);
    EXPECT_EQ(page.next_offset, c.next) << c.offset;
    EXPECT_EQ(page.total, 500u);
    ASSERT_EQ(page.tracks.size(), 2u);  // the episode is skipped
    EXPECT_EQ(page.tracks[0].artist, "A, B");
    EXPECT_EQ(page.tracks[0].artworkUrl, "https://i.scdn.test/0.jpg");
  }
  // A page from another position must fail, since adding it to the list would skip or repeat
  // tracks.
  auto moved = f.client->execute(MusicRequest{.kind = MusicRequest::Kind::library_tracks, .page = 30}, cancel);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "Spotify returned a different library page. Try loading it again.");
}

TEST(SpotifyClient, SearchReadsASecondPageOnlyAfterAFullOne) {
  // Nine tracks fall short of the limit of 10, so the search ends with one request; ten cause a
  // second one, whose three tracks bring the total to 13.
  for (int first : {9, 10}) {
    Fixture f;
    f.server.route("GET", "/v1/search", [first](const ServerRequest& request) {
      int count = request.query_value("offset") == "0" ? first : 3;
      return ChatServer::json(200, fmt::format(R"({{"tracks":{{"items":[{}]}}}})", items_of(count, "")));
    });
    std::atomic<bool> cancel{false};
    auto reply = f.client->execute(MusicRequest{.kind = MusicRequest::Kind::search, .text = "  a b "}, cancel);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(std::get<std::vector<music::Track>>(*reply).size(), first == 9 ? 9u : 13u);
    ASSERT_EQ(f.server.request_count(), first == 9 ? 1u : 2u);
    // The blanks around the text are trimmed and the inner one becomes a plus.
    EXPECT_EQ(f.server.requests()[0].query, "q=a+b&type=track&limit=10&offset=0");
  }
}

TEST(SpotifyClient, ScopesArtworkAndPlaybackRefusals) {
  // Allows library and playlist reads but not recent plays, so one client shows both a permitted
  // and a refused read.
  Fixture f(3600, "user-library-read playlist-read-private");
  f.server.route("GET", "/v1/me/tracks", [](const ServerRequest&) {
    return ChatServer::json(200, R"({"items":[],"total":0})");
  });
  f.server.route("GET", "/v1/playlists/4uLU6hMCjMI75M1A2tKUQC/items", [](const ServerRequest&) {
    std::string bad = track_json(1);
    bad.replace(bad.find("https://"), 8, "ftp://");
    return ChatServer::json(200, fmt::format(R"({{"items":[{{"track":{}}}]}})", bad));
  });
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(f.client->execute(MusicRequest{.kind = MusicRequest::Kind::library_tracks}, cancel));
  auto recent = f.client->execute(MusicRequest{.kind = MusicRequest::Kind::recent}, cancel);
  ASSERT_FALSE(recent);
  EXPECT_EQ(recent.error().message, kMissingScope);
  auto art = f.client->execute(
      MusicRequest{.kind = MusicRequest::Kind::playlist_tracks, .text = "4uLU6hMCjMI75M1A2tKUQC"}, cancel);
  ASSERT_FALSE(art);
  EXPECT_EQ(art.error().message, "Spotify returned an invalid artwork address.");
  // The text becomes part of the request path, so one that is not a playlist id must be refused.
  auto path = f.client->execute(MusicRequest{.kind = MusicRequest::Kind::playlist_tracks, .text = "../me/x"}, cancel);
  EXPECT_FALSE(path);
  // An unchanged count shows that the volume request was turned down without contacting the
  // server.
  std::size_t before = f.server.request_count();
  auto volume = f.client->execute(MusicRequest{.kind = MusicRequest::Kind::volume, .number = 40}, cancel);
  ASSERT_FALSE(volume);
  EXPECT_EQ(volume.error().message, kPlaybackOwned);
  EXPECT_EQ(f.server.request_count(), before);
}

TEST(SpotifyClient, SavedStateNeedsExactlyOneBoolean) {
  Fixture f;
  // Served one per request in this order: two valid answers, then none, too many, a number in
  // place of a boolean, and an object in place of an array.
  std::vector<std::string> bodies = {"[true]", "[false]", "[]", "[true,false]", "[1]", R"({"saved":true})"};
  std::size_t next = 0;
  f.server.route("GET", "/v1/me/library/contains", [&](const ServerRequest&) {
    return ChatServer::json(200, bodies[next++]);
  });
  std::atomic<bool> cancel{false};
  std::string uri = "spotify:track:" + std::string(22, '1');
  EXPECT_EQ(f.client->read_saved_state(uri, cancel), MusicResult<bool>(true));
  EXPECT_EQ(f.client->read_saved_state(uri, cancel), MusicResult<bool>(false));
  for (int i = 0; i < 4; ++i) {
    auto unconfirmed = f.client->read_saved_state(uri, cancel);
    ASSERT_FALSE(unconfirmed) << bodies[2 + i];
    // Compares the whole failure, not just its text, so a read must also report that nothing was
    // applied.
    EXPECT_EQ(unconfirmed.error(), music::MusicFailure::not_applied("Could not confirm the Spotify saved state."));
  }
  std::size_t before = f.server.request_count();
  // The first has an id of the right length but names an album; the second names a track but its
  // id is too short. Neither may reach the server.
  for (const char* refused : {"spotify:album:1111111111111111111111", "spotify:track:short"}) {
    auto invalid = f.client->read_saved_state(refused, cancel);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "Invalid Spotify track.");
  }
  EXPECT_EQ(f.server.request_count(), before);
}

TEST(SpotifyClient, NoConnectionAsksToConnect) {
  Fixture f;
  // The entry is removed after the client was created, so the client has to look in the store when
  // the request is made.
  ASSERT_TRUE(f.store->remove(kConnectionKey));
  std::atomic<bool> cancel{false};
  auto reply = f.client->execute(MusicRequest{.kind = MusicRequest::Kind::search, .text = "x"}, cancel);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, kNotConnected);
}

TEST(SpotifyClient, PlaylistCreationReportsAnUnconfirmedSecondStep) {
  Fixture f;
  f.server.route("POST", "/v1/me/playlists", [](const ServerRequest& request) {
    // The name arrives trimmed, and the playlist is created as private.
    EXPECT_EQ(request.body, R"({"description":"","name":"Mix","public":false})");
    return ChatServer::json(201, R"({"id":"4uLU6hMCjMI75M1A2tKUQC"})");
  });
  f.server.route("POST", "/v1/playlists/4uLU6hMCjMI75M1A2tKUQC/items",
                 [](const ServerRequest&) { return ChatServer::json(500, "{}"); });
  std::atomic<bool> cancel{false};
  std::vector<std::string> uris{"spotify:track:" + std::string(22, 'a')};
  auto created = f.client->create_playlist(" Mix ", "", uris, cancel);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->id, "4uLU6hMCjMI75M1A2tKUQC");
  // The playlist exists by now, so the call returns its id and marks the tracks as unconfirmed. A
  // plain failure would invite the user to create a second copy.
  EXPECT_FALSE(created->tracks_confirmed);
  // A name of blanks alone is empty after trimming and is refused.
  EXPECT_EQ(f.client->create_playlist(" ", "", uris, cancel).error().message,
            "Name your playlist and choose 1–50 Spotify tracks.");
}

}  // namespace spotify_client_test
}  // namespace
}  // namespace halvo::spotify
