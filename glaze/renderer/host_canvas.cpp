/*
 * Creates an image whose memory is the presenter's own shared pixels, by importing that host
 * memory into Vulkan. The image comes first, since its layout decides how many bytes to ask the
 * presenter for; the memory is then imported and bound. Any obstacle gives an empty result after
 * undoing what was made, so the caller can show its frames another way.
 */
#include "glaze/renderer/host_canvas.h"

#include <algorithm>
#include <bit>

namespace glaze::gpu {
namespace {

constexpr VkExternalMemoryHandleTypeFlagBits kHostMemory = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
constexpr std::uint32_t kCanvasBytesPerPixel = 4;

// Rounds up to a multiple of to, which must not be zero: 5000 with 4096 gives 8192, and 8192 stays
// 8192.
std::uint64_t round_up_to(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }

}  // namespace

std::optional<HostCanvas> create_host_canvas(GpuDevice& gpu, HostPresenter& presenter, const TextureDesc& desc) {
  const auto& fn = gpu.fn();
  if (!gpu.capabilities().host_memory_import || fn.vkGetMemoryHostPointerPropertiesEXT == nullptr ||
      fn.vkGetImageSubresourceLayout == nullptr)
    return std::nullopt;
  VkPhysicalDeviceExternalMemoryHostPropertiesEXT host{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  properties.pNext = &host;
  gpu.instance_fn().vkGetPhysicalDeviceProperties2(gpu.physical_device(), &properties);
  // A reported alignment of 0 is raised to 1, because the value is used as a divisor below.
  const std::uint64_t alignment = std::max<std::uint64_t>(host.minImportedHostPointerAlignment, 1);
  if (!std::has_single_bit(alignment)) return std::nullopt;

  VkImageCreateInfo info = texture_create_info(desc);
  VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
  external.handleTypes = kHostMemory;
  info.pNext = &external;
  // Linear tiling puts pixels in plain rows, and it is what allows the layout query below to
  // describe them.
  info.tiling = VK_IMAGE_TILING_LINEAR;
  info.flags &= ~VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  HostCanvas canvas;
  if (fn.vkCreateImage(gpu.device(), &info, nullptr, &canvas.texture.image) != VK_SUCCESS) return std::nullopt;
  // Usable at any later step, since destroy_host_canvas skips handles that are still null.
  const auto give_up = [&] {
    destroy_host_canvas(gpu, canvas);
    return std::nullopt;
  };
  VkImageSubresource first{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout{};
  fn.vkGetImageSubresourceLayout(gpu.device(), canvas.texture.image, &first, &layout);
  VkMemoryRequirements requirements{};
  fn.vkGetImageMemoryRequirements(gpu.device(), canvas.texture.image, &requirements);
  // The server reads whole 4-byte pixels from the start of the segment, rows `row_pixels` apart.
  if (layout.offset != 0 || layout.rowPitch % kCanvasBytesPerPixel != 0 || layout.rowPitch / kCanvasBytesPerPixel < desc.width ||
      layout.rowPitch / kCanvasBytesPerPixel > 0xFFFF)
    return give_up();
  // An imported size must be a multiple of the alignment. With a pitch of 4096, 600 rows need
  // 2457600 bytes; if the driver requires 2460000, this becomes 2461696.
  const std::uint64_t bytes = round_up_to(std::max<std::uint64_t>(requirements.size, layout.rowPitch * desc.height), alignment);
  // This call may move the shared memory, so an earlier canvas over the same presenter has to be
  // destroyed first.
  std::uint8_t* pixels = presenter.shared_pixels(bytes);
  if (pixels == nullptr || reinterpret_cast<std::uintptr_t>(pixels) % alignment != 0) return give_up();

  VkMemoryHostPointerPropertiesEXT pointer{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
  if (fn.vkGetMemoryHostPointerPropertiesEXT(gpu.device(), kHostMemory, pixels, &pointer) != VK_SUCCESS) return give_up();
  // The memory type has to suit both the pointer and the image: masks 0110 and 1100 leave 0100,
  // and the lowest set bit picks type 2.
  const std::uint32_t types = pointer.memoryTypeBits & requirements.memoryTypeBits;
  if (types == 0) return give_up();
  VkImportMemoryHostPointerInfoEXT import{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
  import.handleType = kHostMemory;
  import.pHostPointer = pixels;
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.pNext = &import;
  allocate.allocationSize = bytes;
  allocate.memoryTypeIndex = static_cast<std::uint32_t>(std::countr_zero(types));
  if (fn.vkAllocateMemory(gpu.device(), &allocate, nullptr, &canvas.memory) != VK_SUCCESS) return give_up();
  if (fn.vkBindImageMemory(gpu.device(), canvas.texture.image, canvas.memory, 0) != VK_SUCCESS) return give_up();
  canvas.texture.width = static_cast<std::uint16_t>(desc.width);
  canvas.texture.height = static_cast<std::uint16_t>(desc.height);
  canvas.texture.format = desc.format;
  canvas.texture.vk_usage = info.usage;
  canvas.row_pixels = static_cast<std::uint32_t>(layout.rowPitch / kCanvasBytesPerPixel);
  return canvas;
}

// The image goes before the memory it is bound to. Freeing the import leaves the pixels themselves
// with the presenter. Nothing here waits for the device, so its work on the canvas must have
// finished.
void destroy_host_canvas(GpuDevice& gpu, HostCanvas& canvas) {
  if (canvas.texture.image != VK_NULL_HANDLE) gpu.fn().vkDestroyImage(gpu.device(), canvas.texture.image, nullptr);
  if (canvas.memory != VK_NULL_HANDLE) gpu.fn().vkFreeMemory(gpu.device(), canvas.memory, nullptr);
  canvas = HostCanvas{};
}

}  // namespace glaze::gpu
