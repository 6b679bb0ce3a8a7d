/*
 * Answers font and glyph questions from caches and asks the platform on a miss. A font description
 * becomes an id through resolve_font, and that id then keys the metrics, the raster bounds and the
 * pooled line wrappers. Raster bounds pass through two levels, a per-thread table and then a
 * shared map. Entries in the shared maps are never evicted, so they grow with the number of
 * distinct fonts and glyph keys. Wrappers and font-run buffers are lent out and come back, the
 * wrappers through their handle's destructor.
 */
#include "glaze/text_system/text_system.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "glaze/app/app.h"
#include "glaze/platform/fatal.h"
#include "glaze/text_system/utf8_chars.h"

namespace glaze {

namespace {
// Copies the bits with memcpy because reading a float through an integer pointer would break the
// aliasing rules.
std::size_t float_hash(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return std::hash<std::uint32_t>()(bits);
}
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
// Starts at 1 because 0 marks an empty slot in the per-thread bounds table.
std::atomic<std::uint64_t> next_text_system_serial{1};
}  // namespace

std::size_t TextSystem::FontHash::operator()(const Font& font) const noexcept {
  std::size_t h = std::hash<std::string_view>()(font.family.view());
  h = mix(h, float_hash(font.weight));
  h = mix(h, static_cast<std::size_t>(font.style));
  // Counts the feature tags without reading them: fonts that differ just in tag contents hash
  // alike, and the map's equality check has to tell them apart.
  return mix(h, font.features.tags ? font.features.tags->size() : 0);
}

std::size_t TextSystem::RasterKeyHash::operator()(const RenderGlyphParams& p) const noexcept {
  std::size_t h = std::hash<std::uint64_t>()(p.font_id);
  h = mix(h, p.glyph_id);
  h = mix(h, float_hash(p.font_size));
  h = mix(h, static_cast<std::size_t>(p.subpixel_variant.x) << 8 | p.subpixel_variant.y);
  h = mix(h, float_hash(p.scale_factor));
  return mix(h, p.is_emoji);
}

std::size_t TextSystem::WrapperKeyHash::operator()(const WrapperKey& k) const noexcept {
  return mix(std::hash<std::uint64_t>()(k.font.value), float_hash(k.size));
}

std::shared_ptr<TextSystem> TextSystem::create(std::shared_ptr<PlatformTextSystem> platform) {
  return std::make_shared<TextSystem>(std::move(platform));
}

TextSystem::TextSystem(std::shared_ptr<PlatformTextSystem> platform)
    : platform_(std::move(platform)), serial_(next_text_system_serial.fetch_add(1, std::memory_order_relaxed)) {
  for (std::string_view family : kFallbackFontFamilies) fallbacks_.push_back(Font{SharedString::from_static(family)});
}

// Remembers failures as well as ids: a font the platform could not find fails again from its
// stored message. No lock is held while the platform works, so two threads may look up the same
// new font at once, and the later answer replaces the earlier.
halvo::Result<FontId> TextSystem::font_id(const Font& font) {
  {
    std::shared_lock guard(ids_lock_);
    if (auto it = ids_.find(font); it != ids_.end()) {
      if (auto* id = std::get_if<FontId>(&it->second)) return *id;
      return halvo::fail(std::get<std::string>(it->second));
    }
  }
  auto result = platform_->font_id(font);
  std::unique_lock guard(ids_lock_);
  if (result) {
    ids_.insert_or_assign(font, *result);
  } else {
    ids_.insert_or_assign(font, result.error().message);
  }
  return result;
}

// Since font_id stores failures, repeated calls for a missing font reach their fallback without
// asking the platform again.
FontId TextSystem::resolve_font(const Font& font) {
  if (auto id = font_id(font)) return *id;
  for (const Font& fallback : fallbacks_)
    if (auto id = font_id(fallback)) return *id;
  std::string families;
  for (const Font& fallback : fallbacks_) families += (families.empty() ? "" : ", ") + fallback.family.to_string();
  fatal(fmt::format("failed to resolve font '{}' or any of the fallbacks: {}", font.family.view(), families));
}

FontMetrics TextSystem::font_metrics(FontId font) {
  {
    std::shared_lock guard(metrics_lock_);
    if (auto it = metrics_.find(font); it != metrics_.end()) return it->second;
  }
  std::unique_lock guard(metrics_lock_);
  // Looks again because another thread may have filled the entry between the two locks. The
  // platform is asked with the exclusive lock held, so it is asked once per font.
  if (auto it = metrics_.find(font); it != metrics_.end()) return it->second;
  return metrics_.emplace(font, platform_->font_metrics(font)).first->second;
}

Bounds<float> TextSystem::bounding_box(FontId font, float font_size) {
  FontMetrics m = font_metrics(font);
  // A units_per_em of 0 counts as 1 to avoid dividing by zero. With 1000 units per em and size 16
  // the scale is 0.016, so a box 500 units wide becomes 8 pixels.
  float scale = font_size / static_cast<float>(m.units_per_em ? m.units_per_em : 1);
  return {{m.bounding_box.origin.x * scale, m.bounding_box.origin.y * scale},
          {m.bounding_box.size.width * scale, m.bounding_box.size.height * scale}};
}

float TextSystem::ascent(FontId font, float font_size) {
  FontMetrics m = font_metrics(font);
  return m.ascent * font_size / static_cast<float>(m.units_per_em ? m.units_per_em : 1);
}

float TextSystem::descent(FontId font, float font_size) {
  FontMetrics m = font_metrics(font);
  return m.descent * font_size / static_cast<float>(m.units_per_em ? m.units_per_em : 1);
}

namespace {
// A glyph's raster bounds never change, and a frame asks for the same few glyphs again and again
// (twice a glyph: to cull it, then to place its sprite). Each thread keeps the bounds it was given
// last in a small table only it reads, so those asks skip the shared map and its lock.
struct RecentBounds {
  std::uint64_t owner;  // the text system's serial; zero for an empty slot
  RenderGlyphParams params;
  Bounds<int> bounds;
};
constexpr std::size_t kRecentBoundsSlots = 512;
thread_local RecentBounds recent_bounds[kRecentBoundsSlots];

// Each key has one slot and a colliding key overwrites it, so the caller must compare the owner
// and the full params before using the bounds.
RecentBounds& recent_slot(const RenderGlyphParams& p) {
  std::uint32_t size_bits, scale_bits;
  std::memcpy(&size_bits, &p.font_size, sizeof size_bits);
  std::memcpy(&scale_bits, &p.scale_factor, sizeof scale_bits);
  std::uint64_t h = (static_cast<std::uint64_t>(p.font_id) << 32 | p.glyph_id) * 0x9e3779b97f4a7c15ULL;
  h ^= (static_cast<std::uint64_t>(size_bits) << 24 ^ scale_bits ^ p.subpixel_variant.x << 1 ^
        p.subpixel_variant.y << 4 ^ static_cast<std::uint64_t>(p.is_emoji)) * 0xff51afd7ed558ccdULL;
  return recent_bounds[(h >> 40) % kRecentBoundsSlots];
}
}  // namespace

// Tries this thread's slot, then the shared map, then the platform with no lock held. A success
// fills both levels; a platform failure returns early and is not stored, so the next call asks
// again.
halvo::Result<Bounds<int>> TextSystem::raster_bounds(const RenderGlyphParams& params) {
  RecentBounds& recent = recent_slot(params);
  if (recent.owner == serial_ && recent.params == params) return recent.bounds;
  std::optional<Bounds<int>> known;
  {
    std::shared_lock guard(raster_lock_);
    if (auto it = raster_bounds_.find(params); it != raster_bounds_.end()) known = it->second;
  }
  if (!known) {
    known = HALVO_TRY(platform_->glyph_raster_bounds(params));
    std::unique_lock guard(raster_lock_);
    raster_bounds_.insert_or_assign(params, *known);
  }
  recent = RecentBounds{serial_, params, *known};
  return *known;
}

halvo::Result<RasterizedGlyph> TextSystem::rasterize_glyph(const RenderGlyphParams& params) {
  auto bounds = HALVO_TRY(raster_bounds(params));
  return platform_->rasterize_glyph(params, bounds);
}

LineWrapperHandle TextSystem::line_wrapper(FontId font, float font_size) {
  std::unique_ptr<LineWrapper> wrapper;
  {
    std::lock_guard guard(wrappers_lock_);
    // The bracket lookup creates the key's entry even when nothing is idle, and return_wrapper
    // depends on finding it.
    auto& idle = wrappers_[WrapperKey{font, font_size}];
    if (!idle.empty()) {
      wrapper = std::move(idle.back());
      idle.pop_back();
    }
  }
  if (!wrapper) wrapper = std::make_unique<LineWrapper>(platform_, font, font_size);
  // shared_from_this needs an owning shared_ptr, which create provides. The handle's reference
  // keeps the pool alive until the wrapper is back.
  return LineWrapperHandle(std::move(wrapper), shared_from_this());
}

void TextSystem::return_wrapper(std::unique_ptr<LineWrapper> wrapper) {
  std::lock_guard guard(wrappers_lock_);
  auto it = wrappers_.find(WrapperKey{wrapper->font_id(), wrapper->font_size()});
  if (it == wrappers_.end()) fatal("line wrapper returned to a pool without its key");
  it->second.push_back(std::move(wrapper));
}

std::vector<FontRun> TextSystem::take_font_runs() {
  std::lock_guard guard(font_runs_lock_);
  if (font_run_pool_.empty()) return {};
  auto runs = std::move(font_run_pool_.back());
  font_run_pool_.pop_back();
  return runs;
}

void TextSystem::return_font_runs(std::vector<FontRun> runs) {
  // Emptied here so that take_font_runs hands out clear buffers; their capacity survives for the
  // next shaping call.
  runs.clear();
  std::lock_guard guard(font_runs_lock_);
  font_run_pool_.push_back(std::move(runs));
}

LineWrapperHandle::LineWrapperHandle(std::unique_ptr<LineWrapper> wrapper, std::shared_ptr<TextSystem> text_system)
    : wrapper_(std::move(wrapper)), text_system_(std::move(text_system)) {}

LineWrapperHandle::~LineWrapperHandle() {
  // A moved-from handle holds null pointers and does nothing here, so a wrapper goes back once.
  if (text_system_ && wrapper_) text_system_->return_wrapper(std::move(wrapper_));
}

LineWrapper& LineWrapperHandle::operator*() {
  if (!wrapper_) fatal("line wrapper handle without a wrapper");
  return *wrapper_;
}

LineWrapper::LineWrapper(std::shared_ptr<PlatformTextSystem> platform, FontId font_id, float font_size)
    : platform_(std::move(platform)), font_id_(font_id), font_size_(font_size) {}

// Shapes the character alone, so the width holds no kerning with its neighbours. The width caches
// have no lock: a wrapper belongs to one handle at a time.
float LineWrapper::width_for_char(char32_t c) {
  if (c < 128 && ascii_widths_[c]) return *ascii_widths_[c];
  if (c >= 128)
    if (auto it = other_widths_.find(c); it != other_widths_.end()) return it->second;
  char utf8[4];
  // Encodes the character as UTF-8: U+00E9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
  // 0xA9.
  std::size_t n = text::utf8_length(c);
  if (n == 1) {
    utf8[0] = static_cast<char>(c);
  } else if (n == 2) {
    utf8[0] = static_cast<char>(0xC0 | (c >> 6));
    utf8[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (n == 3) {
    utf8[0] = static_cast<char>(0xE0 | (c >> 12));
    utf8[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8[2] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    utf8[0] = static_cast<char>(0xF0 | (c >> 18));
    utf8[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    utf8[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8[3] = static_cast<char>(0x80 | (c & 0x3F));
  }
  float width = platform_->layout_line(std::string_view(utf8, n), font_size_, {FontRun{n, font_id_}}).width;
  if (c < 128) ascii_widths_[c] = width;
  else other_widths_.emplace(c, width);
  return width;
}

// Walks the text once, remembering the last character start where the suffix still fitted. With
// characters and suffix 10 wide and a limit of 35, "abcdef" passes at offsets 0, 1 and 2,
// overflows at the fourth character and becomes "ab" plus the suffix, 30 wide.
SharedString LineWrapper::truncate_line(SharedString text, float truncation_width, std::string_view suffix,
                                        std::vector<TextRun>& runs) {
  float suffix_width = 0;
  text::for_each_char(suffix, [&](const text::Utf8Char& c) { suffix_width += width_for_char(c.value); });
  float width = 0;
  std::size_t truncate_ix = 0;
  std::string_view view = text.view();
  for (std::size_t i = 0; i < view.size();) {
    text::Utf8Char c = text::decode_utf8_at(view, i);
    if (width + suffix_width < truncation_width) truncate_ix = c.offset;
    width += width_for_char(c.value);
    // Rounds down, so with a limit of 35 a width of 35.6 still counts as fitting.
    if (std::floor(width) > truncation_width) {
      std::string result(view.substr(0, truncate_ix));
      result += suffix;
      std::size_t remaining = result.size() - suffix.size();
      for (std::size_t r = 0; r < runs.size(); ++r) {
        // With runs of 1 and 5 bytes, a cut at 2 and a 3-byte suffix, the first run is kept and
        // the second becomes 1 + 3 = 4. A run ending exactly at the cut is passed over, so the
        // suffix takes the next run's style.
        if (runs[r].len <= remaining) {
          remaining -= runs[r].len;
          continue;
        }
        runs[r].len = remaining + suffix.size();
        runs.resize(r + 1);
        break;
      }
      return SharedString(std::move(result));
    }
    i += c.length;
  }
  return text;
}

}  // namespace glaze
