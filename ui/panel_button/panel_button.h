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

// How a panel's controls look. The default is the shared small button; a panel whose controls
// are drawn otherwise (Cubbo's) gives its own padding, radius, label size and focus ring.
struct ButtonLook {
  float padding_y = 4;
  float padding_x = 4;
  float radius = 4;
  float squared_radius = 4;  // the radius under the "squared" shape family
  float label_size = 12;
  // A 1 px border, transparent until the control holds the focus, then the primary text colour.
  bool focus_ring = false;
};

// Gives a drawn control the button behaviour every panel shares: an enabled one shows the
// pointing hand and acts on a click or Enter/Space (not a held repeat); with a scene it is
// published as a button. Enabled or not it keeps its focus handle, so a focused control that
// becomes disabled (while the work it started runs) keeps the keyboard focus; a disabled one
// ignores clicks and keys and is published without an action.
glaze::AnyElement actionable(glaze::Stateful<glaze::Div> element, const ButtonSemantics& semantics, const glaze::FocusHandle& handle,
                             std::function<void(glaze::App&)> activate, const semantic::SemanticSceneHandle& scene);

// Without a scene the button is drawn only.
glaze::AnyElement panel_button(const PanelButton& button, const glaze::FocusHandle& handle,
                               std::function<void(glaze::App&)> activate, const semantic::SemanticSceneHandle& scene,
                               bool dark, std::uint8_t palette, const ButtonLook& look = {});

}  // namespace halvo::panel_button
