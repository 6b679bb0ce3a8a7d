/*
 * Fills the Vulkan function tables in stages, each resting on the one before. open() finds
 * vkGetInstanceProcAddr in the library and the global functions through it, load_instance() uses
 * that pointer with a created instance, and the two device loaders use the vkGetDeviceProcAddr
 * that the instance table then holds. Lookup results are stored as they come, so a function that
 * is not available leaves null in its field.
 */
#include "glaze/renderer/vk_loader.h"

#include <dlfcn.h>

namespace glaze::gpu {

VulkanLoader::~VulkanLoader() {
  // Unloading the library invalidates the pointers resolved through it, so the loader must outlive
  // the use of its tables.
  if (handle_ != nullptr) dlclose(handle_);
}

bool VulkanLoader::open(const char* library, std::string* failure) {
  handle_ = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    *failure = why != nullptr ? why : library;
    return false;
  }
  global_.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle_, "vkGetInstanceProcAddr"));
  // The library stays open on this path; the destructor closes it.
  if (global_.vkGetInstanceProcAddr == nullptr) {
    *failure = "vkGetInstanceProcAddr is missing";
    return false;
  }
// A null instance is allowed only for functions that work before an instance exists.
#define GLAZE_VK_LOAD_GLOBAL(name) \
  global_.name = reinterpret_cast<PFN_##name>(global_.vkGetInstanceProcAddr(nullptr, #name));
  GLAZE_VK_GLOBAL_FUNCTIONS(GLAZE_VK_LOAD_GLOBAL)
  GLAZE_VK_LOAD_GLOBAL(vkEnumerateInstanceVersion)
#undef GLAZE_VK_LOAD_GLOBAL
  return true;
}

// Needs an earlier successful open(), since the call goes through the global table.
void VulkanLoader::load_instance(VkInstance instance, VulkanInstanceFunctions& table) const {
#define GLAZE_VK_LOAD_INSTANCE(name) \
  table.name = reinterpret_cast<PFN_##name>(global_.vkGetInstanceProcAddr(instance, #name));
  GLAZE_VK_INSTANCE_FUNCTIONS(GLAZE_VK_LOAD_INSTANCE)
  GLAZE_VK_SURFACE_FUNCTIONS(GLAZE_VK_LOAD_INSTANCE)
#undef GLAZE_VK_LOAD_INSTANCE
}

// The pointers belong to `device` and must not be used with another one.
void VulkanLoader::load_device(const VulkanInstanceFunctions& instance, VkDevice device, VulkanDeviceFunctions& table) {
#define GLAZE_VK_LOAD_DEVICE(name) \
  table.name = reinterpret_cast<PFN_##name>(instance.vkGetDeviceProcAddr(device, #name));
  GLAZE_VK_DEVICE_FUNCTIONS(GLAZE_VK_LOAD_DEVICE)
  GLAZE_VK_SWAPCHAIN_FUNCTIONS(GLAZE_VK_LOAD_DEVICE)
#undef GLAZE_VK_LOAD_DEVICE
}

// Fields of a table that is not chosen are left as they were, not cleared.
void VulkanLoader::load_device_extensions(const VulkanInstanceFunctions& instance, VkDevice device,
                                          const DeviceExtensionTables& tables, VulkanDeviceFunctions& table) {
#define GLAZE_VK_LOAD_DEVICE(name) \
  table.name = reinterpret_cast<PFN_##name>(instance.vkGetDeviceProcAddr(device, #name));
  if (tables.ray_query) {
    GLAZE_VK_RAY_QUERY_FUNCTIONS(GLAZE_VK_LOAD_DEVICE)
  }
  if (tables.shader_info) {
    GLAZE_VK_SHADER_INFO_FUNCTIONS(GLAZE_VK_LOAD_DEVICE)
  }
  if (tables.external_memory_fd) {
    GLAZE_VK_EXTERNAL_MEMORY_FD_FUNCTIONS(GLAZE_VK_LOAD_DEVICE)
  }
#undef GLAZE_VK_LOAD_DEVICE
}

// Returns string literals, which the caller must not free; codes without a case share "UNKNOWN".
const char* vk_result_name(VkResult result) {
  switch (result) {
    case VK_SUCCESS: return "SUCCESS";
    case VK_NOT_READY: return "NOT_READY";
    case VK_TIMEOUT: return "TIMEOUT";
    case VK_INCOMPLETE: return "INCOMPLETE";
    case VK_SUBOPTIMAL_KHR: return "SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT: return "ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "ERROR_OUT_OF_POOL_MEMORY";
    case VK_ERROR_FRAGMENTED_POOL: return "ERROR_FRAGMENTED_POOL";
    case VK_ERROR_SURFACE_LOST_KHR: return "ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "ERROR_OUT_OF_DATE_KHR";
    default: return "UNKNOWN";
  }
}

}  // namespace glaze::gpu
