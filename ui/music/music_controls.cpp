// The controls of the music panel: the button-like control, the transport, the volume row and
// the album square, and the panel's key handler. A control never changes playback itself: it
// hands its command to the panel and keeps the returned notice.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "glaze/elements/canvas.h"
#include "glaze/elements/image_element.h"
#include "glaze/elements/text_element.h"
#include "ui/contour_paint/album_progress.h"
#include "ui/music/music_icons.h"
#include "ui/music/music_render.h"
#include "ui/music/presentable_message.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/refine.h"

namespace halvo::ui::music {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

namespace {


// The closed outline the album progress runs along: the artwork square's rounded edge, moved
// in by half the stroke so the stroke stays on the square, from the top centre clockwise.
contour_paint::Outline album_outline(glaze::Bounds<float> bounds, float radius, float stroke) {
  constexpr int kArcSteps = 6;
  // With a side of 100 and a stroke of 3, the outline runs from 1.5 to 98.5 in each direction.
  const float inset = stroke / 2;
  const float x0 = bounds.origin.x + inset, y0 = bounds.origin.y + inset;
  const float x1 = bounds.origin.x + bounds.size.width - inset, y1 = bounds.origin.y + bounds.size.height - inset;
  // Written as negated comparisons so that NaN bounds are refused too. Passing this test also
  // keeps the upper limit of the clamp below above zero, as std::clamp needs.
  if (!(x1 > x0) || !(y1 > y0)) return nullptr;
  // The radius shrinks by the same inset, which keeps the curve parallel to the square's edge:
  // radius 8 with stroke 3 gives 6.5.
  const float r = std::clamp(radius - inset, 0.0f, std::min(x1 - x0, y1 - y0) / 2);
  auto points = std::make_shared<std::vector<glaze::contour::Point>>();
  points->push_back({(x0 + x1) / 2, y0});
  // Corner centres clockwise from the top right, each with the angle its arc starts at.
  const std::array<std::array<float, 3>, 4> corners = {{{x1 - r, y0 + r, -1.5708f},
                                                        {x1 - r, y1 - r, 0.0f},
                                                        {x0 + r, y1 - r, 1.5708f},
                                                        {x0 + r, y0 + r, 3.14159f}}};
  // y grows downwards, so a growing angle turns clockwise, and -1.5708 points straight up. The
  // straight edges need no points of their own: they arise between the end of one arc and the
  // start of the next.
  for (const auto& [cx, cy, start] : corners) {
    // A rounded corner gives seven points and a square one a single point, so the outline has 29
    // or 5 points with the starting one, which is not repeated at the end.
    for (int step = 0; step <= (r > 0 ? kArcSteps : 0); ++step) {
      const float angle = start + 1.5708f * static_cast<float>(step) / kArcSteps;
      points->push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
  }
  return points;
}

// No player, or one that reports a failure, counts as not playing. The presence test has to come
// first, as the others read through p.
bool is_playing(const MusicPanel& panel) {
  const auto& p = panel.panel_session.player;
  return p && p->ok && p->is_running() && p->is_playing();
}

}  // namespace

// identity picks the focus handle and names the accessibility node, so it has to be unique within
// the panel. action is the command string that is later handed to perform.
MusicControl control(std::string identity, std::string action, std::string label, std::string glyph) {
  MusicControl c;
  c.identity = std::move(identity);
  c.action = std::move(action);
  c.label = std::move(label);
  c.glyph = std::move(glyph);
  c.corner_radius = theme::shape_pick(6, 2);
  return c;
}

MusicControl wide_control(std::string identity, std::string action, std::string label) {
  // label is copied here because it is needed again: the last step moves it into the visible text.
  MusicControl c = control(std::move(identity), std::move(action), label, "");
  // A negative width makes control_element fill the parent, a positive one is taken in pixels, and
  // zero sets no width.
  c.width = -1;
  c.horizontal_padding = 8;
  c.text_size = 13;
  c.centred = false;
  c.text = std::move(label);
  return c;
}

// Builds the one button behind the controls of the panel: focus first, then colours and content,
// then the mouse and key handlers, and last the accessibility node. The handlers keep the state as
// it was when the element was built, so a change of disabled or busy takes effect with the next
// build.
glaze::AnyElement control_element(MusicPanel& panel, const MusicControl& c, Cx& cx) {
  glaze::FocusHandle focus = panel.focus_for(c.identity, cx);
  // Tab passes over a control that cannot act: focus on it would tell a screen reader nothing.
  if (focus.is_tab_stop() == c.disabled) focus.set_tab_stop(!c.disabled);
  if (focus.tab_index() != c.tab_index) focus.set_tab_index(c.tab_index);
  // Blocked is wider than disabled. A busy control refuses its action but keeps its tab stop and
  // text colour, so keyboard focus is not lost while a request runs.
  const bool blocked = c.disabled || c.busy || panel.closing;
  // Themed controls are tints of the theme's text colour; the fixed set is light on the dark ground.
  const bool themed = panel.themed_controls;
  const glaze::Hsla ink = theme::text(panel.dark);
  const glaze::Hsla selected_fill = themed ? theme::with_alpha(ink, 0.10f) : rgba_colour(0xFFE8BF26);
  const glaze::Hsla hover_fill = themed ? theme::with_alpha(ink, 0.08f) : white(0x18);
  const glaze::Hsla pressed_fill = themed ? theme::with_alpha(ink, 0.16f) : white(0x32);
  auto box = glaze::div()
                 .id(glaze::ElementId::name(glaze::SharedString(c.identity)))
                 .track_focus(focus)
                 .flex_row()
                 .items_center()
                 .h(Length::px(c.height))
                 .flex_shrink(0)
                 .rounded(AbsoluteLength::px(c.corner_radius))
                 .overflow_hidden()
                 .text_size(AbsoluteLength::px(c.text_size))
                 .text_color(c.disabled ? (themed ? theme::with_alpha(ink, 0.35f) : white(0x59)) : (themed ? ink : white(0xEB)))
                 .border_1()
                 .border_color(glaze::transparent_black());
  // The builder calls change box in place, which is why their results are dropped and box is still
  // used after the moves. The final move hands it over.
  if (c.width > 0) (void)std::move(box).w(Length::px(c.width));
  else if (c.width < 0) (void)std::move(box).w(Length::full());
  if (c.centred) (void)std::move(box).justify_center();
  if (c.selected) (void)std::move(box).bg(selected_fill);
  box.base_style().padding.left = box.base_style().padding.right = DefiniteLength::px(c.horizontal_padding);
  (void)std::move(box).focus([](glaze::StyleRefinement& s) { s.border_color = rgba_colour(0xFFE8BFFF); });
  if (!c.disabled)
    (void)std::move(box)
              .cursor(glaze::CursorStyle::PointingHand)
              .hover([hover_fill](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(hover_fill)}; })
              .active([pressed_fill](glaze::StyleRefinement& s) { s.background = glaze::Fill{glaze::solid_background(pressed_fill)}; });
  if (!c.image.empty()) {
    (void)std::move(box).gap(DefiniteLength::px(5)).child(
        glaze::img(glaze::Resource{glaze::ResourceEmbedded{c.image}}).w(Length::px(20)).h(Length::px(20)).flex_shrink(0));
  }
  // Text takes precedence, with the glyph beside it. Without text, the glyph is shown as its icon
  // if one is known, and otherwise as the character itself.
  if (!c.text.empty()) {
    // A row with a glyph (the launcher's) shows it in a column of its own before the text.
    if (!c.glyph.empty())
      (void)std::move(box).gap(DefiniteLength::px(8)).child(
          glaze::div().w(Length::px(16)).flex_shrink(0).flex().justify_center().child(glaze::text(glaze::SharedString(c.glyph))));
    (void)std::move(box).child(glaze::text(glaze::SharedString(c.text)));
  } else if (auto name = icon_for_glyph(c.glyph)) {
    // The icon follows the text size in three steps: text of 24 gives an icon of 24, text of 18
    // gives 20 and text of 13 gives 16.
    const float size = c.text_size > 20 ? 24 : c.text_size < 18 ? 16 : 20;
    // The dark icon is used only with themed controls, and only when the theme's text colour is
    // itself dark.
    const bool dark = panel.themed_controls && theme::text(panel.dark).l < 0.5f;
    (void)std::move(box).child(icon(*name, size, dark, c.disabled || panel.closing));
  } else {
    (void)std::move(box).child(glaze::text(glaze::SharedString(c.glyph)));
  }
  // Copied because the handlers outlive c, which is only a reference here.
  const std::string action = c.action;
  (void)std::move(box).on_click(cx.listener<glaze::ClickEvent>(
      [action, blocked](MusicPanel& p, const glaze::ClickEvent&, glaze::Window& window, Cx& pcx) {
        // The click is used up even when the control is blocked, so it does not go on to an
        // element behind the button.
        if (!blocked) p.perform(action, &window, pcx);
        pcx.app().stop_propagation();
      }));
  auto weak = cx.weak_entity();
  (void)std::move(box).on_key_down([weak, action, blocked](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                            glaze::Window& window, glaze::App& app) {
    if (phase != glaze::DispatchPhase::Bubble) return;
    const auto& k = event.keystroke;
    // With a modifier held, the key is left alone and travels on to other handlers.
    const bool plain = !k.modifiers.control && !k.modifiers.alt && !k.modifiers.platform && !k.modifiers.shift;
    if (!plain || (k.key != "enter" && k.key != "space")) return;
    // Key repeat must not fire the action again, so a held key does nothing. It is still stopped
    // below, since handle_panel_key gives enter and space meanings of their own.
    if (!blocked && !event.is_held)
      (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) { p.perform(action, &window, pcx); });
    app.stop_propagation();
  });
  auto node = music_node(c.identity, semantic::Role::Button, c.label);
  // Reports the wider blocked state, so assistive technology also sees a busy control as disabled
  // although it keeps its normal colours.
  node.disabled = blocked;
  if (c.selected) node.selected = true;
  node.focus_handle = focus.id();
  node.actions.push_back({semantic::ActionKind::Click, c.action});
  return with_node(panel, glaze::into_any_element(std::move(box)), std::move(node));
}

