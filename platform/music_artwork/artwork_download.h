#pragma once
// The artwork download: one GET of an address that passed check_artwork_address, redirects
// never followed, fewer than 20,000,000 bytes (announced or counted), the cancel flag and the
// job's deadline looked at every 20 ms.

#include <atomic>
#include <chrono>
#include <expected>
#include <string>

#include "foundation/http/http_transport.h"
#include "platform/music_artwork/artwork_colour.h"

namespace halvo::music_artwork {

inline constexpr std::uint64_t kMaxArtworkBytes = 20'000'000;
inline constexpr std::string_view kTooLarge =
    "Choose an image smaller than 20,000,000 bytes and 40,000,000 decoded pixels.";

// The cancelled or timed-out failure, or none.
std::optional<ArtworkFailure> check_artwork_progress(const std::atomic<bool>& cancel,
                                                     std::chrono::steady_clock::time_point deadline);

struct ArtworkTransport {
  std::string ca_bundle;
  std::vector<std::string> pinned;
};

std::expected<std::string, ArtworkFailure> download_artwork(http::Runtime& runtime, const std::string& checked_address,
                                                            const std::atomic<bool>& cancel,
                                                            std::chrono::steady_clock::time_point deadline,
                                                            const ArtworkTransport& transport = {});

}  // namespace halvo::music_artwork
