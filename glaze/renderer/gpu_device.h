#pragma once
// The root of the GPU layer: the device chosen once at start-up (first fit, optionally forced
// by its PCI id), one queue, the submission clock and the memory allocator. `GpuContext` shares
// one device between every window of the process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/result.h"
#include "glaze/renderer/vk_loader.h"

namespace glaze::gpu {

class GpuMemoryAllocator;

struct GpuPlatformError {
  enum class Kind { Loading, Init } kind = Kind::Init;
  std::string loader_error;  // Loading
  VkResult result = VK_SUCCESS;  // Init
};

struct GpuSetupError {
  enum class Kind { Platform, NoSupportedDeviceFound, PlatformNotSupported } kind = Kind::NoSupportedDeviceFound;
  GpuPlatformError platform;
  // The debug rendering: "NoSupportedDeviceFound", "Platform(Init(ERROR_INITIALIZATION_FAILED))".
  std::string describe() const;
  static GpuSetupError init(VkResult result) { return {Kind::Platform, {GpuPlatformError::Kind::Init, {}, result}}; }
};

template <typename T>
using GpuResult = std::expected<T, GpuSetupError>;

struct GpuDeviceDesc {
  std::uint32_t device_id = 0;
  bool presentation = false;
  bool validation = false;
  bool timing = false;
  bool capture = false;
  bool overlay = false;
};

struct DeviceCapabilities {
  std::uint32_t api_version = 0;
  VkPhysicalDeviceProperties properties{};
  bool is_software_emulated = false;
  std::string device_name;
  std::string driver_name;
  std::string driver_info;
  bool layered = false;
  bool ray_query = false;
  // With ray query: the acceleration structures' minimum scratch-offset alignment.
  std::uint32_t scratch_offset_alignment = 0;
  bool buffer_marker = false;
  bool shader_info = false;
  bool full_screen_exclusive = false;
  bool external_memory = false;
  // DMA-buf descriptors can be shared (with external memory, "VK_EXT_external_memory_dma_buf").
  bool dma_buf_memory = false;
  // Host memory (a shared-memory segment) can back an image: a window's canvas can then be the
  // pixels the display server reads.
  bool host_memory_import = false;
  bool timing = false;
};

inline constexpr const char* kVulkanLoaderLibrary = "libvulkan.so.1";
inline constexpr std::uint32_t kInstanceApiVersion = VK_MAKE_API_VERSION(0, 1, 3, 281);

class GpuDevice {
 public:
  static GpuResult<std::unique_ptr<GpuDevice>> init(const GpuDeviceDesc& desc, const char* loader_library = kVulkanLoaderLibrary);
  ~GpuDevice();
  GpuDevice(const GpuDevice&) = delete;
  GpuDevice& operator=(const GpuDevice&) = delete;

  const DeviceCapabilities& capabilities() const { return capabilities_; }
  const VulkanInstanceFunctions& instance_fn() const { return instance_fn_; }
  const VulkanDeviceFunctions& fn() const { return device_fn_; }
  VkInstance instance() const { return instance_; }
  VkPhysicalDevice physical_device() const { return physical_; }
  VkDevice device() const { return device_; }
  VkQueue queue() const { return queue_; }
  VkSemaphore timeline() const { return timeline_; }
  // The pipeline cache every pipeline is built through, loaded from the cache directory.
  VkPipelineCache pipeline_cache() const { return pipeline_cache_; }
  // Writes the cache back when it grew since it was loaded or last written; a failure is
  // logged and only costs the next start's compile time.
  void store_pipeline_cache();
  std::mutex& queue_lock() { return queue_lock_; }
  std::uint64_t& last_progress() { return last_progress_; }
  GpuMemoryAllocator& allocator() { return *allocator_; }
  std::uint32_t valid_memory_types() const { return valid_memory_types_; }
  bool has_debug_directory() const { return debug_directory_.has_value(); }
  // Kept for the tests, which check which directory the environment chose.
  const std::optional<std::string>& debug_directory() const { return debug_directory_; }
  // Gives a Vulkan object its debug name (nothing when the name is empty).
  void set_object_name(VkObjectType type, std::uint64_t handle, const std::string& name) const;
  bool presentation() const { return presentation_; }
  bool timing() const { return timing_; }
  bool capture() const { return capture_; }
  // Extra access bits the barriers add (transfer write / transfer read and write).
  VkAccessFlags extra_source_access() const { return VK_ACCESS_TRANSFER_WRITE_BIT; }
  VkAccessFlags extra_destination_access() const {
    return VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
           (capabilities_.ray_query ? VkAccessFlags{VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR} : VkAccessFlags{0});
  }

 private:
  GpuDevice() = default;
  void open_pipeline_cache();
  VulkanLoader loader_;
  VulkanInstanceFunctions instance_fn_;
  VulkanDeviceFunctions device_fn_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  VkPipelineCache pipeline_cache_ = VK_NULL_HANDLE;
  std::optional<std::string> pipeline_cache_path_;
  std::size_t pipeline_cache_stored_ = 0;
  std::mutex queue_lock_;
  std::uint64_t last_progress_ = 0;
  DeviceCapabilities capabilities_;
  std::unique_ptr<GpuMemoryAllocator> allocator_;
  std::uint32_t valid_memory_types_ = 0;
  std::optional<std::string> debug_directory_;
  bool presentation_ = false;
  bool timing_ = false;
  bool capture_ = false;
};

// Parses a forced PCI device id: surrounding blanks trimmed, an optional "0x"/"0X", then
// exactly four hexadecimal digits.
halvo::Result<std::uint32_t> parse_device_id(std::string_view text);
// The device id from "KIV_DEVICE_ID"; failures are logged and give 0.
std::uint32_t device_id_from_environment();

struct PipelineHeadStart;

class GpuContext {
 public:
  // Presentation on, everything else off, the device id from the environment. The error text
  // is the debug rendering of the set-up error.
  static halvo::Result<GpuContext> create();
  static halvo::Result<GpuContext> create(const GpuDeviceDesc& desc);
  const std::shared_ptr<GpuDevice>& device() const { return device_; }
  // Pipelines begun before the first window asked for them, shared by every copy of this
  // context (see pipelines.h); none until a platform starts them.
  const std::shared_ptr<PipelineHeadStart>& head_start() const { return head_start_; }
  void set_head_start(std::shared_ptr<PipelineHeadStart> head_start) { head_start_ = std::move(head_start); }

 private:
  std::shared_ptr<GpuDevice> device_;
  // Declared after the device: its builds are waited for before the device can go.
  std::shared_ptr<PipelineHeadStart> head_start_;
};

}  // namespace glaze::gpu
