#pragma once
// Command encoding: a small ring of primary command buffers, each with its descriptor pool
// chain; passes separated by full barriers; submission numbered on the device's timeline
// semaphore, with an optional presentation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "glaze/renderer/gpu_pipeline.h"
#include "glaze/renderer/gpu_surface.h"

namespace glaze::gpu {

struct GpuSyncPoint {
  std::uint64_t progress = 0;
};

enum class InitOp { Load, ClearTransparentBlack, ClearOpaqueBlack, ClearWhite, DontCare };
enum class FinishOp { Store, Discard, Resolve };

struct RenderTarget {
  const GpuTextureView* view = nullptr;
  InitOp init = InitOp::ClearTransparentBlack;
  FinishOp finish = FinishOp::Store;
  const GpuTextureView* resolve = nullptr;  // with FinishOp::Resolve
};

class GpuCommandEncoder {
 public:
  GpuCommandEncoder(GpuDevice& gpu, std::string name, std::uint32_t buffer_count);
  ~GpuCommandEncoder();
  GpuCommandEncoder(const GpuCommandEncoder&) = delete;
  GpuCommandEncoder& operator=(const GpuCommandEncoder&) = delete;

  void start();
  void init_texture(VkImage image, VkImageAspectFlags aspects);
  void init_texture(const GpuTexture& texture);

  // A transfer pass: its opening barrier, then copies.
  void begin_transfer(const std::string& label);
  void copy_buffer_to_texture(const BufferPiece& source, const GpuTexture& texture, std::int32_t x, std::int32_t y,
                              std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_row);
  void copy_texture_to_buffer(VkImage image, std::uint32_t width, std::uint32_t height, const GpuBuffer& destination);

  void begin_render(const std::string& label, const std::vector<RenderTarget>& colors);
  void end_render();
  void bind_pipeline(const GpuRenderPipeline& pipeline);
  void bind_group(const GpuRenderPipeline& pipeline, std::uint32_t group, const GroupData& data);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count);

  void present(const Frame& frame);
  GpuSyncPoint submit();

  const std::string& name() const { return name_; }
  DescriptorPoolChain& current_pools() { return ring_[current_].pools; }
  VkCommandBuffer current_buffer() const { return ring_[current_].buffer; }

 private:
  struct CommandBuffer {
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    DescriptorPoolChain pools;
  };
  struct Presentation {
    VkSwapchainKHR swapchain;
    std::uint32_t image_index;
    VkSemaphore acquire;
    VkSemaphore present;
  };
  void full_barrier();
  void open_pass(const std::string& label);

  GpuDevice& gpu_;
  std::string name_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<CommandBuffer> ring_;
  std::size_t current_ = 0;
  bool in_render_ = false;
  std::optional<Presentation> presentation_;
};

// Waits up to `timeout_ms` for the GPU to reach the sync point; false on timeout.
bool wait_for(GpuDevice& gpu, GpuSyncPoint point, std::uint32_t timeout_ms);

}  // namespace glaze::gpu
