// The page's built-in assets by route.

#include <cstddef>
#include <string_view>

#include "platform/display/music_tools.h"

namespace halvo::music_tools {
namespace assets {
// These arrays are only declared here, so the linker must find matching definitions. Each needs
// its own size because the bytes carry no length.
extern const unsigned char html[], script[], aura[], style[], mark[];
extern const std::size_t html_size, script_size, aura_size, style_size, mark_size;
}  // namespace assets

namespace {
// Wraps the bytes without copying them. The explicit size keeps zero bytes inside the PNG from
// ending the view early.
std::string_view view(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}
}  // namespace

std::optional<StaticAsset> static_asset(std::string_view target) {
  using namespace assets;
  // Matches are exact: "/spotify/" or "/spotify?x=1" falls through to nullopt, so a query must be
  // stripped beforehand.
  if (target == "/spotify" || target == "/music-aura-controls")
    return StaticAsset{"text/html; charset=utf-8", view(html, html_size)};
  if (target == "/spotify.js") return StaticAsset{"text/javascript; charset=utf-8", view(script, script_size)};
  if (target == "/music-aura.js") return StaticAsset{"text/javascript; charset=utf-8", view(aura, aura_size)};
  if (target == "/spotify.css") return StaticAsset{"text/css; charset=utf-8", view(style, style_size)};
  if (target == "/halvo-mark.png") return StaticAsset{"image/png", view(mark, mark_size)};
  return std::nullopt;
}

}  // namespace halvo::music_tools
