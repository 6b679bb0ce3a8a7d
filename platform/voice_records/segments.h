#pragma once
// Recorded segments: the PCM format rule, the segment's two file names, the sidecar record's
// compact JSON, capture times and durations.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/records/note_audio_receipt.h"
#include "platform/voice_records/voice_files.h"

namespace halvo::audio {

using PcmFormat = records::PcmFormat;
using AudioSegment = records::AudioSegment;

inline constexpr std::uint32_t kMaxSampleRate = 384'000;
inline constexpr std::uint16_t kMaxChannels = 32;
// Ten minutes of 4-byte samples stay below 4 GiB.
inline constexpr std::uint64_t kMaxSamplesPerSecond = 1'789'569;
inline constexpr std::uint64_t kRecordingLimitSeconds = 600;
inline constexpr std::uint64_t kManifestLimitBytes = 16'384;

// PcmFormat::new: the rate and channel rule of a recorded segment.
voice::FileResult<PcmFormat> make_pcm_format(std::uint32_t sample_rate, std::uint32_t channels);

std::filesystem::path segment_wav_path(const std::filesystem::path& directory, const RecordingToken& token);
std::filesystem::path segment_manifest_path(const std::filesystem::path& directory, const RecordingToken& token);

// Creates the file for reading and writing, failing if anything exists there, mode 0600.
voice::FileResult<UniqueFd> create_segment_file(const std::filesystem::path& path);

// The sidecar's compact JSON (nine keys in order) and its strict reader.
voice::FileResult<std::string> encode_segment(const AudioSegment& segment);
voice::FileResult<AudioSegment> decode_segment(std::string_view text);

// A local date and time with its UTC offset.
struct CaptureTime {
  std::int64_t unix_seconds = 0;  // UTC
  std::uint32_t nanos = 0;
  std::int32_t offset_seconds = 0;
  friend bool operator==(const CaptureTime&, const CaptureTime&) = default;
};
CaptureTime capture_time_now();
__int128 capture_unix_nanos(const CaptureTime& time);
inline std::int32_t utc_offset_seconds(const CaptureTime& time) { return time.offset_seconds; }
// The local time of a Unix nanosecond count at an offset; none outside years 1 to 9999 or an
// offset beyond a day.
std::optional<CaptureTime> capture_time_from(__int128 unix_nanos, std::int32_t offset_seconds);
// "YYYY-MM-DD-hh-mm-ss" of the local time.
std::string capture_stem(const CaptureTime& time);

std::chrono::nanoseconds segment_duration(std::uint64_t frames, std::uint32_t sample_rate);
// The recorded duration of a draft: the sum over its segments.
std::chrono::nanoseconds recorded_duration(const std::vector<AudioSegment>& segments);

}  // namespace halvo::audio