glaze::AnyElement skip_button(MusicPanel& panel, bool next, float size, Cx& cx) {
  MusicControl c = next ? control("music.next", "next", "Next track", "|▶")
                        : control("music.previous", "previous", "Previous track", "◀|");
  c.width = c.height = size;
  c.text_size = 18;
  c.disabled = !panel.transport_available();
  c.busy = panel.is_action_in_flight();
  return control_element(panel, c, cx);
}

glaze::AnyElement play_button(MusicPanel& panel, float size, Cx& cx) {
  const bool playing = is_playing(panel);
  MusicControl c = control("music.play", "play", playing ? "Pause music" : "Play music", playing ? "Ⅱ" : "▶");
  c.width = c.height = size;
  // Half the size as the radius makes a circle. The text size then picks the icon: a button of 40
  // gets an icon of 24, a smaller one an icon of 20.
  c.corner_radius = size / 2;
  c.text_size = size >= 40 ? 24 : 18;
  c.disabled = !panel.transport_available();
  c.busy = panel.is_action_in_flight();
  return control_element(panel, c, cx);
}

namespace {

// No visible content: it tells assistive technology whether the player plays.
glaze::AnyElement playback_state_node(const MusicPanel& panel) {
  auto marker = glaze::div().id(glaze::ElementId::name("music.playback.state")).w(Length::px(0)).h(Length::px(0));
  return with_node(panel, glaze::into_any_element(std::move(marker)),
                   music_node("music.playback.state", semantic::Role::Label, is_playing(panel) ? "Playing" : "Paused or stopped"));
}

}  // namespace

