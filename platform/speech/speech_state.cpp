/*
 * Reads and changes a shared speech state under its lock; finishing or failing raises the
 * revision, so a later snapshot shows that something changed.
 */
#include "platform/speech/speech_state.h"

#include "platform/dictation/transcript.h"

namespace halvo::speech {

std::string LiveTranscript::render() const { return dictation::render_join(committed, pending); }

SpeechSnapshot snapshot_speech_state(SpeechState& state) {
  std::lock_guard guard(state.lock);
  return {state.error, state.text, state.revision, state.speech_revision, state.owner, state.token, state.phase};
}

// Takes no lock, so the caller must hold it. New text goes into a new string, leaving snapshots
// with theirs; equal text keeps its revision.
void publish_transcript(SpeechState& state) {
  std::string rendered = state.transcript.render();
  if (state.text && *state.text == rendered) return;
  state.text = std::make_shared<const std::string>(std::move(rendered));
  ++state.speech_revision;
}

void finish_speech_state(SpeechState& state) {
  std::lock_guard guard(state.lock);
  // Rendered before the pending part is cleared, or those words would be lost.
  state.transcript.committed = state.transcript.render();
  state.transcript.pending.clear();
  state.transcript.has_pending = false;
  publish_transcript(state);
  if (state.phase >= kPhaseStarting && state.phase <= kPhaseStopping) state.phase = kPhaseStopping;
  ++state.revision;
}

void fail_speech_state(SpeechState& state, std::uint8_t phase, std::string message) {
  std::lock_guard guard(state.lock);
  state.phase = phase;
  state.error = std::move(message);
  ++state.revision;
}

}  // namespace halvo::speech
