#pragma once
// The test device: Mesa's software Vulkan (lavapipe), pinned through VK_ICD_FILENAMES.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "glaze/renderer/gpu_device.h"

namespace glaze::gpu::testing {

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The pipeline cache of test devices goes to a directory of the test run, not the user's.
inline void pin_lavapipe() {
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  // Removed when the test program ends, so a test run leaves no cache folders behind.
  struct TestCache {
    std::string dir;
    ~TestCache() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  };
  static const TestCache cache = [] {
    // A death test's child runs the program again and inherits its parent's folder.
    const char* inherited = std::getenv("XDG_CACHE_HOME");
    if (inherited != nullptr && std::string_view(inherited).starts_with("/tmp/glaze-test-cache.")) return TestCache{};
    char dir[] = "/tmp/glaze-test-cache.XXXXXX";
    if (::mkdtemp(dir) == nullptr) return TestCache{};
    ::setenv("XDG_CACHE_HOME", dir, 1);
    return TestCache{dir};
  }();
  (void)cache;
}

// One shared context per test program (presentation on, as windows ask for it).
inline GpuContext& lavapipe_context() {
  static GpuContext* context = [] {
    pin_lavapipe();
    auto created = GpuContext::create();
    if (!created) {
      ADD_FAILURE() << "no lavapipe device: " << created.error().describe();
      std::abort();
    }
    return new GpuContext(std::move(*created));
  }();
  return *context;
}

}  // namespace glaze::gpu::testing
