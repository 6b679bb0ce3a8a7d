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

#include "glaze/renderer/fill_clear.h"
#include "glaze/renderer/frame_damage.h"
#include "glaze/renderer/gpu_atlas.h"
#include "glaze/renderer/gpu_belt.h"
#include "glaze/renderer/gpu_device.h"
#include "glaze/renderer/gpu_encoder.h"
#include "glaze/renderer/gpu_surface.h"
#include "glaze/renderer/host_canvas.h"
#include "glaze/renderer/host_presenter.h"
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

// The pipeline a batch of quads draws with: the plain one when every quad is a solid fill
// without corners, borders or contour; the lean one without contours, dashes or gradients; else
// the full one.
PipelineSlot quad_pipeline(const std::vector<scene::Quad>& quads, const PrimitiveBatch& batch);

// Whether a quad is an opaque solid fill whose every pixel comes out the same drawn without
// blending, once its rectangle is cut to its content mask: no mask edge passes through pixel
// centres, where the mask test and the rasteriser's edge rule could part.
bool opaque_fill(const scene::Quad& q);

// A batch of quads as it is drawn: runs in order, each with its pipeline. A large plain fill
// (a background, a panel) takes the opaque or the plain stage of its own, whatever corners or
// borders the quads beside it have; small and other quads keep `quad_pipeline` of their run.
struct QuadRun {
  std::size_t begin;
  std::size_t end;
  PipelineSlot slot;
};
std::vector<QuadRun> quad_runs(const std::vector<scene::Quad>& quads, const PrimitiveBatch& batch);

// Path sprites of one batch: one per path when their clipped bounds are pairwise disjoint,
// otherwise one covering their union, so that no pixel of the intermediate texture is copied
// twice.
std::vector<shader::Bounds> path_sprite_bounds(const std::vector<Bounds<float>>& clipped_bounds);

// Every primitive of the scene in drawing order: a fingerprint of the record its stage reads
// (without the draw order, which the position in the list stands for) and the pixels it reaches.
std::vector<PrimitivePrint> scene_prints(const Scene& scene);
// The same into `prints`, from the scene's `scene_batches`.
void scene_prints(const Scene& scene, const std::vector<PrimitiveBatch>& batches, std::vector<PrimitivePrint>& prints);

