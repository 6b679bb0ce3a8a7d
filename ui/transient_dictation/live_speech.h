#pragma once
// The live recognition a dictation recording feeds: the speech service's worker, its words
// copied into the recording's dictation state as they arrive.

#include "platform/audio_capture/microphone.h"

namespace halvo::transient_dictation {

// The starter the recordings of this process use (`audio::set_speech_worker_starter`).
audio::SpeechWorkerStarter live_speech_starter();

}  // namespace halvo::transient_dictation
