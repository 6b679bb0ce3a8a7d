#include "glaze/renderer/gpu_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fmt/format.h>

#include "glaze/contour/contour_words.h"
#include "glaze/platform/fatal.h"
#include "glaze/renderer/shader_records.h"

namespace glaze::gpu {
namespace {

constexpr std::uint32_t kEncoderBuffers = 2;
constexpr std::size_t kKinds = 6;

shader::Bounds to_shader(const Bounds<float>& b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }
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

Bounds<float> clipped(const Bounds<float>& bounds, const ContentMask& mask) {
  Bounds<float> b = intersect(bounds, mask.bounds);
  b.size.width = std::max(b.size.width, 0.0f);
  b.size.height = std::max(b.size.height, 0.0f);
  return b;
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
                                                                         std::uint32_t width, std::uint32_t height, bool transparent) {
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
  config.usage = kUsageTarget;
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
  encoder_ = std::make_unique<GpuCommandEncoder>(gpu_, "main", kEncoderBuffers);
  settings_ = renderer_settings_from_environment(gpu_);
  pipelines_ = create_pipelines(gpu_, format_, alpha_, settings_.path_sample_count);
  instance_belt_ = std::make_unique<GpuBelt>(gpu_, "instances", kInstanceBeltChunkBytes, kInstanceBeltAlignment, MemoryKind::Shared);
  atlas_ = std::make_shared<GpuAtlas>(gpu_);
  sampler_ = create_sampler(gpu_, sprite_sampler_desc());
  create_intermediates();
}

void GpuRenderer::create_intermediates() {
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
  if (atlas_) atlas_->destroy();
  destroy_sampler(gpu_, sampler_);
  instance_belt_.reset();
  encoder_.reset();
  destroy_pipelines(gpu_, pipelines_);
  if (surface_) destroy_surface(gpu_, *surface_);
  destroy_intermediates();
  destroy_offscreen_target();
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
  } else {
    destroy_offscreen_target();
    create_offscreen_target();
  }
  destroy_intermediates();
  create_intermediates();
}

void GpuRenderer::update_transparency(bool transparent) {
  if (transparent == transparent_) return;
  transparent_ = transparent;
  if (!surface_) return;
  wait_for_gpu();
  configure(transparent);
  destroy_pipelines(gpu_, pipelines_);
  pipelines_ = create_pipelines(gpu_, format_, alpha_, settings_.path_sample_count);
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

  const auto word_count = static_cast<std::uint32_t>(frame_contours.words.size());
  BufferPiece words = instance_belt_->alloc_bytes(frame_contours.words.data(), frame_contours.words.size() * 4);
  GpuCommandEncoder& encoder = *encoder_;
  encoder.start();
  atlas_->before_frame(encoder);

  // An out-of-date surface gives no image: the frame's uploads are still submitted, nothing is
  // presented, and the surface is reconfigured at the next draw. Its passes are not recorded:
  // the image the surface hands back then is not ours to draw into.
  std::optional<Frame> frame;
  const GpuTextureView* frame_view = &offscreen_view_;
  VkImage frame_image = offscreen_.image;
  if (surface_) {
    frame = acquire_frame(gpu_, *surface_);
    frame_view = frame->view;
    frame_image = frame->image;
    if (!frame->acquired) {
      needs_reconfigure_ = true;
      ++frames_unacquired_;
      finish_frame(encoder.submit());
      return;
    }
  }
  encoder.init_texture(frame_image, VK_IMAGE_ASPECT_COLOR_BIT);
  const shader::GlobalParams globals{static_cast<float>(width_), static_cast<float>(height_),
                                     alpha_ == AlphaMode::PreMultiplied ? 1u : 0u, word_count};
  encoder.begin_render("main", {RenderTarget{frame_view, InitOp::ClearTransparentBlack, FinishOp::Store}});

  const auto draw_instances = [&](const GpuRenderPipeline& pipeline, const auto& records, const auto& bind) {
    if (records.empty()) return;
    BufferPiece piece = instance_belt_->alloc_bytes(records.data(), records.size() * sizeof(records[0]));
    encoder.bind_pipeline(pipeline);
    GroupData data(pipeline.groups[0]);
    data.plain(0, &globals, sizeof globals);
    bind(data, piece);
    encoder.bind_group(pipeline, 0, data);
    encoder.draw(4, static_cast<std::uint32_t>(records.size()));
    ++draw_calls_;
  };
  const auto instances = [](const auto& primitives, const PrimitiveBatch& batch) {
    std::vector<decltype(to_record(primitives.front()))> records;
    records.reserve(batch.end - batch.begin);
    for (std::size_t i = batch.begin; i < batch.end; ++i) records.push_back(to_record(primitives[i]));
    return records;
  };
  // Quads, shadows and underlines share one group layout.
  const auto plain_group = [&](GroupData& data, const BufferPiece& piece) {
    data.buffer(1, piece);
    data.buffer(2, words);
  };
  for (const PrimitiveBatch& batch : scene_batches(scene)) {
    switch (batch.kind) {
      case PrimitiveKind::Quads: draw_instances(pipelines_.quads, instances(scene.quads, batch), plain_group); break;
      case PrimitiveKind::Shadows: draw_instances(pipelines_.shadows, instances(scene.shadows, batch), plain_group); break;
      case PrimitiveKind::Underlines: draw_instances(pipelines_.underlines, instances(scene.underlines, batch), plain_group); break;
      case PrimitiveKind::MonochromeSprites: {
        const std::uint32_t texture = scene.monochrome_sprites[batch.begin].tile.texture_id;
        draw_instances(pipelines_.mono_sprites, instances(scene.monochrome_sprites, batch),
                       [&](GroupData& data, const BufferPiece& piece) {
                         data.plain(1, settings_.gamma_ratios.data(), 16);
                         data.plain(2, &settings_.grayscale_enhanced_contrast, 4);
                         data.texture(3, atlas_->get_texture_info(AtlasTextureKind::Monochrome, texture));
                         data.sampler(4, sampler_);
                         data.buffer(5, piece);
                         data.buffer(6, words);
                       });
        break;
      }
      case PrimitiveKind::PolychromeSprites: {
        const std::uint32_t texture = scene.polychrome_sprites[batch.begin].tile.texture_id;
        draw_instances(pipelines_.poly_sprites, instances(scene.polychrome_sprites, batch),
                       [&](GroupData& data, const BufferPiece& piece) {
                         data.texture(1, atlas_->get_texture_info(AtlasTextureKind::Polychrome, texture));
                         data.sampler(2, sampler_);
                         data.buffer(3, piece);
                         data.buffer(4, words);
                       });
        break;
      }
      case PrimitiveKind::Paths:
        encoder.end_render();
        rasterize_paths(encoder, scene, batch, words, word_count);
        encoder.begin_render("main", {RenderTarget{frame_view, InitOp::Load, FinishOp::Store}});
        draw_path_sprites(encoder, scene, batch, globals);
        break;
    }
  }
  encoder.end_render();
  if (frame) {
    encoder.present(*frame);
  } else {
    encoder.begin_transfer("read back");
    encoder.copy_texture_to_buffer(offscreen_.image, width_, height_, readback_);
  }
  finish_frame(encoder.submit());
}

void GpuRenderer::finish_frame(GpuSyncPoint sync) {
  ++frames_submitted_;
  instance_belt_->flush(sync);
  atlas_->after_frame(sync);
  // At most one frame in flight: each draw returns once the frame before has finished.
  wait_for_gpu();
  last_sync_ = sync;
}

namespace {

// The clipped bounds of a batch's paths, in order.
std::vector<Bounds<float>> path_bounds(const Scene& scene, const PrimitiveBatch& batch) {
  std::vector<Bounds<float>> bounds;
  for (std::size_t i = batch.begin; i < batch.end; ++i) bounds.push_back(clipped(scene.paths[i].bounds, scene.paths[i].content_mask));
  return bounds;
}

}  // namespace

void GpuRenderer::rasterize_paths(GpuCommandEncoder& encoder, const Scene& scene, const PrimitiveBatch& batch,
                                  const BufferPiece& words, std::uint32_t word_count) {
  std::vector<shader::PathRasterizationVertex> vertices;
  for (std::size_t i = batch.begin; i < batch.end; ++i) {
    const scene::Path& path = scene.paths[i];
    const Bounds<float> clip = clipped(path.bounds, path.content_mask);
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
  const bool multisampled = msaa_.image != VK_NULL_HANDLE;
  encoder.init_texture(intermediate_);
  if (multisampled) {
    encoder.init_texture(msaa_);
    encoder.begin_render("rasterize paths",
                         {RenderTarget{&msaa_view_, InitOp::ClearTransparentBlack, FinishOp::Resolve, &intermediate_view_}});
  } else {
    encoder.begin_render("rasterize paths", {RenderTarget{&intermediate_view_, InitOp::ClearTransparentBlack, FinishOp::Store}});
  }
  if (!vertices.empty()) {
    const shader::GlobalParams raster_globals{static_cast<float>(width_), static_cast<float>(height_), 0u, word_count};
    BufferPiece piece = instance_belt_->alloc_bytes(vertices.data(), vertices.size() * sizeof(shader::PathRasterizationVertex));
    const GpuRenderPipeline& pipeline = pipelines_.path_rasterization;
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
}

void GpuRenderer::draw_path_sprites(GpuCommandEncoder& encoder, const Scene& scene, const PrimitiveBatch& batch,
                                    const shader::GlobalParams& globals) {
  const std::vector<shader::Bounds> sprites = path_sprite_bounds(path_bounds(scene, batch));
  if (sprites.empty()) return;
  BufferPiece piece = instance_belt_->alloc_bytes(sprites.data(), sprites.size() * sizeof(shader::Bounds));
  const GpuRenderPipeline& paths = pipelines_.paths;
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
