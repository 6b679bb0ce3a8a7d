#include "glaze/renderer/gpu_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fmt/format.h>

#include "glaze/contour/contour_words.h"
#include "glaze/platform/fatal.h"
#include "glaze/renderer/shader_records.h"

// Inlined: every primitive of every frame is hashed, mostly a few dozen bytes each, and a call
// per primitive would cost as much as the hash.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace glaze::gpu {
namespace {

// A 64-bit hash (XXH3) of the bytes of a plain record, continued from `seed`.
std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed = 14695981039346656037ull) {
  return XXH3_64bits_withSeed(data, size, seed);
}

constexpr std::uint32_t kEncoderBuffers = 2;
constexpr std::size_t kKinds = 6;
// The frames a window draws before the pipelines it built ahead for later frames are compiled:
// its first (backgrounds and text) and the one its icons come in.
constexpr std::uint64_t kFramesBeforeLaterWarmUps = 2;

shader::Bounds to_shader(const Bounds<float>& b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }
Bounds<float> from_shader(const shader::Bounds& b) { return {{b.x, b.y}, {b.w, b.h}}; }
shader::Hsla to_shader(const Hsla& c) { return {c.h, c.s, c.l, c.a}; }
shader::Corners to_shader(const Corners<float>& c) { return {c.top_left, c.top_right, c.bottom_right, c.bottom_left}; }
shader::Edges to_shader(const Edges<float>& e) { return {e.top, e.right, e.bottom, e.left}; }
shader::Background to_shader(const Background& b) {
  shader::Background out;
  out.kind = static_cast<std::uint32_t>(b.kind);
  out.color_space = b.color_space;
  out.solid = to_shader(b.solid);
  out.parameter = b.parameter;
  for (int i = 0; i < 2; ++i) out.stops[i] = {to_shader(b.stops[i].color), b.stops[i].percentage};
  return out;
}
shader::AtlasTile to_shader(const AtlasTile& t, AtlasTextureKind kind) {
  shader::AtlasTile out;
  out.texture_id = {t.texture_id, static_cast<std::uint32_t>(kind)};
  out.tile_id = t.tile_id;
  out.bounds = {t.bounds.origin.x, t.bounds.origin.y, t.bounds.size.width, t.bounds.size.height};
  return out;
}

// One instance record per scene primitive, as the shaders read them.
shader::Quad to_record(const scene::Quad& q) {
  shader::Quad r;
  r.order = q.order;
  r.border_style = q.border_style == BorderStyle::Dashed ? 1 : 0;
  r.bounds = to_shader(q.bounds);
  r.content_mask = to_shader(q.content_mask.bounds);
  r.background = to_shader(q.background);
  r.border_color = to_shader(q.border_color);
  r.corner_radii = to_shader(q.corner_radii);
  r.border_widths = to_shader(q.border_widths);
  r.contour_reference = q.contour_reference;
  return r;
}
shader::Shadow to_record(const scene::Shadow& s) {
  shader::Shadow r;
  r.order = s.order;
  r.blur_radius = s.blur_radius;
  r.bounds = to_shader(s.bounds);
  r.corner_radii = to_shader(s.corner_radii);
  r.content_mask = to_shader(s.content_mask.bounds);
  r.color = to_shader(s.color);
  r.contour_reference = s.contour_reference;
  return r;
}
shader::Underline to_record(const scene::Underline& u) {
  shader::Underline r;
  r.order = u.order;
  r.bounds = to_shader(u.bounds);
  r.content_mask = to_shader(u.content_mask.bounds);
  r.color = to_shader(u.color);
  r.thickness = u.thickness;
  r.wavy = u.wavy ? 1 : 0;
  r.contour_reference = u.contour_reference;
  return r;
}
shader::MonochromeSprite to_record(const scene::MonochromeSprite& s) {
  shader::MonochromeSprite r;
  r.order = s.order;
  r.bounds = to_shader(s.bounds);
  r.content_mask = to_shader(s.content_mask.bounds);
  r.color = to_shader(s.color);
  r.tile = to_shader(s.tile, AtlasTextureKind::Monochrome);
  r.transformation = {s.transformation.rotation_scale[0][0], s.transformation.rotation_scale[0][1],
                      s.transformation.rotation_scale[1][0], s.transformation.rotation_scale[1][1],
                      s.transformation.translation[0], s.transformation.translation[1]};
  r.contour_reference = s.contour_reference;
  return r;
}
shader::PolychromeSprite to_record(const scene::PolychromeSprite& s) {
  shader::PolychromeSprite r;
  r.order = s.order;
  r.grayscale = s.grayscale ? 1 : 0;
  r.opacity = s.opacity;
  r.bounds = to_shader(s.bounds);
  r.content_mask = to_shader(s.content_mask.bounds);
  r.corner_radii = to_shader(s.corner_radii);
  r.tile = to_shader(s.tile, AtlasTextureKind::Polychrome);
  r.contour_reference = s.contour_reference;
  return r;
}

// A fill this large gains more from its cheaper stage than one more draw costs.
constexpr float kOwnRunPixels = 64.0f * 64.0f;

// A redraw area this small holds no whole tile of a CPU rasteriser, nor enough pixels for the
// cost of a stage's shading to outweigh that of one more draw.
constexpr std::uint64_t kSmallRedrawPixels = 128 * 128;

// How much of a primitive a stage works out, among the stages of its kind: each draws every
// record that a narrower one can to the same pixels. A plain fill's stage reads the fill alone,
// the lean one also corners and borders, the full one also contours, dashes and gradients; all
// of them blend, and an opaque fill comes out the same blended as written.
int stage_width(PipelineSlot slot) {
  if (slot == &GpuPipelines::quads_opaque) return 0;
  if (slot == &GpuPipelines::quads_plain) return 1;
  if (slot == &GpuPipelines::quads_lean || slot == &GpuPipelines::shadows_lean || slot == &GpuPipelines::underlines_lean ||
      slot == &GpuPipelines::mono_sprites_lean || slot == &GpuPipelines::poly_sprites_lean)
    return 2;
  return 3;
}
// Of two stages of the same kind, the one that draws what either does.
PipelineSlot wider_stage(PipelineSlot a, PipelineSlot b) { return stage_width(a) >= stage_width(b) ? a : b; }

// A redraw area's edges, worked out once for the thousands of primitives tested against it
// (whole pixels of a target, so exact as floats).
struct CullArea {
  explicit CullArea(const VkRect2D& area)
      : left(float(area.offset.x)), top(float(area.offset.y)), right(float(double(area.offset.x) + area.extent.width)),
        bottom(float(double(area.offset.y) + area.extent.height)) {}
  // Whether a primitive reaching `reach` can colour a pixel of the area.
  bool reached_by(const Bounds<float>& reach) const {
    return reach.size.width > 0 && reach.size.height > 0 && reach.origin.x < right && reach.origin.x + reach.size.width > left &&
           reach.origin.y < bottom && reach.origin.y + reach.size.height > top;
  }
  float left, top, right, bottom;
};

// The records of one batch, in scene order. With a redraw area, only the primitives that reach
// into it: the device shades every instance it is given, clipped or not, so a one-glyph change
// in a large window would otherwise cost as much vertex work as the whole frame. `prints` are
// the batch's own, one per primitive.
template <typename Primitive>
auto instance_records(const std::vector<Primitive>& primitives, const PrimitiveBatch& batch,
                      const PrimitivePrint* prints = nullptr, const CullArea* area = nullptr) {
  std::vector<decltype(to_record(primitives.front()))> records;
  if (!area) {
    records.reserve(batch.end - batch.begin);
    for (std::size_t i = batch.begin; i < batch.end; ++i) records.push_back(to_record(primitives[i]));
    return records;
  }
  // A redrawn part takes few of a large batch: room for all of them would be fresh memory to
  // fault in every frame.
  for (std::size_t i = batch.begin; i < batch.end; ++i)
    if (area->reached_by(prints[i - batch.begin].reach)) records.push_back(to_record(primitives[i]));
  return records;
}

