#pragma once
// Buffers, textures, views and samplers of the GPU layer, and the texture formats.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "glaze/renderer/gpu_memory.h"
#include "glaze/renderer/vk_loader.h"

namespace glaze::gpu {

class GpuDevice;

enum class TextureFormat {
  R8Unorm, Rg8Unorm, Rg8Snorm, Rgba8Unorm, Rgba8UnormSrgb, Bgra8Unorm, Bgra8UnormSrgb, Rgba8Snorm,
  R16Float, Rg16Float, Rgba16Float, R32Float, Rg32Float, Rgba32Float, R32Uint, Rg32Uint, Rgba32Uint,
  Depth32Float, Depth32FloatStencil8Uint, Stencil8Uint,
  Bc1Unorm, Bc1UnormSrgb, Bc2Unorm, Bc2UnormSrgb, Bc3Unorm, Bc3UnormSrgb, Bc4Unorm, Bc4Snorm,
  Bc5Unorm, Bc5Snorm, Bc6hUfloat, Bc6hFloat, Bc7Unorm, Bc7UnormSrgb,
  Rgb10a2Unorm, Rg11b10Ufloat, Rgb9e5Ufloat,
};

struct TexelBlock {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bytes;
};

VkFormat vk_format(TextureFormat format);
TexelBlock texel_block(TextureFormat format);
VkImageAspectFlags format_aspects(TextureFormat format);
const char* format_name(TextureFormat format);

enum TextureUsage : std::uint32_t { kUsageCopy = 1, kUsageTarget = 2, kUsageResource = 4, kUsageStorage = 8 };

struct GpuBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  MemoryBlock memory;
  std::byte* data = nullptr;  // host pointer, when host-visible
  VkDeviceSize size = 0;
  int external_fd = -1;  // the descriptor exported for external memory (closed with the buffer)
};

struct BufferPiece {
  const GpuBuffer* buffer = nullptr;
  VkDeviceSize offset = 0;
  std::byte* data() const;  // stops unless the buffer is host-visible
};

enum class TextureDimension { D1, D2, D3 };

struct TextureDesc {
  std::string name;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t width = 1, height = 1, depth = 1;
  std::uint32_t array_layer_count = 1;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  std::uint32_t usage = 0;
  std::optional<ExternalSource> external;  // memory shared with another process; none: `Device`
};

struct GpuTexture {
  VkImage image = VK_NULL_HANDLE;
  MemoryBlock memory;
  std::uint16_t width = 0, height = 0;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  bool cube_compatible = false;
  VkImageUsageFlags vk_usage = 0;
  int external_fd = -1;  // the descriptor exported for external memory (closed with the texture)
};

enum class ViewDimension { D1, D1Array, D2, D2Array, Cube, CubeArray, D3 };

struct TextureViewDesc {
  std::string name;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  ViewDimension dimension = ViewDimension::D2;
  std::uint32_t base_mip_level = 0;
  std::optional<std::uint32_t> mip_level_count;
  std::uint32_t base_array_layer = 0;
  std::optional<std::uint32_t> array_layer_count;
};

struct GpuTextureView {
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t width = 1, height = 1;
  VkImageAspectFlags aspects = 0;
};

enum class AddressMode { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class FilterMode { Nearest, Linear };
enum class BorderColor { TransparentBlack, OpaqueBlack, White };

struct SamplerDesc {
  std::string name;
  AddressMode address[3] = {AddressMode::ClampToEdge, AddressMode::ClampToEdge, AddressMode::ClampToEdge};
  FilterMode mag = FilterMode::Nearest, min = FilterMode::Nearest, mipmap = FilterMode::Nearest;
  float lod_min = 0;
  std::optional<float> lod_max;
  std::optional<VkCompareOp> compare;
  std::uint32_t anisotropy_clamp = 1;
  std::optional<BorderColor> border_color;
};

struct GpuSampler {
  VkSampler sampler = VK_NULL_HANDLE;
};

inline constexpr float kDefaultMaxLod = 1000.0f;

// `MemoryKind::External` here is memory the driver makes and exports as an opaque descriptor.
GpuBuffer create_buffer(GpuDevice& gpu, const std::string& name, VkDeviceSize size, MemoryKind memory);
// A buffer in external memory; stops with "External memory is not supported" on a device that
// cannot share memory of that kind.
GpuBuffer create_buffer(GpuDevice& gpu, const std::string& name, VkDeviceSize size, const ExternalSource& source);
void destroy_buffer(GpuDevice& gpu, GpuBuffer& buffer);
GpuTexture create_texture(GpuDevice& gpu, const TextureDesc& desc);
void destroy_texture(GpuDevice& gpu, GpuTexture& texture);
GpuTextureView create_texture_view(GpuDevice& gpu, const GpuTexture& texture, const TextureViewDesc& desc);
void destroy_texture_view(GpuDevice& gpu, GpuTextureView& view);
GpuSampler create_sampler(GpuDevice& gpu, const SamplerDesc& desc);
void destroy_sampler(GpuDevice& gpu, GpuSampler& sampler);

// The Vulkan creation records, exposed so that their rules can be checked without a device.
VkImageCreateInfo texture_create_info(const TextureDesc& desc);
VkBufferUsageFlags buffer_usage(bool ray_query);
// Whether the device can share memory of `kind` with others.
bool supports_external(const GpuDevice& gpu, ExternalSource::Kind kind);
VkSamplerCreateInfo sampler_create_info(const SamplerDesc& desc);
// Target size of a view at `base_mip_level` of a texture of width x height.
std::pair<std::uint32_t, std::uint32_t> view_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t base_mip_level);

}  // namespace glaze::gpu
