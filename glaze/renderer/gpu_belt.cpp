/*
 * Hands out aligned pieces of host-visible buffers by moving an offset through each chunk. Chunks
 * go from active to in flight at flush, then to free once the timeline reaches their point, and
 * alloc takes them up again before it creates a buffer.
 */
#include "glaze/renderer/gpu_belt.h"

#include <cstring>

namespace glaze::gpu {

GpuBelt::GpuBelt(GpuDevice& gpu, std::string name, VkDeviceSize min_chunk_bytes, VkDeviceSize alignment, MemoryKind memory)
    : gpu_(gpu), name_(std::move(name)), min_chunk_bytes_(min_chunk_bytes), alignment_(alignment), memory_(memory) {}

GpuBelt::~GpuBelt() { destroy(); }

void GpuBelt::reclaim() {
  if (in_flight_.empty()) return;
  std::uint64_t reached = 0;
  gpu_.fn().vkGetSemaphoreCounterValue(gpu_.device(), gpu_.timeline(), &reached);
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    if (it->done.progress <= reached) {
      it->offset = 0;
      free_.push_back(std::move(*it));
      it = in_flight_.erase(it);
    } else {
      ++it;
    }
  }
}

BufferPiece GpuBelt::alloc(VkDeviceSize size) {
  // An empty request still takes one byte, so it gets a valid place in a buffer.
  const VkDeviceSize wanted = std::max<VkDeviceSize>(size, 1);
  for (Chunk& chunk : active_) {
    // Rounds up to the alignment, which must not be zero: offset 100 with alignment 64 starts at
    // 128.
    VkDeviceSize start = (chunk.offset + alignment_ - 1) / alignment_ * alignment_;
    if (start + wanted <= chunk.buffer->size) {
      chunk.offset = start + wanted;
      // Chunks move between lists, but the buffer sits behind a unique_ptr, so the pointer in the
      // piece stays valid.
      return {chunk.buffer.get(), start};
    }
  }
  reclaim();
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->buffer->size >= wanted) {
      Chunk chunk = std::move(*it);
      free_.erase(it);
      chunk.offset = wanted;
      active_.push_back(std::move(chunk));
      return {active_.back().buffer.get(), 0};
    }
  }
  // Doubles until it fits, so the minimum must be above zero: 65536 grows to 262144 for 200000
  // bytes.
  VkDeviceSize chunk_size = min_chunk_bytes_;
  while (chunk_size < wanted) chunk_size *= 2;
  Chunk chunk;
  chunk.buffer = std::make_unique<GpuBuffer>(create_buffer(gpu_, name_, chunk_size, memory_));
  chunk.offset = wanted;
  active_.push_back(std::move(chunk));
  return {active_.back().buffer.get(), 0};
}

BufferPiece GpuBelt::alloc_bytes(const void* data, VkDeviceSize size) {
  BufferPiece piece = alloc(size);
  if (size > 0) std::memcpy(piece.data(), data, size);
  return piece;
}

void GpuBelt::flush(GpuSyncPoint point) {
  // Partly filled chunks leave too, so no chunk mixes pieces from both sides of a flush.
  for (Chunk& chunk : active_) {
    chunk.done = point;
    in_flight_.push_back(std::move(chunk));
  }
  active_.clear();
}

void GpuBelt::destroy() {
  for (auto* list : {&active_, &in_flight_, &free_}) {
    for (Chunk& chunk : *list) destroy_buffer(gpu_, *chunk.buffer);
    list->clear();
  }
}

}  // namespace glaze::gpu
