/*
 * Builds recorded segments for the tests, first as files and then as session state.
 * `write_segment` fills a WAV from `ramp`, adds a sidecar if asked, and returns the matching
 * record. `hand_over` puts such records into a service without touching the disk, so the files
 * must be written first and the same owner used for both.
 */
#pragma once
// Recorded segments on disk for the voice records tests.

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/voice_records/microphone_service.h"
#include "platform/voice_records/wav.h"

namespace halvo::voice::testing {

inline std::vector<float> ramp(std::size_t samples, float scale = 1.0f / 4096.0f) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<float>(i % 4096) * scale;
  return out;
}

// Writes a finished segment (WAV and sidecar) into `directory`.
inline audio::AudioSegment write_segment(const std::filesystem::path& directory, const Uuid& owner,
                                         std::uint64_t frames, std::uint32_t sequence = 0,
                                         audio::PcmFormat format = {8000, 2}, bool sidecar = true) {
  std::filesystem::create_directories(directory);
  ::chmod(directory.c_str(), 0700);
  audio::AudioSegment segment;
  segment.owner = owner;
  segment.token = *Uuid::random_v4();
  segment.path = audio::segment_wav_path(directory, segment.token);
  segment.format = format;
  segment.frames = frames;
  segment.captured_unix_nanos = static_cast<__int128>(1'772'700'461) * 1'000'000'000;
  segment.captured_offset_seconds = 3600;
  segment.sequence = sequence;
  segment.interrupted = false;
  auto fd = audio::create_segment_file(segment.path);
  EXPECT_TRUE(fd.has_value());
  auto writer = audio::WavWriter::start(std::move(*fd), format);
  // Samples are interleaved, so 100 stereo frames need 200 values.
  auto samples = ramp(frames * format.channels);
  EXPECT_TRUE(writer->append(samples).has_value());
  EXPECT_TRUE(writer->checkpoint().has_value());
  if (sidecar) {
    auto text = audio::encode_segment(segment);
    auto published = publish_by_link(directory / ".sidecar.tmp", audio::segment_manifest_path(directory, segment.token), *text);
    EXPECT_TRUE(published.has_value());
  }
  return segment;
}

// Puts the segments into the service's session as a finished capture leaves them.
inline void hand_over(audio::MicrophoneService& service, const Uuid& owner, std::vector<audio::AudioSegment> segments) {
  auto& core = *service.core();
  std::lock_guard lock(core.mutex);
  core.session.owner = owner;
  // Format and token are read before the vector is moved from below; afterwards it could no longer
  // supply them.
  core.session.format = segments.empty() ? std::nullopt : std::optional(segments.front().format);
  core.session.token = segments.empty() ? std::nullopt : std::optional(segments.back().token);
  core.session.segments = std::make_shared<const std::vector<audio::AudioSegment>>(std::move(segments));
  core.session.phase = audio::MicrophonePhase::Stopped;
}

// The same instant and offset that `write_segment` records: 08:47:41 UTC, which is 09:47:41 local
// time at one hour ahead.
inline audio::CaptureTime capture_start() { return audio::CaptureTime{1'772'700'461, 0, 3600}; }

}  // namespace halvo::voice::testing
