#include "glaze/renderer/pipelines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/renderer/fixed_shaders.h"
#include "glaze/renderer/gpu_device.h"
#include "glaze/renderer/shader_records.h"

namespace glaze::gpu {

namespace {

using K = ShaderBindingKind;

constexpr float kDefaultGamma = 1.8f;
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
  if (end == text->c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_u32(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void check_host_struct(const char* name, std::size_t host_size) {
  if (find_fixed_shader_struct(name) != host_size) glaze::fatal(fmt::format("Host struct '{}' size doesn't match the shader", name));
}

GpuRenderPipeline make(GpuDevice& gpu, const char* name, ShaderDataLayout layout, const char* vs, const char* fs,
                       VkPrimitiveTopology topology, TextureFormat format, BlendState blend, std::uint32_t samples) {
  RenderPipelineDesc desc;
  desc.name = name;
  desc.data_layouts = {std::move(layout)};
  desc.vertex_entry = vs;
  desc.fragment_entry = fs;
  desc.topology = topology;
  desc.color_targets = {ColorTarget{format, blend}};
  desc.sample_count = samples;
  return create_render_pipeline(gpu, desc);
}

}  // namespace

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

BlendState surface_blend(AlphaMode alpha) {
  if (alpha == AlphaMode::PreMultiplied)
    return {{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
            {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD}};
  return {{VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
          {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD}};
}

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

GpuRenderPipeline create_pipeline(GpuDevice& gpu, PipelineSlot slot, const PipelineTarget& target) {
  const TextureFormat format = target.format;
  const BlendState blend = surface_blend(target.alpha);
  const BlendState path_rasterization_blend{{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
                                            {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD}};
  const BlendState path_blend{{VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
                              {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD}};
  constexpr auto strip = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  constexpr auto list = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  const std::uint32_t samples = target.path_sample_count;
  using P = GpuPipelines;
  if (slot == &P::quads) return make(gpu, "quads", quad_layout(), "vs_quad", "fs_quad", strip, format, blend, 1);
  if (slot == &P::shadows) return make(gpu, "shadows", shadow_layout(), "vs_shadow", "fs_shadow", strip, format, blend, 1);
  if (slot == &P::path_rasterization)
    return make(gpu, "path_rasterization", path_rasterization_layout(), "vs_path_rasterization", "fs_path_rasterization", list,
                format, path_rasterization_blend, samples);
  if (slot == &P::paths) return make(gpu, "paths", path_layout(), "vs_path", "fs_path", strip, format, path_blend, 1);
  if (slot == &P::underlines)
    return make(gpu, "underlines", underline_layout(), "vs_underline", "fs_underline", strip, format, blend, 1);
  if (slot == &P::mono_sprites)
    return make(gpu, "mono-sprites", mono_sprite_layout(), "vs_mono_sprite", "fs_mono_sprite", strip, format, blend, 1);
  if (slot == &P::poly_sprites)
    return make(gpu, "poly-sprites", poly_sprite_layout(), "vs_poly_sprite", "fs_poly_sprite", strip, format, blend, 1);
  if (slot == &P::surfaces) return make(gpu, "surfaces", surface_layout(), "vs_surface", "fs_surface", strip, format, blend, 1);
  glaze::fatal("unknown renderer pipeline");
}

SamplerDesc sprite_sampler_desc() {
  SamplerDesc sampler;
  sampler.name = "path rasterization sampler";
  sampler.mag = FilterMode::Linear;
  sampler.min = FilterMode::Linear;
  sampler.mipmap = FilterMode::Nearest;
  return sampler;
}

GpuPipelines create_pipelines(GpuDevice& gpu, TextureFormat format, AlphaMode alpha, std::uint32_t path_sample_count) {
  validate_fixed_shaders(gpu);
  const PipelineTarget target{format, alpha, path_sample_count};
  GpuPipelines p;
  for (PipelineSlot slot : kPipelineSlots) p.*slot = create_pipeline(gpu, slot, target);
  gpu.store_pipeline_cache();
  return p;
}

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
    settings.path_sample_count = (supported & VK_SAMPLE_COUNT_4_BIT)   ? 4
                                 : (supported & VK_SAMPLE_COUNT_2_BIT) ? 2
                                                                       : 1;
  }
  float gamma = std::clamp(parse_float(lookup("KIV_FONTS_GAMMA")).value_or(kDefaultGamma), 1.0f, 2.2f);
  auto index = static_cast<std::uint32_t>(std::lround(gamma * 10.0f));
  index = std::clamp(index, 10u, 22u) - 10u;
  const float* row = kGammaRows[index];
  constexpr float kScale02 = 65536.0f / (255.0f * 255.0f) * 4.0f;
  constexpr float kScale13 = 256.0f / 255.0f * 4.0f;
  settings.gamma_ratios = {row[0] / 4.0f * kScale02, row[1] / 4.0f * kScale13, row[2] / 4.0f * kScale02, row[3] / 4.0f * kScale13};
  auto contrast = parse_float(lookup("KIV_FONTS_GRAYSCALE_ENHANCED_CONTRAST"));
  settings.grayscale_enhanced_contrast = contrast ? std::max(*contrast, 0.0f) : 1.0f;
  return settings;
}

RendererSettings renderer_settings_from_environment(const GpuDevice& gpu) {
  return renderer_settings_from(gpu.capabilities().properties.limits.framebufferColorSampleCounts, [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  });
}

}  // namespace glaze::gpu
