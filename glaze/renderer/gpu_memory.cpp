/*
 * Hands out pieces of Vulkan device memory, so that most resources need no device allocation of
 * their own. allocate() picks a memory type, then gives a large request its own chunk or cuts a
 * range out of a shared one, opening a new chunk when none has room; allocate_external() gives
 * each imported or exportable resource its own. The returned block carries the index of its chunk,
 * by which free() finds it again, so entries of the chunk list are never removed or reordered. One
 * lock guards the chunks and counters in all these calls.
 */
#include "glaze/renderer/gpu_memory.h"

#include <fmt/format.h>

#include "glaze/platform/fatal.h"

namespace glaze::gpu {

namespace {

// Rounds up by division, so the alignment need not be a power of two: 100 with alignment 64 gives
// 163 / 64 * 64 = 128. Alignments 0 and 1 return the value unchanged, which also avoids dividing
// by zero.
VkDeviceSize align_up(VkDeviceSize value, VkDeviceSize alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

bool host_visible_kind(MemoryKind kind) { return kind == MemoryKind::Shared || kind == MemoryKind::Upload; }

}  // namespace

GpuMemoryAllocator::GpuMemoryAllocator(const VulkanDeviceFunctions& fn, VkDevice device,
                                       const VkPhysicalDeviceMemoryProperties& properties, VkDeviceSize granularity,
                                       std::uint32_t max_allocations, bool device_addresses)
    : fn_(fn),
      device_(device),
      properties_(properties),
      granularity_(granularity),
      max_allocations_(max_allocations),
      device_addresses_(device_addresses) {}

// Frees each chunk whether or not blocks in it are still live, so resources must be gone by then
// while the device still exists. Shared chunks are released only here; free() keeps them for
// reuse.
GpuMemoryAllocator::~GpuMemoryAllocator() {
  for (Chunk& chunk : chunks_) {
    if (chunk.memory == VK_NULL_HANDLE) continue;
    if (chunk.mapped != nullptr) fn_.vkUnmapMemory(device_, chunk.memory);
    fn_.vkFreeMemory(device_, chunk.memory, nullptr);
  }
}

// Returns the first type with both the required and the preferred flags, else the first with the
// required ones, else -1. For Upload, if type 0 is device-local only, type 1 host-visible and type
// 2 host-visible and coherent, then 0 is skipped, 1 becomes the fallback and 2 is returned.
std::int32_t GpuMemoryAllocator::choose_type(std::uint32_t candidates, MemoryKind kind) const {
  VkMemoryPropertyFlags required = host_visible_kind(kind) ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT : 0;
  VkMemoryPropertyFlags preferred = kind == MemoryKind::Upload ? VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                                                               : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  std::int32_t fallback = -1;
  for (std::uint32_t i = 0; i < properties_.memoryTypeCount; ++i) {
    if ((candidates & (1u << i)) == 0) continue;
    VkMemoryPropertyFlags flags = properties_.memoryTypes[i].propertyFlags;
    if ((flags & required) != required) continue;
    if ((flags & preferred) == preferred) return static_cast<std::int32_t>(i);
    if (fallback < 0) fallback = static_cast<std::int32_t>(i);
  }
  return fallback;
}

VkExternalMemoryHandleTypeFlagBits external_handle_type(ExternalSource::Kind kind) {
  switch (kind) {
    case ExternalSource::Kind::OpaqueFd: return VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
    case ExternalSource::Kind::DmaBuf: return VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    case ExternalSource::Kind::HostPointer: return VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  }
  // Reached only for a value outside the enumerators.
  return VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
}

VkDeviceMemory GpuMemoryAllocator::allocate_memory(VkDeviceSize size, std::uint32_t type, bool addressable, std::byte** mapped,
                                                   const void* chain) {
  // Drivers limit how many device allocations may exist at once. The count covers chunks, not
  // blocks, and drops when free() releases a dedicated one.
  if (device_allocations_ >= max_allocations_) glaze::fatal("GPU allocation count limit reached");
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = size;
  info.memoryTypeIndex = type;
  info.pNext = chain;
  VkMemoryAllocateFlagsInfo flags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
  flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
  flags.pNext = chain;
  // The flags go in front of the caller's chain, so the driver sees both: info, then flags, then
  // the import or export structure. Without addresses the caller's chain is attached directly.
  if (addressable) info.pNext = &flags;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkResult result = fn_.vkAllocateMemory(device_, &info, nullptr, &memory);
  if (result != VK_SUCCESS) glaze::fatal(fmt::format("GPU memory allocation failed: {}", vk_result_name(result)));
  ++device_allocations_;
  *mapped = nullptr;
  // Host-visible memory is mapped once, whole, and stays mapped until it is freed, because Vulkan
  // does not allow mapping the same memory twice and many blocks share a chunk. The test is on the
  // type and not the kind, so other kinds can get a pointer too.
  if (properties_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* pointer = nullptr;
    result = fn_.vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &pointer);
    if (result != VK_SUCCESS) glaze::fatal(fmt::format("GPU memory mapping failed: {}", vk_result_name(result)));
    *mapped = static_cast<std::byte*>(pointer);
  }
  return memory;
}

MemoryBlock GpuMemoryAllocator::allocate(const VkMemoryRequirements& requirements, MemoryKind kind,
                                         std::uint32_t valid_types) {
  std::lock_guard guard(lock_);
  std::int32_t type = choose_type(requirements.memoryTypeBits & valid_types, kind);
  if (type < 0) glaze::fatal("no GPU memory type suits the resource");
  const auto memory_type = static_cast<std::uint32_t>(type);
  // Both start and size are rounded to at least the granularity, which keeps neighbouring blocks
  // off a common page of that size. A request of 1000 bytes with alignment 256 and granularity
  // 1024 takes 1024 bytes.
  const VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.alignment, granularity_);
  const VkDeviceSize size = align_up(requirements.size, alignment);
  // Upload memory is only written by the host and read by copies: it never takes device addresses.
  const bool addressable = device_addresses_ && kind != MemoryKind::Upload;
  ++live_blocks_;
  if (size >= kDedicatedAllocationBytes) {
    Chunk chunk;
    chunk.size = size;
    chunk.memory_type = memory_type;
    chunk.memory = allocate_memory(size, memory_type, addressable, &chunk.mapped);
    // A dedicated chunk gets no free ranges, so the search below finds nothing in it, and free()
    // gives its memory back to the driver at once.
    chunk.dedicated = true;
    chunk.addressable = addressable;
    chunks_.push_back(std::move(chunk));
    const Chunk& stored = chunks_.back();
    return {stored.memory, 0, size, stored.mapped, memory_type, static_cast<std::int32_t>(chunks_.size() - 1)};
  }
  for (std::size_t c = 0; c < chunks_.size(); ++c) {
    Chunk& chunk = chunks_[c];
    // Skips slots emptied by free(). Addressability is fixed when the memory is allocated, so a
    // block can only come from a chunk that matches it.
    if (chunk.memory == VK_NULL_HANDLE || chunk.memory_type != memory_type || chunk.addressable != addressable) continue;
    for (auto it = chunk.free_ranges.begin(); it != chunk.free_ranges.end(); ++it) {
      // First fit, with the unused ends put back. From a free range at 256 of 4096 bytes, a
      // 1024-byte request aligned to 1024 takes 1024 to 2048 and leaves 768 bytes at 256 and 2304
      // bytes at 2048.
      const VkDeviceSize start = align_up(it->first, alignment);
      const VkDeviceSize end = it->first + it->second;
      if (start + size > end) continue;
      // Copied out because erasing the entry invalidates the iterator.
      const VkDeviceSize range_start = it->first;
      chunk.free_ranges.erase(it);
      if (start > range_start) chunk.free_ranges[range_start] = start - range_start;
      if (start + size < end) chunk.free_ranges[start + size] = end - (start + size);
      return {chunk.memory, start, size, chunk.mapped != nullptr ? chunk.mapped + start : nullptr, memory_type,
              static_cast<std::int32_t>(c)};
    }
  }
  // A new chunk: twice the last one of this type, from 8 MiB up to 128 MiB, and never smaller
  // than the request.
  VkDeviceSize chunk_size = kChunkBytes;
  for (const Chunk& chunk : chunks_) {
    if (chunk.memory != VK_NULL_HANDLE && chunk.memory_type == memory_type && chunk.addressable == addressable &&
        !chunk.free_ranges.empty())
      chunk_size = std::min(kMaxChunkBytes, std::max(chunk_size, chunk.size * 2));
  }
  chunk_size = std::max(chunk_size, size);
  Chunk chunk;
  chunk.size = chunk_size;
  chunk.memory_type = memory_type;
  chunk.memory = allocate_memory(chunk_size, memory_type, addressable, &chunk.mapped);
  chunk.addressable = addressable;
  // The new block sits at offset 0 and the rest becomes one free range. A block that fills the
  // chunk leaves no entry, so ranges of length zero are not stored.
  if (size < chunk_size) chunk.free_ranges[size] = chunk_size - size;
  chunks_.push_back(std::move(chunk));
  const Chunk& stored = chunks_.back();
  return {stored.memory, 0, size, stored.mapped, memory_type, static_cast<std::int32_t>(chunks_.size() - 1)};
}