// Whether a primitive needs the full fragment stage: contour coverage, a dashed border, or a
// gradient or pattern fill. A batch with none of them is drawn by the lean variant.
bool needs_full_shading(const scene::Quad& q) {
  return q.contour_reference != 0 || q.border_style == BorderStyle::Dashed || q.background.kind != BackgroundKind::Solid;
}
bool needs_full_shading(const scene::Path& p) { return p.contour_reference != 0 || p.color.kind != BackgroundKind::Solid; }
template <typename Primitive>
bool needs_full_shading(const Primitive& p) {
  return p.contour_reference != 0;
}

template <typename Primitive>
bool lean_batch(const std::vector<Primitive>& primitives, const PrimitiveBatch& batch) {
  for (std::size_t i = batch.begin; i < batch.end; ++i)
    if (needs_full_shading(primitives[i])) return false;
  return true;
}

bool plain_fill(const scene::Quad& q) {
  const Corners<float>& r = q.corner_radii;
  const Edges<float>& w = q.border_widths;
  return q.contour_reference == 0 && q.background.kind == BackgroundKind::Solid && r.top_left == 0 && r.top_right == 0 &&
         r.bottom_right == 0 && r.bottom_left == 0 && w.top == 0 && w.right == 0 && w.bottom == 0 && w.left == 0;
}

template <typename Primitive>
PipelineSlot pipeline_for(const std::vector<Primitive>& primitives, const PrimitiveBatch& batch, PipelineSlot full,
                          PipelineSlot lean) {
  return lean_batch(primitives, batch) ? lean : full;
}

// A batch cut where its need of the full stage changes, each part with the stage it needs, so
// that the glyphs or shadows along a contour's edge do not bring the rest of their batch to it.
template <typename Primitive>
std::vector<PrimitiveBatch> shading_parts(const std::vector<Primitive>& primitives, const PrimitiveBatch& batch) {
  std::vector<PrimitiveBatch> parts;
  bool full = false;
  for (std::size_t i = batch.begin; i < batch.end; ++i) {
    const bool needs = needs_full_shading(primitives[i]);
    if (parts.empty() || needs != full) parts.push_back({batch.kind, i, i + 1});
    else parts.back().end = i + 1;
    full = needs;
  }
  return parts;
}

// The rectangles that a path pass clears, draws and resolves: each sprite's bounds rounded out
// to whole pixels, with one more pixel around them so that every texel the sprites' filtered
// reads can touch is cleared or drawn in this pass. Nothing else of the intermediate texture is
// ever copied to the frame.
std::vector<VkRect2D> path_pass_rects(const std::vector<shader::Bounds>& sprites, std::uint32_t width, std::uint32_t height) {
  const auto clamp_to = [](double v, std::uint32_t limit) {
    if (!(v > 0)) return std::uint32_t{0};  // also NaN
    return v >= static_cast<double>(limit) ? limit : static_cast<std::uint32_t>(v);
  };
  std::vector<VkRect2D> rects;
  rects.reserve(sprites.size());
  for (const shader::Bounds& b : sprites) {
    if (!(b.w > 0) || !(b.h > 0)) continue;
    const std::uint32_t left = clamp_to(std::floor(static_cast<double>(b.x)) - 1, width);
    const std::uint32_t top = clamp_to(std::floor(static_cast<double>(b.y)) - 1, height);
    const std::uint32_t right = clamp_to(std::ceil(static_cast<double>(b.x) + b.w) + 1, width);
    const std::uint32_t bottom = clamp_to(std::ceil(static_cast<double>(b.y) + b.h) + 1, height);
    if (right > left && bottom > top)
      rects.push_back({{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)}, {right - left, bottom - top}});
  }
  return rects;
}

// The smallest rectangle holding all of them; a single pixel when there are none.
VkRect2D bounding_rect(const std::vector<VkRect2D>& rects) {
  if (rects.empty()) return {{0, 0}, {1, 1}};
  std::int64_t left = rects[0].offset.x, top = rects[0].offset.y, right = left, bottom = top;
  for (const VkRect2D& r : rects) {
    left = std::min<std::int64_t>(left, r.offset.x);
    top = std::min<std::int64_t>(top, r.offset.y);
    right = std::max<std::int64_t>(right, r.offset.x + static_cast<std::int64_t>(r.extent.width));
    bottom = std::max<std::int64_t>(bottom, r.offset.y + static_cast<std::int64_t>(r.extent.height));
  }
  return {{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
          {static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)}};
}

Bounds<float> clipped(const Bounds<float>& bounds, const ContentMask& mask) {
  Bounds<float> b = intersect(bounds, mask.bounds);
  b.size.width = std::max(b.size.width, 0.0f);
  b.size.height = std::max(b.size.height, 0.0f);
  return b;
}

// What a primitive's stage can colour, in device pixels, before its content mask.
Bounds<float> drawn_bounds(const scene::Quad& q) { return q.bounds; }
Bounds<float> drawn_bounds(const scene::Shadow& s) {
  const float grow = 3.0f * s.blur_radius;  // as the shadow stage grows its quad
  return {{s.bounds.origin.x - grow, s.bounds.origin.y - grow}, {s.bounds.size.width + 2 * grow, s.bounds.size.height + 2 * grow}};
}
Bounds<float> drawn_bounds(const scene::Underline& u) { return u.bounds; }
Bounds<float> drawn_bounds(const scene::MonochromeSprite& s) {
  const auto& m = s.transformation;
  // Most glyphs are not transformed: the same sums as below, without the products. Compared as
  // bytes, a -0 in the matrix takes the products, which give the same box.
  static_assert(sizeof(scene::TransformationMatrix) == 6 * sizeof(float), "a matrix's bytes are all its value");
  static constexpr scene::TransformationMatrix kIdentity{};
  if (std::memcmp(&m, &kIdentity, sizeof m) == 0) {
    const float x0 = s.bounds.origin.x, x1 = x0 + s.bounds.size.width;
    const float y0 = s.bounds.origin.y, y1 = y0 + s.bounds.size.height;
    // A finite sum has finite terms.
    if (std::isfinite(x0 + x1 + y0 + y1)) {
      const float left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1), bottom = std::max(y0, y1);
      return {{left, top}, {right - left, bottom - top}};
    }
  }
  float left = 0, top = 0, right = 0, bottom = 0;
  for (int corner = 0; corner < 4; ++corner) {
    const float x = s.bounds.origin.x + ((corner & 1) ? s.bounds.size.width : 0);
    const float y = s.bounds.origin.y + ((corner & 2) ? s.bounds.size.height : 0);
    const float tx = m.rotation_scale[0][0] * x + m.rotation_scale[0][1] * y + m.translation[0];
    const float ty = m.rotation_scale[1][0] * x + m.rotation_scale[1][1] * y + m.translation[1];
    left = corner == 0 ? tx : std::min(left, tx);
    right = corner == 0 ? tx : std::max(right, tx);
    top = corner == 0 ? ty : std::min(top, ty);
    bottom = corner == 0 ? ty : std::max(bottom, ty);
  }
  return {{left, top}, {right - left, bottom - top}};
}
Bounds<float> drawn_bounds(const scene::PolychromeSprite& s) { return s.bounds; }

// A pixel of margin for filtering and antialiased edges.
Bounds<float> reach(const Bounds<float>& drawn, const ContentMask& mask) {
  Bounds<float> b = intersect(drawn, mask.bounds);
  if (!(b.size.width > 0) || !(b.size.height > 0)) return {};
  return {{b.origin.x - 1, b.origin.y - 1}, {b.size.width + 2, b.size.height + 2}};
}

// `kind_seed` is the hash of the primitive's kind.
template <typename Primitive>
PrimitivePrint print_of(const Primitive& p, std::uint64_t kind_seed) {
  auto record = to_record(p);
  record.order = 0;
  return {hash_bytes(&record, sizeof record, kind_seed), reach(drawn_bounds(p), p.content_mask)};
}

