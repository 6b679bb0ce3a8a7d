#include <cstring>

#include "glaze/renderer/gpu_device.h"
#include "glaze/renderer/gpu_encoder.h"
#include "glaze/renderer/pipelines.h"
#include "glaze/renderer/shader_records.h"

namespace glaze::gpu {

namespace {

// Long enough for a processor-compiled device on a busy machine; a warm-up that takes longer
// is only waited for again, never given up while its resources are in use.
constexpr std::uint32_t kWarmUpWaitSliceMs = 1000;
// Zero words are a contour reference to nothing: whatever a stage reads of them draws nothing.
constexpr std::size_t kWarmUpWords = 64;

enum class WarmUpShape { Instances, MonochromeSprites, PolychromeSprites, PathVertices, PathSprites, None };

WarmUpShape shape_of(PipelineSlot slot) {
  using P = GpuPipelines;
  if (slot == &P::quads || slot == &P::quads_lean || slot == &P::quads_plain || slot == &P::quads_opaque || slot == &P::shadows ||
      slot == &P::shadows_lean ||
      slot == &P::underlines || slot == &P::underlines_lean)
    return WarmUpShape::Instances;
  if (slot == &P::mono_sprites || slot == &P::mono_sprites_lean) return WarmUpShape::MonochromeSprites;
  if (slot == &P::poly_sprites || slot == &P::poly_sprites_lean) return WarmUpShape::PolychromeSprites;
  if (slot == &P::path_rasterization || slot == &P::path_rasterization_lean) return WarmUpShape::PathVertices;
  if (slot == &P::paths) return WarmUpShape::PathSprites;
  return WarmUpShape::None;
}

std::size_t record_bytes(PipelineSlot slot) {
  using P = GpuPipelines;
  if (slot == &P::quads || slot == &P::quads_lean || slot == &P::quads_plain || slot == &P::quads_opaque) return sizeof(shader::Quad);
  if (slot == &P::shadows || slot == &P::shadows_lean) return sizeof(shader::Shadow);
  if (slot == &P::underlines || slot == &P::underlines_lean) return sizeof(shader::Underline);
  if (slot == &P::mono_sprites || slot == &P::mono_sprites_lean) return sizeof(shader::MonochromeSprite);
  // A triangle of zeros, which covers no pixel.
  if (slot == &P::path_rasterization || slot == &P::path_rasterization_lean) return 3 * sizeof(shader::PathRasterizationVertex);
  if (slot == &P::paths) return sizeof(shader::Bounds);
  return sizeof(shader::PolychromeSprite);
}

GpuBuffer zeroed_buffer(GpuDevice& gpu, const char* name, std::size_t bytes) {
  GpuBuffer buffer = create_buffer(gpu, name, bytes, MemoryKind::Shared);
  if (buffer.data != nullptr) std::memset(buffer.data, 0, bytes);
  return buffer;
}

}  // namespace

SamplerDesc sprite_sampler_desc() {
  SamplerDesc sampler;
  sampler.name = "path rasterization sampler";
  sampler.mag = FilterMode::Linear;
  sampler.min = FilterMode::Linear;
  sampler.mipmap = FilterMode::Nearest;
  return sampler;
}

void warm_up_pipeline(GpuDevice& gpu, PipelineSlot slot, const GpuRenderPipeline& pipeline, const PipelineTarget& target) {
  const WarmUpShape shape = shape_of(slot);
  if (shape == WarmUpShape::None || pipeline.pipeline == VK_NULL_HANDLE || pipeline.groups.empty()) return;

  // The target, texture and sampler have the format, kind and settings of the window's own: a
  // driver that compiles a pipeline's code for the state it is drawn with then compiles here
  // what the first frame needs. One record of zeros covers no pixel.
  TextureDesc target_desc;
  target_desc.name = "warm-up target";
  target_desc.format = target.format;
  target_desc.usage = kUsageTarget | kUsageCopy;
  // Paths are rasterised into the window's intermediate target, multisampled like it.
  if (shape == WarmUpShape::PathVertices) {
    target_desc.sample_count = target.path_sample_count;
    if (target.path_sample_count >= 2) target_desc.usage = kUsageTarget;
  }
  GpuTexture target_texture = create_texture(gpu, target_desc);
  GpuTextureView target_view = create_texture_view(gpu, target_texture, {"warm-up target view", target.format});
  GpuBuffer records = zeroed_buffer(gpu, "warm-up records", record_bytes(slot));
  GpuBuffer words = zeroed_buffer(gpu, "warm-up contour words", kWarmUpWords * 4);
  GpuTexture sprite_texture;
  GpuTextureView sprite_view;
  GpuSampler sampler;
  if (shape != WarmUpShape::Instances && shape != WarmUpShape::PathVertices) {
    TextureDesc sprite_desc;
    sprite_desc.name = "warm-up atlas";
    // The path stage reads the intermediate target, of the window's format.
    sprite_desc.format = shape == WarmUpShape::MonochromeSprites ? TextureFormat::R8Unorm
                         : shape == WarmUpShape::PathSprites    ? target.format
                                                                 : TextureFormat::Bgra8Unorm;
    sprite_desc.usage = kUsageCopy | kUsageResource;
    sprite_texture = create_texture(gpu, sprite_desc);
    sprite_view = create_texture_view(gpu, sprite_texture, {"warm-up atlas view", sprite_desc.format});
    sampler = create_sampler(gpu, sprite_sampler_desc());
  }

  {
    GpuCommandEncoder encoder(gpu, "warm-up", 1);
    encoder.start();
    encoder.init_texture(target_texture);
    if (sprite_texture.image != VK_NULL_HANDLE) encoder.init_texture(sprite_texture);
    encoder.begin_render("warm-up", {RenderTarget{&target_view, InitOp::ClearTransparentBlack, FinishOp::Store}});
    // Paths are rasterised without premultiplying, as the frame does it.
    const bool premultiplied = target.alpha == AlphaMode::PreMultiplied && shape != WarmUpShape::PathVertices;
    const shader::GlobalParams globals{1.0f, 1.0f, premultiplied ? 1u : 0u, static_cast<std::uint32_t>(kWarmUpWords)};
    const float gamma_ratios[4] = {};
    const float contrast = 1.0f;
    encoder.bind_pipeline(pipeline);
    GroupData data(pipeline.groups[0]);
    data.plain(0, &globals, sizeof globals);
    switch (shape) {
      case WarmUpShape::Instances:
      case WarmUpShape::PathVertices:
        data.buffer(1, BufferPiece{&records, 0});
        data.buffer(2, BufferPiece{&words, 0});
        break;
      case WarmUpShape::PathSprites:
        data.texture(1, sprite_view);
        data.sampler(2, sampler);
        data.buffer(3, BufferPiece{&records, 0});
        break;
      case WarmUpShape::MonochromeSprites:
        data.plain(1, gamma_ratios, sizeof gamma_ratios);
        data.plain(2, &contrast, sizeof contrast);
        data.texture(3, sprite_view);
        data.sampler(4, sampler);
        data.buffer(5, BufferPiece{&records, 0});
        data.buffer(6, BufferPiece{&words, 0});
        break;
      case WarmUpShape::PolychromeSprites:
        data.texture(1, sprite_view);
        data.sampler(2, sampler);
        data.buffer(3, BufferPiece{&records, 0});
        data.buffer(4, BufferPiece{&words, 0});
        break;
      case WarmUpShape::None:
        break;
    }
    encoder.bind_group(pipeline, 0, data);
    encoder.draw(shape == WarmUpShape::PathVertices ? 3 : 4, 1);
    encoder.end_render();
    const GpuSyncPoint done = encoder.submit();
    // Everything it used stays until the device has drawn it.
    while (!wait_for(gpu, done, kWarmUpWaitSliceMs)) {
    }
  }

  if (sampler.sampler != VK_NULL_HANDLE) destroy_sampler(gpu, sampler);
  if (sprite_view.view != VK_NULL_HANDLE) destroy_texture_view(gpu, sprite_view);
  if (sprite_texture.image != VK_NULL_HANDLE) destroy_texture(gpu, sprite_texture);
  destroy_buffer(gpu, words);
  destroy_buffer(gpu, records);
  destroy_texture_view(gpu, target_view);
  destroy_texture(gpu, target_texture);
}

bool compile_on_own_device(const GpuDevice& gpu, PipelineSlot slot, const PipelineTarget& target) {
  if (!gpu.capabilities().is_software_emulated || shape_of(slot) == WarmUpShape::None) return false;
  GpuDeviceDesc desc;
  desc.device_id = device_id_from_environment();
  auto own = GpuDevice::init(desc);
  if (!own || (*own)->capabilities().device_name != gpu.capabilities().device_name ||
      (*own)->capabilities().driver_info != gpu.capabilities().driver_info)
    return false;
  GpuRenderPipeline built = create_pipeline(**own, slot, target);
  warm_up_pipeline(**own, slot, built, target);
  destroy_render_pipeline(**own, built);
  return true;
}

}  // namespace glaze::gpu
