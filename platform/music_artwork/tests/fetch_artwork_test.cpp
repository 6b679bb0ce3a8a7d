/*
 * Runs the whole artwork job against a local HTTPS server, from building the request to the
 * digests and colours in the result. The fixture creates the certificates, the server and then the
 * worker, whose state names the permitted hosts, trusts the test authority and pins the image host
 * to loopback. Tests add routes, build requests through the real check and call fetch_artwork with
 * a shared cancel flag. The last test leaves the worker's mutex poisoned.
 */
#include "platform/music_artwork/fetch_artwork.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "foundation/file_digest.h"

#include "glaze/image/image_decoding.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::music_artwork {
namespace {
namespace fetch_artwork_test {

using testing::ChatServer;
using testing::ScriptedResponse;
using testing::ServerRequest;

// The same name goes into the certificate, the permitted hosts and the pinned address; a mismatch
// would fail the address check, the connection or the TLS verification.
constexpr std::string_view kImageHost = "i.scdn.test";

// A uniform PNG. The frame takes its bytes as blue, green, red, alpha, so {0x80, 0x80, 0x10, 0xff}
// is the colour #108080.
std::string png_of(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> bgra) {
  glaze::ImageFrame frame;
  frame.width = width;
  frame.height = height;
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) frame.pixels.insert(frame.pixels.end(), bgra.begin(), bgra.end());
  auto png = glaze::encode_png(frame);
  return std::string(png->begin(), png->end());
}

// A response with the PNG content type whatever the bytes are, which lets tests send text or
// nothing under an image label.
ScriptedResponse image(std::string bytes) {
  ScriptedResponse response;
  response.headers = {{"Content-Type", "image/png"}};
  response.pieces = {{std::move(bytes), {}, {}}};
  response.chunked = false;
  return response;
}

// The image CDN on loopback, over HTTPS with a throwaway authority, reached by the permitted
// host name pinned to 127.0.0.1; verification stays on.
class ArtworkJob : public ::testing::Test {
 protected:
  // The order matters: the server needs the certificate files, and the pinned entry needs the port
  // the server received.
  void SetUp() override {
    certificates_ = testing::make_test_certificates(dir_.path(), {std::string(kImageHost)});
    server_.emplace(testing::TlsIdentity{certificates_.certificate_file, certificates_.key_file});
    ArtworkWorkerState state;
    state.runtime = http::Runtime::create().value();
    state.hosts = ArtworkHosts{std::string(kImageHost), {"scdn.test", "mzstatic.test"}};
    state.transport.ca_bundle = certificates_.ca_file;
    // The entry reads host:port:address, so it applies to this port alone.
    state.transport.pinned = {fmt::format("{}:{}:127.0.0.1", kImageHost, server_->port())};
    worker_ = std::make_unique<ArtworkWorker>(std::move(state));
  }

  // Uses the worker's own host list, so that the check made here and the one repeated inside the
  // job agree. The port is part of the address.
  ArtworkRequest request(std::string path) {
    auto made = build_artwork_request(fmt::format("https://{}:{}{}", kImageHost, server_->port(), path),
                                      music::PlaybackProvider::spotify, "spotify:track:1", 7, 9, worker_->state().hosts);
    EXPECT_TRUE(made) << made.error().message;
    return *made;
  }

