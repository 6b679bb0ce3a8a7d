/*
 * Builds the pane's element tree anew on each render from the model: the root with its glow and
 * key handlers, then the transcript, then an optional message with a copy button. The handlers
 * hold a weak handle to the pane, change the model through it and notify, which brings the next
 * render. Text and button are also published to the semantic scene when the pane has one.
 */
#include "ui/transient_dictation/pane_view.h"

#include <cmath>
#include <numbers>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/theme/theme.h"

namespace halvo::transient_dictation {
namespace {

using glaze::DefiniteLength;
using glaze::Length;

glaze::Hsla colour(std::uint32_t rgb, float alpha) {
  // rgba expects alpha in the lowest byte, so 0xFF3B30 becomes 0xFF3B30FF; that alpha is then
  // replaced by the float, which avoids rounding it to a byte.
  auto c = glaze::to_hsla(glaze::rgba((rgb << 8) | 0xFFu));
  c.a = alpha;
  return c;
}

glaze::AnyElement with_node(const DictationPane& pane, std::string key, semantic::Role role, std::string label,
                            glaze::AnyElement element, std::vector<semantic::PaintedAction> actions = {}) {
  // Without a scene the element is returned unwrapped, so the pane draws the same without
  // semantics.
  if (!pane.scene) return element;
  semantic::PaintedSemantics node;
  // Copied, not moved, because the key is needed again for the SemanticElement below.
  node.author_key = key;
  node.role = role;
  node.label = std::move(label);
  node.actions = std::move(actions);
  return glaze::into_any_element(
      semantic::SemanticElement(std::move(key), pane.scene, std::move(element)).snapshot(std::move(node)));
}

}  // namespace

float glow_pulse(double seconds, bool reduce_motion) {
  if (reduce_motion) return 1.0f;
  // Swings between 0.8 and 1.0: 0.8 at 0 s, 0.9 at 0.9 s, 1.0 at 1.8 s and back to 0.8 at 3.6 s.
  return static_cast<float>(0.9 - 0.1 * std::cos(std::numbers::pi * seconds / 1.8));
}

glaze::AnyElement render_dictation_pane(DictationPane& pane, glaze::Window& window, glaze::Context<DictationPane>& cx) {
  TransientDictation& model = pane.model;
  const bool dark = pane.dark;
  // The handlers outlive this call, so they capture the weak handle and not the pane reference.
  auto weak = cx.weak_entity();
  auto root = glaze::div()
                  .id(glaze::ElementId::name("dictation.pane"))
                  .track_focus(pane.focus)
                  .key_context("DictationPane")
                  .size_full()
                  .flex_col()
                  .gap(DefiniteLength::px(8))
                  .p(DefiniteLength::px(16))
                  .rounded(glaze::AbsoluteLength::px(theme::shape_pick(18, 2)))
                  .bg(theme::surface(dark, pane.palette))
                  .text_color(theme::text(dark));
  // A busy model drops the glow even if it is still recording.
  const bool glowing = model.recording() && !model.busy();
  if (glowing) {
    const double seconds =
        std::chrono::duration<double>(TransientDictation::Clock::now() - model.created()).count();
    // The extra 0.9 puts the moving pulse between 0.72 and 0.9, so the widest shadow's alpha runs
    // from 0.288 to 0.36; with reduced motion it rests at 0.36.
    const float pulse = glow_pulse(seconds, model.reduce_motion()) * 0.9f;
    std::vector<glaze::BoxShadow> glow{
        {colour(0xFF3B30, 0.4f * pulse), {0, 0}, 24, 0},
        {colour(0xFF6C64, 0.25f * pulse), {0, 0}, 8, 0},
        {colour(0xFFCECB, 0.25f * pulse), {0, 0}, 2, 0},
    };
    root = std::move(root).shadow(std::move(glow));
    // Each glowing render asks for the next, which keeps the pulse moving. The chain ends by
    // itself once the glow stops, and reduced motion never starts it.
    if (!model.reduce_motion()) window.request_animation_frame();
  }
  (void)std::move(root).on_key_down(
      [weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&, glaze::App& app) {
        // Acting in one phase keeps a key from being handled twice, and bubbling lets elements
        // inside the pane see it first.
        if (phase != glaze::DispatchPhase::Bubble) return;
        // Stays false if the pane is gone and the update does not run, so the key then travels on.
        bool handled = false;
        (void)weak.update(app, [&](DictationPane& p, glaze::Context<DictationPane>& pcx) {
          handled = p.model.handle_key(event.keystroke);
          if (handled) pcx.notify();
        });
        // Keys the model does not use keep propagating to the views around the pane.
        if (handled) app.stop_propagation();
      });
  // Escape is the workspace's collapse key; inside the pane it discards the dictation.
  (void)std::move(root).on_action<actions::workspace::Collapse>(
      [weak](const actions::workspace::Collapse&, glaze::Window&, glaze::App& app) {
        (void)weak.update(app, [](DictationPane& p, glaze::Context<DictationPane>& pcx) {
          p.model.submit(FinishAction::Discard);
          pcx.notify();
        });
      });
  std::string shown = model.transcript();
  // Placeholders appear only while the transcript is empty; recording wins over busy, and an idle
  // pane shows nothing.
  if (shown.empty()) shown = model.recording() ? "Listening…" : (model.busy() ? "Working…" : "");
  auto transcript = glaze::div()
                        .id(glaze::ElementId::name("dictation.transcript"))
                        .w(Length::full())
                        .flex_grow()
                        .overflow_hidden()
                        .child(glaze::SharedString(shown));
  (void)std::move(root).child(with_node(pane, "dictation.transcript", semantic::Role::Label, "Dictation transcript",
                                        glaze::into_any_element(std::move(transcript))));
  if (const auto& message = model.message()) {
    (void)std::move(root).child(glaze::div()
                                    .id(glaze::ElementId::name("dictation.message"))
                                    .text_sm()
                                    .text_color(theme::secondary_text(dark, pane.palette))
                                    .child(glaze::SharedString(*message)));
    // Tests the model's transcript and not the shown text, so a placeholder never brings up the
    // button. Being inside the message block, the button also needs a message to appear.
    if (!model.transcript().empty()) {
      auto copy = glaze::div()
                      .id(glaze::ElementId::name("dictation.copy"))
                      .text_sm()
                      .p(DefiniteLength::px(6))
                      .rounded(glaze::AbsoluteLength::px(theme::shape_pick(8, 2)))
                      .bg(theme::tone(dark, pane.palette, 0.22f, 0.86f))
                      .on_click([weak](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
                        (void)weak.update(app, [](DictationPane& p, glaze::Context<DictationPane>& pcx) {
                          (void)p.model.handle_named_action("copy");
                          pcx.notify();
                        });
                      })
                      .child(glaze::SharedString("Copy transcript"));
      (void)std::move(root).child(with_node(pane, "dictation.copy", semantic::Role::Button, "Copy transcript",
                                            glaze::into_any_element(std::move(copy)),
                                            {{semantic::ActionKind::Click, "dictation:copy"}}));
    }
  }
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::transient_dictation
