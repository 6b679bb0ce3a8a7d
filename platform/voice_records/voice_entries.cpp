/*
 * Clears the staged files of a memo pair and keeps the typed draft that an open dictation writes
 * into. Both retain_dictation_draft overloads end in bind_draft and differ in whether they hand it
 * a composer. bind_draft checks and changes the service's speech state under one lock, so no other
 * holder of that mutex sees a half-updated draft.
 */
#include "platform/voice_records/voice_entries.h"

#include "platform/voice_records/save_errors.h"

namespace halvo::voice {

SaveResult<void> remove_memo_staging_files(const MemoDestinations& destinations, const Uuid& id) {
  // The audio goes first, and a failure there returns at once with the note still in place.
  for (const auto& path : {staged_audio_path(destinations.audio, id), staged_note_path(destinations.notes, id)})
    if (auto r = remove_if_present(path); !r) return save_file(r.error(), SaveStage::Staging);
  return {};
}

namespace {
audio::AudioResult<bool> bind_draft(audio::MicrophoneService& service, const Uuid& owner, const audio::RecordingToken& token,
                                    std::uint64_t draft_revision, std::string text, const speech::DictationComposer* merge) {
  // Checked before the lock and the owner, so an oversized text is an error even from a stranger.
  if (text.size() > speech::kBaselineLimitBytes)
    return audio::audio_fail(audio::AudioErrorKind::Recovery,
                             "The complete dictation draft exceeds its private storage limit.", token);
  auto& state = service.core()->speech;
  std::lock_guard lock(state.mutex);
  // Only the open dictation of this owner and token, while it still takes drafts.
  if (!state.owner || *state.owner != owner || state.token != token || !state.accepting) return false;
  // A draft that arrives late never replaces the newer one already kept.
  if (state.binding && state.binding->draft_revision > draft_revision) return false;
  // The text is swapped as a whole, so whoever still holds the old pointer keeps an unchanged
  // string.
  auto shared = std::make_shared<const std::string>(std::move(text));
  if (state.binding) {
    state.binding->text = shared;
    state.binding->draft_revision = draft_revision;
  } else {
    state.binding = speech::TypedDraftBinding{shared, draft_revision, speech::DictationComposer(*shared)};
  }
  // Without a merge, an existing binding keeps its composer and what that has already placed.
  if (merge) state.binding->composer = *merge;
  return true;
}
}  // namespace

audio::AudioResult<bool> retain_dictation_draft(audio::MicrophoneService& service, const Uuid& owner,
                                                const audio::RecordingToken& token, std::uint64_t draft_revision,
                                                std::string text) {
  return bind_draft(service, owner, token, draft_revision, std::move(text), nullptr);
}

audio::AudioResult<bool> retain_dictation_draft(audio::MicrophoneService& service, const Uuid& owner,
                                                const audio::RecordingToken& token, std::uint64_t draft_revision,
                                                std::string text, const speech::DictationComposer& merge) {
  return bind_draft(service, owner, token, draft_revision, std::move(text), &merge);
}

}  // namespace halvo::voice