// Glyphs and shadows are hashed in place: past their draw order (which the place in the list
// stands for) every byte of theirs is a member their stage reads or a constant, with no padding,
// so equal bytes are equal records. Thousands of glyphs a frame would otherwise each be copied
// into a record first.
static_assert(offsetof(scene::MonochromeSprite, bounds) == sizeof(DrawOrder) &&
              sizeof(scene::MonochromeSprite) == sizeof(DrawOrder) + sizeof(Bounds<float>) + sizeof(ContentMask) + sizeof(Hsla) +
                                                     sizeof(AtlasTile) + sizeof(scene::TransformationMatrix) +
                                                     sizeof(ContourReference));
static_assert(offsetof(scene::Shadow, blur_radius) == sizeof(DrawOrder) &&
              sizeof(scene::Shadow) == sizeof(DrawOrder) + sizeof(float) + sizeof(Bounds<float>) + sizeof(ContentMask) +
                                           sizeof(Corners<float>) + sizeof(Hsla) + sizeof(ContourReference));
template <typename Primitive>
PrimitivePrint print_in_place(const Primitive& p, std::uint64_t kind_seed) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&p) + sizeof(DrawOrder);
  return {hash_bytes(bytes, sizeof p - sizeof(DrawOrder), kind_seed), reach(drawn_bounds(p), p.content_mask)};
}
PrimitivePrint print_of(const scene::MonochromeSprite& s, std::uint64_t kind_seed) { return print_in_place(s, kind_seed); }
PrimitivePrint print_of(const scene::Shadow& s, std::uint64_t kind_seed) { return print_in_place(s, kind_seed); }

PrimitivePrint print_of(const scene::Path& p) {
  const std::uint64_t kind = static_cast<std::uint64_t>(PrimitiveKind::Paths);
  std::uint64_t h = hash_bytes(&kind, sizeof kind);
  const shader::Background fill = to_shader(p.color);
  const shader::Bounds bounds[] = {to_shader(p.bounds), to_shader(p.content_mask.bounds)};
  h = hash_bytes(&fill, sizeof fill, h);
  h = hash_bytes(bounds, sizeof bounds, h);
  h = hash_bytes(&p.contour_reference, sizeof p.contour_reference, h);
  for (const Point<float>& v : p.vertices) {
    const float xy[] = {v.x, v.y};
    h = hash_bytes(xy, sizeof xy, h);
  }
  return {h, reach(p.bounds, p.content_mask)};
}

// The prints of a batch's primitives, appended. Flattened: the hash of a record whose size is
// known here then needs no branch on its length, nor a call per primitive.
template <typename Primitive>
[[gnu::flatten]] void add_prints(const std::vector<Primitive>& primitives, const PrimitiveBatch& batch, std::uint64_t seed,
                                 std::vector<PrimitivePrint>& prints) {
  for (std::size_t i = batch.begin; i < batch.end; ++i) prints.push_back(print_of(primitives[i], seed));
}

// The draw order of a kind's primitive, by the kind's index.
using KindOrder = DrawOrder (*)(const Scene&, std::size_t);
const KindOrder kKindOrders[kKinds] = {
    [](const Scene& s, std::size_t i) { return s.shadows[i].order; },
    [](const Scene& s, std::size_t i) { return s.quads[i].order; },
    [](const Scene& s, std::size_t i) { return s.paths[i].order; },
    [](const Scene& s, std::size_t i) { return s.underlines[i].order; },
    [](const Scene& s, std::size_t i) { return s.monochrome_sprites[i].order; },
    [](const Scene& s, std::size_t i) { return s.polychrome_sprites[i].order; },
};

// Where a batch of one kind must end: at the next primitive of another kind to be drawn first.
struct BatchBound {
  bool bounded;
  DrawOrder order;
  bool ties_first;  // on equal orders the batch's kind is drawn first
};

// The end of the batch from `begin`: its primitives come before the bound and, for sprites, share
// the first one's texture. Walked straight over the list: it runs over every primitive a frame.
template <typename Primitive>
std::size_t batch_end(const std::vector<Primitive>& primitives, std::size_t begin, const BatchBound& bound) {
  std::size_t end = begin;
  while (end < primitives.size()) {
    const Primitive& p = primitives[end];
    if (bound.bounded && !(p.order < bound.order || (p.order == bound.order && bound.ties_first))) break;
    if constexpr (requires { p.tile.texture_id; })
      if (end > begin && p.tile.texture_id != primitives[begin].tile.texture_id) break;
    ++end;
  }
  return end;
}

std::size_t kind_size(const Scene& s, std::size_t k) {
  switch (k) {
    case 0: return s.shadows.size();
    case 1: return s.quads.size();
    case 2: return s.paths.size();
    case 3: return s.underlines.size();
    case 4: return s.monochrome_sprites.size();
    default: return s.polychrome_sprites.size();
  }
}

std::size_t scene_primitive_count(const Scene& s) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < kKinds; ++k) count += kind_size(s, k);
  return count;
}

// The last fill of the frame drawn by the opaque stage over all of `area`: it overwrites there
// whatever comes before it.
struct CoveringFill {
  std::size_t batch;  // its index among the frame's batches
  std::size_t quad;
};
std::optional<CoveringFill> covering_fill(const Scene& scene, const std::vector<PrimitiveBatch>& batches, const VkRect2D& area) {
  const CullArea edges(area);
  for (std::size_t b = batches.size(); b-- > 0;) {
    const PrimitiveBatch& batch = batches[b];
    if (batch.kind != PrimitiveKind::Quads) continue;
    for (std::size_t i = batch.end; i-- > batch.begin;) {
      const scene::Quad& q = scene.quads[i];
      const Bounds<float> reach = clipped(q.bounds, q.content_mask);
      // Pixel centres of the area then lie inside the fill's rectangle, however it is rounded.
      const bool covers = reach.origin.x <= edges.left && reach.origin.y <= edges.top &&
                          reach.origin.x + reach.size.width >= edges.right && reach.origin.y + reach.size.height >= edges.bottom;
      if (covers && reach.size.width * reach.size.height >= kOwnRunPixels && opaque_fill(q)) return CoveringFill{b, i};
    }
  }
  return std::nullopt;
}

}  // namespace

FrameContours frame_contours(const contour::ContourFrameBudget& budget) {
  FrameContours f;
  switch (budget.state()) {
    case contour::ContourFrameState::ready: f.status = FrameContours::Status::Ready; break;
    case contour::ContourFrameState::pending: f.status = FrameContours::Status::Pending; break;
    case contour::ContourFrameState::failed: f.status = FrameContours::Status::Failed; break;
  }
  f.words = budget.words();
  return f;
}

static_assert(glaze::contour::kContourDataStartWord == kFrameContourHeaderOnlyWords);

PipelineSlot quad_pipeline(const std::vector<scene::Quad>& quads, const PrimitiveBatch& batch) {
  bool all_plain = true;
  for (std::size_t i = batch.begin; i < batch.end && all_plain; ++i) all_plain = plain_fill(quads[i]);
  return all_plain ? &GpuPipelines::quads_plain : pipeline_for(quads, batch, &GpuPipelines::quads, &GpuPipelines::quads_lean);
}

bool opaque_fill(const scene::Quad& q) {
  if (!plain_fill(q) || !(q.background.solid.a == 1.0f)) return false;
  const Bounds<float>& m = q.content_mask.bounds;
  // A pixel centre within a 64th of a pixel of a mask edge could be counted outside by the
  // interpolated mask test; edges that far from every centre are decided alike by both.
  const auto clear_of_centres = [](double edge) {
    if (!std::isfinite(edge)) return true;
    return std::abs(edge - std::floor(edge) - 0.5) > 1.0 / 64;
  };
  return clear_of_centres(m.origin.x) && clear_of_centres(double(m.origin.x) + m.size.width) && clear_of_centres(m.origin.y) &&
         clear_of_centres(double(m.origin.y) + m.size.height);
}

