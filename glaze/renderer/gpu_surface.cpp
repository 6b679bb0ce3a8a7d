/*
 * Turns an X11 or Wayland window into a series of images to draw on. One of the two create
 * functions makes the Vulkan surface and a spare semaphore; configure_surface then builds the
 * swapchain, and has to run before acquire_frame and again when the size or options change. The
 * choose_ functions turn the limits the surface reports into swapchain settings without calling
 * the device. All lasting state sits in the GpuSurface passed from call to call, and
 * destroy_surface empties it. Creating a surface can return an error, whereas configure_surface
 * treats a failed query or creation as fatal.
 */
#include "glaze/renderer/gpu_surface.h"

#include <algorithm>
#include <fmt/format.h>

#include "glaze/platform/fatal.h"

namespace glaze::gpu {

namespace {

// Failure is fatal, so callers store the handle without checking it. The handle is later freed by
// destroy_frames or destroy_surface, depending on where it sits by then.
VkSemaphore make_semaphore(GpuDevice& gpu) {
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  if (gpu.fn().vkCreateSemaphore(gpu.device(), &info, nullptr, &semaphore) != VK_SUCCESS) glaze::fatal("semaphore creation failed");
  return semaphore;
}

const char* color_space_name(VkColorSpaceKHR space) {
  return space == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT ? "ExtendedSrgbLinear" : "SrgbNonlinear";
}

// The device must be idle before this runs, because submitted work may still use the views and
// semaphores. The images are left alone: they belong to the swapchain and go with it. The acquire
// semaphores freed are the ones in the slots now, which acquire_frame may have exchanged with
// next_acquire.
void destroy_frames(GpuDevice& gpu, std::vector<SurfaceFrame>& frames) {
  for (SurfaceFrame& frame : frames) {
    destroy_texture_view(gpu, frame.view);
    gpu.fn().vkDestroySemaphore(gpu.device(), frame.acquire, nullptr);
    gpu.fn().vkDestroySemaphore(gpu.device(), frame.present, nullptr);
  }
  frames.clear();
}

}  // namespace

// Returns the Vulkan flag together with the alpha mode the drawing code has to follow. A
// transparent request is a preference only: with just the inherit bit supported it falls through
// to inherit and AlphaMode::Ignored. The reverse also happens: an opaque request on a surface
// offering only pre-multiplied gets AlphaMode::PreMultiplied, so callers must read the returned
// mode rather than their own request.
AlphaChoice choose_composite_alpha(VkCompositeAlphaFlagsKHR supported, bool transparent) {
  if (transparent) {
    if (supported & VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR) return {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, AlphaMode::PostMultiplied};
    if (supported & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) return {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, AlphaMode::PreMultiplied};
  }
  // Opaque only where the surface offers it; then inherit, then pre-multiplied.
  if (supported & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) return {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, AlphaMode::Ignored};
  if (supported & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) return {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, AlphaMode::Ignored};
  if (supported & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) return {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, AlphaMode::PreMultiplied};
  return {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, AlphaMode::Ignored};
}

// Starts from two images for Tear and three otherwise, then fits that into the surface's range.
// Recent with a minimum of 2 and no maximum gives 3; Recent with a minimum of 1 and a maximum of 2
// gives 2.
std::uint32_t choose_image_count(DisplaySync mode, const VkSurfaceCapabilitiesKHR& caps) {
  std::uint32_t wanted = mode == DisplaySync::Tear ? 2 : 3;
  std::uint32_t count = std::max(wanted, caps.minImageCount);
  // A maxImageCount of 0 means the surface sets no upper limit, so clamping to it would ask for
  // zero images.
  if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
  return count;
}

// Forces the wanted size into the range the surface accepts: a width of 5000 with limits 1 to 4096
// becomes 4096. The inner std::max keeps the upper bound from falling below the lower one, which
// std::clamp does not allow.
VkExtent2D choose_extent(std::uint32_t width, std::uint32_t height, const VkSurfaceCapabilitiesKHR& caps) {
  return {std::clamp(width, caps.minImageExtent.width, std::max(caps.minImageExtent.width, caps.maxImageExtent.width)),
          std::clamp(height, caps.minImageExtent.height, std::max(caps.minImageExtent.height, caps.maxImageExtent.height))};
}

// The order of the wanted list decides, not the order in which the driver lists its modes. For
// Recent, a surface with FIFO, relaxed FIFO and immediate yields relaxed FIFO, and one with only
// FIFO and immediate yields immediate.
VkPresentModeKHR choose_present_mode(DisplaySync mode, const std::vector<VkPresentModeKHR>& supported) {
  std::vector<VkPresentModeKHR> wanted;
  switch (mode) {
    case DisplaySync::Block: wanted = {VK_PRESENT_MODE_FIFO_KHR}; break;
    case DisplaySync::Recent:
      wanted = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
      break;
    case DisplaySync::Tear: wanted = {VK_PRESENT_MODE_IMMEDIATE_KHR}; break;
  }
  for (VkPresentModeKHR m : wanted)
    if (std::find(supported.begin(), supported.end(), m) != supported.end()) return m;
  // Every surface supports FIFO.
  return VK_PRESENT_MODE_FIFO_KHR;
}

GpuResult<GpuSurface> create_surface(GpuDevice& gpu, xcb_connection_t* connection, int, std::uint32_t window, std::uint32_t) {
  if (window == 0) glaze::fatal("assertion failed: the window id is not 0");
  const auto& ifn = gpu.instance_fn();
  // The entry point is null when the instance was set up without the extension, so this is checked
  // before the call.
  if (ifn.vkCreateXcbSurfaceKHR == nullptr) return std::unexpected(GpuSetupError{GpuSetupError::Kind::PlatformNotSupported, {}});
  VkXcbSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR};
  info.connection = connection;
  info.window = window;
  GpuSurface surface;
  if (VkResult r = ifn.vkCreateXcbSurfaceKHR(gpu.instance(), &info, nullptr, &surface.surface); r != VK_SUCCESS)
    return std::unexpected(GpuSetupError::init(r));
  VkBool32 supported = VK_FALSE;
  // Asks whether queue family 0 of this device can present to the window; the Vulkan surface has
  // to exist before that can be asked.
  if (VkResult r = ifn.vkGetPhysicalDeviceSurfaceSupportKHR(gpu.physical_device(), 0, surface.surface, &supported); r != VK_SUCCESS) {
    // GpuSurface has no destructor, so each early return after creation must destroy the handle
    // itself.
    ifn.vkDestroySurfaceKHR(gpu.instance(), surface.surface, nullptr);
    return std::unexpected(GpuSetupError::init(r));
  }
  if (!supported) {
    ifn.vkDestroySurfaceKHR(gpu.instance(), surface.surface, nullptr);
    return std::unexpected(GpuSetupError{GpuSetupError::Kind::PlatformNotSupported, {}});
  }
  // Made last, so that the error returns above have only the Vulkan surface to undo. The surface
  // has no swapchain until configure_surface runs.
  surface.next_acquire = make_semaphore(gpu);
  return surface;
}

