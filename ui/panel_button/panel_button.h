#pragma once
// The small labelled button of the tool panels: a click or Enter/Space (not a held repeat)
// activates an enabled one, and it is published as a button whose Click runs its named action.

#include <cstdint>
#include <functional>
#include <string>

#include "glaze/elements/div.h"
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

// What assistive technology is told of a control: its key in the tree, its label, whether it is
// disabled, and the named action its Click runs.
struct ButtonSemantics {
  std::string author_key;
  std::string label;
  bool disabled = false;
  std::string action;
};

// Gives a drawn control the button behaviour every panel shares: an enabled one takes the
// focus, shows the pointing hand and acts on a click or Enter/Space (not a held repeat); with a
// scene it is published as a button. A disabled one is drawn only and published without a focus
// or an action, as the tree refuses either.
glaze::AnyElement actionable(glaze::Stateful<glaze::Div> element, const ButtonSemantics& semantics, const glaze::FocusHandle& handle,
                             std::function<void(glaze::App&)> activate, const semantic::SemanticSceneHandle& scene);

// Without a scene the button is drawn only.
glaze::AnyElement panel_button(const PanelButton& button, const glaze::FocusHandle& handle,
                               std::function<void(glaze::App&)> activate, const semantic::SemanticSceneHandle& scene,
                               bool dark, std::uint8_t palette);

}  // namespace halvo::panel_button