std::vector<QuadRun> quad_runs(const std::vector<scene::Quad>& quads, const PrimitiveBatch& batch) {
  // What needs the full stage (a contour's edge, a dash, a gradient) is drawn in runs of its
  // own: the few quads along a window contour's rim would otherwise bring every quad of their
  // batch, a whole list of rows, to the dearest stage.
  enum class Fill { Opaque, Plain, Other, Full };
  const auto fill_of = [&](const scene::Quad& q) {
    if (needs_full_shading(q)) return Fill::Full;
    const Bounds<float> reach = clipped(q.bounds, q.content_mask);
    if (!plain_fill(q) || !(reach.size.width * reach.size.height >= kOwnRunPixels)) return Fill::Other;
    return opaque_fill(q) ? Fill::Opaque : Fill::Plain;
  };
  std::vector<QuadRun> runs;
  std::vector<Fill> fills;
  for (std::size_t i = batch.begin; i < batch.end; ++i) {
    const Fill fill = fill_of(quads[i]);
    if (!runs.empty() && fills.back() == fill) {
      runs.back().end = i + 1;
    } else {
      runs.push_back({i, i + 1, nullptr});
      fills.push_back(fill);
    }
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    switch (fills[r]) {
      case Fill::Opaque: runs[r].slot = &GpuPipelines::quads_opaque; break;
      case Fill::Plain: runs[r].slot = &GpuPipelines::quads_plain; break;
      case Fill::Other: runs[r].slot = quad_pipeline(quads, {PrimitiveKind::Quads, runs[r].begin, runs[r].end}); break;
      case Fill::Full: runs[r].slot = &GpuPipelines::quads; break;
    }
  }
  return runs;
}

std::vector<PrimitiveBatch> scene_batches(const Scene& scene) {
  std::vector<PrimitiveBatch> batches;
  std::size_t next[kKinds] = {};
  std::size_t size[kKinds];
  for (std::size_t k = 0; k < kKinds; ++k) size[k] = kind_size(scene, k);
  for (;;) {
    std::size_t best = kKinds;
    DrawOrder best_order = 0;
    for (std::size_t k = 0; k < kKinds; ++k) {
      if (next[k] >= size[k]) continue;
      DrawOrder o = kKindOrders[k](scene, next[k]);
      if (best == kKinds || o < best_order) best = k, best_order = o;
    }
    if (best == kKinds) break;
    const std::size_t begin = next[best];
    // The batch runs while its primitive comes before the next of every other kind (on equal
    // orders, the kind listed first comes first); those stay put while the batch grows.
    bool bounded = false;
    DrawOrder bound_order = 0;
    std::size_t bound_kind = 0;
    for (std::size_t k = 0; k < kKinds; ++k) {
      if (k == best || next[k] >= size[k]) continue;
      const DrawOrder other = kKindOrders[k](scene, next[k]);
      if (!bounded || other < bound_order) bounded = true, bound_order = other, bound_kind = k;
    }
    const BatchBound bound{bounded, bound_order, best < bound_kind};
    std::size_t end = begin;
    switch (static_cast<PrimitiveKind>(best)) {
      case PrimitiveKind::Shadows: end = batch_end(scene.shadows, begin, bound); break;
      case PrimitiveKind::Quads: end = batch_end(scene.quads, begin, bound); break;
      case PrimitiveKind::Paths: end = batch_end(scene.paths, begin, bound); break;
      case PrimitiveKind::Underlines: end = batch_end(scene.underlines, begin, bound); break;
      case PrimitiveKind::MonochromeSprites: end = batch_end(scene.monochrome_sprites, begin, bound); break;
      case PrimitiveKind::PolychromeSprites: end = batch_end(scene.polychrome_sprites, begin, bound); break;
    }
    if (end == begin) end = begin + 1;
    next[best] = end;
    batches.push_back({static_cast<PrimitiveKind>(best), begin, end});
  }
  return batches;
}

std::vector<shader::Bounds> path_sprite_bounds(const std::vector<Bounds<float>>& clipped_bounds) {
  bool disjoint = true;
  for (std::size_t i = 0; i < clipped_bounds.size() && disjoint; ++i)
    for (std::size_t j = i + 1; j < clipped_bounds.size() && disjoint; ++j)
      disjoint = !intersects(clipped_bounds[i], clipped_bounds[j]);
  std::vector<shader::Bounds> out;
  if (disjoint) {
    for (const auto& b : clipped_bounds) out.push_back(to_shader(b));
  } else if (!clipped_bounds.empty()) {
    Bounds<float> u = clipped_bounds.front();
    for (const auto& b : clipped_bounds) u = union_of(u, b);
    out.push_back(to_shader(u));
  }
  return out;
}

std::vector<PrimitivePrint> scene_prints(const Scene& scene) {
  std::vector<PrimitivePrint> prints;
  scene_prints(scene, scene_batches(scene), prints);
  return prints;
}

void scene_prints(const Scene& scene, const std::vector<PrimitiveBatch>& batches, std::vector<PrimitivePrint>& prints) {
  prints.clear();
  prints.reserve(scene_primitive_count(scene));
  for (const PrimitiveBatch& batch : batches) {
    const auto kind = static_cast<std::uint64_t>(batch.kind);
    const std::uint64_t seed = hash_bytes(&kind, sizeof kind);
    switch (batch.kind) {
      case PrimitiveKind::Quads: add_prints(scene.quads, batch, seed, prints); break;
      case PrimitiveKind::Shadows: add_prints(scene.shadows, batch, seed, prints); break;
      case PrimitiveKind::Underlines: add_prints(scene.underlines, batch, seed, prints); break;
      case PrimitiveKind::MonochromeSprites: add_prints(scene.monochrome_sprites, batch, seed, prints); break;
      case PrimitiveKind::PolychromeSprites: add_prints(scene.polychrome_sprites, batch, seed, prints); break;
      case PrimitiveKind::Paths:
        for (std::size_t i = batch.begin; i < batch.end; ++i) prints.push_back(print_of(scene.paths[i]));
        break;
    }
  }
}

GpuRenderer::GpuRenderer(GpuContext context) : context_(std::move(context)), gpu_(*context_.device()) {}

std::unique_ptr<GpuRenderer> GpuRenderer::create(GpuContext context, GpuSurface surface, std::uint32_t width, std::uint32_t height,
                                                 bool transparent) {
  std::unique_ptr<GpuRenderer> r(new GpuRenderer(std::move(context)));
  r->surface_ = std::move(surface);
  r->width_ = width;
  r->height_ = height;
  r->transparent_ = transparent;
  r->configure(transparent);
  r->create_common();
  return r;
}

halvo::Result<std::unique_ptr<GpuRenderer>> GpuRenderer::create_for_xcb(GpuContext context, xcb_connection_t* connection,
                                                                         int screen, std::uint32_t window, std::uint32_t visual,
                                                                         std::uint32_t width, std::uint32_t height, bool transparent,
                                                                         XcbPresentation presentation) {
  const bool direct = presentation == XcbPresentation::Direct ||
                      (presentation == XcbPresentation::ByDevice && context.device()->capabilities().is_software_emulated);
  if (direct) {
    if (auto presenter = create_xcb_presenter(connection, window))
      return create_direct(std::move(context), std::move(presenter), width, height, transparent);
    if (presentation == XcbPresentation::Direct) return halvo::fail("The X window's depth has no 32-bit pixels to present directly");
  }
  auto surface = create_surface(*context.device(), connection, screen, window, visual);
  if (!surface) return halvo::fail(surface.error().describe());
  return create(std::move(context), std::move(*surface), width, height, transparent);
}

halvo::Result<std::unique_ptr<GpuRenderer>> GpuRenderer::create_for_wayland(GpuContext context, wl_display* display,
                                                                             wl_surface* surface, std::uint32_t width,
                                                                             std::uint32_t height, bool transparent) {
  auto created = create_wayland_surface(*context.device(), display, surface);
  if (!created) return halvo::fail(created.error().describe());
  return create(std::move(context), std::move(*created), width, height, transparent);
}

