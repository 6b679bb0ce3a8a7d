#pragma once
// A window's canvas drawn straight into the memory the display server reads its pixels from: a
// linear image over the presenter's shared memory. A frame then reaches the window with no copy
// on the device and none on the CPU, and the device's frame ends with its drawing, which on a
// CPU rasteriser saves a pass and a hand-off between its threads.

#include <cstdint>
#include <optional>

#include "glaze/renderer/gpu_device.h"
#include "glaze/renderer/gpu_resources.h"
#include "glaze/renderer/host_presenter.h"

namespace glaze::gpu {

struct HostCanvas {
  GpuTexture texture;  // `memory` unused: the image is bound to `memory` below
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint32_t row_pixels = 0;  // the image's rows, in pixels apart, as the server reads them
};

// The canvas over `presenter`'s shared pixels, or none where the device cannot import host memory,
// the presenter has none, or the driver lays the image out in a way the server cannot read.
std::optional<HostCanvas> create_host_canvas(GpuDevice& gpu, HostPresenter& presenter, const TextureDesc& desc);
void destroy_host_canvas(GpuDevice& gpu, HostCanvas& canvas);

}  // namespace glaze::gpu