// Follows the same steps as create_surface, with the same errors and the same clean-up; only the
// handles and the extension entry point differ.
GpuResult<GpuSurface> create_wayland_surface(GpuDevice& gpu, wl_display* display, wl_surface* wayland_surface) {
  if (display == nullptr || wayland_surface == nullptr) glaze::fatal("assertion failed: the Wayland surface is set");
  const auto& ifn = gpu.instance_fn();
  if (ifn.vkCreateWaylandSurfaceKHR == nullptr)
    return std::unexpected(GpuSetupError{GpuSetupError::Kind::PlatformNotSupported, {}});
  VkWaylandSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR};
  info.display = display;
  info.surface = wayland_surface;
  GpuSurface surface;
  if (VkResult r = ifn.vkCreateWaylandSurfaceKHR(gpu.instance(), &info, nullptr, &surface.surface); r != VK_SUCCESS)
    return std::unexpected(GpuSetupError::init(r));
  VkBool32 supported = VK_FALSE;
  if (VkResult r = ifn.vkGetPhysicalDeviceSurfaceSupportKHR(gpu.physical_device(), 0, surface.surface, &supported); r != VK_SUCCESS) {
    ifn.vkDestroySurfaceKHR(gpu.instance(), surface.surface, nullptr);
    return std::unexpected(GpuSetupError::init(r));
  }
  if (!supported) {
    ifn.vkDestroySurfaceKHR(gpu.instance(), surface.surface, nullptr);
    return std::unexpected(GpuSetupError{GpuSetupError::Kind::PlatformNotSupported, {}});
  }
  surface.next_acquire = make_semaphore(gpu);
  return surface;
}

