/*
 * Defines three nested records and their JSON tables: a receipt holds segments, and a segment
 * holds its PCM format. The tables fix key names and which keys may be missing, but they do not
 * relate one member to another. Code that builds or uses a receipt has to keep its counts, digests
 * and segments consistent.
 */
#pragma once
// The receipt of an audio clip attached to a note, with the recorded segments it was made
// from. Lenient; digests are 32-number arrays.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::records {

struct PcmFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};
constexpr auto json_table(std::type_identity<PcmFormat>) {
  using namespace json;
  // No range is stated for either number, so code that divides by the rate or channel count must
  // check for zero itself.
  return record<PcmFormat>("PcmFormat", lenient, required("sample_rate", &PcmFormat::sample_rate),
                           required("channels", &PcmFormat::channels));
}

// One recorded segment's sidecar record, as carried inside the receipt.
struct AudioSegment {
  Uuid owner;
  Uuid token;
  std::filesystem::path path;
  PcmFormat format;
  std::uint64_t frames = 0;
  // A signed 64-bit count of nanoseconds since 1970 runs out in the year 2262; 128 bits remove
  // that limit.
  __int128 captured_unix_nanos = 0;
  std::int32_t captured_offset_seconds = 0;
  std::uint32_t sequence = 0;
  // A segment built in code counts as interrupted until something clears the flag; a decoded one
  // takes the value from its required key.
  bool interrupted = true;
  friend bool operator==(const AudioSegment&, const AudioSegment&) = default;
};
constexpr auto json_table(std::type_identity<AudioSegment>) {
  using namespace json;
  using A = AudioSegment;
  return record<A>("AudioSegment", lenient, required("owner", &A::owner), required("token", &A::token),
                   required("path", &A::path), required("format", &A::format), required("frames", &A::frames),
                   required("captured_unix_nanos", &A::captured_unix_nanos),
                   required("captured_offset_seconds", &A::captured_offset_seconds),
                   required("sequence", &A::sequence), required("interrupted", &A::interrupted));
}

struct NoteAudioReceipt {
  std::uint8_t version = 1;
  std::string id;
  std::optional<Uuid> owner;
  std::filesystem::path note;
  std::filesystem::path audio;
  std::optional<std::filesystem::path> metadata;
  std::string link;
  std::uint64_t frames = 0;
  // The receipt has no sample rate of its own, so frames alone do not give this value: 48,000
  // frames last 1,000 ms at 48 kHz but 3,000 ms at 16 kHz.
  std::uint64_t duration_millis = 0;
  json::Digest audio_sha256{};
  // The table does not tie this list's length to that of segments, so compare the sizes before
  // pairing the two by index.
  std::vector<json::Digest> source_sha256;
  std::vector<AudioSegment> segments;
  friend bool operator==(const NoteAudioReceipt&, const NoteAudioReceipt&) = default;
};
constexpr auto json_table(std::type_identity<NoteAudioReceipt>) {
  using namespace json;
  using N = NoteAudioReceipt;
  return record<N>("NoteAudioReceipt", lenient, required("version", &N::version), required("id", &N::id),
                   optional("owner", &N::owner), required("note", &N::note), required("audio", &N::audio),
                   optional("metadata", &N::metadata), required("link", &N::link), required("frames", &N::frames),
                   required("duration_millis", &N::duration_millis), required("audio_sha256", &N::audio_sha256),
                   required("source_sha256", &N::source_sha256), required("segments", &N::segments));
}

}  // namespace halvo::records
