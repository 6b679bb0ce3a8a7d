#pragma once
// The window renderer: turns one finished scene into one image: contour words, atlas flush,
// the "main" pass with its primitive batches, the "rasterize paths" passes, submission and
// presentation, at most one frame in flight. An offscreen form draws into its own texture and
// reads the pixels back, so that scenes can be compared as images without a window.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "glaze/renderer/gpu_atlas.h"
#include "glaze/renderer/gpu_belt.h"
#include "glaze/renderer/gpu_device.h"
#include "glaze/renderer/gpu_encoder.h"
#include "glaze/renderer/gpu_surface.h"
#include "glaze/renderer/pipelines.h"
#include "glaze/renderer/shader_records.h"
#include "glaze/contour/contour_frame_budget.h"
#include "glaze/platform/frame_contours.h"
#include "glaze/window/scene.h"

namespace glaze::gpu {

inline constexpr std::uint32_t kContourHeaderOnlyWords = 4100;
inline constexpr std::uint32_t kGpuWaitSliceMs = 10000;
inline constexpr VkDeviceSize kInstanceBeltChunkBytes = 4096;
inline constexpr VkDeviceSize kInstanceBeltAlignment = 64;

// The frame's contour state: its word buffer ("b_contour_masks") and whether preparation is
// ready. Each primitive of the scene carries its own contour reference into the buffer.
using FrameContours = glaze::FrameContours;
static_assert(kContourHeaderOnlyWords == kFrameContourHeaderOnlyWords);

// The frame's words and status from its contour budget (references are the primitives').
FrameContours frame_contours(const contour::ContourFrameBudget& budget);

// One batch of the scene, in drawing order.
enum class PrimitiveKind { Shadows, Quads, Paths, Underlines, MonochromeSprites, PolychromeSprites };
struct PrimitiveBatch {
  PrimitiveKind kind;
  std::size_t begin;
  std::size_t end;
};
std::vector<PrimitiveBatch> scene_batches(const Scene& scene);

// Path sprites of one batch: one per path when their clipped bounds are pairwise disjoint,
// otherwise one covering their union, so that no pixel of the intermediate texture is copied
// twice.
std::vector<shader::Bounds> path_sprite_bounds(const std::vector<Bounds<float>>& clipped_bounds);

struct OffscreenImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel, straight from the target
};

class GpuRenderer {
 public:
  // A window renderer over a created surface, configured at the given size.
  static std::unique_ptr<GpuRenderer> create(GpuContext context, GpuSurface surface, std::uint32_t width, std::uint32_t height,
                                             bool transparent);
  // A window renderer for an X window: its surface and swapchain, then the renderer at the
  // window's size. Surface creation errors come back as their debug text ("PlatformNotSupported", ...).
  static halvo::Result<std::unique_ptr<GpuRenderer>> create_for_xcb(GpuContext context, xcb_connection_t* connection,
                                                                     int screen, std::uint32_t window, std::uint32_t visual,
                                                                     std::uint32_t width, std::uint32_t height, bool transparent);
  // A window renderer for a Wayland surface of `display`.
  static halvo::Result<std::unique_ptr<GpuRenderer>> create_for_wayland(GpuContext context, wl_display* display,
                                                                         wl_surface* surface, std::uint32_t width,
                                                                         std::uint32_t height, bool transparent);
  // An offscreen renderer drawing into a texture of the given size and format. Kept for the
  // tests, benchmarks and screenshots, which draw scenes without a window.
  static std::unique_ptr<GpuRenderer> create_offscreen(GpuContext context, std::uint32_t width, std::uint32_t height,
                                                       TextureFormat format = TextureFormat::Bgra8Unorm);
  ~GpuRenderer();
  GpuRenderer(const GpuRenderer&) = delete;
  GpuRenderer& operator=(const GpuRenderer&) = delete;

  void draw(const Scene& scene, const FrameContours* contours = nullptr);
  void update_drawable_size(std::uint32_t width, std::uint32_t height);
  void update_transparency(bool transparent);
  void wait_for_gpu();

  const std::shared_ptr<GpuAtlas>& atlas() const { return atlas_; }
  const RendererSettings& settings() const { return settings_; }
  const GpuSurface* surface() const { return surface_ ? &*surface_ : nullptr; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  TextureFormat format() const { return format_; }
  std::uint64_t frames_submitted() const { return frames_submitted_; }  // kept for the tests
  // Frames drawn but not presented because the surface gave no image (out of date): drawn
  // again, they show.
  std::uint64_t frames_unacquired() const { return frames_unacquired_; }
  // Kept for the tests, which check through these how frames were drawn.
  bool has_msaa_target() const { return msaa_.image != VK_NULL_HANDLE; }
  std::uint64_t frames_skipped() const { return frames_skipped_; }
  // Draw calls recorded over all frames so far.
  std::uint64_t draw_calls() const { return draw_calls_; }
  // The offscreen target's pixels after the last draw (RGBA order).
  OffscreenImage read_back();

 private:
  explicit GpuRenderer(GpuContext context);
  void create_common();
  void create_intermediates();
  void destroy_intermediates();
  void create_offscreen_target();
  void destroy_offscreen_target();
  void configure(bool transparent);
  // One batch of paths into the intermediate texture ("rasterize paths"), then its sprites into
  // the resumed "main" pass.
  void rasterize_paths(GpuCommandEncoder& encoder, const Scene& scene, const PrimitiveBatch& batch,
                       const BufferPiece& words, std::uint32_t word_count);
  // The belt, the atlas and the next frame learn a submitted frame's sync point.
  void finish_frame(GpuSyncPoint sync);
  void draw_path_sprites(GpuCommandEncoder& encoder, const Scene& scene, const PrimitiveBatch& batch,
                         const shader::GlobalParams& globals);

  GpuContext context_;
  GpuDevice& gpu_;
  std::optional<GpuSurface> surface_;
  bool transparent_ = false;
  bool needs_reconfigure_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  TextureFormat format_ = TextureFormat::Bgra8Unorm;
  AlphaMode alpha_ = AlphaMode::Ignored;
  std::unique_ptr<GpuCommandEncoder> encoder_;
  GpuPipelines pipelines_;
  RendererSettings settings_;
  std::unique_ptr<GpuBelt> instance_belt_;
  std::shared_ptr<GpuAtlas> atlas_;
  GpuSampler sampler_;
  GpuTexture intermediate_;
  GpuTextureView intermediate_view_;
  GpuTexture msaa_;
  GpuTextureView msaa_view_;
  GpuTexture offscreen_;
  GpuTextureView offscreen_view_;
  GpuBuffer readback_;
  std::optional<GpuSyncPoint> last_sync_;
  std::uint64_t frames_submitted_ = 0;
  std::uint64_t frames_skipped_ = 0;
  std::uint64_t frames_unacquired_ = 0;
  std::uint64_t draw_calls_ = 0;
};

}  // namespace glaze::gpu
