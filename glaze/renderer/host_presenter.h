#pragma once
// A window's frames shown by the renderer itself rather than through a Vulkan swapchain: after a
// frame, the changed region of the window's canvas is read back and handed over as pixels. On a
// software device this is the fast way: the swapchain of a CPU rasteriser sends the whole image
// through the display connection for every frame, however little of it changed.

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace glaze::gpu {

// A frame's pixels: BGRA rows from the top, `stride_bytes` apart, of a `width` x `height` frame.
struct HostPixels {
  const std::uint8_t* data = nullptr;
  std::uint32_t stride_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A rectangle of the frame, in pixels.
struct HostArea {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

class HostPresenter {
 public:
  virtual ~HostPresenter() = default;
  // Shows `area` of `pixels` at the same place in the window; the rest keeps what it showed.
  virtual void present(const HostPixels& pixels, HostArea area) = 0;
};

// A presenter into an X window over `connection`: shared memory (MIT-SHM) where the server
// offers it, plain image requests of the changed region otherwise. None when the window's depth
// has no 32-bit pixel format (the renderer then keeps the swapchain).
std::unique_ptr<HostPresenter> create_xcb_presenter(xcb_connection_t* connection, std::uint32_t window);

}  // namespace glaze::gpu
