// The paced test microphone for tests that record in their own process: ALSA's "default"
// capture device becomes the halvotest device reading thirty seconds of a sine tone.
#pragma once

#include "testing/temp_dir.h"

namespace halvo::testing {

// Writes the tone and `home`/.asoundrc, then has ALSA read its configuration again; the caller
// makes `home` the process's HOME first.
void use_paced_tone(const TempDir& home);

}  // namespace halvo::testing
