/*
 * Builds a button in two layers: panel_button draws the styled, labelled box, then hands it to
 * actionable, which adds focus, input and the accessible node. Mouse and keyboard both end in the
 * same activate callback, while assistive technology gets a named action instead. The disabled
 * flag is read on each build, so a change shows once the button is built again.
 */
#include "ui/panel_button/panel_button.h"

#include <string_view>

#include "glaze/elements/text_element.h"
#include "ui/theme/theme.h"

namespace halvo::panel_button {

namespace {
// Compares whole key names, so "space" and a literal " " both count, while "a" or "tab" does not
// and is left for other handlers.
bool activation_key(std::string_view key) { return key == "enter" || key == "return" || key == "space" || key == " "; }
}  // namespace

glaze::AnyElement actionable(glaze::Stateful<glaze::Div> element, const ButtonSemantics& semantics, const glaze::FocusHandle& handle,
                             std::function<void(glaze::App&)> activate, const semantic::SemanticSceneHandle& scene) {
  // Focus is tracked before the disabled test, so both branches carry the handle; tracking it in
  // the enabled branch alone would drop focus when a running action disables the button.
  auto focusable = std::move(element).track_focus(handle);
  auto drawn = semantics.disabled
                   ? glaze::into_any_element(std::move(focusable))
                   : glaze::into_any_element(
                         std::move(focusable)
                             .cursor(glaze::CursorStyle::PointingHand)
                             .on_click([activate](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                               activate(app);
                               // Stops the click here, so a clickable ancestor does not act on it
                               // as well.
                               app.stop_propagation();
                             })
                             .on_key_down([activate](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                     glaze::Window&, glaze::App& app) {
                               // A key event is dispatched in a capture and a bubble phase;
                               // without the phase test one press could activate twice. Unhandled
                               // keys return before stop_propagation and travel on.
                               if (phase != glaze::DispatchPhase::Bubble || event.is_held ||
                                   !activation_key(event.keystroke.key))
                                 return;
                               activate(app);
                               app.stop_propagation();
                             }));
  if (!scene) return drawn;
  semantic::PaintedSemantics node;
  node.author_key = semantics.author_key;
  node.role = semantic::Role::Button;
  node.label = semantics.label;
  node.disabled = semantics.disabled;
  // A disabled node is still published with its label, but without focus handle or action.
  if (!semantics.disabled) {
    node.focus_handle = handle.id();
    node.actions.push_back({semantic::ActionKind::Click, semantics.action});
  }
  return glaze::into_any_element(
      semantic::SemanticElement(semantics.author_key, scene, std::move(drawn)).snapshot(std::move(node)));
}

glaze::AnyElement panel_button(const PanelButton& button, const glaze::FocusHandle& handle,
                               std::function<void(glaze::App&)> activate, const semantic::SemanticSceneHandle& scene,
                               bool dark, std::uint8_t palette, const ButtonLook& look) {
  auto element = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString(button.element_id)))
                     .rounded(glaze::AbsoluteLength::px(theme::shape_pick(look.radius, look.squared_radius)))
                     .bg(theme::surface(dark, palette))
                     .text_size(glaze::AbsoluteLength::px(look.label_size))
                     .text_color(button.disabled ? theme::secondary_text(dark, palette) : theme::text(dark))
                     .child(glaze::text(glaze::SharedString(button.label)));
  element.base_style().padding.top = element.base_style().padding.bottom = glaze::DefiniteLength::px(look.padding_y);
  element.base_style().padding.left = element.base_style().padding.right = glaze::DefiniteLength::px(look.padding_x);
  // The border takes its 1 px in both states and focus changes just its colour, so the label does
  // not shift when focus arrives.
  if (look.focus_ring) {
    (void)std::move(element).border_1().border_color(glaze::transparent_black());
    (void)std::move(element).focus([ring = theme::text(dark)](glaze::StyleRefinement& s) { s.border_color = ring; });
  }
  // Positional initialisation follows the field order of ButtonSemantics; swapping two of the
  // strings would still compile.
  return actionable(std::move(element), {button.element_id, button.label, button.disabled, button.action}, handle,
                    std::move(activate), scene);
}

}  // namespace halvo::panel_button
