#pragma once
// The dictation microphone of the voice services: one recording directory per owner token
// under `recordings`, recorded, recovered, stopped and cleaned up through the microphone
// session of that directory.
//
//   ChatDictation dictation(voice_microphones(state_directory / "Dictation"));

#include <filesystem>

#include "ui/chat_dictation/chat_dictation.h"

namespace halvo::ui::chat_dictation {

MicrophoneFactory voice_microphones(std::filesystem::path recordings);

}  // namespace halvo::ui::chat_dictation
