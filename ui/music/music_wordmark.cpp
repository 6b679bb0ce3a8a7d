/*
 * Rewrites the interface's SVG wordmark onto the panel's canvas as text, then decodes that text
 * into one image held for the whole process.
 */
#include "ui/music/music_wordmark.h"

#include <fmt/format.h>

#include <mutex>
#include <string_view>

#include "glaze/image/image_decoding.h"
#include "ui/interface_assets/interface_assets.h"

namespace halvo::ui::music {

std::string wordmark_svg() {
  auto asset = interface_assets::load("wordmark/dark.svg");
  if (!asset) return {};
  const std::string text(asset->begin(), asset->end());
  // The interface's wordmark keeps its own drawing; only its root gives way to the panel's
  // canvas, whose view box centres the wordmark's 1040 × 340 on it.
  const auto root_end = text.find('>');
  const auto close = text.rfind("</svg>");
  // Without a root tag and a closing tag after it, the length taken below would wrap around, so
  // the text comes back empty.
  if (root_end == std::string::npos || close == std::string::npos || close < root_end) return {};
  constexpr int kMarkWidth = 1040, kMarkHeight = 340;
  // The view box starts at -(1360 - 1040) / 2 = -160 and -(1120 - 340) / 2 = -390.
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" viewBox="{} {} {} {}">{}</svg>)",
                     kWordmarkWidth, kWordmarkHeight, -(kWordmarkWidth - kMarkWidth) / 2,
                     -(kWordmarkHeight - kMarkHeight) / 2, kWordmarkWidth, kWordmarkHeight,
                     std::string_view(text).substr(root_end + 1, close - root_end - 1));
}

std::shared_ptr<glaze::RenderImage> wordmark_image() {
  static std::once_flag once;
  static std::shared_ptr<glaze::RenderImage> decoded;
  // A failed load or decode also uses up the one run, so later calls keep returning null without
  // another try.
  std::call_once(once, [] {
    const std::string svg = wordmark_svg();
    if (svg.empty()) return;
    const glaze::Image image{glaze::ImageFormat::Svg, std::vector<std::uint8_t>(svg.begin(), svg.end()), 0};
    if (auto made = glaze::image_to_render_image(image)) decoded = std::move(*made);
  });
  return decoded;
}

}  // namespace halvo::ui::music
