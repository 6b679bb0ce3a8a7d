#pragma once
// Command encoding: a small ring of primary command buffers, each with its descriptor pool
// chain; passes separated by full barriers; submission numbered on the device's timeline
// semaphore, with an optional presentation.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/renderer/gpu_pipeline.h"
#include "glaze/renderer/gpu_surface.h"

namespace glaze::gpu {

struct GpuSyncPoint {
  std::uint64_t progress = 0;
};

// `ClearColor` clears to the target's `clear_color` (red, green, blue, alpha).
enum class InitOp { Load, ClearTransparentBlack, ClearOpaqueBlack, ClearWhite, ClearColor, DontCare };
enum class FinishOp { Store, Discard, Resolve };

inline constexpr std::uint32_t kMaxTimedPasses = 100;
inline constexpr std::uint32_t kTimestampQueries = kMaxTimedPasses + 1;

struct PassTiming {
  std::string name;
  float duration_ns = 0;
};

// The marker ring of an encoder with a crash handler: labels separated by "|", wrapping to
// offset 0 when a label does not fit before the end. The id of a label is its start offset in
// the low 16 bits and its end offset in the high 16 bits.
inline constexpr std::uint32_t kMarkerRingBytes = 4096;
class MarkerRing {
 public:
  std::uint32_t write(std::string_view label);
  const std::string& bytes() const { return bytes_; }
  std::uint32_t next_offset() const { return next_; }
  // Kept for the tests: starts the ring near its end to show the wrap without filling it first.
  void set_next_offset(std::uint32_t offset) { next_ = offset; }

 private:
  std::string bytes_ = std::string(kMarkerRingBytes, '\0');
  std::uint32_t next_ = 0;
};

struct RenderTarget {
  const GpuTextureView* view = nullptr;
  InitOp init = InitOp::ClearTransparentBlack;
  FinishOp finish = FinishOp::Store;
  const GpuTextureView* resolve = nullptr;  // with FinishOp::Resolve
  std::array<float, 4> clear_color{};       // with InitOp::ClearColor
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
  // `area` of a 4-byte-a-pixel image into `destination` at the same place, rows `row_pixels` apart.
  void copy_texture_area_to_buffer(VkImage image, VkRect2D area, std::uint32_t row_pixels, const GpuBuffer& destination);
  // Both images in the general layout, the same format and at least this size.
  void copy_texture_to_texture(VkImage source, VkImage destination, std::uint32_t width, std::uint32_t height);

  // The viewport always spans the whole target; `area` limits the pass's clears, resolves and
  // drawing (its scissor) to a rectangle of the target.
  void begin_render(const std::string& label, const std::vector<RenderTarget>& colors,
                    std::optional<VkRect2D> area = std::nullopt);
  void end_render();
  // Clears the rectangles of the open pass's first colour target to transparent black.
  void clear_rects(const std::vector<VkRect2D>& rects);
  void bind_pipeline(const GpuRenderPipeline& pipeline);
  void bind_group(const GpuRenderPipeline& pipeline, std::uint32_t group, const GroupData& data);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count);

  void present(const Frame& frame);
  GpuSyncPoint submit();

  const std::string& name() const { return name_; }
  // The pass durations of the last completed use of the current command buffer (timing on).
  const std::vector<PassTiming>& timings() const { return timings_; }
  bool timing() const { return timing_; }
  DescriptorPoolChain& current_pools() { return ring_[current_].pools; }
  VkCommandBuffer current_buffer() const { return ring_[current_].buffer; }

 private:
  struct CommandBuffer {
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    DescriptorPoolChain pools;
    VkQueryPool queries = VK_NULL_HANDLE;
    std::vector<std::string> timed_passes;
  };
  struct Presentation {
    VkSwapchainKHR swapchain;
    std::uint32_t image_index;
    VkSemaphore acquire;
    VkSemaphore present;
  };
  void full_barrier();
  std::vector<VkImageMemoryBarrier> pending_inits_;  // initialisations waiting for the next barrier
  void open_pass(const std::string& label);
  void close_label();
  // With the buffer-marker functions: the label goes to the marker ring and its id is written
  // into the marker buffer, so that a lost device names where it stopped.
  void write_marker(std::string_view label);

  // Only on a device with the buffer-marker functions.
  struct CrashHandler {
    GpuBuffer marker;  // "_marker", 4096 bytes of shared memory
    MarkerRing ring;
  };

  GpuDevice& gpu_;
  std::string name_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<CommandBuffer> ring_;
  std::size_t current_ = 0;
  bool in_render_ = false;
  // Whether commands that touch memory were recorded since the last barrier. Every submission
  // ends with a full barrier, whose second scope reaches every later command on the queue, so a
  // pass opened with nothing before it since then (a frame's atlas pass without uploads, the
  // main pass after it) needs no barrier of its own unless it changes a layout.
  bool recorded_since_barrier_ = false;
  // The pipeline last bound in this command buffer: bound state lasts to the buffer's end, and a
  // CPU driver sets all of a pipeline's state up again at every bind.
  VkPipeline bound_pipeline_ = VK_NULL_HANDLE;
  std::optional<Presentation> presentation_;
  std::optional<CrashHandler> crash_;
  bool timing_ = false;
  bool labelled_ = false;
  std::vector<PassTiming> timings_;
};

// A ring of `buffer_count` command buffers on queue family 0, each with its descriptor pools
// (and timestamp queries when timing is on); with the buffer-marker functions also the crash
// marker buffer. The buffers carry `name` as their debug name when it is not empty.
std::unique_ptr<GpuCommandEncoder> create_command_encoder(GpuDevice& gpu, std::string name, std::uint32_t buffer_count);

// Waits up to `timeout_ms` for the GPU to reach the sync point; false on timeout.
bool wait_for(GpuDevice& gpu, GpuSyncPoint point, std::uint32_t timeout_ms);

}  // namespace glaze::gpu
