#pragma once
// Compiled pipelines kept between runs: the driver's pipeline cache is loaded from a private file
// in the user's cache directory when the device starts and written back when new pipelines were
// built, so a later start compiles nothing it compiled before. A file made for another device or
// driver, or one that cannot be read, is ignored and replaced; a cache that cannot be written
// costs only the next start's time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vulkan/vulkan.h>

namespace glaze::gpu {

inline constexpr std::size_t kPipelineCacheMaxBytes = 64u << 20;
inline constexpr std::string_view kPipelineCacheFile = "gpu-pipelines.bin";

// "halvo/gpu-pipelines.bin" under $XDG_CACHE_HOME when it is absolute, else under ~/.cache; none
// without an absolute home.
std::optional<std::string> pipeline_cache_path(const char* xdg_cache_home, const char* home);

// Whether `data` begins with the version-one header of a cache made by this device and driver.
bool pipeline_cache_matches(std::string_view data, const VkPhysicalDeviceProperties& properties);

}  // namespace glaze::gpu
