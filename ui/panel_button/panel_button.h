#pragma once
// The small labelled button of the tool panels: a click or Enter/Space (not a held repeat)
// activates an enabled one, and it is published as a button whose Click runs its named action.

#include <cstdint>
#include <functional>
#include <string>

#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::panel_button {

struct PanelButton {
  std::string element_id;  // the element's id and its author key in the accessible tree
  std::string label;
  bool disabled = false;
  std::string action;  // the named action assistive technology presses, prefix included
};

// Without a scene the button is drawn only.
glaze::AnyElement panel_button(const PanelButton& button, const glaze::FocusHandle& handle,
                               std::function<void(glaze::App&)> activate, const semantic::SemanticSceneHandle& scene,
                               bool dark, std::uint8_t palette);

}  // namespace halvo::panel_button