glaze::AnyElement transport_row(MusicPanel& panel, Cx& cx) {
  const auto& p = panel.panel_session.player;
  const bool available = panel.transport_available();
  MusicControl shuffle = control("music.shuffle", "shuffle", "Shuffle", "⤨");
  shuffle.selected = p && p->shuffle.value_or(false);
  // p is read only after available, so this relies on transport_available() being false when there
  // is no player. A player that does not say whether it can shuffle leaves the control disabled.
  shuffle.disabled = !(available && p->shuffleAvailable.value_or(false));
  shuffle.busy = panel.is_action_in_flight();
  MusicControl repeat = control("music.repeat", "repeat", "Repeat", "↻");
  repeat.selected = p && p->repeat.value_or(false);
  repeat.disabled = !(available && p->repeatAvailable.value_or(false));
  repeat.busy = panel.is_action_in_flight();
  return glaze::into_any_element(glaze::div()
                                     .id(glaze::ElementId::name("music.transport"))
                                     .flex_row()
                                     .items_center()
                                     .gap(DefiniteLength::px(18))
                                     .child(control_element(panel, shuffle, cx))
                                     .child(skip_button(panel, false, 28, cx))
                                     .child(play_button(panel, 40, cx))
                                     .child(skip_button(panel, true, 28, cx))
                                     .child(control_element(panel, repeat, cx))
                                     .child(playback_state_node(panel)));
}

