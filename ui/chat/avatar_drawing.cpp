#include "ui/chat/avatar_drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>

#include "glaze/image/image_decoding.h"

namespace halvo::ui::chat {

std::string avatar_seed_key(std::string_view seed) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!seed.empty() && space(static_cast<unsigned char>(seed.front()))) seed.remove_prefix(1);
  while (!seed.empty() && space(static_cast<unsigned char>(seed.back()))) seed.remove_suffix(1);
  std::string key(seed);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::uint32_t avatar_unit_hash(std::uint32_t h, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    h ^= byte;
    h *= 0xcc9e2d51u;
    h = (h << 13) | (h >> 19);
  }
  return h;
}

double avatar_unit(std::uint32_t seed_hash, std::string_view label) {
  std::uint32_t h = avatar_unit_hash(seed_hash, std::string_view("\xff", 1));
  h = avatar_unit_hash(h, label);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return static_cast<double>(h) / 4294967296.0;
}

std::string avatar_svg(std::string_view seed) {
  const std::string key = avatar_seed_key(seed);
  // The hash starts from the key's length in UTF-16 code units: bytes that do not begin a
  // UTF-8 sequence add none, four-byte sequences add two.
  std::uint32_t units = 0;
  for (unsigned char c : key)
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  const std::uint32_t seed_hash = avatar_unit_hash(units ^ 0x6a09e667u, key);
  const double hue = avatar_unit(seed_hash, "hue") * 360.0;
  const double radius = avatar_unit(seed_hash, "body.r") * 7.0 + 31.0;
  const double eye_y = 50.0 - radius * 0.12;
  const double eye_dx = radius * 0.32;
  const double eye_r = radius * 0.11;
  // Light bodies get dark eyes and dark bodies light ones.
  const double lightness = avatar_unit(seed_hash, "tone") < 0.8 ? 62.0 : 34.0;
  const std::string eye = lightness >= 50.0 ? "#222222" : "#f6f6f6";
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\" width=\"100\" height=\"100\">"
      "<circle cx=\"50\" cy=\"50\" r=\"{:.3f}\" fill=\"hsl({:.1f},60%,{:.0f}%)\"/>"
      "<circle cx=\"{:.3f}\" cy=\"{:.3f}\" r=\"{:.3f}\" fill=\"{}\"/>"
      "<circle cx=\"{:.3f}\" cy=\"{:.3f}\" r=\"{:.3f}\" fill=\"{}\"/></svg>",
      radius + 10.0, hue, lightness, 50.0 - eye_dx, eye_y, eye_r, eye, 50.0 + eye_dx, eye_y, eye_r, eye);
}

Result<AvatarImage> draw_avatar(std::string_view seed) {
  if (seed.size() > kMaxAvatarKeyBytes)
    return fail(fmt::format("avatar seed is over {} bytes", kMaxAvatarKeyBytes));
  const std::string svg = avatar_svg(seed);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
  auto pixmap = glaze::render_svg_pixmap(bytes, glaze::SvgWidth{kAvatarPixels});
  if (!pixmap) return fail("avatar could not be drawn: " + pixmap.error().message);
  std::vector<glaze::ImageFrame> frames;
  frames.push_back(glaze::svg_pixmap_to_frame(std::move(*pixmap)));
  return std::make_shared<glaze::RenderImage>(std::move(frames), 2.0f);
}

}  // namespace halvo::ui::chat
