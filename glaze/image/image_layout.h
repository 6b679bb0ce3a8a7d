#pragma once
// What the image element decides each frame without a window: its size from the picture, the
// animation's current frame, corner radii fitted to the drawn bounds and the loading delay.

#include <chrono>
#include <cstdint>
#include <optional>

#include "glaze/image/render_image.h"
#include "glaze/window/geometry.h"
#include "glaze/window/length.h"

namespace glaze {

// The loading element shows only when loading has taken longer than this.
inline constexpr std::chrono::milliseconds kImageLoadingDelay{200};

using ImageClock = std::chrono::steady_clock;

struct ImageElementSize {
  Length width;
  Length height;
  float aspect_ratio = 0;
};

// Automatic sides follow the image's logical size (pixel size over its scale factor) and the
// other side's length; sides the style gives stay as they are.
ImageElementSize image_element_size(const RenderImage& image, std::size_t frame, Length width, Length height,
                                    float rem_size);

struct ImageAnimation {
  std::uint64_t image_id = 0;
  std::size_t frame_index = 0;
  std::optional<ImageClock::time_point> frame_shown_at;
};

// Advances to the next frame once the current frame's delay has passed; a different image
// starts again at its first frame. Returns whether the image is animated.
bool advance_animation(ImageAnimation& animation, const RenderImage& image, ImageClock::time_point now);

// Each radius limited to half the smaller side of the fitted bounds.
Corners<float> fit_corner_radii(Corners<float> radii, const Bounds<float>& fitted);

// Whether the loading element is due: loading started more than the delay ago.
bool loading_element_due(ImageClock::time_point loading_started, ImageClock::time_point now);

}  // namespace glaze
