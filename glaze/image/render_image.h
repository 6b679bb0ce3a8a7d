#pragma once
// Decoded images: frames of BGRA pixels with straight alpha, rows top to bottom, as the window's
// polychrome atlas takes them. Shared once built; never changed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "glaze/platform/clipboard.h"
#include "glaze/platform/geometry.h"

namespace glaze {

// An encoded in-memory image: its declared format, its bytes and an id.
using Image = ClipboardImage;

struct FrameDelay {
  std::uint32_t numerator = 0;  // milliseconds
  std::uint32_t denominator = 1;
  double milliseconds() const { return denominator == 0 ? 0 : static_cast<double>(numerator) / denominator; }
  friend bool operator==(const FrameDelay&, const FrameDelay&) = default;
};

struct ImageFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes, BGRA
  FrameDelay delay;
  std::uint32_t left = 0;
  std::uint32_t top = 0;
};

class RenderImage {
 public:
  // Takes the next id of the process-wide counter.
  RenderImage(std::vector<ImageFrame> frames, float scale_factor);

  std::uint64_t id() const { return id_; }
  float scale_factor() const { return scale_factor_; }
  std::size_t frame_count() const { return frames_.size(); }
  // A frame index at or beyond the frame count stops the process.
  Size<int> size(std::size_t frame) const;
  FrameDelay delay(std::size_t frame) const;
  const std::vector<std::uint8_t>& as_bytes(std::size_t frame) const;
  const ImageFrame& frame(std::size_t frame) const;

 private:
  std::vector<ImageFrame> frames_;
  std::uint64_t id_;
  float scale_factor_;
};

// The id the next image will take (for tests of the counter).
std::uint64_t peek_next_render_image_id();

}  // namespace glaze