std::unique_ptr<GpuRenderer> GpuRenderer::create_direct(GpuContext context, std::unique_ptr<HostPresenter> presenter,
                                                        std::uint32_t width, std::uint32_t height, bool transparent) {
  std::unique_ptr<GpuRenderer> r(new GpuRenderer(std::move(context)));
  r->presenter_ = std::move(presenter);
  r->width_ = width;
  r->height_ = height;
  r->transparent_ = transparent;
  r->format_ = TextureFormat::Bgra8Unorm;  // an X server's 24- and 32-bit pixels in memory order
  r->alpha_ = transparent ? AlphaMode::PreMultiplied : AlphaMode::Ignored;
  r->create_common();
  return r;
}

std::unique_ptr<GpuRenderer> GpuRenderer::create_offscreen(GpuContext context, std::uint32_t width, std::uint32_t height,
                                                           TextureFormat format) {
  std::unique_ptr<GpuRenderer> r(new GpuRenderer(std::move(context)));
  r->width_ = width;
  r->height_ = height;
  r->format_ = format;
  r->alpha_ = AlphaMode::Ignored;
  r->create_offscreen_target();
  r->create_common();
  return r;
}

void GpuRenderer::configure(bool transparent) {
  SurfaceConfig config;
  config.width = width_;
  config.height = height_;
  config.usage = kUsageTarget | kUsageCopy;  // the canvas is copied in
  config.display_sync = DisplaySync::Recent;
  // The stages write colours already in sRGB (a colour is given in sRGB and blended there), so
  // the swapchain must store them as they are: an sRGB image format would encode them a second
  // time and show every colour brighter than given.
  config.color_space = ColorSpace::Srgb;
  config.transparent = transparent;
  configure_surface(gpu_, *surface_, config);
  format_ = surface_->info.format;
  alpha_ = surface_->info.alpha;
  width_ = surface_->info.width;
  height_ = surface_->info.height;
  needs_reconfigure_ = false;
}

void GpuRenderer::create_common() {
  encoder_ = create_command_encoder(gpu_, "main", kEncoderBuffers);
  settings_ = renderer_settings_from_environment(gpu_);
  // The pipelines are built as the scenes first need them; a window's first frames draw
  // backgrounds, text and icons, whose pipelines start building now (or took a head start with
  // the device), beside the rest of the window's start.
  validate_fixed_shaders(gpu_);
  pipeline_builds_ = take_pipeline_head_start(context_, pipeline_target());
  if (!pipeline_builds_) {
    pipeline_builds_ = std::make_unique<PipelineBuilds>(gpu_);
    if (windowed()) {
      pipeline_builds_->start(pipelines_, kFirstFramePipelines, pipeline_target());
      pipeline_builds_->start(pipelines_, kContourStagePipelines, pipeline_target());
      pipeline_builds_->start(pipelines_, kEarlyFramePipelines, pipeline_target(), false);
    }
  }
  instance_belt_ = std::make_unique<GpuBelt>(gpu_, "instances", kInstanceBeltChunkBytes, kInstanceBeltAlignment, MemoryKind::Shared);
  atlas_ = std::make_shared<GpuAtlas>(gpu_);
  fill_clears_ = std::make_unique<FillClears>(gpu_);
  sampler_ = create_sampler(gpu_, sprite_sampler_desc());
  create_intermediates();
}

void GpuRenderer::create_intermediates() {
  // The path targets (one or two window-sized images, the multisampled one four times the
  // pixels) are made by the first frame that draws a path: most frames draw none.
  if (windowed()) {
    TextureDesc canvas;
    canvas.name = "window canvas";
    canvas.format = format_;
    canvas.width = std::max(width_, 1u);
    canvas.height = std::max(height_, 1u);
    canvas.usage = kUsageCopy | kUsageTarget;
    if (presenter_) shared_canvas_ = create_host_canvas(gpu_, *presenter_, canvas);
    canvas_ = shared_canvas_ ? shared_canvas_->texture : create_texture(gpu_, canvas);
    canvas_view_ = create_texture_view(gpu_, canvas_, {"window canvas view", format_});
    canvas_fresh_ = true;
  }
  if (presenter_) {
    if (!shared_canvas_)
      presented_pixels_ = create_buffer(gpu_, "presented pixels", static_cast<VkDeviceSize>(std::max(width_, 1u)) * std::max(height_, 1u) * 4,
                                        MemoryKind::Shared);
    exposed_ = true;
  }
  canvas_valid_ = false;
}

void GpuRenderer::ensure_path_targets() {
  if (intermediate_.image != VK_NULL_HANDLE) return;
  TextureDesc desc;
  desc.name = "path intermediate";
  desc.format = format_;
  desc.width = std::max(width_, 1u);
  desc.height = std::max(height_, 1u);
  desc.usage = kUsageCopy | kUsageTarget | kUsageResource;
  intermediate_ = create_texture(gpu_, desc);
  intermediate_view_ = create_texture_view(gpu_, intermediate_, {"path intermediate view", format_});
  if (settings_.path_sample_count >= 2) {
    desc.name = "path intermediate msaa";
    desc.sample_count = settings_.path_sample_count;
    desc.usage = kUsageTarget;
    msaa_ = create_texture(gpu_, desc);
    msaa_view_ = create_texture_view(gpu_, msaa_, {"path intermediate msaa view", format_});
  }
}

void GpuRenderer::destroy_intermediates() {
  destroy_texture_view(gpu_, intermediate_view_);
  destroy_texture(gpu_, intermediate_);
  destroy_texture_view(gpu_, msaa_view_);
  destroy_texture(gpu_, msaa_);
  destroy_texture_view(gpu_, canvas_view_);
  if (shared_canvas_) {
    destroy_host_canvas(gpu_, *shared_canvas_);
    shared_canvas_.reset();
    canvas_ = GpuTexture{};
  } else {
    destroy_texture(gpu_, canvas_);
  }
  destroy_buffer(gpu_, presented_pixels_);
  canvas_valid_ = false;
}

void GpuRenderer::create_offscreen_target() {
  TextureDesc desc;
  desc.name = "offscreen frame";
  desc.format = format_;
  desc.width = std::max(width_, 1u);
  desc.height = std::max(height_, 1u);
  desc.usage = kUsageCopy | kUsageTarget | kUsageResource;
  offscreen_ = create_texture(gpu_, desc);
  offscreen_view_ = create_texture_view(gpu_, offscreen_, {"offscreen frame view", format_});
  readback_ = create_buffer(gpu_, "offscreen read-back", static_cast<VkDeviceSize>(desc.width) * desc.height * 4, MemoryKind::Shared);
}

void GpuRenderer::destroy_offscreen_target() {
  destroy_texture_view(gpu_, offscreen_view_);
  destroy_texture(gpu_, offscreen_);
  destroy_buffer(gpu_, readback_);
}

GpuRenderer::~GpuRenderer() {
  wait_for_gpu();
  fill_clears_.reset();
  if (atlas_) atlas_->destroy();
  destroy_sampler(gpu_, sampler_);
  instance_belt_.reset();
  encoder_.reset();
  if (pipeline_builds_) pipeline_builds_->discard();
  destroy_pipelines(gpu_, pipelines_);
  if (surface_) destroy_surface(gpu_, *surface_);
  destroy_intermediates();
  destroy_offscreen_target();
}

const GpuRenderPipeline& GpuRenderer::pipeline(PipelineSlot slot) {
  if (pipeline_builds_->take(pipelines_, slot)) gpu_.store_pipeline_cache();
  return ensure_pipeline(gpu_, pipelines_, slot, pipeline_target());
}

