#pragma once
// The test device: Mesa's software Vulkan (lavapipe), pinned through VK_ICD_FILENAMES.

#include <cstdlib>

#include <gtest/gtest.h>

#include "glaze/renderer/gpu_device.h"

namespace glaze::gpu::testing {

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The pipeline cache of test devices goes to a directory of the test run, not the user's.
inline void pin_lavapipe() {
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  static const bool cache_set = [] {
    char dir[] = "/tmp/glaze-test-cache.XXXXXX";
    if (::mkdtemp(dir) != nullptr) ::setenv("XDG_CACHE_HOME", dir, 1);
    return true;
  }();
  (void)cache_set;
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
