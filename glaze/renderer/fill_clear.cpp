/*
 * Finds the bytes a fill colour leaves on the device and hands them back as a clear colour.
 * clear_for() is asked first; on a miss should_measure() decides whether to call begin_measure()
 * and finish_measure(), and submitted() then ties the read-back to its sync point. A later
 * clear_for() collects the bytes. One pixel and one buffer are shared by the measurements, so one
 * is in flight at a time.
 */
#include "glaze/renderer/fill_clear.h"

#include <algorithm>
#include <cstring>

namespace glaze::gpu {

bool FillKey::operator==(const FillKey& other) const {
  // Compared as the bytes the stage reads: a colour differing in any bit may round apart.
  return std::memcmp(&color, &other.color, sizeof color) == 0 && premultiplied == other.premultiplied && format == other.format;
}

bool clears_to_bytes(TextureFormat format) { return format == TextureFormat::Bgra8Unorm || format == TextureFormat::Rgba8Unorm; }

std::array<float, 4> clear_color_of(const std::array<std::uint8_t, 4>& bytes, TextureFormat format) {
  const auto unorm = [](std::uint8_t v) { return float(v) / 255.0f; };
  // Memory order is blue, green, red, alpha here, while a clear takes red first: bytes {10, 20,
  // 30, 255} give {30, 20, 10, 255} / 255.
  if (format == TextureFormat::Bgra8Unorm) return {unorm(bytes[2]), unorm(bytes[1]), unorm(bytes[0]), unorm(bytes[3])};
  return {unorm(bytes[0]), unorm(bytes[1]), unorm(bytes[2]), unorm(bytes[3])};
}

FillClears::~FillClears() {
  destroy_target();
  destroy_buffer(gpu_, read_back_);
}

std::optional<std::array<float, 4>> FillClears::clear_for(const FillKey& key) {
  collect();
  const auto found = std::find_if(known_.begin(), known_.end(), [&](const Known& k) { return k.key == key; });
  if (found == known_.end()) return std::nullopt;
  return clear_color_of(found->bytes, key.format);
}

bool FillClears::should_measure(const FillKey& key) {
  // A key missed twice in a row is measured on the second call. Two unmeasured keys asked for in
  // turn displace each other in `missed_`, so neither qualifies.
  const bool stayed = missed_ && *missed_ == key;
  missed_ = key;
  return stayed && !pending_ && !recorded_;
}

void FillClears::collect() {
  // Never waited for: a frame finds the measurement of an earlier one done or looks again later.
  if (!pending_ || !wait_for(gpu_, pending_->sync, 0)) return;
  std::array<std::uint8_t, 4> bytes;
  std::memcpy(bytes.data(), read_back_.data, bytes.size());
  // Evicts the oldest measurement, however recently it was used; a dropped fill is measured again
  // if it returns.
  if (known_.size() >= kMaxFillClears) known_.erase(known_.begin());
  known_.push_back({pending_->key, bytes});
  pending_.reset();
}

void FillClears::ensure_target(TextureFormat format) {
  if (pixel_.image != VK_NULL_HANDLE && pixel_.format == format) return;
  destroy_target();
  TextureDesc desc;
  desc.name = "fill clear pixel";
  desc.format = format;
  desc.usage = kUsageCopy | kUsageTarget;
  pixel_ = create_texture(gpu_, desc);
  pixel_view_ = create_texture_view(gpu_, pixel_, {"fill clear pixel view", format});
  if (read_back_.buffer == VK_NULL_HANDLE) read_back_ = create_buffer(gpu_, "fill clear read-back", 4, MemoryKind::Shared);
}

void FillClears::destroy_target() {
  destroy_texture_view(gpu_, pixel_view_);
  destroy_texture(gpu_, pixel_);
}

const GpuTextureView& FillClears::begin_measure(GpuCommandEncoder& encoder, const FillKey& key) {
  // No measurement is in flight here, so the pixel is free to be made again.
  ensure_target(key.format);
  encoder.init_texture(pixel_);
  recorded_ = key;
  return pixel_view_;
}

void FillClears::finish_measure(GpuCommandEncoder& encoder) {
  encoder.begin_transfer("fill clear read back");
  encoder.copy_texture_to_buffer(pixel_.image, 1, 1, read_back_);
}

void FillClears::submitted(GpuSyncPoint sync) {
  // A submission that holds no measurement leaves the pending one as it is.
  if (!recorded_) return;
  pending_ = Pending{*recorded_, sync};
  recorded_.reset();
}

}  // namespace glaze::gpu
