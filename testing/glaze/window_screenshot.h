#pragma once
// Real windows on the shared Xvfb drawn by Mesa's software Vulkan, read back from the X server
// once two reads in a row agree, and compared with committed PNG goldens within a tolerance.
// Setting the golden directory's variable (`write_variable`) to 1 writes the images instead.

#include <functional>
#include <optional>
#include <string>

#include "glaze/app/app.h"
#include "glaze/renderer/tests/png_image.h"
#include "glaze/window/window.h"

namespace halvo::testing {

struct GoldenCheck {
  std::string directory;
  std::string write_variable;
  int channel_tolerance = 16;
  double max_differing_fraction = 0.01;
};

// Opens one window of `width` × `height` with `open` (false: it could not), waits at most a
// minute for it to settle (and for `ready`, when given) and closes it.
std::optional<glaze::gpu::testing::RgbaImage> settled_screenshot(
    int width, int height, const std::function<bool(glaze::App&, const glaze::WindowOptions&)>& open,
    const std::function<bool(glaze::App&)>& ready = nullptr);

// Pixels whose channels differ by more than the tolerance (all of them when the sizes differ).
std::size_t differing_pixels(const glaze::gpu::testing::RgbaImage& a, const glaze::gpu::testing::RgbaImage& b,
                             int channel_tolerance);

// A gtest check of `shot` against "{directory}/{name}.png"; a mismatch keeps the actual image in /tmp.
void expect_matches_golden(const GoldenCheck& check, const std::string& name,
                           const std::optional<glaze::gpu::testing::RgbaImage>& shot);

}  // namespace halvo::testing
