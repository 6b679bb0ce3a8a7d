/*
 * Converts and weighs colours for the artwork code and decides which addresses artwork may be
 * loaded from. check_artwork_address parses the address, applies its checks to both the raw text
 * and the parsed parts, and leaves the CDN rule to permitted_artwork_host.
 */
#include "platform/music_artwork/artwork_colour.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "foundation/url/url.h"

namespace halvo::music_artwork {

std::string hsv_hex(double hue, double saturation, double value) {
  double c = saturation * value;
  double h = hue * 6.0;
  double x = c * (1.0 - std::abs(std::fmod(h, 2.0) - 1.0));
  double m = value - c;
  // These starting values serve the default case. Hue 1.0 gives h = 6 and x = 0, hence the same
  // red as hue 0; hue 0.5 gives h = 3 and x = c, which case 3 turns into cyan.
  double r = c, g = 0.0, b = x;
  switch (static_cast<long long>(std::max(h, 0.0))) {
    case 0: r = c, g = x, b = 0; break;
    case 1: r = x, g = c, b = 0; break;
    case 2: r = 0, g = c, b = x; break;
    case 3: r = 0, g = x, b = c; break;
    case 4: r = x, g = 0, b = c; break;
    default: break;
  }
  auto byte = [m](double channel) {
    double scaled = std::round((channel + m) * 255.0);
    // The negated comparison also catches NaN, whose conversion to unsigned would be undefined.
    if (!(scaled >= 0.0)) scaled = 0.0;
    return static_cast<unsigned>(std::min(scaled, 255.0));
  };
  return fmt::format("#{:02x}{:02x}{:02x}", byte(r), byte(g), byte(b));
}

double average_luminance(const ColourAccumulator& colours) {
  auto average = [&](std::uint64_t sum) { return static_cast<double>(sum / colours.count); };
  return 0.2126 * average(colours.red) + 0.7152 * average(colours.green) + 0.0722 * average(colours.blue);
}

bool permitted_artwork_host(std::string_view host, const std::vector<std::string>& cdn_domains) {
  // The URL parser lower-cases and converts the host to ASCII (IDNA).
  auto parsed = Url::parse("https://" + std::string(host) + "/");
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  const std::string& name = *parsed->host;
  for (const std::string& domain : cdn_domains) {
    // Every name ends with the empty string, so an empty entry would let through any host with a
    // trailing dot.
    if (domain.empty()) continue;
    if (name == domain) return true;
    // For "i.scdn.co" and "scdn.co" the character at 9 - 7 - 1 = 1 is the dot that separates the
    // labels.
    if (name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

std::expected<std::string, ArtworkFailure> check_artwork_address(std::string_view address, const ArtworkHosts& hosts) {
  auto refuse = [](std::string_view message) { return std::unexpected(ArtworkFailure{std::string(message), ArtworkFailureKind::invalid}); };
  auto url = Url::parse(address);
  if (!url) return refuse(kInvalidAddress);
  // Checked on the address as given: the parser drops tabs and line feeds without a word.
  if (address.size() > kMaxArtworkAddressBytes) return refuse(kNotPermittedHost);
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return refuse(kNotPermittedHost);
  if (url->scheme != "https" || !url->username.empty() || !url->password.empty() || !url->host)
    return refuse(kNotPermittedHost);
  std::vector<std::string> domains = hosts.cdn_domains;
  if (*url->host != hosts.spotify_image_host && !permitted_artwork_host(*url->host, domains))
    return refuse(kNotPermittedHost);
  // The parser's normalised text is returned, not the input, so the download uses the form that
  // was checked.
  return url->href();
}

}  // namespace halvo::music_artwork
