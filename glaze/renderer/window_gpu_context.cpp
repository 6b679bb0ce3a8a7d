#include "glaze/renderer/window_gpu_context.h"

#include <cstdlib>

namespace glaze::gpu {

halvo::Result<GpuContext> create_window_gpu_context() {
  // The driver reads the count once, when the device is made; a count the user set stands.
  const bool chosen_here =
      std::getenv(kRasteriserThreadsVariable) == nullptr && ::setenv(kRasteriserThreadsVariable, kWindowRasteriserThreads, 0) == 0;
  auto context = GpuContext::create();
  if (chosen_here) ::unsetenv(kRasteriserThreadsVariable);
  return context;
}

}  // namespace glaze::gpu
