/*
 * A caller passes a read-back frame and a bare name; the name becomes a PNG path, and the frame
 * either replaces that file or is judged by the share of its pixels that differ.
 */
#pragma once
// Golden images: an offscreen frame compared with its committed PNG within a tolerance.
// GLAZE_RENDERER_WRITE_GOLDEN=1 writes the images instead.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/tests/png_image.h"

namespace glaze::gpu::testing {

// Inclusive, per 8-bit channel: a difference of 16 passes, 17 marks the pixel as differing.
inline constexpr int kChannelTolerance = 16;
// For a 256x192 frame (49152 pixels) this lets 245 pixels differ; 246 fail.
inline constexpr double kMaxDifferingFraction = 0.005;

inline std::string golden_path(const std::string& name) { return std::string(GLAZE_RENDERER_GOLDEN_DIR) + "/" + name + ".png"; }

// Compares with the committed image; GLAZE_RENDERER_WRITE_GOLDEN=1 writes it instead.
inline void expect_matches_golden(const std::string& name, const OffscreenImage& image) {
  RgbaImage actual{image.width, image.height, image.rgba};
  if (const char* write = std::getenv("GLAZE_RENDERER_WRITE_GOLDEN"); write != nullptr && std::string(write) == "1") {
    ASSERT_TRUE(write_png(golden_path(name), actual));
    return;
  }
  auto expected = read_png(golden_path(name));
  ASSERT_TRUE(expected.has_value()) << "missing golden image " << golden_path(name);
  // Equal sizes must hold before the loop, which indexes both pixel arrays with one offset; a
  // failed ASSERT returns from this helper only, not from the calling test.
  ASSERT_EQ(expected->width, image.width);
  ASSERT_EQ(expected->height, image.height);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < actual.pixels.size(); i += 4) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(int(actual.pixels[i + c]) - int(expected->pixels[i + c])) > kChannelTolerance) {
        ++differing;
        // One channel is enough, so a pixel counts once.
        break;
      }
    }
  }
  const double fraction = double(differing) / (image.width * image.height);
  EXPECT_LE(fraction, kMaxDifferingFraction) << name << ": " << differing << " pixels differ";
  if (fraction > kMaxDifferingFraction) write_png(std::string("/tmp/") + name + "-actual.png", actual);
}


}  // namespace glaze::gpu::testing
