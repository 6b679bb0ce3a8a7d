#pragma once
// The dictation pane as the workspace shows it: the transcript, the message line, the copy
// button, the recording glow, and the pane's keys.

#include <functional>
#include <string>

#include "glaze/app/context.h"
#include "glaze/keymap/focus.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/transient_dictation/transient_dictation.h"

namespace halvo::transient_dictation {

struct DictationPane {
  TransientDictation model;
  glaze::FocusHandle focus;
  semantic::SemanticSceneHandle scene;
  bool dark = true;
  std::uint8_t palette = 1;
};

// The glow's pulse at `seconds` since the pane was made: one pulse lasts 3.6 s; 1.0 without motion.
float glow_pulse(double seconds, bool reduce_motion);

glaze::AnyElement render_dictation_pane(DictationPane& pane, glaze::Window& window, glaze::Context<DictationPane>& cx);

}  // namespace halvo::transient_dictation
