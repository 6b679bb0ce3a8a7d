/*
 * Carries one artwork job from its request to pixels, digests and colours. build_artwork_request
 * validates the identity and address; fetch_artwork repeats that against the worker's hosts, fixes
 * a deadline and waits for the worker's mutex; fetch_with_worker then downloads, decodes and
 * analyses while the lock is held. The cancel flag and deadline are looked at between steps, and a
 * stopped job returns a failure, not a partial result.
 */
#include "platform/music_artwork/fetch_artwork.h"

#include <thread>

#include "foundation/file_digest.h"
#include "platform/music_artwork/artwork_decode.h"
#include "platform/music_artwork/artwork_palette.h"

namespace halvo::music_artwork {
namespace {

constexpr std::string_view kNeedsIdentity = "Artwork needs a current music provider, track, and request identity.";

bool has_control(std::string_view text) {
  // Read as unsigned, so UTF-8 bytes from 0x80 up are not negative and do not count as control
  // characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::expected<ArtworkResult, ArtworkFailure> fetch_with_worker(ArtworkWorker& worker, PoisonableMutex::Guard& guard,
                                                               const ArtworkRequest& request, const std::atomic<bool>& cancel,
                                                               std::chrono::steady_clock::time_point deadline);

}  // namespace

std::expected<ArtworkRequest, ArtworkFailure> build_artwork_request(std::string_view address, music::PlaybackProvider provider,
                                                                    std::string_view track_key, std::uint64_t artwork_id,
                                                                    std::uint64_t request_id, const ArtworkHosts& hosts) {
  bool music_provider = provider == music::PlaybackProvider::spotify || provider == music::PlaybackProvider::appleMusic;
  // A zero id counts as missing, so callers must number artwork and requests from 1.
  if (!music_provider || track_key.empty() || track_key.size() > kMaxTrackKeyBytes || has_control(track_key) ||
      artwork_id == 0 || request_id == 0)
    return std::unexpected(ArtworkFailure{std::string(kNeedsIdentity), ArtworkFailureKind::invalid});
  auto parsed = check_artwork_address(address, hosts);
  if (!parsed) return std::unexpected(parsed.error());
  // The address is kept as given beside its parsed form, because fetch_artwork rebuilds the
  // request from it.
  return ArtworkRequest{std::string(address), std::move(*parsed), provider, std::string(track_key), artwork_id, request_id};
}

std::expected<ArtworkResult, ArtworkFailure> fetch_artwork(ArtworkWorker& worker, const ArtworkRequest& request,
                                                           const std::atomic<bool>& cancel) {
  auto rebuilt = build_artwork_request(request.address, request.provider, request.track_key, request.artwork_id,
                                       request.request_id, worker.state().hosts);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  // Rebuilding an untouched request gives an equal one, so a difference means that a field such as
  // parsed_address no longer matches the address.
  if (*rebuilt != request) return std::unexpected(ArtworkFailure{"The artwork request changed.", ArtworkFailureKind::invalid});
  // Taken before the wait for the lock, so time spent queueing is deducted from the download's
  // time.
  const auto deadline = std::chrono::steady_clock::now() + kArtworkDeadline;

  // Another job holds the worker: wait for it, still watching the cancel flag and the deadline.
  for (;;) {
    // The guard lives until fetch_with_worker returns, which keeps a second job off this worker. A
    // job already cancelled can still take the lock; download_artwork then stops it before the
    // request.
    if (auto guard = worker.mutex().try_lock()) return fetch_with_worker(worker, *guard, request, cancel, deadline);
    if (auto stop = check_artwork_progress(cancel, deadline)) return std::unexpected(*stop);
    std::this_thread::sleep_for(kArtworkLockPoll);
  }
}

namespace {

std::expected<ArtworkResult, ArtworkFailure> fetch_with_worker(ArtworkWorker& worker, PoisonableMutex::Guard& guard,
                                                               const ArtworkRequest& request, const std::atomic<bool>& cancel,
                                                               std::chrono::steady_clock::time_point deadline) {
  if (guard.poisoned() || !worker.state().runtime)
    return std::unexpected(
        ArtworkFailure{"The artwork worker failed; restart it before another request.", ArtworkFailureKind::failed});

  auto body = download_artwork(*worker.state().runtime, request.parsed_address, cancel, deadline, worker.state().transport);
  if (!body) return std::unexpected(body.error());
  if (auto stop = check_artwork_progress(cancel, deadline)) return std::unexpected(*stop);
  // Caught here so that an empty reply gets its own message instead of a complaint about the
  // format.
  if (body->empty()) return std::unexpected(ArtworkFailure{"The image is empty.", ArtworkFailureKind::unreadable});
  if (body->size() >= kMaxArtworkBytes) return std::unexpected(ArtworkFailure{std::string(kTooLarge), ArtworkFailureKind::too_large});
  if (auto stop = check_artwork_progress(cancel, deadline)) return std::unexpected(*stop);

  // A view into the body, not a copy: the body has to stay untouched until decoding and the source
  // digest are done.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
  auto image = decode_artwork(bytes);
  if (!image) return std::unexpected(image.error());
  ArtworkResult result;
  result.source_digest = sha256_hex(*body);
  body->clear();
  // clear alone keeps the capacity; this asks for up to 20 MB back before the thumbnail is
  // computed.
  body->shrink_to_fit();
  // Premultiplying works on the thumbnail, so the full-size pixels returned below keep straight
  // alpha.
  std::vector<std::uint8_t> backdrop = premultiplied(thumbnail(image->rgba, image->width, image->height));
  // Covers the 32 × 32 × 4 = 4096 backdrop bytes, the same ones the colours are taken from.
  result.backdrop_digest =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(backdrop.data()), backdrop.size()));
  if (auto stop = check_artwork_progress(cancel, deadline)) return std::unexpected(*stop);

  Aurora aurora = aurora_colors(backdrop);
  result.aurora_colors = aurora.colors;
  result.aurora_hue = aurora.hue;
  result.aurora_saturation = aurora.saturation;
  result.artwork_colors = artwork_colors(backdrop);
  // The last look at the flag and deadline; a cancellation after this point still yields the
  // finished result.
  if (auto stop = check_artwork_progress(cancel, deadline)) return std::unexpected(*stop);
  result.width = image->width;
  result.height = image->height;
  // Moved out at the end, since the thumbnail above had to read these pixels first.
  result.pixels = std::move(image->rgba);
  result.request = request;
  return result;
}

}  // namespace

}  // namespace halvo::music_artwork
