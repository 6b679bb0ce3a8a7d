// What a dictation test says into the running program: the paced test microphone (ALSA's
// halvotest device, set up through the home's ~/.asoundrc) plays words spoken by espeak-ng, and
// a speech stand-in, registered where the program looks for its speech service, recognises them.
#pragma once

#include <sys/types.h>

#include <string>

#include "testing/temp_dir.h"

namespace halvo::testing {

struct SpokenWords {
  std::string words;  // what espeak-ng says
  std::string heard;  // what the speech stand-in recognises
  // Silence after the words, in seconds: long enough and the recording runs until it is stopped.
  int silence_after = 4;
};

// Speaks `spoken` for a program whose home is `home` (user files in "user", runtime folder
// "runtime"); `server` receives the stand-in's process id, which the caller stops. Fails the
// test (fatally) when a step does not work.
void speak_to_program(const TempDir& home, const SpokenWords& spoken, pid_t& server);

}  // namespace halvo::testing
