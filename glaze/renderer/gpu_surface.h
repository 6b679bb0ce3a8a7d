/*
 * Holds the data that passes between the surface functions and the code that draws. A
 * SurfaceConfig goes in, the GpuSurface keeps the resulting handles and settings, and each
 * acquisition gives out a Frame that borrows from it. The expected order is create, configure,
 * then acquire for each frame, with destroy at the end. These are plain structs without
 * destructors, so copying one copies handles and not ownership.
 */
#pragma once
// A window's Vulkan surface and swapchain: creation from the X11 handles, configuration (format,
// colour space, alpha, image count, present mode, all checked against what the surface
// supports) and image acquisition.

#include <cstdint>
#include <vector>

#include "glaze/renderer/gpu_device.h"
#include "glaze/renderer/gpu_resources.h"

struct xcb_connection_t;
struct wl_display;
struct wl_surface;

namespace glaze::gpu {

enum class AlphaMode : std::uint8_t { Ignored = 0, PreMultiplied = 1, PostMultiplied = 2 };
// Recent tries mailbox, relaxed FIFO and immediate in that order, Tear wants immediate, and Block
// is plain FIFO, to which the others fall back.
enum class DisplaySync { Block, Recent, Tear };
enum class ColorSpace { Linear, Srgb };

// What was actually configured, which can differ from the SurfaceConfig after clamping and alpha
// selection.
struct SurfaceInfo {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  AlphaMode alpha = AlphaMode::Ignored;
};

struct SurfaceConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t usage = kUsageTarget;
  DisplaySync display_sync = DisplaySync::Recent;
  ColorSpace color_space = ColorSpace::Linear;
  bool transparent = false;
  bool allow_exclusive_full_screen = false;
};

// One slot for each swapchain image, at that image's index. The view and both semaphores are freed
// with the slot, the image with the swapchain.
struct SurfaceFrame {
  VkImage image = VK_NULL_HANDLE;
  GpuTextureView view;
  VkSemaphore acquire = VK_NULL_HANDLE;
  VkSemaphore present = VK_NULL_HANDLE;
};

struct GpuSurface {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<SurfaceFrame> frames;
  // The semaphore for the next acquisition, held outside the slots because the image index is not
  // known beforehand. It survives reconfiguring.
  VkSemaphore next_acquire = VK_NULL_HANDLE;
  SurfaceInfo info;
  VkColorSpaceKHR vk_color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  std::uint32_t image_count = 0;
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
  VkExtent2D extent{0, 0};
};

struct Frame {
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::uint32_t image_index = 0;
  VkSemaphore acquire = VK_NULL_HANDLE;
  VkSemaphore present = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  // Points into GpuSurface::frames, and is null if acquisition failed with no frames present.
  const GpuTextureView* view = nullptr;
  std::uint32_t width = 0, height = 0;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  // False when the swapchain was out of date; there is then nothing to present and the surface
  // needs configuring again.
  bool acquired = false;
};

GpuResult<GpuSurface> create_surface(GpuDevice& gpu, xcb_connection_t* connection, int screen, std::uint32_t window,
                                     std::uint32_t visual);
// A surface for a Wayland `wl_surface` of `display`.
GpuResult<GpuSurface> create_wayland_surface(GpuDevice& gpu, wl_display* display, wl_surface* surface);
void configure_surface(GpuDevice& gpu, GpuSurface& surface, const SurfaceConfig& config);
const SurfaceInfo& surface_info(const GpuSurface& surface);
Frame acquire_frame(GpuDevice& gpu, GpuSurface& surface);
void destroy_surface(GpuDevice& gpu, GpuSurface& surface);

// The configuration rules, on plain values.
struct AlphaChoice {
  VkCompositeAlphaFlagBitsKHR composite;
  AlphaMode mode;
};
AlphaChoice choose_composite_alpha(VkCompositeAlphaFlagsKHR supported, bool transparent);
std::uint32_t choose_image_count(DisplaySync mode, const VkSurfaceCapabilitiesKHR& caps);
VkExtent2D choose_extent(std::uint32_t width, std::uint32_t height, const VkSurfaceCapabilitiesKHR& caps);
VkPresentModeKHR choose_present_mode(DisplaySync mode, const std::vector<VkPresentModeKHR>& supported);

}  // namespace glaze::gpu
