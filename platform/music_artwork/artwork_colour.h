#pragma once
// Colour helpers of the music artwork: a hue, saturation and value as "#rrggbb", the luminance
// of the average sampled colour, and the rule that says which hosts artwork may come from.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::music_artwork {

// Hue 0 to 1 for a full turn; saturation and value 0 to 1.
std::string hsv_hex(double hue, double saturation, double value);

struct ColourAccumulator {
  std::uint64_t count = 0;  // at least one
  std::uint64_t red = 0, green = 0, blue = 0;
};
// Rec. 709 weights on the integer averages, 0 to 255, no gamma linearization.
double average_luminance(const ColourAccumulator& colours);

// True when the host (lower-cased and converted to ASCII, as the URL parser does) is one of the
// CDN domains itself or a name below one ("." then the domain). A plain suffix would also let
// look-alikes such as "evilcdn-example.test" through for the domain "cdn-example.test".
bool permitted_artwork_host(std::string_view host, const std::vector<std::string>& cdn_domains);

enum class ArtworkFailureKind : std::uint8_t { invalid = 0, cancelled = 1, timed_out = 2, failed = 3, too_large = 4, unreadable = 5 };

struct ArtworkFailure {
  std::string message;
  ArtworkFailureKind kind = ArtworkFailureKind::invalid;
  friend bool operator==(const ArtworkFailure&, const ArtworkFailure&) = default;
};

inline constexpr std::size_t kMaxArtworkAddressBytes = 8192;
inline constexpr std::string_view kInvalidAddress = "The artwork address is invalid.";
inline constexpr std::string_view kNotPermittedHost =
    "Artwork must use a permitted HTTPS music image host without credentials.";

struct ArtworkHosts {
  std::string spotify_image_host = "i.scdn.co";
  std::vector<std::string> cdn_domains = {"scdn.co", "spotifycdn.com", "mzstatic.com"};
};

// The address part of the artwork request check: at most 8,192 bytes without control
// characters, an https URL without user information on a permitted image host. Returns the
// parsed address's text.
std::expected<std::string, ArtworkFailure> check_artwork_address(std::string_view address, const ArtworkHosts& hosts = {});

}  // namespace halvo::music_artwork