  // Declared first and so destroyed last: the certificate files live in this directory while the
  // server and worker exist.
  testing::TempDir dir_;
  testing::TestCertificates certificates_;
  std::optional<ChatServer> server_;
  std::unique_ptr<ArtworkWorker> worker_;
  std::atomic<bool> cancel_{false};
};

// A fully transparent image exercises the fallback colours, and a uniform opaque one gives a
// backdrop whose digest can be computed independently.
TEST_F(ArtworkJob, DownloadsDecodesAndDerivesTheBackdrop) {
  server_->route("GET", "/clear.png", [](const ServerRequest&) { return image(png_of(64, 48, {0, 0, 0, 0})); });
  server_->route("GET", "/teal.png", [](const ServerRequest&) { return image(png_of(40, 40, {0x80, 0x80, 0x10, 0xff})); });

  auto clear = fetch_artwork(*worker_, request("/clear.png"), cancel_);
  ASSERT_TRUE(clear) << clear.error().message;
  EXPECT_EQ(clear->width, 64u);
  EXPECT_EQ(clear->pixels.size(), 64u * 48 * 4);
  EXPECT_EQ(clear->aurora_hue, 0.12);
  EXPECT_EQ(clear->aurora_saturation, 0.2);
  EXPECT_EQ(clear->artwork_colors, (std::array<std::string, 3>{"#303030", "#505050", "#101010"}));
  // A SHA-256 digest written in hex has 64 characters.
  EXPECT_EQ(clear->source_digest.size(), 64u);
  // The result carries its request back, identities included, so a caller can match it to the
  // track it asked for.
  EXPECT_EQ(clear->request, request("/clear.png"));

  auto teal = fetch_artwork(*worker_, request("/teal.png"), cancel_);
  ASSERT_TRUE(teal) << teal.error().message;
  EXPECT_EQ(teal->artwork_colors[0], "#108080");
  // The backdrop of a uniform opaque image is that colour 1,024 times.
  std::string backdrop;
  // 32 × 32 is 1,024 pixels, each as red, green, blue, alpha.
  for (int i = 0; i < 1024; ++i) backdrop += std::string("\x10\x80\x80\xff", 4);
  EXPECT_EQ(teal->backdrop_digest, halvo::sha256_hex(backdrop));
}

TEST_F(ArtworkJob, RefusalsBeforeAndAfterTheNetwork) {
  server_->route("GET", "/empty", [](const ServerRequest&) { return image(""); });
  server_->route("GET", "/text", [](const ServerRequest&) { return image("not an image"); });

  ArtworkRequest changed = request("/empty");
  // The address still passes the check, but it no longer parses to the stored form. The job
  // compares the two and stops before connecting, which the request count of zero confirms.
  changed.parsed_address = "https://i.scdn.test/other";
  EXPECT_EQ(fetch_artwork(*worker_, changed, cancel_).error().message, "The artwork request changed.");
  EXPECT_EQ(server_->request_count(), 0u);
  // The permitted name appears inside this host but not at its end, so it is refused.
  EXPECT_EQ(build_artwork_request("https://evili.scdn.test.example/x", music::PlaybackProvider::spotify, "k", 1, 1,
                                  worker_->state().hosts)
                .error()
                .message,
            std::string(kNotPermittedHost));
  EXPECT_EQ(build_artwork_request("https://i.scdn.test/x", music::PlaybackProvider::vlc, "k", 1, 1).error().message,
            "Artwork needs a current music provider, track, and request identity.");

  EXPECT_EQ(fetch_artwork(*worker_, request("/empty"), cancel_).error().message, "The image is empty.");
  EXPECT_EQ(fetch_artwork(*worker_, request("/text"), cancel_).error().message, "The image format could not be read.");
  // No route is registered for this path, so the server answers 404.
  EXPECT_EQ(fetch_artwork(*worker_, request("/missing"), cancel_).error().message,
            "The artwork server returned HTTP 404. Redirects are not followed.");
}

TEST_F(ArtworkJob, CancelEndsAStalledDownloadAndAPoisonedWorkerStaysFailed) {
  server_->route("GET", "/stall", [](const ServerRequest&) {
    ScriptedResponse response = image("");
    // The headers promise 1,000 bytes and none follow, so the transfer stays open.
    response.announced_length = 1000;
    response.ending = ScriptedResponse::Ending::stall;
    return response;
  });
  // The async policy forces a separate thread; a deferred job would not start until get, and the
  // wait below would time out.
  auto job = std::async(std::launch::async, [&] { return fetch_artwork(*worker_, request("/stall"), cancel_); });
  // Waits until the server holds the stalled response, so the flag interrupts a running transfer
  // and not a job that has yet to start.
  ASSERT_TRUE(testing::wait_for([&] { return server_->stalled() == 1; }));
  cancel_ = true;
  // Five seconds is far below the job's 30-second deadline, so finishing in time is due to the
  // flag.
  ASSERT_EQ(job.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto cancelled = job.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "The artwork request was cancelled.");
  EXPECT_EQ(cancelled.error().kind, ArtworkFailureKind::cancelled);
  server_->release_stalls();

  // Lowered again so that a cancellation cannot hide the poisoned mutex's own sentence.
  cancel_ = false;
  worker_->mutex().lock().poison();
  EXPECT_EQ(fetch_artwork(*worker_, request("/stall"), cancel_).error().message,
            "The artwork worker failed; restart it before another request.");
}

}  // namespace fetch_artwork_test
}  // namespace
}  // namespace halvo::music_artwork