// How an X window's frames reach it: chosen by the device (a software device shows frames itself,
// a hardware one through its swapchain), or one of the two.
enum class XcbPresentation { ByDevice, Swapchain, Direct };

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
  // A window renderer for an X window: its surface, then the renderer at the window's size.
  // Surface creation errors come back as their debug text ("PlatformNotSupported", ...).
  static halvo::Result<std::unique_ptr<GpuRenderer>> create_for_xcb(GpuContext context, xcb_connection_t* connection,
                                                                     int screen, std::uint32_t window, std::uint32_t visual,
                                                                     std::uint32_t width, std::uint32_t height, bool transparent,
                                                                     XcbPresentation presentation = XcbPresentation::ByDevice);
  // A window renderer that hands each frame's changed pixels to `presenter` (no swapchain).
  static std::unique_ptr<GpuRenderer> create_direct(GpuContext context, std::unique_ptr<HostPresenter> presenter,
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
  // The window lost what it showed (an Expose): a window presenting directly shows its whole
  // canvas again at the next draw, even an unchanged one.
  void mark_exposed() { exposed_ = true; }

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
  // Frames presented directly that were the same as the one shown, with nothing exposed: nothing
  // was recorded, submitted or shown for them.
  std::uint64_t frames_unchanged() const { return frames_unchanged_; }
  // Pixels of the render area over all frames drawn so far (what a partial redraw saves); kept
  // for the tests.
  std::uint64_t pixels_drawn() const { return pixels_drawn_; }
  // Kept for the tests and benchmarks, which check through these how frames were drawn and
  // presented; the program reads none of them (down to `pipelines_settled`).
  bool presents_directly() const { return presenter_ != nullptr; }
  // Frames are drawn straight into the pixels the presenter shows, with no copy.
  bool draws_into_presented_pixels() const { return shared_canvas_.has_value(); }
  bool has_msaa_target() const { return msaa_.image != VK_NULL_HANDLE; }
  std::uint64_t frames_skipped() const { return frames_skipped_; }
  // Draw calls recorded over all frames so far (not counting the one-pixel draws that learn the
  // bytes of a fill colour).
  std::uint64_t draw_calls() const { return draw_calls_; }
  // Frames whose main pass cleared to an opaque fill instead of drawing it.
  std::uint64_t fills_cleared() const { return fills_cleared_; }
  // No pipeline build of this renderer is still running or waiting for its warm-up: the stages
  // its frames draw with no longer change.
  bool pipelines_settled() const;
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
  bool windowed() const { return surface_ || presenter_; }
  void rasterize_paths(GpuCommandEncoder& encoder, const Scene& scene, const PrimitiveBatch& batch,
                       const BufferPiece& words, std::uint32_t word_count, const GpuTextureView& frame_view,
                       std::optional<VkRect2D> area);
  // The part of the target this frame draws: all of it, a changed region, or nothing (an empty
  // extent).
  VkRect2D redraw_area(const std::vector<PrimitivePrint>& prints, const FrameContours& contours);

  GpuContext context_;
  GpuDevice& gpu_;
  std::optional<GpuSurface> surface_;
  std::unique_ptr<HostPresenter> presenter_;
  GpuBuffer presented_pixels_;  // the canvas read back for `presenter_`, row for row
  // The canvas in the presenter's shared pixels, where the device can draw there (then there is
  // no read-back buffer).
  std::optional<HostCanvas> shared_canvas_;
  bool exposed_ = false;
  bool transparent_ = false;
  bool needs_reconfigure_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  TextureFormat format_ = TextureFormat::Bgra8Unorm;
  AlphaMode alpha_ = AlphaMode::Ignored;
  std::unique_ptr<GpuCommandEncoder> encoder_;
  GpuPipelines pipelines_;
  std::unique_ptr<PipelineBuilds> pipeline_builds_;
  const GpuRenderPipeline& pipeline(PipelineSlot slot);
  PipelineTarget pipeline_target() const { return {format_, alpha_, settings_.path_sample_count}; }
  // Starts side by side the builds of the pipelines `batches` draw with that are not built yet.
  void build_pipelines_ahead(const Scene& scene, const std::vector<PrimitiveBatch>& batches);
  void ensure_path_targets();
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
  std::uint64_t frames_unchanged_ = 0;
  // A window's frames are drawn into this retained image and copied to the swapchain's, so a
  // frame redraws only what changed since the one before (what `drawn_` describes).
  GpuTexture canvas_;
  GpuTextureView canvas_view_;
  bool canvas_fresh_ = false;  // not yet in the general layout
  bool canvas_valid_ = false;  // holds the frame `drawn_` describes
  std::vector<PrimitivePrint> drawn_;
  std::vector<PrimitivePrint> prints_;  // the frame being drawn, then the room for the next
  std::vector<std::uint32_t> drawn_words_;
  std::uint64_t drawn_removals_ = 0;
  std::uint64_t pixels_drawn_ = 0;
  std::uint64_t draw_calls_ = 0;
  std::uint64_t fills_cleared_ = 0;
  std::unique_ptr<FillClears> fill_clears_;
  // The opaque stage is still being built, or was built without a warm-up that has yet to be
  // given: drawing with it now would compile it in this frame on a device that compiles on the
  // processor.
  bool opaque_stage_pending() const { return pipeline_builds_->unsettled(&GpuPipelines::quads_opaque); }
  // Draws `fill` into the fill clears' pixel to learn the bytes it comes out as.
  void measure_fill(GpuCommandEncoder& encoder, const FillKey& key, const scene::Quad& fill, const BufferPiece& words,
                    std::uint32_t word_count);
  // The instances of the draw being gathered: one stage and texture, records in drawing order.
  struct QueuedDraw {
    PrimitiveKind kind = PrimitiveKind::Quads;
    PipelineSlot slot = nullptr;
    std::uint32_t texture_id = 0;
    std::uint32_t count = 0;
    std::vector<std::byte> records;  // its room is kept from frame to frame
    void clear() {
      count = 0;
      records.clear();
    }
  };
  QueuedDraw queued_draw_;
};

}  // namespace glaze::gpu
