#pragma once
// The aurora behind the music panel: a tiny RGBA image (at most 2,048 pixels) of soft bands
// computed from a phase and three colours. Plain single-precision arithmetic in a fixed order,
// so equal requests give byte-identical images on every machine.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace halvo::ui::music_aura {

inline constexpr std::uint32_t kAuroraPixelBudget = 2048;

using Rgb = std::array<float, 3>;
// "#303030", "#505050" and "#101010": main colour, highlight and base.
inline constexpr Rgb kDefaultMain{0x30 / 255.0f, 0x30 / 255.0f, 0x30 / 255.0f};
inline constexpr Rgb kDefaultHighlight{0x50 / 255.0f, 0x50 / 255.0f, 0x50 / 255.0f};
inline constexpr Rgb kDefaultBase{0x10 / 255.0f, 0x10 / 255.0f, 0x10 / 255.0f};

struct AuroraImage {
  std::uint64_t identity = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4, rows top to bottom, R G B A
};

struct AuroraRequest {
  // Receives the finished image on the worker; the panel's channel and wake-up in one.
  std::function<void(AuroraImage)> deliver;
  std::uint64_t identity = 0;
  std::uint32_t width = 1, height = 1;  // both at least 1, width × height at most 2,048
  float phase = 0;
  Rgb colour0 = kDefaultMain, colour1 = kDefaultHighlight, colour2 = kDefaultBase;
};

float hash12(float x, float y);
float fractal_noise(float x, float y);
// The image of a request; the request's own contract (sizes) is the caller's.
AuroraImage aurora_image(const AuroraRequest& request);
// The background job: computes the image and hands it to `deliver`.
void render_aurora(AuroraRequest request);

}  // namespace halvo::ui::music_aura
