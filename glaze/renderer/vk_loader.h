/*
 * Lists the Vulkan functions in macros that apply their argument X to one name after another. The
 * same list declares the fields of a table here and drives the lookups that fill them, so a name
 * added to a list gets both its field and its loading. A table goes from all null to filled in the
 * order global, instance, device, because each stage needs a lookup function from the stage
 * before. VulkanLoader owns the library and the global table, while callers own the instance and
 * device tables and pass them in.
 */
#pragma once
// The Vulkan loader, opened at run time: the program starts on machines without Vulkan and
// fails only when a GPU context is asked for. Function tables are our own and filled through
// vkGetInstanceProcAddr / vkGetDeviceProcAddr.

#include <vulkan/vulkan.h>
#include <xcb/xcb.h>
#include <vulkan/vulkan_xcb.h>
#include <vulkan/vulkan_wayland.h>

#include <string>

namespace glaze::gpu {

// These are looked up without an instance, so a function that needs one does not belong here.
#define GLAZE_VK_GLOBAL_FUNCTIONS(X) \
  X(vkCreateInstance)                \
  X(vkEnumerateInstanceExtensionProperties) \
  X(vkEnumerateInstanceLayerProperties)

// vkGetDeviceProcAddr has to stay in this list, because the device loaders call it through the
// instance table. The debug-utils functions come from an instance extension and are null when that
// extension was not enabled, so test them before a call.
#define GLAZE_VK_INSTANCE_FUNCTIONS(X)          \
  X(vkDestroyInstance)                          \
  X(vkEnumeratePhysicalDevices)                 \
  X(vkGetPhysicalDeviceProperties)              \
  X(vkGetPhysicalDeviceProperties2)             \
  X(vkGetPhysicalDeviceFeatures2)               \
  X(vkGetPhysicalDeviceMemoryProperties)        \
  X(vkGetPhysicalDeviceFormatProperties)        \
  X(vkEnumerateDeviceExtensionProperties)       \
  X(vkCreateDevice)                             \
  X(vkGetDeviceProcAddr)                        \
  X(vkSetDebugUtilsObjectNameEXT)               \
  X(vkCmdBeginDebugUtilsLabelEXT)               \
  X(vkCmdEndDebugUtilsLabelEXT)

// Both window systems are listed, but an instance usually enables the surface extension of just
// one; the create function of the other may then be null.
#define GLAZE_VK_SURFACE_FUNCTIONS(X)           \
  X(vkDestroySurfaceKHR)                        \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)       \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)  \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)       \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)  \
  X(vkCreateXcbSurfaceKHR)                     \
  X(vkCreateWaylandSurfaceKHR)

// load_device() asks for all of these whatever the device supports. Names without a suffix are
// core functions, and some need a newer core version: vkWaitSemaphores came with Vulkan 1.2 and
// vkCmdBeginRendering with 1.3. vkGetMemoryHostPointerPropertiesEXT belongs to an extension and is
// null on a device made without it.
#define GLAZE_VK_DEVICE_FUNCTIONS(X)            \
  X(vkDestroyDevice)                            \
  X(vkGetDeviceQueue)                           \
  X(vkDeviceWaitIdle)                           \
  X(vkCreateSemaphore)                          \
  X(vkDestroySemaphore)                         \
  X(vkWaitSemaphores)                           \
  X(vkGetSemaphoreCounterValue)                 \
  X(vkAllocateMemory)                           \
  X(vkFreeMemory)                               \
  X(vkMapMemory)                                \
  X(vkUnmapMemory)                              \
  X(vkCreateBuffer)                             \
  X(vkDestroyBuffer)                            \
  X(vkGetBufferMemoryRequirements)              \
  X(vkBindBufferMemory)                         \
  X(vkCreateImage)                              \
  X(vkDestroyImage)                             \
  X(vkGetImageMemoryRequirements)               \
  X(vkGetImageSubresourceLayout)                \
  X(vkGetMemoryHostPointerPropertiesEXT)        \
  X(vkBindImageMemory)                          \
  X(vkCreateImageView)                          \
  X(vkDestroyImageView)                         \
  X(vkCreateSampler)                            \
  X(vkDestroySampler)                           \
  X(vkCreateShaderModule)                       \
  X(vkDestroyShaderModule)                      \
  X(vkCreateDescriptorSetLayout)                \
  X(vkDestroyDescriptorSetLayout)               \
  X(vkCreateDescriptorUpdateTemplate)           \
  X(vkDestroyDescriptorUpdateTemplate)          \
  X(vkUpdateDescriptorSetWithTemplate)          \
  X(vkCreateDescriptorPool)                     \
  X(vkDestroyDescriptorPool)                    \
  X(vkResetDescriptorPool)                      \
  X(vkAllocateDescriptorSets)                   \
  X(vkCreatePipelineLayout)                     \
  X(vkDestroyPipelineLayout)                    \
  X(vkCreateGraphicsPipelines)                  \
  X(vkCreatePipelineCache)                      \
  X(vkDestroyPipelineCache)                     \
  X(vkGetPipelineCacheData)                     \
  X(vkDestroyPipeline)                          \
  X(vkCreateCommandPool)                        \
  X(vkDestroyCommandPool)                       \
  X(vkAllocateCommandBuffers)                   \
  X(vkFreeCommandBuffers)                       \
  X(vkBeginCommandBuffer)                       \
  X(vkEndCommandBuffer)                         \
  X(vkQueueSubmit)                              \
  X(vkCmdPipelineBarrier)                       \
  X(vkCmdBeginRendering)                        \
  X(vkCmdEndRendering)                          \
  X(vkCmdSetViewport)                           \
  X(vkCmdSetScissor)                            \
  X(vkCmdBindPipeline)                          \
  X(vkCmdBindDescriptorSets)                    \
  X(vkCmdDraw)                                  \
  X(vkCmdCopyBufferToImage)                     \
  X(vkCmdCopyImageToBuffer)                     \
  X(vkCmdCopyImage)                             \
  X(vkCmdClearAttachments)                      \
  X(vkCreateQueryPool)                          \
  X(vkDestroyQueryPool)                         \
  X(vkCmdResetQueryPool)                        \
  X(vkCmdWriteTimestamp)                        \
  X(vkGetQueryPoolResults)