void configure_surface(GpuDevice& gpu, GpuSurface& surface, const SurfaceConfig& config) {
  const auto& ifn = gpu.instance_fn();
  const auto& fn = gpu.fn();
  VkSurfaceCapabilitiesKHR caps{};
  if (ifn.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu.physical_device(), surface.surface, &caps) != VK_SUCCESS)
    glaze::fatal("surface capability query failed");
  AlphaChoice alpha = choose_composite_alpha(caps.supportedCompositeAlpha, config.transparent);
  std::uint32_t image_count = choose_image_count(config.display_sync, caps);
  std::vector<VkPresentModeKHR> modes;
  // The list can grow between the call that counts and the call that fills. VK_INCOMPLETE reports
  // that, and the loop then counts again.
  for (;;) {
    std::uint32_t n = 0;
    if (ifn.vkGetPhysicalDeviceSurfacePresentModesKHR(gpu.physical_device(), surface.surface, &n, nullptr) != VK_SUCCESS)
      glaze::fatal("present mode query failed");
    modes.resize(n);
    VkResult r = ifn.vkGetPhysicalDeviceSurfacePresentModesKHR(gpu.physical_device(), surface.surface, &n, modes.data());
    if (r == VK_INCOMPLETE) continue;
    if (r != VK_SUCCESS) glaze::fatal("present mode query failed");
    // The second call may write fewer entries than were counted, so the tail is cut off before the
    // modes are searched.
    modes.resize(n);
    break;
  }
  VkPresentModeKHR present_mode = choose_present_mode(config.display_sync, modes);

  VkFormat format;
  VkColorSpaceKHR space;
  TextureFormat texture_format;
  // A recorded size of 0 by 0 marks a surface that has not been configured yet. Only then is the
  // pixel format chosen; later calls keep it, so a resize does not change the format the views are
  // made with.
  if (surface.info.width == 0 && surface.info.height == 0) {
    std::uint32_t n = 0;
    if (ifn.vkGetPhysicalDeviceSurfaceFormatsKHR(gpu.physical_device(), surface.surface, &n, nullptr) != VK_SUCCESS)
      glaze::fatal("surface format query failed");
    std::vector<VkSurfaceFormatKHR> formats(n);
    if (ifn.vkGetPhysicalDeviceSurfaceFormatsKHR(gpu.physical_device(), surface.surface, &n, formats.data()) != VK_SUCCESS)
      glaze::fatal("surface format query failed");
    bool extended = std::any_of(formats.begin(), formats.end(), [](const VkSurfaceFormatKHR& f) {
      return f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
    });
    // Linear output takes one of two routes. With the extended linear colour space, plain UNORM
    // values are presented as linear; without it, the sRGB format makes the device encode linear
    // values as they are written. Srgb output uses UNORM, which stores the shader's values
    // unchanged.
    if (config.color_space == ColorSpace::Linear && extended) {
      format = VK_FORMAT_B8G8R8A8_UNORM, space = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT, texture_format = TextureFormat::Bgra8Unorm;
    } else if (config.color_space == ColorSpace::Linear) {
      format = VK_FORMAT_B8G8R8A8_SRGB, space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, texture_format = TextureFormat::Bgra8UnormSrgb;
    } else {
      format = VK_FORMAT_B8G8R8A8_UNORM, space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, texture_format = TextureFormat::Bgra8Unorm;
    }
  } else {
    texture_format = surface.info.format;
    format = vk_format(texture_format);
    // With the format fixed, the colour space follows from the pair of format and requested space.
    // Bgra8UnormSrgb with Srgb has no entry here and is fatal.
    if (texture_format == TextureFormat::Bgra8Unorm && config.color_space == ColorSpace::Linear)
      space = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
    else if (texture_format == TextureFormat::Bgra8Unorm && config.color_space == ColorSpace::Srgb)
      space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    else if (texture_format == TextureFormat::Bgra8UnormSrgb && config.color_space == ColorSpace::Linear)
      space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    else
      glaze::fatal(fmt::format("Unexpected format {} under color space {}", format_name(texture_format),
                               config.color_space == ColorSpace::Linear ? "Linear" : "Srgb"));
  }
  VkExtent2D extent = choose_extent(config.width, config.height, caps);
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = surface.surface;
  info.minImageCount = image_count;
  info.imageFormat = format;
  info.imageColorSpace = space;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // Drawing into the images is always enabled; copying, in both directions, and sampling are added
  // only when the configuration's usage bits ask for them.
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | ((config.usage & kUsageCopy) ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT : 0) |
                    ((config.usage & kUsageResource) ? VK_IMAGE_USAGE_SAMPLED_BIT : 0);
  std::uint32_t family = 0;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Vulkan ignores the family list in exclusive sharing mode; it would matter only for concurrent
  // sharing.
  info.queueFamilyIndexCount = 1;
  info.pQueueFamilyIndices = &family;
  info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  info.compositeAlpha = alpha.composite;
  info.presentMode = present_mode;
  // With clipping off, pixels hidden behind other windows are still rendered, so reading an image
  // back gives defined contents there.
  info.clipped = VK_FALSE;
  // Null on the first configuration. Afterwards it hands the old swapchain over, so that handle
  // must stay alive until the create call has returned.
  info.oldSwapchain = surface.swapchain;
  if (surface.swapchain != VK_NULL_HANDLE) {
    // The old images' views go before the new swapchain is made: making it retires the old one,
    // and the driver may free its unacquired images then, which would leave the views dangling.
    fn.vkDeviceWaitIdle(gpu.device());
    destroy_frames(gpu, surface.frames);
  }
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  if (VkResult r = fn.vkCreateSwapchainKHR(gpu.device(), &info, nullptr, &swapchain); r != VK_SUCCESS)
    glaze::fatal(fmt::format("swapchain creation failed: {}", vk_result_name(r)));
  // The local handle still differs from surface.swapchain here; the field is overwritten only
  // further down, once the new frames exist.
  if (surface.swapchain != VK_NULL_HANDLE) fn.vkDestroySwapchainKHR(gpu.device(), surface.swapchain, nullptr);
  std::uint32_t n = 0;
  // The driver may create more images than minImageCount asked for, so everything below is sized
  // by the count it reports.
  if (fn.vkGetSwapchainImagesKHR(gpu.device(), swapchain, &n, nullptr) != VK_SUCCESS) glaze::fatal("swapchain image query failed");
  std::vector<VkImage> images(n);
  if (fn.vkGetSwapchainImagesKHR(gpu.device(), swapchain, &n, images.data()) != VK_SUCCESS) glaze::fatal("swapchain image query failed");
  // Frames are pushed in the order the swapchain lists its images, which lets acquire_frame use
  // the acquired index directly as an index into surface.frames.
  for (VkImage image : images) {
    SurfaceFrame frame;
    frame.image = image;
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (fn.vkCreateImageView(gpu.device(), &view_info, nullptr, &frame.view.view) != VK_SUCCESS) glaze::fatal("swapchain view creation failed");
    frame.view.width = extent.width;
    frame.view.height = extent.height;
    frame.view.aspects = VK_IMAGE_ASPECT_COLOR_BIT;
    frame.acquire = make_semaphore(gpu);
    frame.present = make_semaphore(gpu);
    surface.frames.push_back(frame);
  }
  surface.swapchain = swapchain;
  // A non-zero size recorded here is also what sends the next call down the branch that keeps the
  // format.
  surface.info = {static_cast<std::uint16_t>(extent.width), static_cast<std::uint16_t>(extent.height), texture_format, alpha.mode};
  surface.vk_color_space = space;
  // Stores the real number of images, which can be larger than the image_count requested above.
  surface.image_count = n;
  surface.present_mode = present_mode;
  surface.extent = extent;
  (void)color_space_name;
}