void GpuRenderer::build_pipelines_ahead(const Scene& scene, const std::vector<PrimitiveBatch>& batches) {
  std::vector<PipelineSlot> missing;
  const auto want = [&](PipelineSlot slot) {
    if ((pipelines_.*slot).pipeline == VK_NULL_HANDLE && !pipeline_builds_->pending(slot) &&
        std::find(missing.begin(), missing.end(), slot) == missing.end())
      missing.push_back(slot);
  };
  using P = GpuPipelines;
  const auto want_parts = [&](const auto& primitives, const PrimitiveBatch& batch, PipelineSlot full, PipelineSlot lean) {
    for (const PrimitiveBatch& part : shading_parts(primitives, batch)) want(lean_batch(primitives, part) ? lean : full);
  };
  for (const PrimitiveBatch& batch : batches) {
    switch (batch.kind) {
      case PrimitiveKind::Quads:
        for (const QuadRun& run : quad_runs(scene.quads, batch)) want(run.slot);
        break;
      case PrimitiveKind::Shadows: want_parts(scene.shadows, batch, &P::shadows, &P::shadows_lean); break;
      case PrimitiveKind::Underlines: want_parts(scene.underlines, batch, &P::underlines, &P::underlines_lean); break;
      case PrimitiveKind::MonochromeSprites: want_parts(scene.monochrome_sprites, batch, &P::mono_sprites, &P::mono_sprites_lean); break;
      case PrimitiveKind::PolychromeSprites: want_parts(scene.polychrome_sprites, batch, &P::poly_sprites, &P::poly_sprites_lean); break;
      case PrimitiveKind::Paths:
        want(pipeline_for(scene.paths, batch, &P::path_rasterization, &P::path_rasterization_lean));
        want(&P::paths);
        break;
    }
  }
  // One alone is built where it is first drawn with.
  if (missing.size() >= 2) pipeline_builds_->start(pipelines_, missing, pipeline_target());
}

void GpuRenderer::wait_for_gpu() {
  if (!last_sync_) return;
  while (!wait_for(gpu_, *last_sync_, kGpuWaitSliceMs)) {
  }
}

void GpuRenderer::update_drawable_size(std::uint32_t width, std::uint32_t height) {
  if (width == width_ && height == height_ && !needs_reconfigure_) return;
  wait_for_gpu();
  width_ = width;
  height_ = height;
  if (surface_) {
    configure(transparent_);
  } else if (!presenter_) {
    destroy_offscreen_target();
    create_offscreen_target();
  }
  destroy_intermediates();
  create_intermediates();
}

void GpuRenderer::update_transparency(bool transparent) {
  if (transparent == transparent_) return;
  transparent_ = transparent;
  if (!windowed()) return;
  wait_for_gpu();
  if (surface_)
    configure(transparent);
  else
    alpha_ = transparent ? AlphaMode::PreMultiplied : AlphaMode::Ignored;
  // Built again for the new blend as they are next needed.
  pipeline_builds_->discard();
  destroy_pipelines(gpu_, pipelines_);
  canvas_valid_ = false;
}

VkRect2D GpuRenderer::redraw_area(const std::vector<PrimitivePrint>& prints, const FrameContours& contours) {
  const VkRect2D whole{{0, 0}, {width_, height_}};
  // Contour words and atlas tiles are referred to by index: when either changed, an unchanged
  // record may draw other pixels, so the whole frame is drawn again.
  const std::uint64_t removals = atlas_->removals();
  const bool comparable = canvas_valid_ && contours.words == drawn_words_ && removals == drawn_removals_;
  if (!comparable) return whole;
  const std::optional<Bounds<float>> changed = changed_region(drawn_, prints);
  if (!changed) return {{0, 0}, {0, 0}};
  const auto clamp_to = [](double v, std::uint32_t limit) {
    if (!(v > 0)) return std::uint32_t{0};
    return v >= static_cast<double>(limit) ? limit : static_cast<std::uint32_t>(v);
  };
  const std::uint32_t left = clamp_to(std::floor(changed->origin.x), width_);
  const std::uint32_t top = clamp_to(std::floor(changed->origin.y), height_);
  const std::uint32_t right = clamp_to(std::ceil(static_cast<double>(changed->origin.x) + changed->size.width), width_);
  const std::uint32_t bottom = clamp_to(std::ceil(static_cast<double>(changed->origin.y) + changed->size.height), height_);
  if (right <= left || bottom <= top) return {{0, 0}, {0, 0}};
  return {{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)}, {right - left, bottom - top}};
}

