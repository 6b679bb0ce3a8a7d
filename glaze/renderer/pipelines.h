#pragma once
// The renderer's pipelines (eight stages, most in a full and a lean variant, quads also plain and
// opaque), their data layouts and blends, and the renderer settings
// read from the environment.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <future>
#include <span>
#include <optional>
#include <string>

#include "glaze/renderer/gpu_pipeline.h"
#include "glaze/renderer/gpu_surface.h"

namespace glaze::gpu {

struct GpuPipelines {
  GpuRenderPipeline quads;
  GpuRenderPipeline shadows;
  GpuRenderPipeline path_rasterization;
  GpuRenderPipeline paths;
  GpuRenderPipeline underlines;
  GpuRenderPipeline mono_sprites;
  GpuRenderPipeline poly_sprites;
  GpuRenderPipeline surfaces;
  // Lean variants of the same stages for batches that need no contour coverage, dash or
  // gradient: "paths" only copies and surfaces are never drawn, so they have none.
  GpuRenderPipeline quads_lean;
  GpuRenderPipeline shadows_lean;
  GpuRenderPipeline path_rasterization_lean;
  GpuRenderPipeline underlines_lean;
  GpuRenderPipeline mono_sprites_lean;
  GpuRenderPipeline poly_sprites_lean;
  // Quads with nothing but a solid fill (no corners, borders or contour), drawn by the lean
  // stage reduced to the fill: the window's backgrounds, panels and the caret.
  GpuRenderPipeline quads_plain;
  // The plain stage for opaque fills, written without blending: the result is the same as
  // blending an opaque colour, but a CPU rasteriser then skips reading what lies under it and
  // drops what earlier draws (the clear among them) left in the tiles the fill covers.
  GpuRenderPipeline quads_opaque;
};

struct RendererSettings {
  std::uint32_t path_sample_count = 1;
  std::array<float, 4> gamma_ratios{};
  float grayscale_enhanced_contrast = 1.0f;
};

// The data layout of each pipeline, as the fixed library declares its group.
ShaderDataLayout quad_layout();
ShaderDataLayout shadow_layout();
ShaderDataLayout path_rasterization_layout();
ShaderDataLayout path_layout();
ShaderDataLayout underline_layout();
ShaderDataLayout mono_sprite_layout();
ShaderDataLayout poly_sprite_layout();
ShaderDataLayout surface_layout();

using PipelineSlot = GpuRenderPipeline GpuPipelines::*;
inline constexpr std::array<PipelineSlot, 16> kPipelineSlots{
    &GpuPipelines::quads,          &GpuPipelines::shadows,           &GpuPipelines::path_rasterization,
    &GpuPipelines::paths,          &GpuPipelines::underlines,        &GpuPipelines::mono_sprites,
    &GpuPipelines::poly_sprites,   &GpuPipelines::surfaces,          &GpuPipelines::quads_lean,
    &GpuPipelines::shadows_lean,   &GpuPipelines::path_rasterization_lean, &GpuPipelines::underlines_lean,
    &GpuPipelines::mono_sprites_lean, &GpuPipelines::poly_sprites_lean, &GpuPipelines::quads_plain,
    &GpuPipelines::quads_opaque};

// What every pipeline of a renderer draws into.
struct PipelineTarget {
  TextureFormat format;
  AlphaMode alpha;
  std::uint32_t path_sample_count;
  friend bool operator==(const PipelineTarget&, const PipelineTarget&) = default;
};

// Stops with "fixed GLAZE shader capability validation failed" and the reason, or "Host struct
// '{}' size doesn't match the shader".
void validate_fixed_shaders(GpuDevice& gpu);
// The pipeline of `slot`, built now.
GpuRenderPipeline create_pipeline(GpuDevice& gpu, PipelineSlot slot, const PipelineTarget& target);
// The pipeline of `slot`, built the first time it is asked for: a renderer compiles only the
// stages its scenes draw with (a driver that compiles on the processor spends most of a start
// on them), and each new one is added to the stored pipeline cache.
const GpuRenderPipeline& ensure_pipeline(GpuDevice& gpu, GpuPipelines& pipelines, PipelineSlot slot,
                                         const PipelineTarget& target);
// The sampler the sprite and path stages read their textures with.
SamplerDesc sprite_sampler_desc();
// Draws once with `pipeline` into a one-pixel target of `target`'s format, with a texture and
// sampler like the window's, and waits until it is drawn. A driver that compiles on the
// processor compiles a pipeline's code for the state of its first draw, on its queue; done as
// each build ends, that work leaves the window's first frame and overlaps the rest of the start.
void warm_up_pipeline(GpuDevice& gpu, PipelineSlot slot, const GpuRenderPipeline& pipeline, const PipelineTarget& target);
// A driver that compiles on the processor compiles on its device's one queue, one pipeline after
// another, so the first frame's pipelines would cost the sum of their compile times. This builds
// and warms up `slot` on a device of its own (and then lets that device go): builds on threads of
// their own then compile side by side, and the driver keeps the code in its shader cache, from
// which the warm-up on `gpu` loads it. False, having done nothing, for a device that compiles
// elsewhere or when no second device of the same driver can be opened.
bool compile_on_own_device(const GpuDevice& gpu, PipelineSlot slot, const PipelineTarget& target);
// Builds of pipelines on threads of their own. A driver that compiles on the processor takes
// tens of milliseconds a pipeline, one after another on the thread that asks; the first frame of
// a window needs several, so they are compiled side by side and each is taken when it is first
// drawn with, after a warm-up draw. The builds of one set share one target; a build not taken
// is destroyed.
//
// The contour stages' builds wait until the first frame is submitted (`let_held_builds_go`):
// that frame draws stand-ins for them, and on a driver that compiles on the processor their
// compiles would take the processor, the driver's loader (which makes one device at a time) and
// the device's one queue from the compiles of the stages it does draw with. They are still
// pending meanwhile, so the views draw their stand-ins.
class PipelineBuilds {
 public:
  explicit PipelineBuilds(GpuDevice& gpu);
  ~PipelineBuilds() { discard(); }
  PipelineBuilds(const PipelineBuilds&) = delete;
  PipelineBuilds& operator=(const PipelineBuilds&) = delete;

