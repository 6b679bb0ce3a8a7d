#pragma once
// The artwork job: the request checked again, one bounded download, a strict decode, the
// 32 × 32 backdrop and its two colour sets. Jobs take turns on one worker (its HTTP runtime
// behind a mutex); each watches the panel's cancel flag and a 30-second deadline throughout.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "domain/music/music.h"
#include "foundation/http/http_transport.h"
#include "foundation/poisonable_mutex.h"
#include "platform/music_artwork/artwork_colour.h"
#include "platform/music_artwork/artwork_download.h"

namespace halvo::music_artwork {

inline constexpr std::chrono::seconds kArtworkDeadline{30};
inline constexpr std::chrono::milliseconds kArtworkLockPoll{20};
inline constexpr std::size_t kMaxTrackKeyBytes = 4096;

struct ArtworkRequest {
  std::string address;         // as the track carries it
  std::string parsed_address;  // as the request check parsed it
  music::PlaybackProvider provider = music::PlaybackProvider::spotify;
  std::string track_key;
  std::uint64_t artwork_id = 0;
  std::uint64_t request_id = 0;
  friend bool operator==(const ArtworkRequest&, const ArtworkRequest&) = default;
};

// The artwork request check: Spotify or Apple Music, a track key of 1 to 4,096 bytes without
// control characters, non-zero identities, and an address that passes check_artwork_address.
std::expected<ArtworkRequest, ArtworkFailure> build_artwork_request(std::string_view address, music::PlaybackProvider provider,
                                                                    std::string_view track_key, std::uint64_t artwork_id,
                                                                    std::uint64_t request_id, const ArtworkHosts& hosts = {});

struct ArtworkWorkerState {
  std::unique_ptr<http::Runtime> runtime;
  ArtworkHosts hosts;
  ArtworkTransport transport;
};

// Shared by the panel and its jobs; one job works at a time.
class ArtworkWorker {
 public:
  explicit ArtworkWorker(ArtworkWorkerState state) : state_(std::move(state)) {}
  PoisonableMutex& mutex() { return mutex_; }
  ArtworkWorkerState& state() { return state_; }

 private:
  PoisonableMutex mutex_;
  ArtworkWorkerState state_;
};

struct ArtworkResult {
  std::string source_digest;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // straight-alpha RGBA
  std::string backdrop_digest;
  std::array<std::string, 3> aurora_colors;
  double aurora_hue = 0;
  double aurora_saturation = 0;
  std::array<std::string, 3> artwork_colors;
  ArtworkRequest request;
};

// Blocking; runs on a background thread, never on the interface thread.
std::expected<ArtworkResult, ArtworkFailure> fetch_artwork(ArtworkWorker& worker, const ArtworkRequest& request,
                                                           const std::atomic<bool>& cancel);

}  // namespace halvo::music_artwork
