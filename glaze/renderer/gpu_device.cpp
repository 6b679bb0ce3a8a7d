/*
 * Brings up Vulkan once and hands back a ready device object. Set-up runs strictly in order: open
 * the loader library, create an instance, walk the physical devices until the first one passes
 * every check, then create the logical device, its submission semaphore, allocator and pipeline
 * cache. What the walk learns is kept as capabilities, and these decide which extensions and
 * feature records are enabled afterwards. Unsuitable systems come back as a set-up error, while a
 * few failures that break basic expectations end the process. The context at the bottom wraps the
 * result in a shared pointer and turns errors into text.
 */
#include "glaze/renderer/gpu_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <vector>

#include <vulkan/vulkan_beta.h>

#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "glaze/platform/fatal.h"
#include "glaze/renderer/gpu_memory.h"
#include "glaze/renderer/pipeline_cache.h"

namespace glaze::gpu {

namespace {

// Serves both as the engine name reported to Vulkan and as the name of the debug directory, so
// changing it also moves where captures are put.
constexpr const char* kEngineName = "glaze-gpu";
constexpr const char* kPrimeDiscretePath = "/etc/prime-discrete";
constexpr std::uint32_t kIntelVendorId = 0x8086;
// A device reporting a smaller maxInlineUniformBlockSize than this is passed over during
// selection; one reporting 128 is skipped, one reporting 256 goes on to the next test.
constexpr std::uint32_t kMinInlineUniformBlockBytes = 256;

// Runs Vulkan's two-call pattern: ask for the count, then fill a buffer of that size. The list can
// grow between the two calls, in which case the second gives VK_INCOMPLETE and the loop starts
// over with a fresh count. If it shrinks instead, the final resize drops the unused tail. On an
// error the contents of the vector are not meaningful, so callers must test the result first.
template <typename T, typename Call>
VkResult enumerate(std::vector<T>& out, Call call) {
  for (;;) {
    std::uint32_t count = 0;
    VkResult result = call(&count, nullptr);
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) return result;
    out.assign(count, T{});
    result = call(&count, out.data());
    if (result == VK_INCOMPLETE) continue;
    if (result != VK_SUCCESS) return result;
    out.resize(count);
    return VK_SUCCESS;
  }
}

bool listed(const std::vector<VkExtensionProperties>& list, const char* name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// A layered implementation (one running over another API) says so through the portability
// subset: its vertex-input stride alignment is then non-zero. The record is asked for only of a
// device that lists the extension.
bool layered_implementation(const VulkanInstanceFunctions& ifn, VkPhysicalDevice pd,
                            const std::vector<VkExtensionProperties>& device_extensions) {
  if (!listed(device_extensions, "VK_KHR_portability_subset")) return false;
  // The record's type is named only with the beta extensions enabled, so it is spelled out.
  constexpr auto kPortabilitySubsetProperties = static_cast<VkStructureType>(1000163001);
  VkPhysicalDevicePortabilitySubsetPropertiesKHR portability{kPortabilitySubsetProperties};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props.pNext = &portability;
  // The driver fills the chained record through pNext. The record starts zeroed apart from its
  // type, so a field the driver leaves untouched reads as "not layered".
  ifn.vkGetPhysicalDeviceProperties2(pd, &props);
  return portability.minVertexInputBindingStrideAlignment != 0;
}

// Turns a fixed-size char array from the driver into a string. The capacity bounds the scan, so a
// field without a terminator is not read past its end.
std::string fixed_text(const char* field, std::size_t capacity) {
  std::size_t length = strnlen(field, capacity);
  std::string text(field, length);
  // Invalid UTF-8 becomes the replacement character, byte by byte.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length, and 0 marks a byte that cannot start one. For the
    // bytes C3 28, C3 announces two bytes but 28 is no continuation byte, so C3 alone is replaced
    // and the loop resumes at 28, which is kept as "(".
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
    if (ok) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The comparison covers the whole file including the newline: "on" without a line end, or with a
// trailing space, counts as off. A file that cannot be opened counts as off too.
bool prime_discrete_on() {
  std::ifstream in(kPrimeDiscretePath, std::ios::binary);
  if (!in) return false;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return content == "on\n";
}

// Captures and validation output go to a private directory under the runtime directory (or a
// fresh private one in the temporary directory), never a shared fixed-name one.
std::optional<std::string> make_debug_directory() {
  // Relative values are ignored here and for TMPDIR below, so the result does not depend on the
  // current working directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::string path = std::string(runtime) + "/" + kEngineName;
    // A directory left by an earlier run is reused, which is why EEXIST is accepted; the checks
    // below then apply to old and new directories alike.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
      // lstat does not follow a symbolic link, so a link under this name fails the directory test.
      // The owner must be the effective user and no group or other bits may be set: mode 0750
      // leaves 050 after the mask and is refused. Refusal is not an error, it leads to the
      // temporary directory.
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        return path;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/" + kEngineName + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy
  // of the template.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return std::string{};  // still marks the device as debugging
  return std::string(buffer.data());
}

// Gathers what is learnt about one physical device during selection. It is moved into the
// GpuDevice only after the device has been accepted, so a rejected device leaves nothing behind.
struct Candidate {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  DeviceCapabilities capabilities;
};

}  // namespace

// This text becomes the error message of GpuContext::create. The loader's text is used only for
// Loading failures and the VkResult only for Init ones; the other member is just a default there.
std::string GpuSetupError::describe() const {
  switch (kind) {
    case Kind::NoSupportedDeviceFound: return "NoSupportedDeviceFound";
    case Kind::PlatformNotSupported: return "PlatformNotSupported";
    case Kind::Platform:
      if (platform.kind == GpuPlatformError::Kind::Loading) return fmt::format("Platform(Loading({}))", platform.loader_error);
      return fmt::format("Platform(Init({}))", vk_result_name(platform.result));
  }
  // Reached only if the kind holds a value outside its enumerators, since each case above returns.
  return "NoSupportedDeviceFound";
}

halvo::Result<std::uint32_t> parse_device_id(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // The prefix is removed once and before the length test, so "0x1F82" and "1F82" both give 8066.
  // "0x1F" fails because two digits remain, and a blank between prefix and digits fails the digit
  // test.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    return halvo::fail("Expected a 4 digit PCI ID in hexadecimal format");
  // Four hexadecimal digits reach at most 0xFFFF, so the conversion cannot overflow the 32-bit
  // result.
  std::uint32_t id = 0;
  if (auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
      error != std::errc() || end != text.data() + text.size())
    return halvo::fail("parsing PCI ID as hex");
  return id;
}

// The value 0 means "no forced device" to GpuDevice::init. An unset variable gives it silently, a
// malformed one after a log line, so a typing mistake falls back to the normal choice instead of
// stopping start-up. The text "0000" parses correctly and has the same effect.
std::uint32_t device_id_from_environment() {
  const char* value = std::getenv("KIV_DEVICE_ID");
  if (value == nullptr) return 0;
  if (!halvo::is_valid_utf8(value)) {
    glaze::log_error_at("Failed to read value of `KIV_DEVICE_ID` environment variable");
    return 0;
  }
  auto parsed = parse_device_id(value);
  if (!parsed) {
    glaze::log_error_at(std::move(parsed.error())
                            .with_context("Failed to parse device ID from `KIV_DEVICE_ID` environment variable")
                            .describe());
    return 0;
  }
  return *parsed;
}

// Each early return destroys the partly built object, whose destructor releases just the handles
// created so far. New steps should therefore store their handle in the object as soon as it
// exists.
GpuResult<std::unique_ptr<GpuDevice>> GpuDevice::init(const GpuDeviceDesc& desc, const char* loader_library) {
  // The constructor is private, so std::make_unique cannot reach it and the object is made with
  // new.
  std::unique_ptr<GpuDevice> gpu(new GpuDevice());
  std::string loader_failure;
  if (!gpu->loader_.open(loader_library, &loader_failure))
    return std::unexpected(GpuSetupError{GpuSetupError::Kind::Platform, {GpuPlatformError::Kind::Loading, loader_failure, VK_SUCCESS}});
  const VulkanGlobalFunctions& global = gpu->loader_.global();
  // A Vulkan 1.0 loader does not have this entry point. That is reported as no supported device,
  // since selection below demands at least 1.1.
  if (global.vkEnumerateInstanceVersion == nullptr) return std::unexpected(GpuSetupError{});
  std::uint32_t instance_version = 0;
  if (VkResult r = global.vkEnumerateInstanceVersion(&instance_version); r != VK_SUCCESS)
    return std::unexpected(GpuSetupError::init(r));

  std::vector<VkLayerProperties> layers;
  if (VkResult r = enumerate(layers, [&](std::uint32_t* n, VkLayerProperties* p) { return global.vkEnumerateInstanceLayerProperties(n, p); });
      r != VK_SUCCESS)
    return std::unexpected(GpuSetupError::init(r));
  std::vector<const char*> enabled_layers;
  // A layer that is not installed is left out without an error, so asking for validation or the
  // overlay does not guarantee it is active. The stored pointers refer to string literals and stay
  // valid until the instance is created.
  auto want_layer = [&](const char* name) {
    if (std::any_of(layers.begin(), layers.end(), [&](const auto& l) { return std::strcmp(l.layerName, name) == 0; }))
      enabled_layers.push_back(name);
  };
  if (desc.validation) want_layer("VK_LAYER_KHRONOS_validation");
  if (desc.overlay) want_layer("VK_LAYER_MESA_overlay");

  std::vector<VkExtensionProperties> instance_extensions;
  if (VkResult r = enumerate(instance_extensions, [&](std::uint32_t* n, VkExtensionProperties* p) {
        return global.vkEnumerateInstanceExtensionProperties(nullptr, n, p);
      });
      r != VK_SUCCESS)
    return std::unexpected(GpuSetupError::init(r));
  // Names in this list are requirements, checked in the loop below. The window-system names are
  // added only if already listed, because a given system offers just some of them.
  std::vector<const char*> wanted = {"VK_EXT_debug_utils", "VK_KHR_get_physical_device_properties2"};
  if (desc.presentation) {
    wanted.push_back("VK_KHR_surface");
    wanted.push_back("VK_KHR_get_surface_capabilities2");
    for (const char* name : {"VK_KHR_wayland_surface", "VK_KHR_xcb_surface", "VK_KHR_xlib_surface", "VK_KHR_win32_surface",
                             "VK_KHR_android_surface", "VK_EXT_swapchain_colorspace"})
      if (listed(instance_extensions, name)) wanted.push_back(name);
  }
  std::vector<const char*> enabled_extensions;
  for (const char* name : wanted) {
    if (listed(instance_extensions, name)) {
      // From instance version 1.1 these two names may be absent without ending set-up. Any other
      // absent name returns the default error, NoSupportedDeviceFound.
      enabled_extensions.push_back(name);
    } else if (instance_version >= VK_API_VERSION_1_1 && (std::strcmp(name, "VK_KHR_get_physical_device_properties2") == 0 ||
                                                          std::strcmp(name, "VK_KHR_get_surface_capabilities2") == 0)) {
      continue;
    } else {
      return std::unexpected(GpuSetupError{});
    }
  }
  VkInstanceCreateFlags instance_flags = 0;
  // Loaders with this extension hide portability drivers unless both the extension and the flag
  // are given; with only one of them such a device would not show up in the enumeration.
  if (listed(instance_extensions, "VK_KHR_portability_enumeration")) {
    enabled_extensions.push_back("VK_KHR_portability_enumeration");
    instance_flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pEngineName = kEngineName;
  app.engineVersion = 1;
  app.apiVersion = kInstanceApiVersion;
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instance_info.flags = instance_flags;
  instance_info.pApplicationInfo = &app;
  instance_info.enabledLayerCount = static_cast<std::uint32_t>(enabled_layers.size());
  instance_info.ppEnabledLayerNames = enabled_layers.data();
  instance_info.enabledExtensionCount = static_cast<std::uint32_t>(enabled_extensions.size());
  instance_info.ppEnabledExtensionNames = enabled_extensions.data();
  if (VkResult r = global.vkCreateInstance(&instance_info, nullptr, &gpu->instance_); r != VK_SUCCESS)
    return std::unexpected(GpuSetupError::init(r));
  // The instance functions can be looked up only once the instance exists, and all the
  // physical-device queries below go through this table.
  gpu->loader_.load_instance(gpu->instance_, gpu->instance_fn_);
  const VulkanInstanceFunctions& ifn = gpu->instance_fn_;

  std::vector<VkPhysicalDevice> physical;
  if (VkResult r = enumerate(physical, [&](std::uint32_t* n, VkPhysicalDevice* p) { return ifn.vkEnumeratePhysicalDevices(gpu->instance_, n, p); });
      r != VK_SUCCESS)
    return std::unexpected(GpuSetupError::init(r));

  // Devices are tried in the order the driver stack lists them and the first that passes wins;
  // there is no scoring. Every continue in the loop rejects one device, and if all are rejected
  // the result is NoSupportedDeviceFound.
  std::optional<Candidate> chosen;
  std::vector<VkExtensionProperties> device_extensions;
  for (VkPhysicalDevice pd : physical) {
    VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceInlineUniformBlockProperties inline_props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INLINE_UNIFORM_BLOCK_PROPERTIES};
    inline_props.pNext = &driver;
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props.pNext = &inline_props;
    ifn.vkGetPhysicalDeviceProperties2(pd, &props);
    // A forced id narrows the choice but waives nothing: the matching device still has to pass the
    // tests below, and no other device is taken in its place.
    if (desc.device_id != 0 && desc.device_id != props.properties.deviceID) continue;
    Candidate candidate;
    candidate.device = pd;
    DeviceCapabilities& caps = candidate.capabilities;
    // The usable version is the lower of the two sides. An instance at 1.3 with a device at 1.1
    // gives 1.1, which passes here and later makes ray query ask for the extensions that 1.2 took
    // into core.
    caps.api_version = std::min(instance_version, props.properties.apiVersion);
    if (caps.api_version < VK_API_VERSION_1_1) continue;
    VkResult r = enumerate(device_extensions, [&](std::uint32_t* n, VkExtensionProperties* p) {
      return ifn.vkEnumerateDeviceExtensionProperties(pd, nullptr, n, p);
    });
    // Unlike a missing extension, which only rejects the device, a failed enumeration ends the
    // process.
    if (r != VK_SUCCESS) glaze::fatal(fmt::format("device extension enumeration failed: {}", vk_result_name(r)));
    bool required = true;
    for (const char* name : {"VK_EXT_inline_uniform_block", "VK_KHR_timeline_semaphore", "VK_KHR_descriptor_update_template",
                             "VK_KHR_dynamic_rendering"})
      required = required && listed(device_extensions, name);
    if (!required) continue;
    // The ray-query records are asked for only of a device that lists both extensions (a
    // record of an extension the device lacks is not to be chained).
    const bool lists_ray_query =
        listed(device_extensions, "VK_KHR_acceleration_structure") && listed(device_extensions, "VK_KHR_ray_query");
    VkPhysicalDeviceDescriptorIndexingProperties indexing_props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_PROPERTIES};
    VkPhysicalDeviceAccelerationStructurePropertiesKHR structure_props{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR};
    if (lists_ray_query) {
      indexing_props.pNext = &structure_props;
      VkPhysicalDeviceProperties2 ray_props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
      ray_props.pNext = &indexing_props;
      ifn.vkGetPhysicalDeviceProperties2(pd, &ray_props);
    }
    // Passes over an Intel GPU when the system file selects the discrete one. This applies only
    // with presentation, so an off-screen device may still be the Intel one, and the file is read
    // only for Intel devices.
    if (props.properties.vendorID == kIntelVendorId && desc.presentation && prime_discrete_on()) continue;

    VkPhysicalDeviceInlineUniformBlockFeatures inline_features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INLINE_UNIFORM_BLOCK_FEATURES};
    VkPhysicalDeviceTimelineSemaphoreFeatures timeline_features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
    VkPhysicalDeviceDynamicRenderingFeatures dynamic_features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
    VkPhysicalDeviceDescriptorIndexingFeatures indexing_features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
    VkPhysicalDeviceBufferDeviceAddressFeatures address_features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR structure_features{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
    VkPhysicalDeviceRayQueryFeaturesKHR ray_query_features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
    // The records form one linked list that a single query fills. The ray-query part is attached
    // only when the device lists those extensions; otherwise its records stay zeroed and read as
    // unsupported.
    inline_features.pNext = &timeline_features;
    timeline_features.pNext = &dynamic_features;
    if (lists_ray_query) {
      dynamic_features.pNext = &indexing_features;
      indexing_features.pNext = &address_features;
      address_features.pNext = &structure_features;
      structure_features.pNext = &ray_query_features;
    }
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &inline_features;
    ifn.vkGetPhysicalDeviceFeatures2(pd, &features);
    // Listing an extension is not enough: the limits and feature bits must confirm it too. Device
    // creation below switches these three features on unconditionally, and it would fail on a
    // device that lacks one.
    if (inline_props.maxInlineUniformBlockSize < kMinInlineUniformBlockBytes || inline_props.maxDescriptorSetInlineUniformBlocks == 0 ||
        !inline_features.inlineUniformBlock || !timeline_features.timelineSemaphore || !dynamic_features.dynamicRendering)
      continue;

    caps.properties = props.properties;
    caps.is_software_emulated = props.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    caps.device_name = fixed_text(props.properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE);
    caps.driver_name = fixed_text(driver.driverName, VK_MAX_DRIVER_NAME_SIZE);
    caps.driver_info = fixed_text(driver.driverInfo, VK_MAX_DRIVER_INFO_SIZE);
    caps.layered = layered_implementation(ifn, pd, device_extensions);
    caps.external_memory = listed(device_extensions, "VK_KHR_external_memory") && listed(device_extensions, "VK_KHR_external_memory_fd");
    caps.dma_buf_memory = caps.external_memory && listed(device_extensions, "VK_EXT_external_memory_dma_buf");
    caps.host_memory_import = listed(device_extensions, "VK_KHR_external_memory") && listed(device_extensions, "VK_EXT_external_memory_host");
    // Ray query needs all of these together, since creation below enables the whole group or none
    // of it. A device that misses one bit is still usable, just without ray query.
    caps.ray_query = lists_ray_query && indexing_props.maxPerStageUpdateAfterBindResources != 0 &&
                     indexing_features.descriptorBindingPartiallyBound && indexing_features.shaderStorageBufferArrayNonUniformIndexing &&
                     indexing_features.shaderSampledImageArrayNonUniformIndexing && address_features.bufferDeviceAddress &&
                     structure_props.maxGeometryCount != 0 && structure_features.accelerationStructure &&
                     ray_query_features.rayQuery;
    if (caps.ray_query) caps.scratch_offset_alignment = structure_props.minAccelerationStructureScratchOffsetAlignment;
    caps.buffer_marker = listed(device_extensions, "VK_AMD_buffer_marker");
    caps.shader_info = listed(device_extensions, "VK_AMD_shader_info");
    caps.full_screen_exclusive = listed(device_extensions, "VK_EXT_full_screen_exclusive");
    caps.timing = props.properties.limits.timestampComputeAndGraphics == VK_TRUE;
    chosen = std::move(candidate);
    break;
  }
  // From here on the choice is final: a failure in device creation is returned and the next
  // physical device is not tried.
  if (!chosen) return std::unexpected(GpuSetupError{});
  gpu->physical_ = chosen->device;
  gpu->capabilities_ = std::move(chosen->capabilities);
  const DeviceCapabilities& caps = gpu->capabilities_;

  std::vector<const char*> device_ext = {"VK_EXT_inline_uniform_block", "VK_KHR_timeline_semaphore",
                                         "VK_KHR_descriptor_update_template", "VK_KHR_dynamic_rendering"};
  if (desc.presentation) device_ext.push_back("VK_KHR_swapchain");
  if (caps.layered) device_ext.push_back("VK_KHR_portability_subset");
  if (caps.ray_query) {
    // Before Vulkan 1.2 these are extensions of their own; from 1.2 they are core.
    if (caps.api_version < VK_API_VERSION_1_2)
      device_ext.insert(device_ext.end(), {"VK_EXT_descriptor_indexing", "VK_KHR_buffer_device_address",
                                           "VK_KHR_shader_float_controls", "VK_KHR_spirv_1_4"});
    device_ext.insert(device_ext.end(), {"VK_KHR_deferred_host_operations", "VK_KHR_acceleration_structure", "VK_KHR_ray_query"});
  }
  if (caps.buffer_marker) device_ext.push_back("VK_AMD_buffer_marker");
  if (caps.shader_info) device_ext.push_back("VK_AMD_shader_info");
  // Full-screen exclusive needs the swapchain extension, enabled only for presentation.
  if (caps.full_screen_exclusive && desc.presentation) device_ext.push_back("VK_EXT_full_screen_exclusive");
  // Both ways of sharing memory rest on this base extension, so the joined condition adds it once
  // even when both are present.
  if (caps.external_memory || caps.host_memory_import) device_ext.push_back("VK_KHR_external_memory");
  if (caps.external_memory) device_ext.push_back("VK_KHR_external_memory_fd");
  if (caps.dma_buf_memory) device_ext.push_back("VK_EXT_external_memory_dma_buf");
  if (caps.host_memory_import) device_ext.push_back("VK_EXT_external_memory_host");
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = 0;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  // These records mirror the query chain, but now they request features. They are declared at
  // function scope because vkCreateDevice follows the pointers, so they must outlive the branch
  // that links them.
  VkPhysicalDeviceInlineUniformBlockFeatures inline_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INLINE_UNIFORM_BLOCK_FEATURES};
  inline_on.inlineUniformBlock = VK_TRUE;
  VkPhysicalDeviceTimelineSemaphoreFeatures timeline_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
  timeline_on.timelineSemaphore = VK_TRUE;
  VkPhysicalDeviceDynamicRenderingFeatures dynamic_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
  dynamic_on.dynamicRendering = VK_TRUE;
  inline_on.pNext = &timeline_on;
  timeline_on.pNext = &dynamic_on;
  VkPhysicalDeviceDescriptorIndexingFeatures indexing_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
  indexing_on.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
  indexing_on.shaderStorageBufferArrayNonUniformIndexing = VK_TRUE;
  indexing_on.descriptorBindingPartiallyBound = VK_TRUE;
  VkPhysicalDeviceBufferDeviceAddressFeatures address_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
  address_on.bufferDeviceAddress = VK_TRUE;
  VkPhysicalDeviceAccelerationStructureFeaturesKHR structure_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
  structure_on.accelerationStructure = VK_TRUE;
  VkPhysicalDeviceRayQueryFeaturesKHR ray_query_on{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
  ray_query_on.rayQuery = VK_TRUE;
  // The ray-query records are filled in either way but have no effect until linked here. This
  // condition must stay the same as the one that adds the matching extensions.
  if (caps.ray_query) {
    dynamic_on.pNext = &indexing_on;
    indexing_on.pNext = &address_on;
    address_on.pNext = &structure_on;
    structure_on.pNext = &ray_query_on;
  }
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.pNext = &inline_on;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = static_cast<std::uint32_t>(device_ext.size());
  device_info.ppEnabledExtensionNames = device_ext.data();
  if (VkResult r = ifn.vkCreateDevice(gpu->physical_, &device_info, nullptr, &gpu->device_); r != VK_SUCCESS)
    return std::unexpected(GpuSetupError::init(r));
  // The device functions must be loaded before anything below, as the queue, semaphore, allocator
  // and cache all go through this table.
  VulkanLoader::load_device(ifn, gpu->device_, gpu->device_fn_);
  VulkanLoader::load_device_extensions(
      ifn, gpu->device_,
      {caps.ray_query, caps.shader_info, caps.external_memory},
      gpu->device_fn_);
  // The marker command is looked up only when validation is requested as well, though the
  // extension itself is enabled whenever the device lists it.
  if (caps.buffer_marker && desc.validation)
    gpu->device_fn_.vkCmdWriteBufferMarkerAMD =
        reinterpret_cast<PFN_vkCmdWriteBufferMarkerAMD>(ifn.vkGetDeviceProcAddr(gpu->device_, "vkCmdWriteBufferMarkerAMD"));
  const VulkanDeviceFunctions& fn = gpu->device_fn_;
  fn.vkGetDeviceQueue(gpu->device_, 0, 0, &gpu->queue_);

  // A timeline semaphore carries a counter in place of a signalled state. It starts at 0, matching
  // the initial last_progress_, so the first submission must signal a value above 0.
  VkSemaphoreTypeCreateInfo type_info{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type_info.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  type_info.initialValue = 0;
  VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  semaphore_info.pNext = &type_info;
  if (fn.vkCreateSemaphore(gpu->device_, &semaphore_info, nullptr, &gpu->timeline_) != VK_SUCCESS)
    glaze::fatal("timeline semaphore creation failed");

  const VkDeviceSize atom = caps.properties.limits.nonCoherentAtomSize;
  // A power of two shares no bits with the number below it: 64 & 63 is 0 and passes, while 96 & 95
  // is 64 and stops the process. Zero needs its own test because it would pass the mask.
  if (atom == 0 || (atom & (atom - 1)) != 0) glaze::fatal("`non_coherent_atom_size` must be power of two");
  VkPhysicalDeviceMemoryProperties memory{};
  ifn.vkGetPhysicalDeviceMemoryProperties(gpu->physical_, &memory);
  // The allocator gets the larger of the two alignments, so an atom of 64 with a granularity of
  // 1024 gives 1024. It also receives the device's function table, so it has to be destroyed
  // before the device.
  gpu->allocator_ = std::make_unique<GpuMemoryAllocator>(
      fn, gpu->device_, memory, std::max<VkDeviceSize>(atom, caps.properties.limits.bufferImageGranularity),
      caps.properties.limits.maxMemoryAllocationCount, caps.ray_query);
  // Builds a mask with one bit per usable memory type. Types with a property bit of 0x20 or above
  // are left out, as is memory the host can see but that is not coherent. Flags 0x7 (device-local,
  // visible, coherent) are accepted; 0xA (visible, cached) is not.
  for (std::uint32_t i = 0; i < memory.memoryTypeCount && i < 32; ++i) {
    VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
    bool host_visible = flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    bool coherent = flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    if (flags < 0x20 && !(host_visible && !coherent)) gpu->valid_memory_types_ |= 1u << i;
  }
  // Needs the device, its function table and the capabilities to be in place, because the stored
  // data is compared with the device properties.
  gpu->open_pipeline_cache();
  if (desc.validation || desc.capture) gpu->debug_directory_ = make_debug_directory();
  gpu->presentation_ = desc.presentation;
  // A request for timing is dropped quietly when the device lacks timestamps on its graphics and
  // compute queues, so callers should ask timing() and not rely on what they requested.
  gpu->timing_ = desc.timing && caps.timing;
  gpu->capture_ = desc.capture;
  return gpu;
}

// Teardown runs against the order of creation. Waiting for idle comes first, since objects still
// used by submitted work must not be destroyed; the allocator, cache and semaphore go before the
// device they belong to, and the instance goes last. The null tests let this also clean up after
// an init that stopped halfway.
GpuDevice::~GpuDevice() {
  if (device_ != VK_NULL_HANDLE) {
    device_fn_.vkDeviceWaitIdle(device_);
    allocator_.reset();
    if (pipeline_cache_ != VK_NULL_HANDLE) device_fn_.vkDestroyPipelineCache(device_, pipeline_cache_, nullptr);
    if (timeline_ != VK_NULL_HANDLE) device_fn_.vkDestroySemaphore(device_, timeline_, nullptr);
    device_fn_.vkDestroyDevice(device_, nullptr);
  }
  if (instance_ != VK_NULL_HANDLE) instance_fn_.vkDestroyInstance(instance_, nullptr);
}

void GpuDevice::open_pipeline_cache() {
  pipeline_cache_path_ = pipeline_cache_path(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
  std::string initial;
  if (pipeline_cache_path_) {
    // A missing file is the usual first start; any other failure is said once and the cache
    // starts empty.
    std::error_code missing;
    if (std::filesystem::exists(*pipeline_cache_path_, missing)) {
      if (auto read = halvo::read_bounded_file(*pipeline_cache_path_, kPipelineCacheMaxBytes))
        initial = std::move(*read);
      else
        glaze::log_error_at(fmt::format("GPU pipeline cache not read: {}", read.error().describe()));
    }
    // Data that does not match this device is discarded before the driver sees it, as may happen
    // when the cache file was written with another GPU.
    if (!initial.empty() && !pipeline_cache_matches(initial, capabilities_.properties)) initial.clear();
  }
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  info.initialDataSize = initial.size();
  info.pInitialData = initial.empty() ? nullptr : initial.data();
  if (device_fn_.vkCreatePipelineCache(device_, &info, nullptr, &pipeline_cache_) != VK_SUCCESS) {
    // A driver that refuses the data gets an empty cache; one that refuses that builds uncached.
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    initial.clear();
    if (device_fn_.vkCreatePipelineCache(device_, &info, nullptr, &pipeline_cache_) != VK_SUCCESS)
      pipeline_cache_ = VK_NULL_HANDLE;
  }
  // This size is the baseline for store_pipeline_cache. If the driver took a 40000-byte file,
  // nothing is written until the cache reports another size; after a refusal the baseline is 0.
  pipeline_cache_stored_ = initial.size();
}

void GpuDevice::store_pipeline_cache() {
  if (pipeline_cache_ == VK_NULL_HANDLE || !pipeline_cache_path_) return;
  std::size_t size = 0;
  if (device_fn_.vkGetPipelineCacheData(device_, pipeline_cache_, &size, nullptr) != VK_SUCCESS) return;
  // Change is judged by size alone, which avoids fetching and comparing the data. A cache above
  // the limit is not written, as open_pipeline_cache reads with the same bound.
  if (size == pipeline_cache_stored_ || size > kPipelineCacheMaxBytes) return;
  std::string data(size, '\0');
  // The cache may grow between the two calls; the driver then returns VK_INCOMPLETE and nothing is
  // stored. The baseline is untouched in that case, so a later call tries again. A smaller result
  // is trimmed by the resize.
  if (device_fn_.vkGetPipelineCacheData(device_, pipeline_cache_, &size, data.data()) != VK_SUCCESS) return;
  data.resize(size);
  const std::string directory = std::filesystem::path(*pipeline_cache_path_).parent_path().string();
  auto stored = halvo::ensure_private_directory(directory);
  if (stored) stored = halvo::write_private_file(*pipeline_cache_path_, data);
  if (!stored) {
    glaze::log_error_at(fmt::format("GPU pipeline cache not written: {}", stored.error().describe()));
    // Not tried again for the same contents.
  }
  // Set after success and failure alike, so a directory that cannot be written gives one log line
  // per cache size and not one per call.
  pipeline_cache_stored_ = size;
}

void GpuDevice::set_object_name(VkObjectType type, std::uint64_t handle, const std::string& name) const {
  // The function pointer may be null, in which case naming is skipped; names are only a debugging
  // aid, so callers need no check of their own.
  if (name.empty() || instance_fn_.vkSetDebugUtilsObjectNameEXT == nullptr) return;
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name.c_str();
  instance_fn_.vkSetDebugUtilsObjectNameEXT(device_, &info);
}

// Moves sole ownership from init into a shared pointer, so copies of the context refer to the same
// device, which lives until the last holder lets go. The structured error is reduced to text here;
// code that must tell the kinds apart has to call GpuDevice::init directly.
halvo::Result<GpuContext> GpuContext::create(const GpuDeviceDesc& desc) {
  auto device = GpuDevice::init(desc);
  if (!device) return halvo::fail(device.error().describe());
  GpuContext context;
  context.device_ = std::shared_ptr<GpuDevice>(std::move(*device));
  return context;
}

halvo::Result<GpuContext> GpuContext::create() {
  GpuDeviceDesc desc;
  desc.presentation = true;
  desc.device_id = device_id_from_environment();
  return create(desc);
}

}  // namespace glaze::gpu