  // Starts a build of each slot of `slots` that `pipelines` lacks and none builds yet, each
  // followed by a warm-up draw unless `warm_up` is false.
  void start(const GpuPipelines& pipelines, std::span<const PipelineSlot> slots, const PipelineTarget& target,
             bool warm_up = true);
  // Follows each build of `slots` that is still pending and was started without a warm-up
  // with one, on a thread of its own: the driver then compiles it while the window waits for
  // input, instead of in the frame that first draws with it.
  void warm_up_pending(std::span<const PipelineSlot> slots, const PipelineTarget& target);
  // Moves the build of `slot`, once it is done, into `pipelines`; false when none was started.
  // A build that still waits for the first frame is let go first: the frame that takes it
  // draws with it.
  bool take(GpuPipelines& pipelines, PipelineSlot slot);
  // The window's first frame is on the device's queue, or no first frame will come for these
  // builds: those held back for it go ahead.
  void let_held_builds_go();
  // Waits for every build and destroys what they built (the target changed, or the renderer goes).
  void discard();
  bool pending(PipelineSlot slot) const;
  // A build of `slot` was started and is not done yet.
  bool building(PipelineSlot slot) const;
  // A build of `slot` was started without a warm-up and has been given none since: a driver that
  // compiles on the processor would compile its code in the frame that first draws with it.
  bool unwarmed(PipelineSlot slot) const;
  // Still building or waiting for its warm-up: not to be drawn with yet on a device that compiles
  // on the processor.
  bool unsettled(PipelineSlot slot) const { return building(slot) || unwarmed(slot); }

 private:
  struct FirstFrameGate;
  GpuDevice& gpu_;
  std::array<std::future<GpuRenderPipeline>, kPipelineSlots.size()> builds_;
  std::array<bool, kPipelineSlots.size()> warmed_{};
  // Shared with the build threads, which are detached.
  std::shared_ptr<FirstFrameGate> first_frame_;
};

// The pipelines a window's first frame draws with: its backgrounds (plain fills) and its text.
inline constexpr std::array<PipelineSlot, 2> kFirstFramePipelines{&GpuPipelines::quads_plain, &GpuPipelines::mono_sprites_lean};
// What a window contour's edge is drawn with: the full quad stage (its fill and rim along the
// edge) and the full path stages (the shapes that lie near it, such as the window controls' glyphs).
// The dearest to build by far; while they build, a view that has a stand-in for its contour draws
// that (contour_stage.h), and the window shows its first frame without waiting for them.
inline constexpr std::array<PipelineSlot, 3> kContourStagePipelines{&GpuPipelines::quads, &GpuPipelines::path_rasterization,
                                                                    &GpuPipelines::paths};
// Icons, which a window draws from its next frames on, once their images are ready, quads
// with corners or borders, which a window at rest does not draw at first, and opaque fills,
// which the plain stage draws alike until their own is built. Built ahead without a warm-up: a
// driver that compiles on the processor compiles on its one queue, in turn, and that warm-up
// would be compiled before the first frame instead of after it.
inline constexpr std::array<PipelineSlot, 3> kEarlyFramePipelines{&GpuPipelines::poly_sprites_lean, &GpuPipelines::quads_lean,
                                                                  &GpuPipelines::quads_opaque};

// Builds begun as soon as the device exists (those of the first frame and of the next ones), for
// the target the platform expects its first window to draw into: on a processor-compiled device they then overlap the rest of the start
// (fonts, the interface, the window) instead of following it. The first renderer of that target
// takes them; a renderer of another target leaves them, and they go with the context.
struct PipelineHeadStart {
  std::mutex mutex;
  PipelineTarget target{};
  std::unique_ptr<PipelineBuilds> builds;
};
void start_pipeline_head_start(GpuContext& context, const PipelineTarget& target);
// The head start's builds when they were begun for `target`, once; none otherwise, and then the
// builds it holds for a first frame go ahead (the first renderer draws into another target).
std::unique_ptr<PipelineBuilds> take_pipeline_head_start(const GpuContext& context, const PipelineTarget& target);

// Every pipeline at once, after the validation. The renderer builds its pipelines as frames first
// need them (above), so this is kept for the tests, which build the whole set to show each one
// compiles and links.
GpuPipelines create_pipelines(GpuDevice& gpu, TextureFormat format, AlphaMode alpha, std::uint32_t path_sample_count);
// Destroys the pipelines that were built and leaves the set empty.
void destroy_pipelines(GpuDevice& gpu, GpuPipelines& pipelines);
BlendState surface_blend(AlphaMode alpha);

using EnvironmentLookup = std::function<std::optional<std::string>(const char*)>;
RendererSettings renderer_settings_from_environment(const GpuDevice& gpu);
RendererSettings renderer_settings_from(VkSampleCountFlags supported_color_samples, const EnvironmentLookup& lookup);

}  // namespace glaze::gpu
