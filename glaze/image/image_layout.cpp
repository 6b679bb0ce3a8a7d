/*
 * Stateless calculations on a RenderImage and values the caller holds. Element sizes come from one
 * frame's pixels over the scale factor, while advance_animation updates the caller's
 * ImageAnimation record, which must be kept between calls for the animation to progress. The
 * current time is passed in, never read here.
 */
#include "glaze/image/image_layout.h"

#include <algorithm>

namespace glaze {

namespace {
bool is_absolute(const Length& l) { return !l.is_auto && l.definite.kind == DefiniteLength::Kind::Absolute; }
}  // namespace

ImageElementSize image_element_size(const RenderImage& image, std::size_t frame, Length width, Length height,
                                    float rem_size) {
  Size<int> pixels = image.size(frame);
  float iw = static_cast<float>(pixels.width) / image.scale_factor();
  float ih = static_cast<float>(pixels.height) / image.scale_factor();
  ImageElementSize out{width, height, ih != 0 ? iw / ih : 0};
  if (width.is_auto && height.is_auto) {
    out.width = Length::px(iw);
    out.height = Length::px(ih);
  } else if (width.is_auto) {
    // Logical size 200 × 100 with a height of 50 px gives a width of 200 * 50 / 100 = 100 px. A
    // height that is not absolute has no pixel value here, so the image's own width is used.
    out.width = is_absolute(height) ? Length::px(iw * height.definite.absolute.to_pixels(rem_size) / ih) : Length::px(iw);
  } else if (height.is_auto) {
    out.height = is_absolute(width) ? Length::px(ih * width.definite.absolute.to_pixels(rem_size) / iw) : Length::px(ih);
  }
  return out;
}

bool advance_animation(ImageAnimation& animation, const RenderImage& image, ImageClock::time_point now) {
  // The index belongs to the image it was counted for; another image (perhaps with fewer
  // frames) under the same element starts from its first frame.
  if (animation.image_id != image.id()) animation = ImageAnimation{image.id(), 0, std::nullopt};
  // Leaving here for zero or one frame also keeps the modulo below from dividing by zero.
  if (image.frame_count() <= 1) return false;
  // The first call only starts the clock, so the first frame gets its whole delay.
  if (!animation.frame_shown_at) {
    animation.frame_shown_at = now;
    return true;
  }
  auto elapsed = now - *animation.frame_shown_at;
  auto delay = std::chrono::duration_cast<ImageClock::duration>(
      std::chrono::duration<double, std::milli>(image.delay(animation.frame_index).milliseconds()));
  if (elapsed >= delay) {
    animation.frame_index = (animation.frame_index + 1) % image.frame_count();
    // The overshoot carries over: at 130 ms into a 100 ms delay, the next frame counts as shown 30
    // ms ago, so late calls do not slow the animation. One call moves at most one frame.
    animation.frame_shown_at = now - (elapsed - delay);
  }
  return true;
}

Corners<float> fit_corner_radii(Corners<float> radii, const Bounds<float>& fitted) {
  float limit = std::min(fitted.size.width, fitted.size.height) / 2;
  radii.top_left = std::min(radii.top_left, limit);
  radii.top_right = std::min(radii.top_right, limit);
  radii.bottom_right = std::min(radii.bottom_right, limit);
  radii.bottom_left = std::min(radii.bottom_left, limit);
  return radii;
}

bool loading_element_due(ImageClock::time_point loading_started, ImageClock::time_point now) {
  return now - loading_started > kImageLoadingDelay;
}

}  // namespace glaze
