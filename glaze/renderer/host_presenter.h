#pragma once
// A window's frames shown by the renderer itself rather than through a Vulkan swapchain: after a
// frame, the changed region of the window's canvas is handed over as pixels, read back from the
// canvas or, where the device can draw into the presenter's shared memory, shown from there. On
// a software device this is the fast way: the swapchain of a CPU rasteriser sends the whole image
// through the display connection for every frame, however little of it changed.

#include <cstddef>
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

  // Memory of at least `bytes`, page-aligned, that the display server reads the window's pixels
  // from, for the caller to draw into itself: a frame is then shown with no copy at all. None
  // where the presenter has no such memory. The memory stays until the next call (which may
  // move it) or until the presenter goes; the caller lets go of the old memory before asking.
  virtual std::uint8_t* shared_pixels(std::size_t bytes) {
    (void)bytes;
    return nullptr;
  }
  // Shows `area` of the frame held in the shared pixels, BGRA rows `row_pixels` apart.
  virtual void present_shared(HostArea area, std::uint32_t row_pixels, std::uint32_t height) {
    (void)area, (void)row_pixels, (void)height;
  }
  // Returns once the server has read what it was last shown from the shared pixels, so that
  // they may be drawn over.
  virtual void settle() {}
};

// A presenter into an X window over `connection`: shared memory (MIT-SHM) where the server
// offers it, plain image requests of the changed region otherwise. None when the window's depth
// has no 32-bit pixel format (the renderer then keeps the swapchain).
std::unique_ptr<HostPresenter> create_xcb_presenter(xcb_connection_t* connection, std::uint32_t window);

}  // namespace glaze::gpu
