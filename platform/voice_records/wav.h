#pragma once
// Our WAV files: the writer of 32-bit float segments with the 68-byte extensible header,
// and a strict reader of RIFF/WAVE PCM (integer up to 32 bits, 32-bit float).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/voice_records/segments.h"

namespace halvo::audio {

inline constexpr std::size_t kWavHeaderBytes = 68;
inline constexpr std::size_t kWavWriteBuffer = 8'192;

// The 68-byte header of 32-bit float samples covering `data_bytes` of sample data.
std::array<std::uint8_t, kWavHeaderBytes> float_wav_header(const PcmFormat& format, std::uint32_t data_bytes);

class WavWriter {
 public:
  // Takes a freshly created file and writes the header for no samples.
  static voice::FileResult<WavWriter> start(UniqueFd fd, const PcmFormat& format);
  WavWriter(WavWriter&&) = default;
  WavWriter& operator=(WavWriter&&) = default;

  voice::FileResult<void> append(std::span<const float> samples);
  // Flushes the buffer and rewrites the RIFF and data sizes to cover every sample so far.
  voice::FileResult<void> flush_header();
  // flush_header, then fsync.
  voice::FileResult<void> checkpoint();
  std::uint64_t frames() const { return samples_ / format_.channels; }
  std::uint64_t samples() const { return samples_; }
  int fd() const { return fd_.get(); }

 private:
  WavWriter(UniqueFd fd, PcmFormat format) : fd_(std::move(fd)), format_(format) {}
  voice::FileResult<void> drain();
  UniqueFd fd_;
  PcmFormat format_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t samples_ = 0;
  std::uint64_t written_bytes_ = 0;  // sample bytes already in the file
};

// A parsed header: where the samples are and how they are encoded.
struct WavLayout {
  PcmFormat format;
  std::uint16_t bits = 0;
  bool floating = false;
  std::uint64_t data_offset = 0;
  std::uint64_t samples = 0;  // the header's count
};

// Streams the samples of an open WAV as 32-bit floats (integers scaled by 2^(bits-1)).
class WavSampleReader {
 public:
  // Opens without following links and without blocking; anything but a regular file fails.
  static voice::FileResult<WavSampleReader> open(const std::filesystem::path& path);
  const WavLayout& layout() const { return layout_; }
  // The supported encodings: float of 32 bits, integer of 8 to 32 bits.
  bool supported() const;
  // Up to `out.size()` samples; 0 at the header's end. A short file fails.
  voice::FileResult<std::size_t> read(std::span<float> out);

 private:
  UniqueFd fd_;
  WavLayout layout_;
  std::uint64_t read_samples_ = 0;
};

struct WavInfo {
  PcmFormat format;
  std::uint64_t frames = 0;
};
// audio::read_wav: the strict read-back of a recorded WAV.
voice::FileResult<WavInfo> read_wav(const std::filesystem::path& path);

}  // namespace halvo::audio
