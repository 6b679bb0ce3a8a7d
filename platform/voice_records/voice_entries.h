#pragma once
// The voice records under the names their other callers use: thin entries onto the one
// operation each names.

#include <chrono>

#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/notes_audio.h"
#include "platform/voice_records/saved_audio.h"

namespace halvo::audio {

// The duration of `frames` at `sample_rate` in whole seconds and the remainder's nanoseconds,
// exact to the nanosecond (a rate of 0 counts as 1); a duration past what nanoseconds can hold
// is held at their largest. The note attachments measure their audio with it.
inline std::chrono::nanoseconds wav_duration(std::uint32_t sample_rate, std::uint64_t frames) {
  const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  constexpr std::uint64_t kMaxWholeSeconds =
      static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 1'000'000'000ull - 1;
  if (frames / rate > kMaxWholeSeconds) return std::chrono::nanoseconds::max();
  const auto whole = std::chrono::seconds(static_cast<std::int64_t>(frames / rate));
  const auto rest = std::chrono::nanoseconds(static_cast<std::int64_t>((frames % rate) * 1'000'000'000ull / rate));
  return whole + rest;
}

}  // namespace halvo::audio

namespace halvo::voice {

inline std::string memo_file_stem(const Journal& journal) { return memo_name(journal); }
inline SavedVoiceMemo recovered_memo_pair(const MemoDestinations& destinations, const Journal& journal) {
  return saved_memo_of(destinations, journal);
}
inline SaveResult<void> verify_staged_memo_file(const std::filesystem::path& path, const json::Digest& expected) {
  return check_digest(path, expected);
}
inline FileResult<Digest> file_sha256(const std::filesystem::path& path) { return sha256_file(path); }
// Removes the staged audio and note of one pair; a file already gone is fine.
SaveResult<void> remove_memo_staging_files(const MemoDestinations& destinations, const Uuid& id);

inline DictationConflict check_dictation_recovery(const speech::RecoveredDictation& record, const Uuid& owner,
                                                  const audio::RecordingToken& token, std::uint64_t draft_revision,
                                                  std::string_view editor_text) {
  return check_dictation_conflict(record, owner, token, draft_revision, editor_text);
}
// Deletes the recording files of a capture whose save was accepted, through its verified marker.
inline audio::AudioResult<void> delete_accepted_recordings(audio::MicrophoneService& service, const Uuid& owner) {
  return cleanup_saved_audio(service, owner);
}

inline speech::DictationComposer new_live_transcript(std::string text) { return speech::DictationComposer(std::move(text)); }

// Binds the typed draft that dictated words go into; false when the service's dictation
// belongs to another owner or token.
audio::AudioResult<bool> retain_dictation_draft(audio::MicrophoneService& service, const Uuid& owner,
                                                const audio::RecordingToken& token, std::uint64_t draft_revision,
                                                std::string text);
// The same for a draft that already holds dictated words: `merge` is the live merge that placed
// them, so the journal composes only later words onto this draft and never places one twice.
audio::AudioResult<bool> retain_dictation_draft(audio::MicrophoneService& service, const Uuid& owner,
                                                const audio::RecordingToken& token, std::uint64_t draft_revision,
                                                std::string text, const speech::DictationComposer& merge);

}  // namespace halvo::voice

namespace halvo::speech {

inline std::string merge_live_transcript(DictationComposer& composer, std::string_view base, std::string_view transcript) {
  return composer.update(base, transcript);
}

}  // namespace halvo::speech

namespace halvo::notes_audio {

inline std::optional<std::string> parse_audio_link(std::string_view line) { return parse_native_link(line); }
inline Status acknowledge_saved_audio(const NoteAudioDraft& draft, const records::NoteAudioReceipt& receipt) {
  return acknowledge_attachment(draft, receipt);
}

}  // namespace halvo::notes_audio