const SurfaceInfo& surface_info(const GpuSurface& surface) { return surface.info; }

// Blocks without a time limit until an image is available. The returned Frame borrows from the
// surface: its view points into surface.frames, so it must not be used after the next
// configure_surface or destroy_surface.
Frame acquire_frame(GpuDevice& gpu, GpuSurface& surface) {
  std::uint32_t index = 0;
  VkResult r = gpu.fn().vkAcquireNextImageKHR(gpu.device(), surface.swapchain, UINT64_MAX, surface.next_acquire, VK_NULL_HANDLE, &index);
  Frame frame;
  frame.swapchain = surface.swapchain;
  frame.width = surface.info.width;
  frame.height = surface.info.height;
  frame.format = surface.info.format;
  // A suboptimal swapchain still delivers a usable image and signals the semaphore, so it counts
  // as success.
  if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
    if (index >= surface.frames.size()) glaze::fatal("index out of bounds: acquired swapchain image");
    SurfaceFrame& f = surface.frames[index];
    // Which image comes back is unknown until the call returns, so the spare semaphore is
    // signalled and then traded with the slot's. If the spare is S and slot 2 holds A, acquiring
    // index 2 leaves S in slot 2 and A as the next spare.
    std::swap(surface.next_acquire, f.acquire);
    frame.image_index = index;
    frame.acquire = f.acquire;
    frame.present = f.present;
    frame.image = f.image;
    frame.view = &f.view;
    frame.acquired = true;
    return frame;
  }
  // No image was acquired and no semaphore will be signalled, so next_acquire stays where it is
  // for the next attempt. The caller must check acquired: the first frame's image and view are
  // filled in as placeholders, while both semaphores stay null.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    frame.acquired = false;
    if (!surface.frames.empty()) {
      frame.image = surface.frames[0].image;
      frame.view = &surface.frames[0].view;
    }
    return frame;
  }
  glaze::fatal(fmt::format("Aquire image error {}", vk_result_name(r)));
}

void destroy_surface(GpuDevice& gpu, GpuSurface& surface) {
  gpu.fn().vkDeviceWaitIdle(gpu.device());
  if (surface.swapchain != VK_NULL_HANDLE) gpu.fn().vkDestroySwapchainKHR(gpu.device(), surface.swapchain, nullptr);
  destroy_frames(gpu, surface.frames);
  if (surface.next_acquire != VK_NULL_HANDLE) gpu.fn().vkDestroySemaphore(gpu.device(), surface.next_acquire, nullptr);
  if (surface.surface != VK_NULL_HANDLE) gpu.instance_fn().vkDestroySurfaceKHR(gpu.instance(), surface.surface, nullptr);
  // Clears every handle and the recorded size, so a later destroy finds nothing to free and a
  // surface created anew chooses its format again.
  surface = GpuSurface{};
}

}  // namespace glaze::gpu
