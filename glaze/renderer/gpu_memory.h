#pragma once
// Our own GPU memory allocator (Debian packages none): per memory type, chunks of device memory
// that blocks are carved from first-fit; large requests get their own allocation. Host-visible
// chunks are mapped once and stay mapped. One lock guards the whole state.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "glaze/renderer/vk_loader.h"

namespace glaze::gpu {

enum class MemoryKind { Device, Shared, Upload, External };

// Memory shared with another process or library: an opaque or DMA-buf file descriptor, or a
// host allocation. A source that brings its descriptor (or pointer) is imported; one without
// is made by the driver and exported as a descriptor.
struct ExternalSource {
  enum class Kind { OpaqueFd, DmaBuf, HostPointer } kind = Kind::OpaqueFd;
  std::optional<int> fd;  // imported: the driver owns it once the import succeeds
  void* host_pointer = nullptr;
};
VkExternalMemoryHandleTypeFlagBits external_handle_type(ExternalSource::Kind kind);

struct MemoryBlock {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  std::byte* mapped = nullptr;  // host pointer of the block, when host-visible
  std::uint32_t memory_type = 0;
  std::int32_t chunk = -1;  // -1: a dedicated allocation
};

inline constexpr VkDeviceSize kDedicatedAllocationBytes = 32ull << 20;
inline constexpr VkDeviceSize kChunkBytes = 8ull << 20;
inline constexpr VkDeviceSize kMaxChunkBytes = 128ull << 20;

class GpuMemoryAllocator {
 public:
  GpuMemoryAllocator(const VulkanDeviceFunctions& fn, VkDevice device, const VkPhysicalDeviceMemoryProperties& properties,
                     VkDeviceSize granularity, std::uint32_t max_allocations, bool device_addresses = false);
  ~GpuMemoryAllocator();
  GpuMemoryAllocator(const GpuMemoryAllocator&) = delete;
  GpuMemoryAllocator& operator=(const GpuMemoryAllocator&) = delete;

  // Stops the program when nothing fits (a fatal internal error).
  MemoryBlock allocate(const VkMemoryRequirements& requirements, MemoryKind kind, std::uint32_t valid_types);
  // A dedicated allocation for external memory: imported from `source`, or made exportable.
  // `import_types` narrows the memory types to those the imported descriptor or pointer allows.
  MemoryBlock allocate_external(const VkMemoryRequirements& requirements, const ExternalSource& source,
                                std::uint32_t valid_types, std::uint32_t import_types);
  void free(const MemoryBlock& block);

  std::size_t chunk_count() const;
  // Kept for the tests, which show through it that every block is given back.
  std::size_t live_allocations() const;

 private:
  struct Chunk {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    std::uint32_t memory_type = 0;
    std::byte* mapped = nullptr;
    std::map<VkDeviceSize, VkDeviceSize> free_ranges;  // offset -> size
    bool dedicated = false;  // one block's own allocation, freed with it
    bool addressable = false;  // allocated with device addresses
  };
  std::int32_t choose_type(std::uint32_t candidates, MemoryKind kind) const;
  VkDeviceMemory allocate_memory(VkDeviceSize size, std::uint32_t type, bool addressable, std::byte** mapped,
                                 const void* chain = nullptr);

  const VulkanDeviceFunctions& fn_;
  VkDevice device_;
  VkPhysicalDeviceMemoryProperties properties_;
  VkDeviceSize granularity_;
  std::uint32_t max_allocations_;
  bool device_addresses_ = false;  // memory but upload memory is allocated with device addresses (ray query)
  mutable std::mutex lock_;
  std::vector<Chunk> chunks_;
  std::size_t device_allocations_ = 0;
  std::size_t live_blocks_ = 0;
};

}  // namespace glaze::gpu
