/*
 * Downloads from a scripted local server to pin down the size limit, the refusal of redirects and
 * the cancel flag. The fetches share one runtime, one deadline and one flag, so the cancelled
 * fetch has to come last.
 */
#include "platform/music_artwork/artwork_download.h"

#include <gtest/gtest.h>

#include "testing/chat_server/chat_server.h"

namespace halvo::music_artwork {
namespace {
namespace artwork_download_test {

using testing::ChatServer;
using testing::ScriptedResponse;
using testing::ServerRequest;

// The download runs against a loopback server; the address check (https only) is tested apart.
TEST(ArtworkDownload, BoundsRedirectsAndStatuses) {
  ChatServer server;
  // A chunked body announces no length, so its size is known only by counting bytes as they
  // arrive; otherwise the length is announced up front.
  auto body_of = [](std::size_t size, bool chunked) {
    ScriptedResponse response;
    response.chunked = chunked;
    response.pieces = {{std::string(size, 'x'), {}, {}}};
    return response;
  };
  // The limit itself is already too much: 19,999,999 bytes pass, while 20,000,000 are refused
  // whether counted or announced.
  server.route("GET", "/counted-ok", [&](const ServerRequest&) { return body_of(19'999'999, true); });
  server.route("GET", "/counted-big", [&](const ServerRequest&) { return body_of(20'000'000, true); });
  server.route("GET", "/announced-big", [&](const ServerRequest&) { return body_of(20'000'000, false); });
  server.route("GET", "/moved", [](const ServerRequest&) { return ChatServer::redirect(301, "/counted-ok"); });
  auto runtime = http::Runtime::create().value();
  std::atomic<bool> cancel{false};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto fetch = [&](std::string path) { return download_artwork(*runtime, server.base_url() + path, cancel, deadline); };

  auto ok = fetch("/counted-ok");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->size(), 19'999'999u);
  for (std::string path : {"/counted-big", "/announced-big"}) {
    auto big = fetch(path);
    ASSERT_FALSE(big) << path;
    EXPECT_EQ(big.error().kind, ArtworkFailureKind::too_large) << path;
    EXPECT_EQ(big.error().message, kTooLarge);
  }
  // The count may rise by one only. A second request would mean that the redirect to /counted-ok
  // had been followed.
  std::size_t before = server.request_count();
  auto moved = fetch("/moved");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "The artwork server returned HTTP 301. Redirects are not followed.");
  EXPECT_EQ(server.request_count(), before + 1);
  // The flag is raised before the fetch starts, so a path that worked above must now report a
  // cancellation.
  cancel = true;
  EXPECT_EQ(fetch("/counted-ok").error().kind, ArtworkFailureKind::cancelled);
}

}  // namespace artwork_download_test
}  // namespace
}  // namespace halvo::music_artwork