MemoryBlock GpuMemoryAllocator::allocate_external(const VkMemoryRequirements& requirements, const ExternalSource& source,
                                                  std::uint32_t valid_types, std::uint32_t import_types) {
  std::lock_guard guard(lock_);
  std::int32_t type = choose_type(requirements.memoryTypeBits & valid_types & import_types, MemoryKind::External);
  if (type < 0) glaze::fatal("no GPU memory type suits the external resource");
  const auto memory_type = static_cast<std::uint32_t>(type);
  const VkExternalMemoryHandleTypeFlagBits handle = external_handle_type(source.kind);
  VkExportMemoryAllocateInfo exported{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO};
  exported.handleTypes = handle;
  VkImportMemoryFdInfoKHR imported_fd{VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR};
  imported_fd.handleType = handle;
  VkImportMemoryHostPointerInfoEXT imported_pointer{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
  imported_pointer.handleType = handle;
  // Three cases: a host pointer is imported, a given descriptor is imported, and with neither the
  // memory is newly allocated so that it can be exported as this handle type.
  const void* chain = &exported;
  if (source.kind == ExternalSource::Kind::HostPointer) {
    imported_pointer.pHostPointer = source.host_pointer;
    chain = &imported_pointer;
  } else if (source.fd) {
    // A successful import passes ownership of the descriptor to the driver, so the caller must not
    // close it afterwards.
    imported_fd.fd = *source.fd;
    chain = &imported_fd;
  }
  Chunk chunk;
  chunk.size = requirements.size;
  chunk.memory_type = memory_type;
  chunk.memory = allocate_memory(requirements.size, memory_type, device_addresses_, &chunk.mapped, chain);
  chunk.addressable = device_addresses_;
  chunk.dedicated = true;
  chunks_.push_back(std::move(chunk));
  ++live_blocks_;
  const Chunk& stored = chunks_.back();
  return {stored.memory, 0, stored.size, stored.mapped, memory_type, static_cast<std::int32_t>(chunks_.size() - 1)};
}

// An empty block is ignored. Any other must be freed once only, after the GPU has finished with
// it, since its range can be handed out again immediately.
void GpuMemoryAllocator::free(const MemoryBlock& block) {
  if (block.memory == VK_NULL_HANDLE) return;
  std::lock_guard guard(lock_);
  --live_blocks_;
  Chunk& chunk = chunks_.at(static_cast<std::size_t>(block.chunk));
  if (chunk.dedicated) {
    if (chunk.mapped != nullptr) fn_.vkUnmapMemory(device_, chunk.memory);
    fn_.vkFreeMemory(device_, chunk.memory, nullptr);
    --device_allocations_;
    // The slot is emptied and not erased, because live blocks hold chunk indexes that erasing
    // would shift.
    chunk = Chunk{};
    return;
  }
  // Return the range and merge it with its free neighbours.
  VkDeviceSize offset = block.offset;
  VkDeviceSize size = block.size;
  // Finds the first free range after the block. With free ranges of 256 bytes at 0 and at 512,
  // freeing 256 bytes at 256 first absorbs the later range to make 512 bytes, then extends the
  // earlier one to 768 bytes at 0. Without merging, the chunk would break into pieces too small
  // for larger requests.
  auto next = chunk.free_ranges.lower_bound(offset);
  if (next != chunk.free_ranges.end() && offset + size == next->first) {
    size += next->second;
    next = chunk.free_ranges.erase(next);
  }
  if (next != chunk.free_ranges.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      previous->second += size;
      return;
    }
  }
  chunk.free_ranges[offset] = size;
}

std::size_t GpuMemoryAllocator::chunk_count() const {
  std::lock_guard guard(lock_);
  std::size_t count = 0;
  // Counts only slots that still hold memory, as emptied ones stay in the list.
  for (const Chunk& chunk : chunks_) count += chunk.memory != VK_NULL_HANDLE;
  return count;
}

std::size_t GpuMemoryAllocator::live_allocations() const {
  std::lock_guard guard(lock_);
  return live_blocks_;
}

}  // namespace glaze::gpu
