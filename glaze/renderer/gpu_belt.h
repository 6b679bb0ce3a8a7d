#pragma once
// A belt of transient host-visible buffers: pieces are handed out from chunks, and a chunk is
// reused once the GPU has passed the sync point of the last frame that used it. In the steady
// state nothing is allocated.

#include <memory>
#include <string>
#include <vector>

#include "glaze/renderer/gpu_encoder.h"

namespace glaze::gpu {

class GpuBelt {
 public:
  GpuBelt(GpuDevice& gpu, std::string name, VkDeviceSize min_chunk_bytes, VkDeviceSize alignment, MemoryKind memory);
  ~GpuBelt();
  GpuBelt(const GpuBelt&) = delete;
  GpuBelt& operator=(const GpuBelt&) = delete;

  BufferPiece alloc(VkDeviceSize size);
  BufferPiece alloc_bytes(const void* data, VkDeviceSize size);
  // Everything handed out so far is free once `point` is reached.
  void flush(GpuSyncPoint point);
  void destroy();
  std::size_t chunk_count() const { return active_.size() + in_flight_.size() + free_.size(); }

 private:
  struct Chunk {
    std::unique_ptr<GpuBuffer> buffer;
    VkDeviceSize offset = 0;
    GpuSyncPoint done;
  };
  void reclaim();

  GpuDevice& gpu_;
  std::string name_;
  VkDeviceSize min_chunk_bytes_;
  VkDeviceSize alignment_;
  MemoryKind memory_;
  std::vector<Chunk> active_;
  std::vector<Chunk> in_flight_;
  std::vector<Chunk> free_;
};

}  // namespace glaze::gpu
