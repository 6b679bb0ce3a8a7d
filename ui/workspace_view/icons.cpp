/*
 * Finds an icon's SVG text by name, writes the wanted colour into it and keeps the resulting image
 * for later calls. The public image functions pick a table and go through `tinted_image`, which
 * packs the colour, looks in the process-wide cache and builds the image on a miss. The element
 * functions wrap those images at a fixed size. The cache has its own lock, so callers need none.
 * Unknown names are not errors: they end in the fallback drawing.
 */
#include "ui/workspace_view/icons.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "glaze/text_system/highlights.h"
#include "ui/workspace_view/icon_data.h"

namespace halvo::icons {
namespace {

// `lock` guards `images`; every access in this file takes it first. Entries are added and never
// removed, and callers share ownership of the images.
struct TintCache {
  std::mutex lock;
  // Keyed by (table, name, packed colour): the categories share names with icons.
  std::map<std::tuple<int, std::string, std::uint32_t>, std::shared_ptr<const glaze::Image>> images;
};

TintCache& cache() {
  static TintCache* instance = new TintCache();  // lives for the process, reached from any thread
  return *instance;
}

// A linear scan over the 33 icons. The returned view points into static text, so it stays valid
// after the call, and the fallback comes back as the very same view, which `has` depends on.
std::string_view lookup(std::string_view name) {
  for (const auto& icon : data::kIcons)
    if (icon.name == name) return icon.svg;
  return data::kFallback;
}

// The Symbols categories draw from their own table; a category without a drawing of its own
// takes the like-named icon, or the fallback.
std::string_view lookup_category(std::string_view name) {
  // The category table goes first, so its drawing wins over a like-named icon.
  for (const auto& icon : data::kCategoryIcons)
    if (icon.name == name) return icon.svg;
  return lookup(name);
}

// Returns the cached image or makes it. The lock is held throughout, so two threads asking for the
// same key cannot build it twice; the price is that other lookups wait meanwhile. Colours that
// round to the same four bytes share an entry, whereas two unknown names get one each although
// both show the fallback.
std::shared_ptr<const glaze::Image> tinted_image(int table, std::string_view name, std::string_view svg,
                                                 glaze::Hsla colour) {
  const std::uint32_t packed = pack_colour(colour);
  auto& c = cache();
  std::lock_guard guard(c.lock);
  auto key = std::make_tuple(table, std::string(name), packed);
  if (auto found = c.images.find(key); found != c.images.end()) return found->second;
  std::string text = tinted_svg(svg, packed);
  // The identity follows the bytes, so equal tinted texts share one decoded image.
  auto made = std::make_shared<const glaze::Image>(
      glaze::image_from_bytes(glaze::ImageFormat::Svg, std::vector<std::uint8_t>(text.begin(), text.end())));
  c.images.emplace(std::move(key), made);
  return made;
}

}  // namespace

// Opaque red gives 0xFF0000FF, and an alpha of 0.5 gives 127.5, which rounds to 128, or 0x80. The
// channels are unsigned before the shift, so red can fill the top byte without signed overflow.
std::uint32_t pack_colour(glaze::Hsla colour) {
  glaze::Rgba c = glaze::to_rgba(colour);
  auto byte = [](float v) {
    // Clamping would let NaN through, and `lround` has no defined result for it. Infinity becomes
    // 0 here as well, not 1.
    if (!std::isfinite(v)) v = 0;
    return std::uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  return byte(c.r) << 24 | byte(c.g) << 16 | byte(c.b) << 8 | byte(c.a);
}

// Replaces every occurrence of the stroke attribute and copies the rest unchanged. For 0x00FF0080
// the new text is `stroke="#00ff00" stroke-opacity="0.502"`: the shift drops the alpha byte, `06x`
// keeps leading zeros, and 128 / 255 gives the opacity.
std::string tinted_svg(std::string_view svg, std::uint32_t packed) {
  constexpr std::string_view kCurrent = "stroke=\"currentColor\"";
  const std::string replacement =
      fmt::format("stroke=\"#{:06x}\" stroke-opacity=\"{:.3f}\"", packed >> 8, double(packed & 0xFF) / 255.0);
  std::string out;
  // One replacement puts 39 characters in place of 21, so the 32 spare ones cover a drawing with a
  // single stroke attribute; further ones may make the string grow.
  out.reserve(svg.size() + 32);
  std::size_t at = 0;
  for (std::size_t found; (found = svg.find(kCurrent, at)) != std::string_view::npos; at = found + kCurrent.size()) {
    out.append(svg.substr(at, found - at));
    out.append(replacement);
  }
  // Appends what follows the last match, or the whole text when there was none.
  out.append(svg.substr(at));
  return out;
}

// Compares addresses, not text: `lookup` hands back `kFallback` itself when no name matches.
bool has(std::string_view name) { return lookup(name).data() != data::kFallback.data(); }

std::shared_ptr<const glaze::Image> image(std::string_view name, glaze::Hsla colour) {
  return tinted_image(0, name, lookup(name), colour);
}

std::shared_ptr<const glaze::Image> category_image(std::string_view name, glaze::Hsla colour) {
  return tinted_image(1, name, lookup_category(name), colour);
}

// Also true for a name that only the main icon table holds, because the category lookup falls
// through to it.
bool has_category(std::string_view name) { return lookup_category(name).data() != data::kFallback.data(); }

// Counts both tables together, one for each distinct table, name and packed colour.
std::size_t cached_images() {
  auto& c = cache();
  std::lock_guard guard(c.lock);
  return c.images.size();
}

// With shrinking turned off, a crowded flex row takes the space from other items and the icon
// keeps its 16 pixels.
glaze::Img svg(std::string_view name, glaze::Hsla colour) {
  return glaze::img(image(name, colour)).w(glaze::Length::px(16)).h(glaze::Length::px(16)).flex_shrink(0);
}

glaze::Img category_svg(std::string_view name, glaze::Hsla colour) {
  return glaze::img(category_image(name, colour)).w(glaze::Length::px(16)).h(glaze::Length::px(16)).flex_shrink(0);
}

}  // namespace halvo::icons
