#pragma once
// The renderer's eight pipelines, their data layouts and blends, and the renderer settings read
// from the environment.

#include <array>
#include <cstdint>
#include <functional>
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
// The pipelines in the order they are built.
inline constexpr std::array<PipelineSlot, 8> kPipelineSlots{
    &GpuPipelines::quads,      &GpuPipelines::shadows,      &GpuPipelines::path_rasterization, &GpuPipelines::paths,
    &GpuPipelines::underlines, &GpuPipelines::mono_sprites, &GpuPipelines::poly_sprites,       &GpuPipelines::surfaces};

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
// The sampler the sprite and path stages read their textures with.
SamplerDesc sprite_sampler_desc();

// The eight pipelines, after the shader validation: built when the renderer is created and again
// when its transparency changes.
GpuPipelines create_pipelines(GpuDevice& gpu, TextureFormat format, AlphaMode alpha, std::uint32_t path_sample_count);
// Destroys the pipelines and leaves the set empty.
void destroy_pipelines(GpuDevice& gpu, GpuPipelines& pipelines);
BlendState surface_blend(AlphaMode alpha);

using EnvironmentLookup = std::function<std::optional<std::string>(const char*)>;
RendererSettings renderer_settings_from_environment(const GpuDevice& gpu);
RendererSettings renderer_settings_from(VkSampleCountFlags supported_color_samples, const EnvironmentLookup& lookup);

}  // namespace glaze::gpu
