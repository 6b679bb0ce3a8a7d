// How the calculator panel is drawn: the input row, the result, the rates line under a
// currency expression, the status lines and the history, every interactive piece a focusable
// control that hands its named action to the panel. Up and Down move the selection before the
// field sees them.

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "platform/multi_tool/multi_tool.h"
#include "ui/calculator/calculator_panel.h"
#include "ui/panel_button/panel_button.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/theme/contrast.h"
#include "ui/theme/theme.h"

namespace halvo::calculator {

using glaze::Context;
using Cx = Context<CalculatorPanel>;
using glaze::AbsoluteLength;
using glaze::DefiniteLength;

namespace {

// The string is taken by value and moved into the element, so callers can pass a temporary or a
// copy of a member without the drawn text depending on it later.
glaze::AnyElement line(std::string text, glaze::Hsla colour, float size) {
  return glaze::into_any_element(
      glaze::div().text_size(AbsoluteLength::px(size)).text_color(colour).child(glaze::text(glaze::SharedString(std::move(text)))));
}

// Text this small is smoothed into its ground, which takes about a quarter off the contrast the
// screen shows; picked at 7:1 (or as near as the ground allows), what is seen stays over 4.5:1.
constexpr double kSmallTextContrast = 7.0;

}  // namespace

// The hint sits on the result control, whose ground is the plain surface or, when highlighted, the
// terracotta tint. The colour is therefore adjusted twice: for the panel, then for the tint laid
// over the palette colour. Using one ground alone would leave the hint unchecked on the other.
glaze::Hsla copy_hint_colour(bool dark, std::uint8_t palette) {
  const auto tint = theme::composite(theme::terracotta_tint(), theme::palette_colour(palette));
  return theme::readable(theme::readable_on_panel(theme::secondary_text(dark, palette), dark, palette, kSmallTextContrast),
                         tint, kSmallTextContrast);
}

glaze::FocusHandle CalculatorPanel::focus_handle(const std::string& element_id, Cx& cx) {
  return panel_button::tab_stop(focus_map_, element_id, cx);
}

void CalculatorPanel::focus_input(glaze::Window& window, Cx& cx) {
  // Clearing the wish here keeps render from taking the focus back on each later frame, and a
  // direct call also settles a wish still pending.
  focus_wanted_ = false;
  window.focus(input_.read(cx.app()).focus_handle().id());
}

// Wraps a body as one focusable control. The closure keeps its own copy of the action and only a
// weak handle to the panel, so it can outlive both the list that `c` came from and the panel
// itself; with the panel gone, running it does nothing.
glaze::AnyElement CalculatorPanel::control(const CalculatorControl& c, glaze::AnyElement body, bool highlighted, Cx& cx) {
  auto weak = cx.weak_entity();
  // The view discards the panel's reply: a refused action leaves it as it was.
  const auto run = [weak, action = c.action](glaze::App& app) {
    (void)weak.update(app, [&](CalculatorPanel& p, Cx& pcx) { (void)p.handle_named_action(action, pcx); });
  };
  const glaze::FocusHandle handle = focus_handle(c.element_id, cx);
  auto element = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString(c.element_id)))
                     .p(DefiniteLength::px(6))
                     .rounded(AbsoluteLength::px(6))
                     .bg(highlighted ? theme::terracotta_tint() : theme::surface(dark_, palette_))
                     .child(std::move(body));
  // The "calculator:" prefix belongs to the name given to the button layer. `run` passes the bare
  // action, so "copy:7" is registered as "calculator:copy:7" but handled as "copy:7".
  return panel_button::actionable(std::move(element), {c.element_id, c.label, c.disabled, "calculator:" + c.action}, handle,
                                  run, scene_);
}

