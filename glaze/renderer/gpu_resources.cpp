/*
 * Creates and destroys Vulkan buffers, images, image views and samplers, and maps texture formats
 * to their Vulkan properties through one table. Buffers and images take the same path: create the
 * handle, read its memory requirements, allocate plain or external memory, bind it, name it, and
 * export a descriptor when the driver made external memory. Views come after their texture, since
 * they take its image and size. Failed Vulkan calls end in glaze::fatal instead of a status, so
 * callers get a finished object. The destroy functions reset the struct they are given, which
 * makes a second call on it harmless.
 */
#include "glaze/renderer/gpu_resources.h"

#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>

#include "glaze/platform/fatal.h"
#include "glaze/renderer/gpu_device.h"

namespace glaze::gpu {

namespace {

// One row per TextureFormat. Lookup goes by position in the table, so the format field documents
// the row and does not select it.
struct FormatRow {
  TextureFormat format;
  VkFormat vk;
  // Width and height of a block in texels, then its bytes. A 4x4 block of 8 bytes means an 8x8
  // image takes 2 x 2 blocks, or 32 bytes.
  TexelBlock block;
  const char* name;
};

// Rows must stand in the enumerator order of TextureFormat, because row() uses the enum value as
// the index. A swapped pair would compile and quietly hand out the wrong Vulkan format and block
// size. Depth32FloatStencil8Uint counts 5 bytes: 4 for depth and 1 for stencil.
constexpr FormatRow kFormats[] = {
    {TextureFormat::R8Unorm, VK_FORMAT_R8_UNORM, {1, 1, 1}, "R8Unorm"},
    {TextureFormat::Rg8Unorm, VK_FORMAT_R8G8_UNORM, {1, 1, 2}, "Rg8Unorm"},
    {TextureFormat::Rg8Snorm, VK_FORMAT_R8G8_SNORM, {1, 1, 2}, "Rg8Snorm"},
    {TextureFormat::Rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM, {1, 1, 4}, "Rgba8Unorm"},
    {TextureFormat::Rgba8UnormSrgb, VK_FORMAT_R8G8B8A8_SRGB, {1, 1, 4}, "Rgba8UnormSrgb"},
    {TextureFormat::Bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM, {1, 1, 4}, "Bgra8Unorm"},
    {TextureFormat::Bgra8UnormSrgb, VK_FORMAT_B8G8R8A8_SRGB, {1, 1, 4}, "Bgra8UnormSrgb"},
    {TextureFormat::Rgba8Snorm, VK_FORMAT_R8G8B8A8_SNORM, {1, 1, 4}, "Rgba8Snorm"},
    {TextureFormat::R16Float, VK_FORMAT_R16_SFLOAT, {1, 1, 2}, "R16Float"},
    {TextureFormat::Rg16Float, VK_FORMAT_R16G16_SFLOAT, {1, 1, 4}, "Rg16Float"},
    {TextureFormat::Rgba16Float, VK_FORMAT_R16G16B16A16_SFLOAT, {1, 1, 8}, "Rgba16Float"},
    {TextureFormat::R32Float, VK_FORMAT_R32_SFLOAT, {1, 1, 4}, "R32Float"},
    {TextureFormat::Rg32Float, VK_FORMAT_R32G32_SFLOAT, {1, 1, 8}, "Rg32Float"},
    {TextureFormat::Rgba32Float, VK_FORMAT_R32G32B32A32_SFLOAT, {1, 1, 16}, "Rgba32Float"},
    {TextureFormat::R32Uint, VK_FORMAT_R32_UINT, {1, 1, 4}, "R32Uint"},
    {TextureFormat::Rg32Uint, VK_FORMAT_R32G32_UINT, {1, 1, 8}, "Rg32Uint"},
    {TextureFormat::Rgba32Uint, VK_FORMAT_R32G32B32A32_UINT, {1, 1, 16}, "Rgba32Uint"},
    {TextureFormat::Depth32Float, VK_FORMAT_D32_SFLOAT, {1, 1, 4}, "Depth32Float"},
    {TextureFormat::Depth32FloatStencil8Uint, VK_FORMAT_D32_SFLOAT_S8_UINT, {1, 1, 5}, "Depth32FloatStencil8Uint"},
    {TextureFormat::Stencil8Uint, VK_FORMAT_S8_UINT, {1, 1, 1}, "Stencil8Uint"},
    // The plain and sRGB BC1 names map straight onto their block formats.
    {TextureFormat::Bc1Unorm, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, {4, 4, 8}, "Bc1Unorm"},
    {TextureFormat::Bc1UnormSrgb, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, {4, 4, 8}, "Bc1UnormSrgb"},
    {TextureFormat::Bc2Unorm, VK_FORMAT_BC2_UNORM_BLOCK, {4, 4, 16}, "Bc2Unorm"},
    {TextureFormat::Bc2UnormSrgb, VK_FORMAT_BC2_SRGB_BLOCK, {4, 4, 16}, "Bc2UnormSrgb"},
    {TextureFormat::Bc3Unorm, VK_FORMAT_BC3_UNORM_BLOCK, {4, 4, 16}, "Bc3Unorm"},
    {TextureFormat::Bc3UnormSrgb, VK_FORMAT_BC3_SRGB_BLOCK, {4, 4, 16}, "Bc3UnormSrgb"},
    {TextureFormat::Bc4Unorm, VK_FORMAT_BC4_UNORM_BLOCK, {4, 4, 8}, "Bc4Unorm"},
    {TextureFormat::Bc4Snorm, VK_FORMAT_BC4_SNORM_BLOCK, {4, 4, 8}, "Bc4Snorm"},
    {TextureFormat::Bc5Unorm, VK_FORMAT_BC5_UNORM_BLOCK, {4, 4, 16}, "Bc5Unorm"},
    {TextureFormat::Bc5Snorm, VK_FORMAT_BC5_SNORM_BLOCK, {4, 4, 16}, "Bc5Snorm"},
    {TextureFormat::Bc6hUfloat, VK_FORMAT_BC6H_UFLOAT_BLOCK, {4, 4, 16}, "Bc6hUfloat"},
    {TextureFormat::Bc6hFloat, VK_FORMAT_BC6H_SFLOAT_BLOCK, {4, 4, 16}, "Bc6hFloat"},
    {TextureFormat::Bc7Unorm, VK_FORMAT_BC7_UNORM_BLOCK, {4, 4, 16}, "Bc7Unorm"},
    {TextureFormat::Bc7UnormSrgb, VK_FORMAT_BC7_SRGB_BLOCK, {4, 4, 16}, "Bc7UnormSrgb"},
    {TextureFormat::Rgb10a2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32, {1, 1, 4}, "Rgb10a2Unorm"},
    {TextureFormat::Rg11b10Ufloat, VK_FORMAT_B10G11R11_UFLOAT_PACK32, {1, 1, 4}, "Rg11b10Ufloat"},
    {TextureFormat::Rgb9e5Ufloat, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, {1, 1, 4}, "Rgb9e5Ufloat"},
};

// Rg8Unorm has the value 1 and so picks the second row. There is no range check; the argument must
// be a real enumerator.
const FormatRow& row(TextureFormat format) { return kFormats[static_cast<std::size_t>(format)]; }

// Vulkan's object naming takes handles as 64-bit integers, so this template lets buffers, images,
// views and samplers share one cast.
template <typename Handle>
void set_name(GpuDevice& gpu, VkObjectType type, Handle handle, const std::string& name) {
  gpu.set_object_name(type, reinterpret_cast<std::uint64_t>(handle), name);
}

VkSamplerAddressMode address_mode(AddressMode mode) {
  switch (mode) {
    case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  }
  // Reached just for a value outside the enum; the switch has no default, so compilers can still
  // warn when a new mode lacks a case.
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

}  // namespace

// Compares the row count with the last enumerator, so a missing or extra row stops the build. It
// does not check the order of rows, and a format appended after Rgb9e5Ufloat needs this line
// changed too.
static_assert(std::size(kFormats) == static_cast<std::size_t>(TextureFormat::Rgb9e5Ufloat) + 1);

VkFormat vk_format(TextureFormat format) { return row(format).vk; }
TexelBlock texel_block(TextureFormat format) { return row(format).block; }
const char* format_name(TextureFormat format) { return row(format).name; }

// Decides two things elsewhere: the aspect mask of a view, and whether a render target becomes a
// color or a depth-stencil attachment. A new depth or stencil format needs its own case here, or
// it falls to the default and is treated as color.
VkImageAspectFlags format_aspects(TextureFormat format) {
  switch (format) {
    case TextureFormat::Depth32Float: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case TextureFormat::Depth32FloatStencil8Uint: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    case TextureFormat::Stencil8Uint: return VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

std::byte* BufferPiece::data() const {
  // Covers both a piece that was never given a buffer and a buffer whose memory is not mapped for
  // the host.
  if (buffer == nullptr || buffer->data == nullptr) glaze::fatal("assertion failed: the buffer has a host pointer");
  // The offset is in bytes and is not compared with the buffer's size; keeping it in range is up
  // to the caller.
  return buffer->data + offset;
}

// Buffers get one broad set of usages instead of a set per purpose, so any of them can serve as
// copy source or target, storage, vertex, index or indirect buffer.
VkBufferUsageFlags buffer_usage(bool ray_query) {
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                             VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                             VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  // These two flags belong to optional Vulkan features, so they may be requested only where the
  // device has them enabled.
  if (ray_query)
    usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
  return usage;
}

bool supports_external(const GpuDevice& gpu, ExternalSource::Kind kind) {
  const DeviceCapabilities& caps = gpu.capabilities();
  switch (kind) {
    case ExternalSource::Kind::OpaqueFd: return caps.external_memory;
    // DMA-buf needs both capabilities, as it builds on the general descriptor sharing that the
    // opaque kind uses alone.
    case ExternalSource::Kind::DmaBuf: return caps.external_memory && caps.dma_buf_memory;
    case ExternalSource::Kind::HostPointer: return caps.host_memory_import;
  }
  return false;
}

namespace {

// The memory types an imported descriptor or pointer may be bound as (all for an export, and
// for an opaque descriptor, which the driver checks itself).
std::uint32_t import_memory_types(GpuDevice& gpu, const ExternalSource& source) {
  // The result is a bit mask over memory type indices: 0b0101 allows types 0 and 2. The allocator
  // receives it next to the device's own valid types.
  const auto& fn = gpu.fn();
  const VkExternalMemoryHandleTypeFlagBits handle = external_handle_type(source.kind);
  if (source.kind == ExternalSource::Kind::HostPointer) {
    if (source.host_pointer == nullptr) glaze::fatal("assertion failed: a host-pointer source has its pointer");
    VkMemoryHostPointerPropertiesEXT pointer{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
    if (fn.vkGetMemoryHostPointerPropertiesEXT(gpu.device(), handle, source.host_pointer, &pointer) != VK_SUCCESS)
      glaze::fatal("host pointer import failed");
    return pointer.memoryTypeBits;
  }
  // A DMA-buf source without a descriptor is an export, so there is nothing to query yet and it
  // falls through to the full mask.
  if (source.kind == ExternalSource::Kind::DmaBuf && source.fd) {
    VkMemoryFdPropertiesKHR fd{VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR};
    if (fn.vkGetMemoryFdPropertiesKHR(gpu.device(), handle, *source.fd, &fd) != VK_SUCCESS) glaze::fatal("DMA-buf import failed");
    return fd.memoryTypeBits;
  }
  return ~0u;
}

// A driver-made external block gives out its descriptor; an imported one has none to give.
int export_descriptor(GpuDevice& gpu, const ExternalSource& source, const MemoryBlock& block) {
  // The result -1 matches the default of external_fd, and the destroy functions then have nothing
  // to close.
  if (source.kind == ExternalSource::Kind::HostPointer || source.fd) return -1;
  VkMemoryGetFdInfoKHR info{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
  info.memory = block.memory;
  info.handleType = external_handle_type(source.kind);
  // Each successful call yields a new descriptor owned by the application. It is stored in
  // external_fd and closed when the resource is destroyed.
  int fd = -1;
  if (gpu.fn().vkGetMemoryFdKHR(gpu.device(), &info, &fd) != VK_SUCCESS) glaze::fatal("external memory export failed");
  return fd;
}

// A host allocation is imported in whole units of the device's import alignment.
VkMemoryRequirements external_requirements(GpuDevice& gpu, const ExternalSource& source, VkMemoryRequirements requirements) {
  // Descriptor-based sources keep the size the driver reported.
  if (source.kind != ExternalSource::Kind::HostPointer) return requirements;
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT host{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  // Chaining the host struct makes the one properties query fill in the import alignment as well.
  properties.pNext = &host;
  gpu.instance_fn().vkGetPhysicalDeviceProperties2(gpu.physical_device(), &properties);
  // The floor of 1 keeps the division below from dividing by zero if the alignment is reported as
  // 0.
  const VkDeviceSize alignment = std::max<VkDeviceSize>(host.minImportedHostPointerAlignment, 1);
  // Rounds up to a whole multiple: with an alignment of 4096, a size of 5000 gives 9095 / 4096 = 2
  // units, so 8192, while 4096 stays 4096. The host allocation must therefore cover the rounded
  // size, not just the size asked for.
  requirements.size = (requirements.size + alignment - 1) / alignment * alignment;
  return requirements;
}

// Shared body of both create_buffer overloads. A null source means ordinary memory of the given
// kind; otherwise the memory is imported or exported as the source says. The source is read during
// this call and its pointer is not kept in the returned buffer.
GpuBuffer make_buffer(GpuDevice& gpu, const std::string& name, VkDeviceSize size, MemoryKind memory,
                      const ExternalSource* source) {
  // Checked before any Vulkan object exists, so an unsupported kind stops with a clear message and
  // not with a failed driver call.
  if (source != nullptr && !supports_external(gpu, source->kind)) glaze::fatal("External memory is not supported");
  const auto& fn = gpu.fn();
  const DeviceCapabilities& caps = gpu.capabilities();
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  // Upload memory takes no device addresses, so its buffers cannot ask for them either.
  info.usage = buffer_usage(caps.ray_query && memory != MemoryKind::Upload);
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Declared outside the branch because info.pNext points at it, and it must still be alive when
  // vkCreateBuffer reads the chain.
  VkExternalMemoryBufferCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
  if (source != nullptr) {
    // Vulkan wants the handle type declared at creation for a buffer that will be bound to
    // external memory, hence before the allocation.
    external.handleTypes = external_handle_type(source->kind);
    info.pNext = &external;
  }
  GpuBuffer buffer;
  if (fn.vkCreateBuffer(gpu.device(), &info, nullptr, &buffer.buffer) != VK_SUCCESS) glaze::fatal("buffer creation failed");
  VkMemoryRequirements requirements{};
  // The alignment may be raised below. Vulkan alignments are powers of two, so the larger of two
  // satisfies both: 16 and 128 give 128.
  fn.vkGetBufferMemoryRequirements(gpu.device(), buffer.buffer, &requirements);
  // Acceleration-structure builds take scratch space from any buffer, at their own alignment.
  if (caps.ray_query) requirements.alignment = std::max<VkDeviceSize>(requirements.alignment, caps.scratch_offset_alignment);
  if (source != nullptr) {
    buffer.memory = gpu.allocator().allocate_external(external_requirements(gpu, *source, requirements), *source,
                                                      gpu.valid_memory_types(), import_memory_types(gpu, *source));
  } else {
    buffer.memory = gpu.allocator().allocate(requirements, memory, gpu.valid_memory_types());
  }
  // Binding passes the block's offset, since a block need not begin at the start of its
  // VkDeviceMemory.
  if (fn.vkBindBufferMemory(gpu.device(), buffer.buffer, buffer.memory.memory, buffer.memory.offset) != VK_SUCCESS)
    glaze::fatal("buffer memory binding failed");
  // Stays null when the memory is not mapped, which is what BufferPiece::data() tests.
  buffer.data = buffer.memory.mapped;
  // Records the size asked for, not the possibly larger size that the driver's requirements or the
  // import rounding led to.
  buffer.size = size;
  set_name(gpu, VK_OBJECT_TYPE_BUFFER, buffer.buffer, name);
  if (source != nullptr) buffer.external_fd = export_descriptor(gpu, *source, buffer.memory);
  return buffer;
}

}  // namespace

GpuBuffer create_buffer(GpuDevice& gpu, const std::string& name, VkDeviceSize size, MemoryKind memory) {
  if (memory == MemoryKind::External) {
    // A source with no descriptor asks for an export. It lives on this stack frame, which is long
    // enough because make_buffer does not hold on to the pointer.
    const ExternalSource exported;
    return make_buffer(gpu, name, size, memory, &exported);
  }
  return make_buffer(gpu, name, size, memory, nullptr);
}

GpuBuffer create_buffer(GpuDevice& gpu, const std::string& name, VkDeviceSize size, const ExternalSource& source) {
  return make_buffer(gpu, name, size, MemoryKind::External, &source);
}

// The GPU must have finished with the buffer before this call, as Vulkan forbids destroying one
// that pending work still uses.
void destroy_buffer(GpuDevice& gpu, GpuBuffer& buffer) {
  if (buffer.buffer == VK_NULL_HANDLE) return;
  gpu.fn().vkDestroyBuffer(gpu.device(), buffer.buffer, nullptr);
  // Freed after the buffer is destroyed, so no live buffer is left bound to memory that the
  // allocator may hand out again.
  gpu.allocator().free(buffer.memory);
  // Descriptor 0 is a valid number, so the test is for a negative value and not for zero.
  if (buffer.external_fd >= 0) ::close(buffer.external_fd);
  // Clears the handle that the guard at the top tests, and with it the mapped pointer and the
  // descriptor, so neither can be released twice.
  buffer = GpuBuffer{};
}

VkImageCreateInfo texture_create_info(const TextureDesc& desc) {
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = desc.dimension == TextureDimension::D1   ? VK_IMAGE_TYPE_1D
                   : desc.dimension == TextureDimension::D2 ? VK_IMAGE_TYPE_2D
                                                            : VK_IMAGE_TYPE_3D;
  info.format = vk_format(desc.format);
  info.extent = {desc.width, desc.height, desc.depth};
  info.mipLevels = desc.mip_level_count;
  info.arrayLayers = desc.array_layer_count;
  // The cast works because each VkSampleCountFlagBits value equals its count, so 4 is the 4-sample
  // bit. Counts that are not a power of two have no matching bit.
  info.samples = static_cast<VkSampleCountFlagBits>(desc.sample_count);
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The image starts with no defined contents or layout, so its first use has to transition it out
  // of UNDEFINED.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Vulkan accepts the cube flag just for square, single-sampled 2D images. A 256x256 texture with
  // 6 or 12 layers gets it and can back cube views; with 4 layers, or at 256x128, it does not.
  if (desc.dimension == TextureDimension::D2 && desc.array_layer_count % 6 == 0 && desc.sample_count == 1 &&
      desc.width == desc.height)
    info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // Translates the usage bits one by one. Copy plus Target (1 + 2 = 3) on Depth32Float gives
  // transfer source, transfer destination and depth-stencil attachment; on Rgba8Unorm the last
  // becomes color attachment.
  VkImageUsageFlags usage = 0;
  if (desc.usage & kUsageCopy) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc.usage & kUsageResource) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.usage & kUsageStorage) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (desc.usage & kUsageTarget)
    usage |= (format_aspects(desc.format) & VK_IMAGE_ASPECT_COLOR_BIT) ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                                                       : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  info.usage = usage;
  return info;
}

// Follows the steps of make_buffer for an image. Without an external source the memory is of the
// Device kind, and the result carries no host pointer, so texels have to be moved by copies.
GpuTexture create_texture(GpuDevice& gpu, const TextureDesc& desc) {
  const auto& fn = gpu.fn();
  if (desc.external && !supports_external(gpu, desc.external->kind)) glaze::fatal("External memory is not supported");
  VkImageCreateInfo info = texture_create_info(desc);
  // Must outlive vkCreateImage, which reads it through info.pNext.
  VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
  if (desc.external) {
    external.handleTypes = external_handle_type(desc.external->kind);
    info.pNext = &external;
  }
  GpuTexture texture;
  if (fn.vkCreateImage(gpu.device(), &info, nullptr, &texture.image) != VK_SUCCESS) glaze::fatal("texture creation failed");
  VkMemoryRequirements requirements{};
  fn.vkGetImageMemoryRequirements(gpu.device(), texture.image, &requirements);
  if (desc.external) {
    texture.memory = gpu.allocator().allocate_external(external_requirements(gpu, *desc.external, requirements), *desc.external,
                                                       gpu.valid_memory_types(), import_memory_types(gpu, *desc.external));
  } else {
    texture.memory = gpu.allocator().allocate(requirements, MemoryKind::Device, gpu.valid_memory_types());
  }
  if (fn.vkBindImageMemory(gpu.device(), texture.image, texture.memory.memory, texture.memory.offset) != VK_SUCCESS)
    glaze::fatal("texture memory binding failed");
  // Sizes are kept in 16 bits, enough for 65535 texels a side; create_texture_view computes view
  // sizes from them.
  texture.width = static_cast<std::uint16_t>(desc.width);
  texture.height = static_cast<std::uint16_t>(desc.height);
  texture.format = desc.format;
  // Read back from the creation flags, so the rule for cube textures stays in texture_create_info
  // alone.
  texture.cube_compatible = (info.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) != 0;
  texture.vk_usage = info.usage;
  set_name(gpu, VK_OBJECT_TYPE_IMAGE, texture.image, desc.name);
  if (desc.external) texture.external_fd = export_descriptor(gpu, *desc.external, texture.memory);
  return texture;
}

void destroy_texture(GpuDevice& gpu, GpuTexture& texture) {
  if (texture.image == VK_NULL_HANDLE) return;
  // Image first, then its memory, then the descriptor, as in destroy_buffer. Views of the texture
  // should be destroyed earlier, since they refer to this image.
  gpu.fn().vkDestroyImage(gpu.device(), texture.image, nullptr);
  gpu.allocator().free(texture.memory);
  if (texture.external_fd >= 0) ::close(texture.external_fd);
  texture = GpuTexture{};
}

std::pair<std::uint32_t, std::uint32_t> view_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t base_mip_level) {
  // Halves per level but never drops below 1: 1920x1080 at level 3 is 240x135, and 5x3 at level 2
  // is 1x1, since 3 >> 2 is 0. Shifting a 32-bit value by 32 or more is undefined in C++, so such
  // levels return 1 directly.
  auto shifted = [&](std::uint32_t v) { return base_mip_level >= 32 ? 1u : std::max(1u, v >> base_mip_level); };
  return {shifted(width), shifted(height)};
}

GpuTextureView create_texture_view(GpuDevice& gpu, const GpuTexture& texture, const TextureViewDesc& desc) {
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = texture.image;
  // Indexed by ViewDimension, so the order must match that enum: Cube is 4 and picks
  // VK_IMAGE_VIEW_TYPE_CUBE. Change both together.
  constexpr VkImageViewType kTypes[] = {VK_IMAGE_VIEW_TYPE_1D,   VK_IMAGE_VIEW_TYPE_1D_ARRAY,   VK_IMAGE_VIEW_TYPE_2D,
                                        VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY,
                                        VK_IMAGE_VIEW_TYPE_3D};
  info.viewType = kTypes[static_cast<std::size_t>(desc.dimension)];
  // Images from create_texture carry no mutable-format flag, so Vulkan expects this format to be
  // the texture's own.
  info.format = vk_format(desc.format);
  GpuTextureView view;
  view.aspects = format_aspects(desc.format);
  info.subresourceRange.aspectMask = view.aspects;
  info.subresourceRange.baseMipLevel = desc.base_mip_level;
  // An absent count means every level from the base to the last; the layer count below works the
  // same way.
  info.subresourceRange.levelCount = desc.mip_level_count.value_or(VK_REMAINING_MIP_LEVELS);
  info.subresourceRange.baseArrayLayer = desc.base_array_layer;
  info.subresourceRange.layerCount = desc.array_layer_count.value_or(VK_REMAINING_ARRAY_LAYERS);
  if (gpu.fn().vkCreateImageView(gpu.device(), &info, nullptr, &view.view) != VK_SUCCESS) glaze::fatal("texture view creation failed");
  // The recorded size is that of the view's first level, not of the whole texture, so a target
  // view of level 1 on a 512x512 texture reports 256x256.
  auto [w, h] = view_target_size(texture.width, texture.height, desc.base_mip_level);
  view.width = w;
  view.height = h;
  set_name(gpu, VK_OBJECT_TYPE_IMAGE_VIEW, view.view, desc.name);
  return view;
}

// Releases just the view; the texture and its memory are left alone.
void destroy_texture_view(GpuDevice& gpu, GpuTextureView& view) {
  if (view.view == VK_NULL_HANDLE) return;
  gpu.fn().vkDestroyImageView(gpu.device(), view.view, nullptr);
  view = GpuTextureView{};
}

VkSamplerCreateInfo sampler_create_info(const SamplerDesc& desc) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = desc.mag == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.minFilter = desc.min == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = desc.mipmap == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address_mode(desc.address[0]);
  info.addressModeV = address_mode(desc.address[1]);
  info.addressModeW = address_mode(desc.address[2]);
  info.mipLodBias = 0;
  // A clamp of 0 or 1 turns anisotropic filtering off and leaves the maximum at 1.0, while 16
  // turns it on with 16.0. The value is not limited here, so it must stay within what the device
  // supports.
  info.anisotropyEnable = desc.anisotropy_clamp >= 2 ? VK_TRUE : VK_FALSE;
  info.maxAnisotropy = desc.anisotropy_clamp >= 2 ? static_cast<float>(desc.anisotropy_clamp) : 1.0f;
  // A compare operation being present is what makes this a comparison sampler. NEVER is a
  // placeholder that Vulkan ignores while comparison is disabled.
  info.compareEnable = desc.compare.has_value() ? VK_TRUE : VK_FALSE;
  info.compareOp = desc.compare.value_or(VK_COMPARE_OP_NEVER);
  info.minLod = desc.lod_min;
  // With no upper limit given, the default lies far above any real mip count, so the texture's own
  // levels set the bound.
  info.maxLod = desc.lod_max.value_or(kDefaultMaxLod);
  // When unset, the zero-initialised field stands, which is transparent black. The color matters
  // just for axes that use ClampToBorder.
  if (desc.border_color) {
    info.borderColor = *desc.border_color == BorderColor::TransparentBlack ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
                       : *desc.border_color == BorderColor::OpaqueBlack    ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                                           : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  }
  return info;
}

GpuSampler create_sampler(GpuDevice& gpu, const SamplerDesc& desc) {
  VkSamplerCreateInfo info = sampler_create_info(desc);
  GpuSampler sampler;
  if (gpu.fn().vkCreateSampler(gpu.device(), &info, nullptr, &sampler.sampler) != VK_SUCCESS) glaze::fatal("sampler creation failed");
  set_name(gpu, VK_OBJECT_TYPE_SAMPLER, sampler.sampler, desc.name);
  return sampler;
}

// Samplers own no memory block or descriptor, so destroying the handle is enough.
void destroy_sampler(GpuDevice& gpu, GpuSampler& sampler) {
  if (sampler.sampler == VK_NULL_HANDLE) return;
  gpu.fn().vkDestroySampler(gpu.device(), sampler.sampler, nullptr);
  sampler = GpuSampler{};
}

}  // namespace glaze::gpu