// Looked up together with the core list, with no flag of their own; they are usable only if the
// device was created with the swapchain extension.
#define GLAZE_VK_SWAPCHAIN_FUNCTIONS(X)         \
  X(vkCreateSwapchainKHR)                       \
  X(vkDestroySwapchainKHR)                      \
  X(vkGetSwapchainImagesKHR)                    \
  X(vkAcquireNextImageKHR)                      \
  X(vkQueuePresentKHR)

// Extension tables, each loaded only when its extensions were enabled on the device. Full-screen
// exclusive has none: its functions exist only for Windows surfaces.
#define GLAZE_VK_RAY_QUERY_FUNCTIONS(X)            \
  X(vkGetBufferDeviceAddress)                      \
  X(vkCreateAccelerationStructureKHR)              \
  X(vkDestroyAccelerationStructureKHR)             \
  X(vkGetAccelerationStructureBuildSizesKHR)       \
  X(vkGetAccelerationStructureDeviceAddressKHR)    \
  X(vkCmdBuildAccelerationStructuresKHR)
// A list of one name keeps the same form as the others, so the declaring and loading macros work
// on it unchanged.
#define GLAZE_VK_SHADER_INFO_FUNCTIONS(X) X(vkGetShaderInfoAMD)
#define GLAZE_VK_EXTERNAL_MEMORY_FD_FUNCTIONS(X) \
  X(vkGetMemoryFdKHR)                            \
  X(vkGetMemoryFdPropertiesKHR)

// Turns a listed name into a field of the same name, which the loading macros rely on:
// vkCreateImage becomes `PFN_vkCreateImage vkCreateImage = nullptr;`.
#define GLAZE_VK_DECLARE(name) PFN_##name name = nullptr;

struct VulkanGlobalFunctions {
  // Comes from the library's symbol table by dlsym and must be set first, as the other global
  // functions are looked up through it.
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  // Null under a Vulkan 1.0 loader, which lacks this function; a null here therefore means version
  // 1.0 and not a failed open().
  PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion = nullptr;
  GLAZE_VK_GLOBAL_FUNCTIONS(GLAZE_VK_DECLARE)
};
// Valid for the instance it was loaded with.
struct VulkanInstanceFunctions {
  GLAZE_VK_INSTANCE_FUNCTIONS(GLAZE_VK_DECLARE)
  GLAZE_VK_SURFACE_FUNCTIONS(GLAZE_VK_DECLARE)
};
// One table serves one device, since its pointers come from that device's own lookup.
struct VulkanDeviceFunctions {
  GLAZE_VK_DEVICE_FUNCTIONS(GLAZE_VK_DECLARE)
  GLAZE_VK_SWAPCHAIN_FUNCTIONS(GLAZE_VK_DECLARE)
  // Loaded only on a device with "VK_AMD_buffer_marker" made for validation (the crash handler).
  PFN_vkCmdWriteBufferMarkerAMD vkCmdWriteBufferMarkerAMD = nullptr;
  // The extension tables stay empty on a device without their extensions.
  GLAZE_VK_RAY_QUERY_FUNCTIONS(GLAZE_VK_DECLARE)
  GLAZE_VK_SHADER_INFO_FUNCTIONS(GLAZE_VK_DECLARE)
  GLAZE_VK_EXTERNAL_MEMORY_FD_FUNCTIONS(GLAZE_VK_DECLARE)
};

// The opened loader library; closes it when dropped.
class VulkanLoader {
 public:
  VulkanLoader() = default;
  // A copy would close the same library handle a second time. Deleting the copies also rules out
  // moves, so a loader is handed on by reference.
  VulkanLoader(const VulkanLoader&) = delete;
  VulkanLoader& operator=(const VulkanLoader&) = delete;
  ~VulkanLoader();
  // Opens `library` lazily and resolves vkGetInstanceProcAddr; the text of the failure otherwise.
  bool open(const char* library, std::string* failure);
  // Filled once open() has returned true; the reference lives as long as the loader.
  const VulkanGlobalFunctions& global() const { return global_; }
  void load_instance(VkInstance instance, VulkanInstanceFunctions& table) const;
  // Writes the core and swapchain fields only; the buffer-marker field and the extension tables
  // keep their values.
  static void load_device(const VulkanInstanceFunctions& instance, VkDevice device, VulkanDeviceFunctions& table);
  // Which extension tables to fill besides the core one.
  struct DeviceExtensionTables {
    // Also governs vkGetBufferDeviceAddress: although that is a core function since Vulkan 1.2,
    // its field stays null in a new table without this flag.
    bool ray_query = false;
    bool shader_info = false;
    bool external_memory_fd = false;
  };
  // Adds to a table that load_device() fills. The two write different fields, so neither undoes
  // the other's work.
  static void load_device_extensions(const VulkanInstanceFunctions& instance, VkDevice device,
                                     const DeviceExtensionTables& tables, VulkanDeviceFunctions& table);

 private:
  // Owned; null until a library has been opened.
  void* handle_ = nullptr;
  VulkanGlobalFunctions global_;
};

// The name of a result code, as the fatal messages print it.
const char* vk_result_name(VkResult result);

}  // namespace glaze::gpu