// An invisible layer that fills its parent and turns mouse events into the begin, move and end
// calls of drag. The parent has to be positioned, or the layer would take its size from an element
// further out. The callbacks are shared because the paint step hands them to a new listener each
// time it runs.
glaze::AnyElement slider_probe(glaze::WeakEntity<MusicPanel> weak, SliderDrag drag) {
  glaze::Style style;
  style.position = glaze::Position::Absolute;
  style.inset = glaze::Edges<glaze::Length>::all(glaze::Length::px(0));
  style.size = {glaze::Length::full(), glaze::Length::full()};
  auto shared = std::make_shared<SliderDrag>(std::move(drag));
  return glaze::into_any_element(
      glaze::canvas<glaze::Hitbox>(
          [](glaze::Bounds<float> bounds, glaze::Window& window, glaze::App&) {
            return window.insert_hitbox(bounds, glaze::HitboxOcclusion::Transparent);
          },
          [weak, shared](glaze::Bounds<float> bounds, glaze::Hitbox& hitbox, glaze::Window& window, glaze::App&) {
            // Taken at paint time, so begin and move get the track as it was last drawn and can
            // turn the pointer's x into a value.
            const SliderBounds track{bounds.origin.x, bounds.size.width};
            window.on_mouse_event([weak, shared, track, hitbox](const glaze::InputEvent& event, glaze::DispatchPhase phase,
                                                                glaze::Window& w, glaze::App& app) {
              // Any release of the left button arrives here, also one that no press on the track
              // came before, so end has to cope with no drag being under way.
              if (const auto* up = std::get_if<glaze::MouseUpEvent>(&event)) {
                // Anywhere: a drag that left the track still ends.
                if (phase != glaze::DispatchPhase::Capture || up->button != glaze::MouseButton::Left) return;
                (void)weak.update(app, [&](MusicPanel& p, Cx& cx) { shared->end(p, cx); });
                return;
              }
              // Press and move count only over the track. A drag that leaves it pauses at the last
              // value and goes on when the pointer returns.
              if (phase != glaze::DispatchPhase::Bubble || !hitbox.id.is_hovered(w)) return;
              if (const auto* down = std::get_if<glaze::MouseDownEvent>(&event)) {
                if (down->button != glaze::MouseButton::Left) return;
                (void)weak.update(app, [&](MusicPanel& p, Cx& cx) { shared->begin(p, track, down->position.x, cx); });
                app.stop_propagation();
              } else if (const auto* move = std::get_if<glaze::MouseMoveEvent>(&event)) {
                // Only the button is checked, not whether the press began here, so the move
                // callback has to decide whether a drag is running.
                if (move->pressed_button != glaze::MouseButton::Left) return;
                (void)weak.update(app, [&](MusicPanel& p, Cx& cx) { shared->move(p, track, move->position.x, cx); });
              }
            });
          })
          .style(std::move(style)));
}

