/*
 * Turns a pipeline slot, a pointer to a member of GpuPipelines, into a compiled render pipeline,
 * and offers three ways to fill a set: all at once, one on first use, or ahead on background
 * threads. Each way ends in create_pipeline, which picks shaders, layout, blend and shading by
 * slot. PipelineBuilds keeps one future per slot and shares a one-way gate with its detached
 * threads; a finished build reaches a GpuPipelines only through take(). A head start hangs such
 * builds on the context until a renderer with an equal target claims them. The end derives text
 * and path settings from environment values.
 */
#include "glaze/renderer/pipelines.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <utility>
#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/renderer/contour_stage.h"
#include "glaze/renderer/fixed_shaders.h"
#include "glaze/renderer/gpu_device.h"
#include "glaze/renderer/shader_records.h"
#include "foundation/thread_name.h"

namespace glaze::gpu {

namespace {

using K = ShaderBindingKind;

constexpr float kDefaultGamma = 1.8f;
// One row per gamma step of 0.1, from 1.0 in row 0 to 2.2 in row 12; renderer_settings_from clamps
// its index to these thirteen rows.
constexpr float kGammaRows[13][4] = {
    {0.0000f, 0.0000f, 0.0000f, 0.0000f},   {0.0166f, -0.0807f, 0.2227f, -0.0751f}, {0.0350f, -0.1760f, 0.4325f, -0.1370f},
    {0.0543f, -0.2821f, 0.6302f, -0.1876f}, {0.0739f, -0.3963f, 0.8167f, -0.2287f}, {0.0933f, -0.5161f, 0.9926f, -0.2616f},
    {0.1121f, -0.6395f, 1.1588f, -0.2877f}, {0.1300f, -0.7649f, 1.3159f, -0.3080f}, {0.1469f, -0.8911f, 1.4644f, -0.3234f},
    {0.1627f, -1.0170f, 1.6051f, -0.3347f}, {0.1773f, -1.1420f, 1.7385f, -0.3426f}, {0.1908f, -1.2652f, 1.8650f, -0.3476f},
    {0.2031f, -1.3864f, 1.9851f, -0.3501f},
};

std::optional<float> parse_float(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  float value = std::strtof(text->c_str(), &end);
  // The whole text has to be a number: "1.8x" leaves end at the x and counts as absent, so the
  // caller falls back to its default.
  if (end == text->c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_u32(const std::optional<std::string>& text) {
  // Ten digits are enough for 4294967295, and at most ten digits cannot overflow the 64-bit sum,
  // so one range check after the loop suffices. Signs and spaces are refused too, unlike in
  // parse_float.
  if (!text || text->empty() || text->size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The shaders read these structs from raw bytes, so a size that differs would shift the fields
// that follow; stopping at startup is preferred to drawing garbage.
void check_host_struct(const char* name, std::size_t host_size) {
  if (find_fixed_shader_struct(name) != host_size) glaze::fatal(fmt::format("Host struct '{}' size doesn't match the shader", name));
}

// Each value after Full passes one more stage constant than the one before it: none, then one, two
// and three. The constants go by position, so their order in make() matters.
enum class Shading { Full, Lean, Plain, Opaque };

GpuRenderPipeline make(GpuDevice& gpu, const char* name, ShaderDataLayout layout, const char* vs, const char* fs,
                       VkPrimitiveTopology topology, TextureFormat format, std::optional<BlendState> blend, std::uint32_t samples,
                       Shading shading) {
  RenderPipelineDesc desc;
  if (shading == Shading::Lean) {
    desc.name = std::string(name) + " (lean)";
    desc.stage_constants = {VK_FALSE};
  } else if (shading == Shading::Plain) {
    desc.name = std::string(name) + " (plain)";
    desc.stage_constants = {VK_FALSE, VK_TRUE};
  } else if (shading == Shading::Opaque) {
    desc.name = std::string(name) + " (plain)";
    desc.stage_constants = {VK_FALSE, VK_TRUE, VK_TRUE};
  }
  // Only Full leaves the name empty until here; the other shadings have already added their
  // suffix.
  if (desc.name.empty()) desc.name = name;
  desc.data_layouts = {std::move(layout)};
  desc.vertex_entry = vs;
  desc.fragment_entry = fs;
  desc.topology = topology;
  // An empty blend means the target is written without blending, which only the opaque quads ask
  // for.
  desc.color_targets = {ColorTarget{format, blend}};
  desc.sample_count = samples;
  return create_render_pipeline(gpu, desc);
}

}  // namespace

// In these layouts the last number is the byte size of a K::Plain entry; buffers, textures and
// samplers carry 0. Names, kinds and order have to agree with the group the shader declares.
ShaderDataLayout quad_layout() { return {{{"globals", K::Plain, 16}, {"b_quads", K::Buffer, 0}, {"b_contour_masks", K::Buffer, 0}}}; }
ShaderDataLayout shadow_layout() { return {{{"globals", K::Plain, 16}, {"b_shadows", K::Buffer, 0}, {"b_contour_masks", K::Buffer, 0}}}; }
ShaderDataLayout path_rasterization_layout() {
  return {{{"globals", K::Plain, 16}, {"b_path_vertices", K::Buffer, 0}, {"b_contour_masks", K::Buffer, 0}}};
}
ShaderDataLayout path_layout() {
  return {{{"globals", K::Plain, 16}, {"t_sprite", K::Texture, 0}, {"s_sprite", K::Sampler, 0}, {"b_path_sprites", K::Buffer, 0}}};
}
ShaderDataLayout underline_layout() {
  return {{{"globals", K::Plain, 16}, {"b_underlines", K::Buffer, 0}, {"b_contour_masks", K::Buffer, 0}}};
}
// The 16 bytes of gamma_ratios are the four floats of RendererSettings::gamma_ratios, and the 4
// bytes after them are the single contrast float.
ShaderDataLayout mono_sprite_layout() {
  return {{{"globals", K::Plain, 16},
           {"gamma_ratios", K::Plain, 16},
           {"grayscale_enhanced_contrast", K::Plain, 4},
           {"t_sprite", K::Texture, 0},
           {"s_sprite", K::Sampler, 0},
           {"b_mono_sprites", K::Buffer, 0},
           {"b_contour_masks", K::Buffer, 0}}};
}
ShaderDataLayout poly_sprite_layout() {
  return {{{"globals", K::Plain, 16},
           {"t_sprite", K::Texture, 0},
           {"s_sprite", K::Sampler, 0},
           {"b_poly_sprites", K::Buffer, 0},
           {"b_contour_masks", K::Buffer, 0}}};
}
ShaderDataLayout surface_layout() {
  return {{{"globals", K::Plain, 16},
           {"surface_locals", K::Plain, 40},
           {"t_y", K::Texture, 0},
           {"t_cb_cr", K::Texture, 0},
           {"s_surface", K::Sampler, 0},
           {"b_contour_masks", K::Buffer, 0}}};
}

// Only the colour source factor depends on the alpha mode: a premultiplied colour is added as it
// is, a straight one is first scaled by its alpha. The alpha channel uses ONE in both, so 0.5 over
// 0.5 gives 0.5 + 0.5 * 0.5 = 0.75; scaling by source alpha there would give 0.5.
BlendState surface_blend(AlphaMode alpha) {
  if (alpha == AlphaMode::PreMultiplied)
    return {{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
            {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD}};
  return {{VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
          {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD}};
}

// Capabilities are checked before struct sizes, and the first failure ends the process. Of the
// ways to build pipelines here, only create_pipelines calls this; ensure_pipeline and
// PipelineBuilds do not.
void validate_fixed_shaders(GpuDevice& gpu) {
  if (std::string refusal = fixed_shader_capability_refusal(gpu); !refusal.empty())
    glaze::fatal(fmt::format("fixed GLAZE shader capability validation failed: {}", refusal));
  check_host_struct("GlobalParams", sizeof(shader::GlobalParams));
  check_host_struct("SurfaceParams", sizeof(shader::SurfaceParams));
  check_host_struct("Quad", sizeof(shader::Quad));
  check_host_struct("Shadow", sizeof(shader::Shadow));
  check_host_struct("PathRasterizationVertex", sizeof(shader::PathRasterizationVertex));
  check_host_struct("PathSprite", sizeof(shader::PathSprite));
  check_host_struct("Underline", sizeof(shader::Underline));
  check_host_struct("MonochromeSprite", sizeof(shader::MonochromeSprite));
  check_host_struct("PolychromeSprite", sizeof(shader::PolychromeSprite));
}

// Touches no GpuPipelines and keeps nothing, which lets build threads run it for different slots
// at once; the caller owns the result. Pointers to members cannot be switched on, hence the chain
// of comparisons. A new member of GpuPipelines needs a branch here and an entry in kPipelineSlots.
GpuRenderPipeline create_pipeline(GpuDevice& gpu, PipelineSlot slot, const PipelineTarget& target) {
  const TextureFormat format = target.format;
  const BlendState blend = surface_blend(target.alpha);
  // Both path stages use fixed premultiplied colour factors, whatever the target's alpha mode is.
  const BlendState path_rasterization_blend{{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
                                            {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD}};
  // Alpha is summed here instead of composited: 0.25 over 0.5 gives 0.75, where the rasterization
  // blend gives 0.25 + 0.5 * 0.75 = 0.625.
  const BlendState path_blend{{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
                              {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD}};
  constexpr auto strip = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  constexpr auto list = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  constexpr Shading full = Shading::Full;
  constexpr Shading lean = Shading::Lean;
  // Only the two path rasterization slots use this count; the others are built with one sample.
  const std::uint32_t samples = target.path_sample_count;
  using P = GpuPipelines;
  if (slot == &P::quads) return make(gpu, "quads", quad_layout(), "vs_quad", "fs_quad", strip, format, blend, 1, full);
  if (slot == &P::shadows) return make(gpu, "shadows", shadow_layout(), "vs_shadow", "fs_shadow", strip, format, blend, 1, full);
  if (slot == &P::path_rasterization)
    return make(gpu, "path_rasterization", path_rasterization_layout(), "vs_path_rasterization", "fs_path_rasterization", list,
                format, path_rasterization_blend, samples, full);
  if (slot == &P::paths) return make(gpu, "paths", path_layout(), "vs_path", "fs_path", strip, format, path_blend, 1, full);
  if (slot == &P::underlines)
    return make(gpu, "underlines", underline_layout(), "vs_underline", "fs_underline", strip, format, blend, 1, full);
  if (slot == &P::mono_sprites)
    return make(gpu, "mono-sprites", mono_sprite_layout(), "vs_mono_sprite", "fs_mono_sprite", strip, format, blend, 1, full);
  if (slot == &P::poly_sprites)
    return make(gpu, "poly-sprites", poly_sprite_layout(), "vs_poly_sprite", "fs_poly_sprite", strip, format, blend, 1, full);
  if (slot == &P::surfaces) return make(gpu, "surfaces", surface_layout(), "vs_surface", "fs_surface", strip, format, blend, 1, full);
  if (slot == &P::quads_lean) return make(gpu, "quads", quad_layout(), "vs_quad", "fs_quad", strip, format, blend, 1, lean);
  if (slot == &P::quads_plain)
    return make(gpu, "quads", quad_layout(), "vs_quad", "fs_quad", strip, format, blend, 1, Shading::Plain);
  if (slot == &P::quads_opaque)
    return make(gpu, "opaque quads", quad_layout(), "vs_quad", "fs_quad", strip, format, std::nullopt, 1, Shading::Opaque);
  if (slot == &P::shadows_lean)
    return make(gpu, "shadows", shadow_layout(), "vs_shadow", "fs_shadow", strip, format, blend, 1, lean);
  if (slot == &P::path_rasterization_lean)
    return make(gpu, "path_rasterization", path_rasterization_layout(), "vs_path_rasterization", "fs_path_rasterization", list,
                format, path_rasterization_blend, samples, lean);
  if (slot == &P::underlines_lean)
    return make(gpu, "underlines", underline_layout(), "vs_underline", "fs_underline", strip, format, blend, 1, lean);
  if (slot == &P::mono_sprites_lean)
    return make(gpu, "mono-sprites", mono_sprite_layout(), "vs_mono_sprite", "fs_mono_sprite", strip, format, blend, 1, lean);
  if (slot == &P::poly_sprites_lean)
    return make(gpu, "poly-sprites", poly_sprite_layout(), "vs_poly_sprite", "fs_poly_sprite", strip, format, blend, 1, lean);
  glaze::fatal("unknown renderer pipeline");
}

// Compiles on the calling thread and does not look at PipelineBuilds. Where a build of the slot is
// pending, take() has to come first, or the stage is compiled twice and the later take() throws
// its copy away. The reference points into `pipelines`, so destroy_pipelines empties what it
// refers to.
const GpuRenderPipeline& ensure_pipeline(GpuDevice& gpu, GpuPipelines& pipelines, PipelineSlot slot,
                                         const PipelineTarget& target) {
  GpuRenderPipeline& pipeline = pipelines.*slot;
  if (pipeline.pipeline == VK_NULL_HANDLE) {
    pipeline = create_pipeline(gpu, slot, target);
    // Kept for the next start as soon as it exists: a later crash loses none of it.
    gpu.store_pipeline_cache();
  }
  return pipeline;
}

namespace {

// The position in kPipelineSlots is the shared index into builds_, warmed_ and the gate's held
// flags.
std::size_t slot_index(PipelineSlot slot) {
  for (std::size_t i = 0; i < kPipelineSlots.size(); ++i)
    if (kPipelineSlots[i] == slot) return i;
  glaze::fatal("unknown renderer pipeline");
}

}  // namespace

// Opens once and never closes. The mutex guards both `open` and `held`.
struct PipelineBuilds::FirstFrameGate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  // The slots whose build waits for the first frame; a frame that takes one of them lets them all
  // through.
  std::array<bool, kPipelineSlots.size()> held{};

  void let_through() {
    {
      std::lock_guard lock(mutex);
      if (open) return;
      open = true;
    }
    // Notified after the lock is released, so a woken thread does not at once block on the mutex.
    opened.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate covers spurious wakeups and a gate opened before the thread got here, in which
    // case the wait returns at once.
    opened.wait(lock, [&] { return open; });
  }
  bool holds(std::size_t index) {
    std::lock_guard lock(mutex);
    // The held flags are never cleared; once the gate is open they no longer count.
    return !open && held[index];
  }
};

PipelineBuilds::PipelineBuilds(GpuDevice& gpu) : gpu_(gpu), first_frame_(std::make_shared<FirstFrameGate>()) {}

void PipelineBuilds::start(const GpuPipelines& pipelines, std::span<const PipelineSlot> slots, const PipelineTarget& target,
                           bool warm_up) {
  for (PipelineSlot slot : slots) {
    std::future<GpuRenderPipeline>& build = builds_[slot_index(slot)];
    // A valid future means a build is running or finished but not yet taken, so repeated calls do
    // not start duplicates. A slot becomes free again once take() or discard() has consumed its
    // future.
    if ((pipelines.*slot).pipeline != VK_NULL_HANDLE || build.valid()) continue;
    std::promise<GpuRenderPipeline> promise;
    build = promise.get_future();
    // Records that a warm-up is planned, not that it has happened; whether it is done shows in the
    // future becoming ready.
    warmed_[slot_index(slot)] = warm_up;
    GpuDevice* gpu = &gpu_;
    // The last of the set compiles on the window's device while the others compile on devices
    // of their own: as side by side as with a device each, with one device fewer.
    const bool own_device = warm_up && slot != slots.back();
    // Views draw stand-ins for their contours until this build and its warm-up are done.
    const bool contour_stage = warm_up && std::find(kContourStagePipelines.begin(), kContourStagePipelines.end(), slot) !=
                                              kContourStagePipelines.end();
    if (contour_stage) {
      // Reported, and marked as held, before the thread exists, so the matching finish cannot come
      // first and a take() right after start() sees the hold.
      contour_stage_build_started();
      std::lock_guard lock(first_frame_->mutex);
      first_frame_->held[slot_index(slot)] = true;
    }
    // The thread captures the device pointer and a share of the gate, not `this`: it may still be
    // running its last steps after the PipelineBuilds is gone.
    std::thread([gpu, slot, target, warm_up, own_device, contour_stage, gate = first_frame_,
                 promise = std::move(promise)]() mutable {
      halvo::set_current_thread_name("glaze-pipeline");
      // The first frame draws stand-ins for the contour stages: their compiles wait for it, so
      // that its own have the processor, the driver's loader and the device's queue to themselves.
      if (contour_stage) gate->wait();
      // The result can be ignored because the pipeline is created on the window's device next in
      // either case; a refusal only costs the time saved.
      if (own_device) (void)compile_on_own_device(*gpu, slot, target);
      GpuRenderPipeline built = create_pipeline(*gpu, slot, target);
      if (warm_up) warm_up_pipeline(*gpu, slot, built, target);
      // Comes after the warm-up, so whoever takes the pipeline gets it warmed. The device is not
      // used past this point: discard() waits only for this value, and its caller may then let the
      // device go.
      promise.set_value(std::move(built));
      if (contour_stage) contour_stage_build_finished();
      // The compiler's working memory went to this thread's own allocation arena, which keeps
      // it resident after the thread ends unless it is handed back; the pipeline is taken
      // meanwhile.
      ::malloc_trim(0);
    }).detach();
  }
}

void PipelineBuilds::warm_up_pending(std::span<const PipelineSlot> slots, const PipelineTarget& target) {
  for (PipelineSlot slot : slots) {
    const std::size_t index = slot_index(slot);
    if (!builds_[index].valid() || warmed_[index]) continue;
    // Set before the thread starts, so a second call does not chain another warm-up.
    warmed_[index] = true;
    std::promise<GpuRenderPipeline> promise;
    // The slot's future is replaced by one that becomes ready only after the warm-up, while the
    // new thread waits on the old one. With warmed_ already set, unsettled() passes from
    // unwarmed() to building() without a gap.
    std::future<GpuRenderPipeline> building = std::exchange(builds_[index], promise.get_future());
    GpuDevice* gpu = &gpu_;
    std::thread([gpu, slot, target, building = std::move(building), promise = std::move(promise)]() mutable {
      halvo::set_current_thread_name("glaze-pipeline");
      GpuRenderPipeline built = building.get();
      warm_up_pipeline(*gpu, slot, built, target);
      promise.set_value(std::move(built));
      ::malloc_trim(0);
    }).detach();
  }
}

// Blocks until the build is done; a caller that must not wait asks building() first.
bool PipelineBuilds::take(GpuPipelines& pipelines, PipelineSlot slot) {
  std::future<GpuRenderPipeline>& build = builds_[slot_index(slot)];
  if (!build.valid()) return false;
  // Has to precede get(): a held build waits on the gate, and waiting for that build with the gate
  // shut would never end.
  if (first_frame_->holds(slot_index(slot))) first_frame_->let_through();
  GpuRenderPipeline built = build.get();
  // The slot was filled another way meanwhile, for example by ensure_pipeline. The set keeps the
  // pipeline it has, the duplicate is destroyed, and the result is false although a build existed.
  if ((pipelines.*slot).pipeline != VK_NULL_HANDLE) {
    destroy_render_pipeline(gpu_, built);
    return false;
  }
  pipelines.*slot = std::move(built);
  return true;
}

// Also true for a finished build that nobody has taken.
bool PipelineBuilds::pending(PipelineSlot slot) const { return builds_[slot_index(slot)].valid(); }

bool PipelineBuilds::unwarmed(PipelineSlot slot) const {
  // The flag outlives the build it describes, so it means something only while the future is
  // valid.
  return builds_[slot_index(slot)].valid() && !warmed_[slot_index(slot)];
}

bool PipelineBuilds::building(PipelineSlot slot) const {
  const std::future<GpuRenderPipeline>& build = builds_[slot_index(slot)];
  // A zero wait only polls. The validity test comes first because waiting on an empty future is
  // undefined.
  return build.valid() && build.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void PipelineBuilds::let_held_builds_go() { first_frame_->let_through(); }

void PipelineBuilds::discard() {
  // Without this, get() below would wait forever on builds held for the first frame. The gate
  // stays open, so contour builds started on this object later do not wait.
  first_frame_->let_through();
  for (std::future<GpuRenderPipeline>& build : builds_) {
    if (!build.valid()) continue;
    // get() leaves the future empty, so a second discard(), as from the destructor, finds nothing
    // to do.
    GpuRenderPipeline built = build.get();
    destroy_render_pipeline(gpu_, built);
  }
}

void start_pipeline_head_start(GpuContext& context, const PipelineTarget& target) {
  auto head = std::make_shared<PipelineHeadStart>();
  head->target = target;
  head->builds = std::make_unique<PipelineBuilds>(*context.device());
  // The empty set means no slot counts as built. The three lists share no slot, so eight builds
  // start, and each warmed list compiles its own last slot on the context's device.
  head->builds->start(GpuPipelines{}, kFirstFramePipelines, target);
  head->builds->start(GpuPipelines{}, kContourStagePipelines, target);
  head->builds->start(GpuPipelines{}, kEarlyFramePipelines, target, false);
  // Published last, when target and builds are complete, which is why they are filled in without
  // taking the mutex.
  context.set_head_start(std::move(head));
}

std::unique_ptr<PipelineBuilds> take_pipeline_head_start(const GpuContext& context, const PipelineTarget& target) {
  const std::shared_ptr<PipelineHeadStart>& head = context.head_start();
  if (!head) return nullptr;
  std::lock_guard lock(head->mutex);
  if (!(head->target == target)) {
    // The builds stay with the head start, but the first frame they wait for will not come from
    // this renderer. They may already have been taken, hence the test.
    if (head->builds) head->builds->let_held_builds_go();
    return nullptr;
  }
  // Moving out leaves a null pointer behind, so a second renderer with the same target gets
  // nothing and starts its own builds.
  return std::move(head->builds);
}

GpuPipelines create_pipelines(GpuDevice& gpu, TextureFormat format, AlphaMode alpha, std::uint32_t path_sample_count) {
  validate_fixed_shaders(gpu);
  const PipelineTarget target{format, alpha, path_sample_count};
  GpuPipelines p;
  for (PipelineSlot slot : kPipelineSlots) p.*slot = create_pipeline(gpu, slot, target);
  // Stored once for the whole set, where ensure_pipeline stores after each new pipeline.
  gpu.store_pipeline_cache();
  return p;
}

// Covers only pipelines already in the set; pending builds belong to PipelineBuilds::discard().
// The reset clears the handles, so a second call does nothing and ensure_pipeline builds afresh.
void destroy_pipelines(GpuDevice& gpu, GpuPipelines& p) {
  for (PipelineSlot slot : kPipelineSlots)
    if ((p.*slot).pipeline != VK_NULL_HANDLE) destroy_render_pipeline(gpu, p.*slot);
  p = GpuPipelines{};
}

RendererSettings renderer_settings_from(VkSampleCountFlags supported, const EnvironmentLookup& lookup) {
  RendererSettings settings;
  if (auto count = parse_u32(lookup("KIV_PATH_SAMPLE_COUNT"))) {
    settings.path_sample_count = *count;
  } else {
    // With no usable value in the environment, the device decides: 4 samples if supported, else 2,
    // else 1. Higher counts are not chosen even where the device has them.
    settings.path_sample_count = (supported & VK_SAMPLE_COUNT_4_BIT)   ? 4
                                 : (supported & VK_SAMPLE_COUNT_2_BIT) ? 2
                                                                       : 1;
  }
  float gamma = std::clamp(parse_float(lookup("KIV_FONTS_GAMMA")).value_or(kDefaultGamma), 1.0f, 2.2f);
  // Rounds to the nearest table step: the default 1.8 gives 18, then 18 - 10 = row 8, while 1.86
  // gives 19 and row 9. A setting of 3.0 was clamped to 2.2 above and ends in row 12.
  auto index = static_cast<std::uint32_t>(std::lround(gamma * 10.0f));
  index = std::clamp(index, 10u, 22u) - 10u;
  const float* row = kGammaRows[index];
  constexpr float kScale02 = 65536.0f / (255.0f * 255.0f) * 4.0f;
  constexpr float kScale13 = 256.0f / 255.0f * 4.0f;
  // The division by 4 cancels the 4 in each scale, leaving factors of about 1.00786 for entries 0
  // and 2 and 1.00392 for 1 and 3. Row 8 starts with 0.1469 and -0.8911, which become about 0.1481
  // and -0.8946.
  settings.gamma_ratios = {row[0] / 4.0f * kScale02, row[1] / 4.0f * kScale13, row[2] / 4.0f * kScale02, row[3] / 4.0f * kScale13};
  auto contrast = parse_float(lookup("KIV_FONTS_GRAYSCALE_ENHANCED_CONTRAST"));
  // A negative contrast becomes 0, and an explicit 0 is kept; only an absent or unparsable value
  // gives 1.0.
  settings.grayscale_enhanced_contrast = contrast ? std::max(*contrast, 0.0f) : 1.0f;
  return settings;
}

RendererSettings renderer_settings_from_environment(const GpuDevice& gpu) {
  return renderer_settings_from(gpu.capabilities().properties.limits.framebufferColorSampleCounts, [](const char* name) {
    const char* value = std::getenv(name);
    // Unset variables become nullopt; a variable set to nothing arrives as an empty string, which
    // both parsers treat as unset.
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
}

}  // namespace glaze::gpu
