#pragma once
// Saved-audio markers: the verified list of draft files to delete after a save, and the
// cleanup that deletes them only when every file still has its digest.

#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "platform/records/dictation_cleanup_record.h"
#include "platform/voice_records/microphone_service.h"

namespace halvo::voice {

inline constexpr std::uint64_t kMarkerLimitBytes = 524'288;
inline constexpr std::size_t kMaxPreviousBaselines = 512;

using DictationCleanup = records::DictationCleanup;

struct SavedMarker {
  std::uint8_t version = 1;
  Uuid owner;
  std::vector<Uuid> tokens;
  std::vector<json::Digest> sha256;
  std::vector<DictationCleanup> dictation;
  friend bool operator==(const SavedMarker&, const SavedMarker&) = default;
};

audio::AudioResult<std::vector<std::pair<std::filesystem::path, SavedMarker>>> load_saved_markers(
    const std::filesystem::path& directory);
audio::AudioResult<std::vector<DictationCleanup>> plan_dictation_cleanup(const std::filesystem::path& directory,
                                                                        std::span<const audio::AudioSegment> segments);
audio::AudioResult<std::vector<Digest>> digest_segment_audio(std::span<const audio::AudioSegment> segments);
audio::AudioResult<void> accept_saved_audio(audio::MicrophoneService& service, const Uuid& owner,
                                            std::span<const audio::AudioSegment> segments,
                                            std::span<const Digest> digests);
audio::AudioResult<void> cleanup_saved_audio(audio::MicrophoneService& service, const Uuid& owner);

// The cleanup under the name the dictation views use: the saved segments of a status.
audio::AudioResult<void> cleanup_saved_dictation(audio::MicrophoneService& service, const audio::RecordingStatus& status);

// The user's explicit discard of a retained recording: the owner's segments (as the status lists
// them) and their dictation recovery are deleted through the same crash-safe marker as a save's
// cleanup, so an interrupted discard completes at the next cleanup instead of leaving half a draft.
audio::AudioResult<void> discard_retained_audio(audio::MicrophoneService& service, const Uuid& owner,
                                                std::span<const audio::AudioSegment> segments);

// Kept for tests: runs after the first file a cleanup deletes; true stops the cleanup there, as
// a crash would, so a test can show the next cleanup completing it.
void set_cleanup_fault_hook(bool (*hook)());

FileResult<std::vector<std::string>> directory_names(const std::filesystem::path& directory);

}  // namespace halvo::voice