glaze::AnyElement volume_control(MusicPanel& panel, Cx& cx) {
  const auto& p = panel.panel_session.player;
  const bool known = panel.volume_known();
  // While a volume is pending it is shown in place of the player's own, so the knob follows the
  // change before the player reports it. With neither, the value is 0.
  const double value = panel.pending_volume ? *panel.pending_volume : p ? p->volume.value_or(0) : 0;
  const std::string text = known ? fmt::format("{:.0f}%", value) : std::string("System");
  const bool blocked = !known || panel.is_action_in_flight() || panel.closing;
  // A volume of 35 gives 0.35, which sets both the length of the filled part and the place of the
  // knob; the clamp keeps both on the track.
  const float fraction = static_cast<float>(std::clamp(value, 0.0, 100.0) / 100.0);
  glaze::FocusHandle focus = panel.focus_for("music.volume", cx);
  // An unknown volume takes the slider out of the tab order. An action in flight does not, so
  // focus stays where it is during a change.
  if (focus.is_tab_stop() != known) focus.set_tab_stop(known);
  auto weak = cx.weak_entity();
  auto slider = glaze::div()
                    .id(glaze::ElementId::name("music.volume.control"))
                    .track_focus(focus)
                    .flex_grow(1)
                    .h(Length::px(24))
                    .relative()
                    .child(glaze::div().absolute().top(Length::px(10)).left(Length::px(0)).w(Length::full()).h(Length::px(3))
                               // The unfilled track is what shows the range: 3:1 on the panel's ground.
                               .rounded(AbsoluteLength::px(2)).bg(white(0x73)))
                    .child(glaze::div().absolute().top(Length::px(10)).left(Length::px(0)).w(Length::relative(fraction))
                               .h(Length::px(3)).rounded(AbsoluteLength::px(2)).bg(rgba_colour(0xFFE8BFFF)))
                    // The knob sits on the value: its centre at the value's place on the track.
                    .child(glaze::div().absolute().top(Length::px(6)).left(Length::relative(fraction)).w(Length::px(0))
                               .h(Length::px(10))
                               .child(glaze::div().absolute().top(Length::px(0)).left(Length::px(-5)).w(Length::px(10))
                                          .h(Length::px(10)).rounded(AbsoluteLength::px(5)).bg(rgba_colour(0xFFE8BFFF))))
                    .child(slider_probe(weak, {.begin = [](MusicPanel& p, SliderBounds t, float x, Cx& c) { p.begin_volume_drag(t, x, c); },
                                               .move = [](MusicPanel& p, SliderBounds t, float x, Cx& c) { p.move_volume_drag(t, x, c); },
                                               .end = [](MusicPanel& p, Cx& c) { p.end_volume_drag(c); }}))
                    .on_key_down([weak, blocked](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                                 glaze::Window& window, glaze::App& app) {
                      // A blocked slider does not use the key up, so it goes on to the handlers
                      // further out.
                      if (phase != glaze::DispatchPhase::Bubble || blocked) return;
                      const auto& key = event.keystroke.key;
                      const char* action = key == "left" || key == "down" ? "volume.down"
                                           : key == "right" || key == "up" ? "volume.up"
                                                                            : nullptr;
                      if (!action) return;
                      (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) { p.perform(action, &window, pcx); });
                      app.stop_propagation();
                    });
  // The crossed icon stands for a value of 0, which is also what an unknown volume gives; the
  // dimming tells the two apart.
  auto icon_text = icon(value > 0 ? "volume-1" : "volume-x", 14, false, !known);
  auto row = glaze::div()
                 .id(glaze::ElementId::name("music.volume"))
                 .flex_row()
                 .items_center()
                 .h(Length::px(28))
                 .gap(DefiniteLength::px(10))
                 .child(std::move(icon_text))
                 .child(std::move(slider))
                 .child(glaze::div().w(Length::px(42)).text_size(AbsoluteLength::px(10)).child(
                     glaze::text(glaze::SharedString(text))));
  auto node = music_node("music.volume", semantic::Role::Group, "Music volume");
  node.value = semantic::PaintedValue::of(text);
  // The number lets assistive technology read and set the volume (0 to 100); it is there even
  // while the player's volume is unknown, so that the control keeps its value interface.
  node.numeric_value = std::clamp(value, 0.0, 100.0);
  node.disabled = blocked;
  // The node describes the whole row but carries the slider's focus, since the slider is the part
  // that takes the keys.
  node.focus_handle = focus.id();
  add_value_actions(node, "volume.up", "volume.down", "volume.set");
  return with_node(panel, glaze::into_any_element(std::move(row)), std::move(node));
}