glaze::AnyElement CalculatorPanel::render(glaze::Window& window, Cx& cx) {
  if (focus_wanted_) focus_input(window, cx);
  const glaze::Hsla ink = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  auto weak = cx.weak_entity();
  auto input_row = glaze::div()
                       .flex_row()
                       .items_center()
                       .gap(DefiniteLength::px(8))
                       .child(line("=", secondary, 18))
                       .child(glaze::div().flex_grow(1).child(glaze::into_any_element(input_)));
  auto root = glaze::div()
                  .id(glaze::ElementId::name("calculator"))
                  .size_full()
                  .flex_col()
                  .gap(DefiniteLength::px(6))
                  .p(DefiniteLength::px(12))
                  .overflow_hidden()
                  .text_color(ink)
                  .on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&,
                                      glaze::App& app) {
                    const auto& key = event.keystroke;
                    // The capture phase reaches this root before the focused input inside it,
                    // which is what lets the panel take the arrows first.
                    if (phase != glaze::DispatchPhase::Capture || (key.key != "up" && key.key != "down")) return;
                    const auto& m = key.modifiers;
                    if (m.shift || m.control || m.alt || m.platform) return;
                    const bool moved = weak.update(app, [&](CalculatorPanel& p, Cx& pcx) {
                                             // During text composition the arrows belong to the
                                             // composition, so the key is reported as not taken
                                             // and travels on.
                                             if (p.composing(pcx.app())) return false;
                                             p.move_selection(key.key == "down", pcx);
                                             // True even when the selection is already at an end
                                             // and cannot move: a plain arrow is still consumed. A
                                             // panel that no longer exists counts as not moved.
                                             return true;
                                           }).value_or(false);
                    if (moved) app.stop_propagation();
                  })
                  .child(std::move(input_row));
  if (blank_expression(expression_)) return glaze::into_any_element(std::move(root));

  // A flat list read with the cursor `next`: the result control first, if there is one, then a
  // copy and a reuse control for each shown entry. With a result and two entries, 0 is the result,
  // 1 and 2 the first entry, 3 and 4 the second. The drawing order below must match the order in
  // controls().
  const auto drawn = controls();
  std::size_t next = 0;
  if (!outcome_) {
    if (evaluating_) (void)std::move(root).child(line(std::string(kCalculating), secondary, 13));
  } else if (next < drawn.size() && drawn[next].element_id == "calculator.result") {
    // The result is highlighted while no history entry is selected, matching what Enter would
    // copy.
    auto body = glaze::div().flex_row().justify_between().child(line(outcome_->display_text, ink, 20));
    if (copyable()) {
      (void)std::move(body).child(line("Copy", copy_hint_colour(dark_, palette_), 11));
    }
    (void)std::move(root).child(control(drawn[next], glaze::into_any_element(std::move(body)), !selected_, cx));
    ++next;
  }
  if (multi_tool::mentions_currency(expression_)) {
    if (auto rates = rates_line()) (void)std::move(root).child(line(std::move(*rates), secondary, 12));
    if (refreshing()) (void)std::move(root).child(line(std::string(kUpdatingRates), secondary, 12));
    if (rate_error_) (void)std::move(root).child(line(*rate_error_, secondary, 12));
  }
  for (const auto* message : {&status_, &copy_status_})
    if (*message && !(*message)->empty()) (void)std::move(root).child(line(**message, secondary, 12));

  auto list = glaze::div().id(glaze::ElementId::name("calculator.history")).flex_col().gap(DefiniteLength::px(4));
  // These are indices into history_, not row numbers, so they can be compared with selected_ even
  // when the filter skips entries.
  for (std::size_t position : shown_history()) {
    // Each row needs two controls. Adding to `next` rather than subtracting from size() keeps the
    // test right for an empty list, where the unsigned subtraction would wrap.
    if (next + 1 >= drawn.size()) break;
    const HistoryEntry& entry = history_[position];
    auto body = glaze::div().flex_col().child(line(entry.expression, secondary, 11)).child(line(entry.result, ink, 14));
    auto row = glaze::div().flex_row().gap(DefiniteLength::px(4));
    (void)std::move(row).child(glaze::div().flex_grow(1).child(
        control(drawn[next], glaze::into_any_element(std::move(body)), selected_ == position, cx)));
    (void)std::move(row).child(control(drawn[next + 1], line("Use", ink, 12), false, cx));
    next += 2;
    (void)std::move(list).child(std::move(row));
  }
  (void)std::move(root).child(std::move(list));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::calculator
