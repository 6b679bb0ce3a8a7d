#include "ui/chat/avatar_drawing.h"

#include <fmt/format.h>

#include <span>

#include "glaze/image/image_decoding.h"

namespace halvo::ui::chat {

Result<AvatarImage> draw_avatar(std::string_view seed) {
  if (seed.size() > kMaxAvatarKeyBytes)
    return fail(fmt::format("avatar seed is over {} bytes", kMaxAvatarKeyBytes));
  // The drawing gives its size only as a view box; the renderer needs it as width and height.
  std::string svg = avatar_svg(seed);
  constexpr std::string_view kViewBox = "viewBox=\"0 0 100 100\"";
  if (auto at = svg.find(kViewBox); at != std::string::npos)
    svg.insert(at + kViewBox.size(), " width=\"100\" height=\"100\"");
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
  auto pixmap = glaze::SvgRenderer::render_pixmap(bytes, glaze::SvgWidth{kAvatarPixels});
  if (!pixmap) return fail("avatar could not be drawn: " + pixmap.error().message);
  std::vector<glaze::ImageFrame> frames;
  frames.push_back(glaze::svg_pixmap_to_frame(std::move(*pixmap)));
  return std::make_shared<glaze::RenderImage>(std::move(frames), 2.0f);
}

}  // namespace halvo::ui::chat