glaze::AnyElement album_ring(MusicPanel& panel, float side, Cx& cx) {
  const auto& p = panel.panel_session.player;
  // Milliseconds become seconds, so 180000 gives 180. An unknown length becomes 0, which turns
  // seeking off below.
  const double duration = p && p->durationMs ? *p->durationMs / 1000.0 : 0;
  const float fraction = static_cast<float>(progress_fraction(panel.estimated_position(), duration));
  const float ring = panel.compact ? 2 : 3;
  glaze::FocusHandle focus = panel.focus_for("music.album.progress", cx);
  // Goes into the seek commands after a colon, so each command carries the identity the ring was
  // drawn for.
  const std::string key = panel.progress_identity();
  const bool seekable = p && p->is_running();
  // Seeking needs an identified track, a running player and a known length. The player may be
  // paused.
  const bool can_seek = !key.empty() && seekable && duration > 0;
  if (focus.is_tab_stop() != can_seek) focus.set_tab_stop(can_seek);
  auto weak = cx.weak_entity();
  auto art = glaze::div()
                 .id(glaze::ElementId::name("music.artwork"))
                 .relative()
                 .flex_shrink(0)
                 .size_full()
                 .border_1()
                 .border_color(white(0x29))
                 .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .overflow_hidden();
  // artwork_image is empty from the moment another artwork is wanted until its fetch is accepted;
  // the dimmed icon fills the square meanwhile.
  if (panel.artwork_image)
    (void)std::move(art).child(glaze::img(panel.artwork_image).object_fit(glaze::ObjectFit::Cover).size_full());
  else
    (void)std::move(art).child(icon("list-music", 24, false, true));
  // The ring's progress: a stroke around the square's edge, from the top centre clockwise.
  const float radius = theme::shape_pick(8, 2);
  // Added after the artwork, so the stroke lies on top of it. The first callback works out the
  // outline from the final bounds, and the second paints the played fraction along it.
  auto progress = glaze::div().absolute().left(Length::px(0)).top(Length::px(0)).size_full().child(
      glaze::canvas<contour_paint::Outline>(
          [radius, ring](glaze::Bounds<float> bounds, glaze::Window&, glaze::App&) { return album_outline(bounds, radius, ring); },
          [fraction, ring](glaze::Bounds<float>, contour_paint::Outline& outline, glaze::Window& window, glaze::App&) {
            contour_paint::paint_album_progress(fraction, ring, outline, window);
          }));
  auto node = music_node("music.album.progress", semantic::Role::Group, "Album playback progress");
  node.value = semantic::PaintedValue::of(
      fmt::format("{} of {}", format_clock(panel.estimated_position()), format_clock(duration > 0 ? duration : 0)));
  node.disabled = !can_seek;
  node.focus_handle = focus.id();
  add_value_actions(node, fmt::format("seek.forward:{}", key), fmt::format("seek.back:{}", key),
                    fmt::format("seek.set:{}", key));
  return with_node(panel, glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name("music.album.progress"))
          .track_focus(focus)
          .relative()
          .flex_shrink(0)
          .w(Length::px(side))
          .h(Length::px(side))
          .child(std::move(art))
          .child(std::move(progress))
          .on_key_down([weak, key](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& window,
                                   glaze::App& app) {
            if (phase != glaze::DispatchPhase::Bubble) return;
            const auto& k = event.keystroke.key;
            if (k != "left" && k != "right") return;
            const std::string command = fmt::format("{}:{}", k == "left" ? "seek.back" : "seek.forward", key);
            (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) { p.perform(command, &window, pcx); });
            app.stop_propagation();
          })), std::move(node));
}

// The compact panel asks its owner to resize instead of searching. Otherwise a query with more
// than blanks is sent as typed, untrimmed, and a blank one moves the focus to the query field.
void MusicPanel::submit_query(Cx& cx) {
  if (compact) return cx.emit(MusicPanelEvent{MusicPanelRequest::Resize});
  if (!trim_query(panel_session.query).empty())
    send_panel_request({.kind = hm::MusicRequest::Kind::search, .text = panel_session.query}, cx);
  else if (query_field)
    wanted_focus = query_field->read(cx.app()).focus_handle().id();
}

