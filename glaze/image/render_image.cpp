/*
 * Gives each RenderImage its id and checked access to its frames. The size, delay and as_bytes
 * accessors all go through frame, so its single index check guards them too.
 */
#include "glaze/image/render_image.h"

#include <fmt/format.h>

#include <limits>

#include "glaze/platform/fatal.h"

namespace glaze {

namespace {
std::atomic<std::uint64_t> next_render_image_id{0};
}

namespace {
std::uint64_t take_render_image_id() {
  // fetch_add returns the value before the increment, so ids start at 0, and images built on
  // different threads at once still get different ids.
  std::uint64_t id = next_render_image_id.fetch_add(1);
  // Ids never wrap: two live images with one id would share atlas tiles.
  if (id == std::numeric_limits<std::uint64_t>::max()) fatal("render image identity space exhausted");
  return id;
}
}  // namespace

RenderImage::RenderImage(std::vector<ImageFrame> frames, float scale_factor)
    : frames_(std::move(frames)), id_(take_render_image_id()), scale_factor_(scale_factor) {}

// Only reads the counter and reserves nothing: another thread may take this id first.
std::uint64_t peek_next_render_image_id() { return next_render_image_id.load(); }

const ImageFrame& RenderImage::frame(std::size_t index) const {
  if (index >= frames_.size())
    fatal(fmt::format("frame index {} is beyond the {} frames of image {}", index, frames_.size(), id_));
  return frames_[index];
}

Size<int> RenderImage::size(std::size_t index) const {
  const ImageFrame& f = frame(index);
  return {static_cast<int>(f.width), static_cast<int>(f.height)};
}

FrameDelay RenderImage::delay(std::size_t index) const { return frame(index).delay; }

const std::vector<std::uint8_t>& RenderImage::as_bytes(std::size_t index) const { return frame(index).pixels; }

}  // namespace glaze