void GpuRenderer::draw(const Scene& scene, const FrameContours* contours) {
  static const FrameContours kNoContours{};
  const FrameContours& frame_contours = contours != nullptr ? *contours : kNoContours;
  if (frame_contours.status != FrameContours::Status::Ready) {
    ++frames_skipped_;
    return;
  }
  if (frame_contours.words.empty()) glaze::fatal("assertion failed: !data.is_empty()");

  // A surface that went out of date is replaced before the next frame is drawn for it.
  if (surface_ && needs_reconfigure_) {
    wait_for_gpu();
    configure(transparent_);
    destroy_intermediates();
    create_intermediates();
  }

  // A window draws into its canvas only what changed since the last frame; the offscreen target
  // is drawn whole.
  // The prints are kept from frame to frame, as is their room.
  std::vector<PrimitivePrint>& prints = prints_;
  prints.clear();
  std::optional<VkRect2D> area;
  const bool windowed = this->windowed();
  const std::vector<PrimitiveBatch> all_batches = scene_batches(scene);
  if (windowed) {
    scene_prints(scene, all_batches, prints);
    area = redraw_area(prints, frame_contours);
  }
  // The window presents its last frame again on every refresh for a while after input: drawn
  // directly, an unchanged frame with nothing exposed and nothing to upload would record an
  // empty pass, show nothing and still wait for the device, sixty times a second.
  if (presenter_ && !surface_ && area && (area->extent.width == 0 || area->extent.height == 0) && !exposed_ &&
      atlas_->pending_uploads() == 0 && atlas_->pending_initializations() == 0) {
    ++frames_unchanged_;
    return;
  }

  const auto word_count = static_cast<std::uint32_t>(frame_contours.words.size());
  BufferPiece words = instance_belt_->alloc_bytes(frame_contours.words.data(), frame_contours.words.size() * 4);
  GpuCommandEncoder& encoder = *encoder_;
  encoder.start();
  atlas_->before_frame(encoder);

  // The image comes after the atlas flush. An out-of-date surface gives none: the frame is still
  // drawn (into the canvas, which the next frame copies whole) but not presented, and the surface
  // is reconfigured at the next draw.
  std::optional<Frame> frame;
  if (surface_) {
    frame = acquire_frame(gpu_, *surface_);
    if (!frame->acquired) {
      needs_reconfigure_ = true;
      ++frames_unacquired_;
      frame.reset();
    }
  }

  if (windowed) {
    if (canvas_fresh_) {
      encoder.init_texture(canvas_.image, VK_IMAGE_ASPECT_COLOR_BIT);
      canvas_fresh_ = false;
    }
    if (frame) encoder.init_texture(frame->image, VK_IMAGE_ASPECT_COLOR_BIT);
  } else {
    encoder.init_texture(offscreen_.image, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  const GpuTextureView& frame_view = windowed ? canvas_view_ : offscreen_view_;
  const bool draws = !area || (area->extent.width > 0 && area->extent.height > 0);
  pixels_drawn_ += area ? std::uint64_t(area->extent.width) * area->extent.height : std::uint64_t(width_) * height_;
  shader::GlobalParams globals{static_cast<float>(width_), static_cast<float>(height_),
                               alpha_ == AlphaMode::PreMultiplied ? 1u : 0u, word_count};
  static const std::vector<PrimitiveBatch> kNoBatches;
  const std::vector<PrimitiveBatch>& batches = draws ? all_batches : kNoBatches;
  // The pass clears to the last opaque fill over all of it, once the bytes that fill's colour is
  // drawn as are known, and draws what comes after it alone; until then the fill is drawn, and
  // measured beside a frame.
  RenderTarget main_target{&frame_view, InitOp::ClearTransparentBlack, FinishOp::Store};
  std::optional<CoveringFill> cleared;
  std::optional<std::pair<FillKey, std::size_t>> measured;  // the key and the fill's quad
  if (draws && clears_to_bytes(format_)) {
    if (const auto cover = covering_fill(scene, batches, area.value_or(VkRect2D{{0, 0}, {width_, height_}}))) {
      const FillKey key{to_shader(scene.quads[cover->quad].background.solid), globals.premultiplied, format_};
      if (const auto color = fill_clears_->clear_for(key)) {
        main_target.init = InitOp::ClearColor;
        main_target.clear_color = *color;
        cleared = cover;
        ++fills_cleared_;
      } else if (fill_clears_->should_measure(key) && !opaque_stage_pending()) {
        measured.emplace(key, cover->quad);
      }
    }
  }
  if (draws) encoder.begin_render("main", {main_target}, area);

  // Draws are queued and issued as late as they can be: consecutive ones with the same stage and
  // texture become one draw of their instances in the same order, which colours every pixel
  // alike. A small redraw culls most batches, so the runs on either side of a culled one often
  // meet, and on a CPU rasteriser every draw costs its state set-up however few pixels it has.
  QueuedDraw& queued = queued_draw_;
  queued.clear();
  const auto flush = [&] {
    if (queued.count == 0) return;
    BufferPiece piece = instance_belt_->alloc_bytes(queued.records.data(), queued.records.size());
    const GpuRenderPipeline& pipeline = this->pipeline(queued.slot);
    encoder.bind_pipeline(pipeline);
    GroupData data(pipeline.groups[0]);
    data.plain(0, &globals, sizeof globals);
    switch (queued.kind) {
      case PrimitiveKind::MonochromeSprites:
        data.plain(1, settings_.gamma_ratios.data(), 16);
        data.plain(2, &settings_.grayscale_enhanced_contrast, 4);
        data.texture(3, atlas_->get_texture_info(AtlasTextureKind::Monochrome, queued.texture_id));
        data.sampler(4, sampler_);
        data.buffer(5, piece);
        data.buffer(6, words);
        break;
      case PrimitiveKind::PolychromeSprites:
        data.texture(1, atlas_->get_texture_info(AtlasTextureKind::Polychrome, queued.texture_id));
        data.sampler(2, sampler_);
        data.buffer(3, piece);
        data.buffer(4, words);
        break;
      default:  // quads, shadows and underlines share one group layout
        data.buffer(1, piece);
        data.buffer(2, words);
        break;
    }
    encoder.bind_group(pipeline, 0, data);
    encoder.draw(4, queued.count);
    ++draw_calls_;
    queued.clear();
  };
  // In a small redraw, draws of one kind also meet across stages: the wider stage colours what
  // the narrower one would, pixel for pixel, and over so few pixels its dearer shading costs
  // less than a draw.
  const bool small_redraw = area && std::uint64_t(area->extent.width) * area->extent.height <= kSmallRedrawPixels;
  const auto queue = [&](PrimitiveKind kind, PipelineSlot slot, std::uint32_t texture_id, const auto& records) {
    if (records.empty()) return;
    if (queued.count > 0 && queued.kind == kind && queued.texture_id == texture_id && queued.slot != slot && small_redraw)
      slot = queued.slot = wider_stage(queued.slot, slot);
    if (queued.count > 0 && (queued.slot != slot || queued.texture_id != texture_id)) flush();
    queued.kind = kind;
    queued.slot = slot;
    queued.texture_id = texture_id;
    const auto* bytes = reinterpret_cast<const std::byte*>(records.data());
    queued.records.insert(queued.records.end(), bytes, bytes + records.size() * sizeof(records[0]));
    queued.count += static_cast<std::uint32_t>(records.size());
  };

  build_pipelines_ahead(scene, batches);
  // A part of the frame is drawn from the primitives that reach into it alone.
  const bool partial = area && prints.size() == scene_primitive_count(scene) &&
                       (area->extent.width < width_ || area->extent.height < height_);
  const std::optional<CullArea> cull_area = partial ? std::optional<CullArea>(*area) : std::nullopt;
  const CullArea* cull = cull_area ? &*cull_area : nullptr;
  const auto queue_parts = [&](PrimitiveKind kind, const auto& primitives, const PrimitiveBatch& batch,
                               const PrimitivePrint* own_prints, PipelineSlot full, PipelineSlot lean, std::uint32_t texture_id) {
    for (const PrimitiveBatch& part : shading_parts(primitives, batch))
      queue(kind, lean_batch(primitives, part) ? lean : full, texture_id,
            instance_records(primitives, part, own_prints ? own_prints + (part.begin - batch.begin) : nullptr, cull));
  };
  std::size_t batch_prints = 0;  // the index of the batch's first print
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const PrimitiveBatch& batch = batches[b];
    const PrimitivePrint* own_prints = partial ? prints.data() + batch_prints : nullptr;
    batch_prints += batch.end - batch.begin;
    // The clear stands for the cleared fill and everything under it.
    if (cleared && b < cleared->batch) continue;
    const std::size_t first = cleared && b == cleared->batch ? cleared->quad + 1 : batch.begin;
    switch (batch.kind) {
      case PrimitiveKind::Quads:
        for (const QuadRun& run : quad_runs(scene.quads, batch)) {
          const std::size_t begin = std::max(run.begin, first);
          if (begin >= run.end) continue;
          const PrimitiveBatch part{PrimitiveKind::Quads, begin, run.end};
          // Until their own stage is built and warmed up, opaque fills take the plain one, which
          // colours them alike: the first frames do not wait for its compile.
          const PipelineSlot slot = run.slot == &GpuPipelines::quads_opaque && opaque_stage_pending()
                                        ? &GpuPipelines::quads_plain
                                        : run.slot;
          auto records = instance_records(scene.quads, part, own_prints ? own_prints + (begin - batch.begin) : nullptr, cull);
          // Cut to its mask, an opaque fill covers only pixels the mask lets through: drawn
          // without blending, the rest of its rectangle would be overwritten.
          if (slot == &GpuPipelines::quads_opaque)
            for (shader::Quad& record : records)
              record.bounds = to_shader(clipped(from_shader(record.bounds), ContentMask{from_shader(record.content_mask)}));
          queue(PrimitiveKind::Quads, slot, 0, records);
        }
        break;
      case PrimitiveKind::Shadows:
        queue_parts(PrimitiveKind::Shadows, scene.shadows, batch, own_prints, &GpuPipelines::shadows,
                    &GpuPipelines::shadows_lean, 0);
        break;
      case PrimitiveKind::Underlines:
        queue_parts(PrimitiveKind::Underlines, scene.underlines, batch, own_prints, &GpuPipelines::underlines,
                    &GpuPipelines::underlines_lean, 0);
        break;
      case PrimitiveKind::MonochromeSprites:
        queue_parts(PrimitiveKind::MonochromeSprites, scene.monochrome_sprites, batch, own_prints, &GpuPipelines::mono_sprites,
                    &GpuPipelines::mono_sprites_lean, scene.monochrome_sprites[batch.begin].tile.texture_id);
        break;
      case PrimitiveKind::PolychromeSprites:
        queue_parts(PrimitiveKind::PolychromeSprites, scene.polychrome_sprites, batch, own_prints, &GpuPipelines::poly_sprites,
                    &GpuPipelines::poly_sprites_lean, scene.polychrome_sprites[batch.begin].tile.texture_id);
        break;
      case PrimitiveKind::Paths:
        // Each path batch costs two passes more, and with them two drains of a CPU rasteriser:
        // none for a batch that colours nothing of the redrawn part.
        if (cull && std::none_of(own_prints, own_prints + (batch.end - batch.begin),
                                 [&](const PrimitivePrint& print) { return cull->reached_by(print.reach); }))
          break;
        flush();
        encoder.end_render();
        rasterize_paths(encoder, scene, batch, words, word_count, frame_view, area);
        break;
    }
  }
  flush();
  encoder.end_render();
  if (measured) measure_fill(encoder, measured->first, scene.quads[measured->second], words, word_count);
  // What a direct presentation shows: what was drawn, or all of it after an Expose.
  VkRect2D shown = exposed_ ? VkRect2D{{0, 0}, {width_, height_}} : area.value_or(VkRect2D{});
  const bool shows = presenter_ && shown.extent.width > 0 && shown.extent.height > 0;
  if (surface_) {
    if (frame) {
      encoder.begin_transfer("canvas to swapchain");
      encoder.copy_texture_to_texture(canvas_.image, frame->image, width_, height_);
      encoder.present(*frame);
    }
  } else if (presenter_) {
    if (shows && !shared_canvas_) {
      encoder.begin_transfer("canvas to presented pixels");
      encoder.copy_texture_area_to_buffer(canvas_.image, shown, width_, presented_pixels_);
    }
  } else {
    encoder.begin_transfer("read back");
    encoder.copy_texture_to_buffer(offscreen_.image, width_, height_, readback_);
  }
  // The server may still be reading the frame before out of the canvas it shares.
  if (shared_canvas_) presenter_->settle();
  GpuSyncPoint sync = encoder.submit();
  ++frames_submitted_;
  // Queued behind this frame now, the builds held back for it no longer delay it.
  if (frames_submitted_ == 1) pipeline_builds_->let_held_builds_go();
  fill_clears_->submitted(sync);
  // A window's first frames draw its backgrounds and text, then its icons; what it builds ahead
  // beyond those is compiled behind them, before the first input needs it.
  if (windowed && frames_submitted_ == kFramesBeforeLaterWarmUps)
    pipeline_builds_->warm_up_pending(kEarlyFramePipelines, pipeline_target());
  if (windowed) {
    std::swap(drawn_, prints_);
    drawn_words_ = frame_contours.words;
    drawn_removals_ = atlas_->removals();
    canvas_valid_ = true;
  }
  instance_belt_->flush(sync);
  atlas_->after_frame(sync);
  // At most one frame in flight; a frame presented directly is read once it is done.
  wait_for_gpu();
  last_sync_ = sync;
  if (shows) {
    wait_for_gpu();
    const HostArea shown_area{static_cast<std::uint32_t>(shown.offset.x), static_cast<std::uint32_t>(shown.offset.y),
                              shown.extent.width, shown.extent.height};
    if (shared_canvas_)
      presenter_->present_shared(shown_area, shared_canvas_->row_pixels, height_);
    else
      presenter_->present(HostPixels{reinterpret_cast<const std::uint8_t*>(presented_pixels_.data), width_ * 4, width_, height_},
                          shown_area);
    exposed_ = false;
  }
}

bool GpuRenderer::pipelines_settled() const {
  return std::none_of(kPipelineSlots.begin(), kPipelineSlots.end(),
                      [&](PipelineSlot slot) { return pipeline_builds_->unsettled(slot); });
}

void GpuRenderer::measure_fill(GpuCommandEncoder& encoder, const FillKey& key, const scene::Quad& fill, const BufferPiece& words,
                               std::uint32_t word_count) {
  const GpuTextureView& pixel = fill_clears_->begin_measure(encoder, key);
  encoder.begin_render("fill clear", {RenderTarget{&pixel, InitOp::ClearTransparentBlack, FinishOp::Store}});
  shader::Quad record = to_record(fill);
  record.bounds = {0, 0, 1, 1};
  record.content_mask = record.bounds;
  const shader::GlobalParams globals{1.0f, 1.0f, key.premultiplied, word_count};
  const BufferPiece piece = instance_belt_->alloc_bytes(&record, sizeof record);
  const GpuRenderPipeline& opaque = pipeline(&GpuPipelines::quads_opaque);
  encoder.bind_pipeline(opaque);
  GroupData data(opaque.groups[0]);
  data.plain(0, &globals, sizeof globals);
  data.buffer(1, piece);
  data.buffer(2, words);
  encoder.bind_group(opaque, 0, data);
  encoder.draw(4, 1);
  encoder.end_render();
  fill_clears_->finish_measure(encoder);
}

void GpuRenderer::rasterize_paths(GpuCommandEncoder& encoder, const Scene& scene, const PrimitiveBatch& batch,
                                  const BufferPiece& words, std::uint32_t word_count,
                                  const GpuTextureView& frame_view, std::optional<VkRect2D> area) {
  std::vector<shader::PathRasterizationVertex> vertices;
  std::vector<Bounds<float>> bounds;
  for (std::size_t i = batch.begin; i < batch.end; ++i) {
    const scene::Path& path = scene.paths[i];
    const Bounds<float> clip = clipped(path.bounds, path.content_mask);
    bounds.push_back(clip);
    const shader::Background fill = to_shader(path.color);
    for (const Point<float>& p : path.vertices) {
      shader::PathRasterizationVertex v;
      v.x = p.x;
      v.y = p.y;
      // Straight-edged triangles: curve coordinates that do not vary cover the pixel fully.
      v.s = 0;
      v.t = 1;
      v.fill = fill;
      v.bounds = to_shader(clip);
      v.contour_reference = path.contour_reference;
      vertices.push_back(v);
    }
  }
  // Only the pixels that the batch's sprites read are cleared, drawn and resolved.
  std::vector<shader::Bounds> sprites = path_sprite_bounds(bounds);
  const std::vector<VkRect2D> rects = path_pass_rects(sprites, width_, height_);
  const VkRect2D raster_area = bounding_rect(rects);
  ensure_path_targets();
  const bool multisampled = msaa_.image != VK_NULL_HANDLE;
  encoder.init_texture(intermediate_);
  if (multisampled) encoder.init_texture(msaa_);
  // Resolved at the end of the pass over its whole area: a separate resolve per rectangle would
  // cost one more pass, and so one more drain of a CPU rasteriser, for every batch.
  if (multisampled)
    encoder.begin_render("rasterize paths", {RenderTarget{&msaa_view_, InitOp::DontCare, FinishOp::Resolve, &intermediate_view_}}, raster_area);
  else
    encoder.begin_render("rasterize paths", {RenderTarget{&intermediate_view_, InitOp::DontCare, FinishOp::Store}}, raster_area);
  encoder.clear_rects(rects);
  shader::GlobalParams raster_globals{static_cast<float>(width_), static_cast<float>(height_), 0u, word_count};
  if (!vertices.empty()) {
    BufferPiece piece = instance_belt_->alloc_bytes(vertices.data(), vertices.size() * sizeof(shader::PathRasterizationVertex));
    const GpuRenderPipeline& pipeline = this->pipeline(
        pipeline_for(scene.paths, batch, &GpuPipelines::path_rasterization, &GpuPipelines::path_rasterization_lean));
    encoder.bind_pipeline(pipeline);
    GroupData data(pipeline.groups[0]);
    data.plain(0, &raster_globals, sizeof raster_globals);
    data.buffer(1, piece);
    data.buffer(2, words);
    encoder.bind_group(pipeline, 0, data);
    encoder.draw(static_cast<std::uint32_t>(vertices.size()), 1);
    ++draw_calls_;
  }
  encoder.end_render();

  encoder.begin_render("main", {RenderTarget{&frame_view, InitOp::Load, FinishOp::Store}}, area);
  if (sprites.empty()) return;
  shader::GlobalParams globals{static_cast<float>(width_), static_cast<float>(height_),
                               alpha_ == AlphaMode::PreMultiplied ? 1u : 0u, word_count};
  BufferPiece piece = instance_belt_->alloc_bytes(sprites.data(), sprites.size() * sizeof(shader::Bounds));
  const GpuRenderPipeline& paths = pipeline(&GpuPipelines::paths);
  encoder.bind_pipeline(paths);
  GroupData data(paths.groups[0]);
  data.plain(0, &globals, sizeof globals);
  data.texture(1, intermediate_view_);
  data.sampler(2, sampler_);
  data.buffer(3, piece);
  encoder.bind_group(paths, 0, data);
  encoder.draw(4, static_cast<std::uint32_t>(sprites.size()));
  ++draw_calls_;
}

OffscreenImage GpuRenderer::read_back() {
  wait_for_gpu();
  OffscreenImage image;
  image.width = width_;
  image.height = height_;
  image.rgba.resize(static_cast<std::size_t>(width_) * height_ * 4);
  if (readback_.data == nullptr) return image;
  std::memcpy(image.rgba.data(), readback_.data, image.rgba.size());
  const bool bgra = format_ == TextureFormat::Bgra8Unorm || format_ == TextureFormat::Bgra8UnormSrgb;
  if (bgra)
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  return image;
}

}  // namespace glaze::gpu