// Returns true when the key was used and false when it should go on to other handlers. The order
// of the tests is the rule: closing and text composition come first, then tab, the appearance
// sheet, Ctrl shortcuts, and last the plain keys, whose meaning depends on the current view.
bool handle_panel_key(MusicPanel& panel, const glaze::Keystroke& key, bool is_held, glaze::Window* window, Cx& cx) {
  if (panel.closing) return false;
  // While an input method composes text, keys such as enter, space and the arrows belong to it.
  if (panel.query_field && panel.query_field->read(cx.app()).is_composing()) return false;
  const auto& m = key.modifiers;
  // Handled ahead of the sheet, so focus can still be moved while the sheet is open. Without a
  // window nothing moves, but the key counts as used.
  if (key.key == "tab") {
    if (m.platform || m.control || m.alt) return false;
    if (window) m.shift ? window->focus_prev() : window->focus_next();
    return true;
  }
  if (panel.appearance_sheet_open) {
    // The sheet takes the plain keys; a shortcut such as Ctrl+Q goes on to its binding.
    if (m.platform || m.control || m.alt) return false;
    // Other plain keys fall through to the return of true, so space or an arrow cannot act on the
    // panel under the sheet.
    if (key.key == "escape" && !m.shift) panel.perform("appearance", window, cx);
    return true;
  }
  const bool secondary = m.control;  // the platform's primary modifier on Linux
  if (secondary) {
    // Only Ctrl on its own counts: Ctrl+K opens the search command, while Ctrl+Shift+K is passed
    // on.
    if (m.alt || m.shift || m.platform) return false;
    const char* command = key.key == "k" ? "search" : key.key == "b" ? "tray" : key.key == "g" ? "sidebar" : nullptr;
    if (!command) return false;
    panel.perform(command, window, cx);
    return true;
  }
  if (m.alt || m.shift || m.platform) return false;
  const MusicView view = panel.view();
  if (key.key == "escape") {
    panel.perform("back", window, cx);
    return true;
  }
  if (key.key == "space") {
    // In the search view space is passed on, so it can be typed into the query. Elsewhere a held
    // space is used up without acting, or playback would flip with each repeat.
    if (view == MusicView::search || is_held) return view != MusicView::search;
    panel.perform("play", window, cx);
    return true;
  }
  const bool arrow = key.key == "up" || key.key == "down" || key.key == "left" || key.key == "right";
  if (arrow && view == MusicView::library) {
    if (key.key != "up" && key.key != "down") return false;
    // No selection is a place of its own above the first playlist, and enter there performs
    // "recent". With three playlists, down goes from none to 0, 1, 2 and stays at 2; up from 0
    // returns to none.
    const std::size_t count = panel.panel_session.playlists.size();
    auto& selection = panel.panel_selection;
    if (count == 0) selection.reset();
    else if (key.key == "down") selection = selection ? std::min(*selection + 1, count - 1) : 0;
    else if (!selection || *selection == 0) selection.reset();
    else selection = *selection - 1;
    cx.notify();
    return true;
  }
  if (arrow) {
    if (!panel.search_open && !panel.tray_open) return false;
    // Sideways arrows have a meaning only in the recent view; in the others they are passed on.
    if ((key.key == "left" || key.key == "right") && view != MusicView::recent) return false;
    // Outside the window layout the recent view steps through at most 12 rows: with 40 rows the
    // selection ends at index 11.
    const std::size_t count = view == MusicView::recent && !panel.window_layout
                                  ? std::min<std::size_t>(panel.browse_rows().size(), 12)
                                  : panel.visible_rows().size();
    const bool forward = key.key == "down" || key.key == "right";
    std::size_t at = panel.panel_selection.value_or(0);
    // The first forward press selects row 0 instead of skipping to row 1.
    if (!panel.panel_selection && forward) at = 0;
    else if (forward) at = at == std::numeric_limits<std::size_t>::max() ? at : at + 1;
    else at = at == 0 ? 0 : at - 1;
    // Also pulls back a selection left over from a longer list. An empty list still gets index 0,
    // so code that uses the selection has to compare it with the row count first.
    panel.panel_selection = std::min(at, count == 0 ? 0 : count - 1);
    if (panel.window_layout) {
      // The keys stay with the panel, and the list follows the selection out of view.
      panel.wanted_focus = panel.focus.id();
      panel.list_scroll.scroll_to_item(*panel.panel_selection, glaze::RowScrollStrategy::Top);
    }
    cx.notify();
    return true;
  }
  if (key.key == "enter") {
    switch (view) {
      case MusicView::player:
        panel.submit_query(cx);
        return true;
      case MusicView::search:
        // The rows may have changed since the selection was made, so the index is checked again.
        // Enter is used up even when there is nothing to activate.
        if (panel.panel_selection && *panel.panel_selection < panel.visible_rows().size())
          panel.activate_row(*panel.panel_selection, cx);
        return true;
      case MusicView::recent: {
        const auto& rows = panel.browse_rows();
        // The command names the row by list generation and address instead of by index, so its
        // meaning does not depend on the row's place in the list.
        if (panel.panel_selection && *panel.panel_selection < rows.size())
          panel.perform(fmt::format("tray.play:{}:{}", panel.list_generation, rows[*panel.panel_selection].uri), window, cx);
        return true;
      }
      case MusicView::library: {
        const auto& lists = panel.panel_session.playlists;
        // A missing selection, or one beyond the end, falls back to the recent tracks.
        if (panel.panel_selection && *panel.panel_selection < lists.size())
          panel.perform(fmt::format("playlist:{}:{}", panel.list_generation, lists[*panel.panel_selection].id), window, cx);
        else
          panel.perform("recent", window, cx);
        return true;
      }
    }
  }
  return false;
}

}  // namespace halvo::ui::music
