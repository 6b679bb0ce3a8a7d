/*
 * Decides where the pipeline cache file lives and whether its bytes belong to the present device
 * and driver, without opening the file itself.
 */
#include "glaze/renderer/pipeline_cache.h"

#include <cstring>
#include <filesystem>

namespace glaze::gpu {

// An empty or relative XDG value fails the slash test and falls through to home.
std::optional<std::string> pipeline_cache_path(const char* xdg_cache_home, const char* home) {
  std::filesystem::path cache;
  if (xdg_cache_home != nullptr && *xdg_cache_home == '/') cache = xdg_cache_home;
  else if (home != nullptr && *home == '/') cache = std::filesystem::path(home) / ".cache";
  else return std::nullopt;
  return (cache / "halvo" / kPipelineCacheFile).string();
}

bool pipeline_cache_matches(std::string_view data, const VkPhysicalDeviceProperties& properties) {
  // u32 header size, u32 header version, u32 vendor, u32 device, then the 16-byte cache UUID.
  constexpr std::size_t kHeader = 16 + VK_UUID_SIZE;
  // Guarantees that the fixed-size reads below stay inside data.
  if (data.size() < kHeader) return false;
  std::uint32_t words[4];
  // Copied because data may not be aligned for 32-bit reads.
  std::memcpy(words, data.data(), sizeof words);
  return words[0] >= kHeader && words[0] <= data.size() && words[1] == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
         words[2] == properties.vendorID && words[3] == properties.deviceID &&
         std::memcmp(data.data() + 16, properties.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

}  // namespace glaze::gpu
