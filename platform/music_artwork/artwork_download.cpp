/*
 * Downloads the image with a single request and sorts every ending into a body or a typed failure.
 * check_artwork_progress is the common stop test: it runs before the request, as the stop callback
 * during it, and afterwards to find the reason for a stop.
 */
#include "platform/music_artwork/artwork_download.h"

#include <fmt/format.h>

namespace halvo::music_artwork {

std::optional<ArtworkFailure> check_artwork_progress(const std::atomic<bool>& cancel,
                                                     std::chrono::steady_clock::time_point deadline) {
  // Cancellation is tested first, so it wins when the deadline has passed as well.
  if (cancel.load()) return ArtworkFailure{"The artwork request was cancelled.", ArtworkFailureKind::cancelled};
  if (std::chrono::steady_clock::now() >= deadline)
    return ArtworkFailure{"The artwork request timed out.", ArtworkFailureKind::timed_out};
  return std::nullopt;
}

std::expected<std::string, ArtworkFailure> download_artwork(http::Runtime& runtime, const std::string& checked_address,
                                                            const std::atomic<bool>& cancel,
                                                            std::chrono::steady_clock::time_point deadline,
                                                            const ArtworkTransport& transport) {
  if (auto stop = check_artwork_progress(cancel, deadline)) return std::unexpected(*stop);
  http::Request request;
  request.url = checked_address;
  request.ca_bundle = transport.ca_bundle;
  request.pinned = transport.pinned;
  // The conversion truncates, so 0.4 ms left would become 0, and a deadline that has just passed
  // would be negative; the request gets at least 1 ms.
  request.timeout = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               deadline - std::chrono::steady_clock::now()));
  // Fewer than 20,000,000 bytes: the collector's limit is the largest size allowed.
  http::BodyCollector sink(kMaxArtworkBytes - 1, /*refuse_announced_excess=*/true);
  auto result = runtime.run(request, sink, [&] { return check_artwork_progress(cancel, deadline).has_value(); });
  // Tested before the outcome, so an oversized image is reported as too large however the run
  // ended.
  if (sink.over_limit) return std::unexpected(ArtworkFailure{std::string(kTooLarge), ArtworkFailureKind::too_large});
  if (result.outcome == http::Outcome::stopped) {
    // The callback passes on no reason, so it is worked out again. If the flag has been cleared
    // meanwhile and time remains, the failures below apply.
    if (auto stop = check_artwork_progress(cancel, deadline)) return std::unexpected(*stop);
  }
  if (result.outcome != http::Outcome::complete) {
    // Once a response has begun, the failure kind is failed even past the deadline; without one, a
    // passed deadline makes it timed_out.
    if (sink.responded)
      return std::unexpected(
          ArtworkFailure{"The artwork download ended before the complete image arrived.", ArtworkFailureKind::failed});
    bool timed_out = std::chrono::steady_clock::now() >= deadline;
    return std::unexpected(ArtworkFailure{"The artwork download failed.",
                                          timed_out ? ArtworkFailureKind::timed_out : ArtworkFailureKind::failed});
  }
  if (sink.response.status != 200)
    return std::unexpected(ArtworkFailure{
        fmt::format("The artwork server returned HTTP {}. Redirects are not followed.", sink.response.status),
        ArtworkFailureKind::failed});
  return std::move(sink.body);
}

}  // namespace halvo::music_artwork
