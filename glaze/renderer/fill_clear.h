#pragma once
// Opaque fills that a pass clears to instead of drawing: when the first thing a redraw colours
// is an opaque fill over all of it, clearing to its colour leaves the same pixels for the price
// of the clear the pass does anyway. A CPU rasteriser shades a fill pixel by pixel, so a large
// redraw saves most of its fill cost.
//
// The clear colour is not worked out from the fill's colour here: the stage converts and rounds
// it on the device, with the device's arithmetic. Each fill colour is drawn once into a pixel of
// its own and read back; the bytes found there are what the clear writes, exactly, since a
// channel's k / 255 converts back to k on any conforming device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "glaze/renderer/gpu_encoder.h"
#include "glaze/renderer/gpu_resources.h"
#include "glaze/renderer/shader_records.h"

namespace glaze::gpu {

// The fill colours whose drawn bytes a renderer keeps: a window has a few backgrounds.
inline constexpr std::size_t kMaxFillClears = 32;

// A fill as the opaque stage draws it: its colour, the alpha mode and the target's format.
struct FillKey {
  shader::Hsla color;
  std::uint32_t premultiplied = 0;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  bool operator==(const FillKey& other) const;
};

// Whether a target's clears write a measured fill's bytes unchanged: 8-bit channels stored as
// given (no sRGB encoding).
bool clears_to_bytes(TextureFormat format);

// A pixel's bytes in the target's memory order as the clear colour that writes them.
std::array<float, 4> clear_color_of(const std::array<std::uint8_t, 4>& bytes, TextureFormat format);

class FillClears {
 public:
  explicit FillClears(GpuDevice& gpu) : gpu_(gpu) {}
  ~FillClears();
  FillClears(const FillClears&) = delete;
  FillClears& operator=(const FillClears&) = delete;

  // The clear colour that writes what the stage draws for `key`, once measured.
  std::optional<std::array<float, 4>> clear_for(const FillKey& key);
  // Whether the fill of `key`, which has no clear yet, is to be measured in this frame: one at a
  // time, and only a fill that was there the frame before too. A colour that changes from frame
  // to frame (a fade) would cost every frame a measurement and never be cleared to.
  bool should_measure(const FillKey& key);
  // The one-pixel target of a measurement of `key`, in `encoder`'s current buffer: the caller
  // opens its pass, draws the fill over it, then calls `finish_measure`.
  const GpuTextureView& begin_measure(GpuCommandEncoder& encoder, const FillKey& key);
  // Records the read-back of the drawn pixel.
  void finish_measure(GpuCommandEncoder& encoder);
  // The submission that holds the recorded measurement, if any.
  void submitted(GpuSyncPoint sync);

 private:
  void collect();
  void ensure_target(TextureFormat format);
  void destroy_target();

  GpuDevice& gpu_;
  GpuTexture pixel_;
  GpuTextureView pixel_view_;
  GpuBuffer read_back_;
  std::optional<FillKey> recorded_;  // measured in the buffer being recorded
  std::optional<FillKey> missed_;    // the last fill asked for that had no clear
  struct Pending {
    FillKey key;
    GpuSyncPoint sync;
  };
  std::optional<Pending> pending_;
  struct Known {
    FillKey key;
    std::array<std::uint8_t, 4> bytes;
  };
  std::vector<Known> known_;  // oldest first
};

}  // namespace glaze::gpu
