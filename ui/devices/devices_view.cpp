/*
 * Draws the remote desktop panel and carries clicks, keys and pointer events into the
 * DevicesModel, then applies what the model asks for in return: a focus move, dropping the shown
 * picture, a repaint. An action that opens a session starts a timed pump, which turns new frames
 * into a render image until the model reports the end. Painting records where the picture landed,
 * and the model maps pointer positions against that rectangle. Input handlers are attached during
 * render and only while control is held, so a change of control takes effect on the input area
 * with the next render.
 */
#include "ui/devices/devices_view.h"

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/elements/canvas.h"
#include "ui/contour_paint/album_progress.h"
#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "glaze/elements/text_element.h"
#include "glaze/image/object_fit.h"
#include "ui/tool_panels/keyboard_activation.h"
#include "ui/theme/theme.h"

namespace halvo::devices {

namespace {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;
using Cx = Devices::Cx;
namespace wv = ::halvo::workspace_view;

glaze::ElementId element_id(std::string_view id) { return glaze::ElementId::name(glaze::SharedString(std::string(id))); }

// The result is filled by position, so this order has to match the field order of RemoteModifiers;
// two swapped fields of the same type would compile unnoticed.
wv::RemoteModifiers remote_modifiers(const glaze::Modifiers& m) {
  return {m.control, m.alt, m.shift, m.platform, m.function};
}

// Gives none for a button outside the three RFB bits, such as a side button, and the paint-time
// release listener then ignores the event.
std::optional<std::uint8_t> button_bit(glaze::MouseButton button) {
  switch (button) {
    case glaze::MouseButton::Left: return kLeftButton;
    case glaze::MouseButton::Middle: return kMiddleButton;
    case glaze::MouseButton::Right: return kRightButton;
    default: return std::nullopt;
  }
}

// The left and top edges count as inside, the right and bottom edges do not: with x = 100 and
// width = 50, 100 is inside and 150 is outside. An area of zero width or height contains no point.
bool inside(const DesktopBounds& area, glaze::Point<float> at) {
  return at.x >= area.x && at.y >= area.y && at.x < area.x + area.width && at.y < area.y + area.height;
}

}  // namespace

// The model's third argument is left at its default, so the device name comes from the configured
// host even when the caller passes a body of its own.
Devices Devices::create(Cx& cx, semantic::SemanticSceneHandle scene, SessionBody body, ThreadStarter start) {
  Devices view(DevicesModel(std::move(body), std::move(start)), cx.focus_handle(), cx.focus_handle(), cx.focus_handle());
  view.semantic_scene = std::move(scene);
  return view;
}

glaze::Entity<Devices> new_devices(glaze::App& app, semantic::SemanticSceneHandle scene, SessionBody body,
                                   ThreadStarter start) {
  // The builder captures the parameters by reference and moves out of them, so it has to run once
  // and before new_devices returns.
  return app.new_entity<Devices>(
      [&](Cx& cx) { return Devices::create(cx, std::move(scene), std::move(body), std::move(start)); });
}

// The member is emptied before the image is dropped, so a second call finds null and does nothing.
void Devices::drop_frame_image(Cx& cx) {
  if (frame_image_) glaze::drop_image(cx.app(), std::exchange(frame_image_, nullptr));
}

// Takes the model's pending requests after a change and asks for a repaint. The take functions
// clear what they return, so each request is acted on once.
void Devices::settle(glaze::Window* window, Cx& cx) {
  if (model.take_image_release()) drop_frame_image(cx);
  if (auto focus = model.take_focus()) {
    if (window) {
      const auto& handle = *focus == FocusRequest::Desktop   ? desktop_focus
                           : *focus == FocusRequest::Connect ? connect_focus
                                                             : control_focus;
      window->focus(handle.id());
    } else {
      // Moving focus needs a window. Without one the request waits here for the next render, and a
      // later request replaces an earlier one.
      pending_focus_ = focus;
    }
  }
  cx.notify();
}

// Runs one action in the model, starts the pump if that opened a session, then settles. Settling
// also happens after a refusal, so requests the model left behind are still applied.
Status Devices::handle_action(std::string_view action, glaze::Window* window, Cx& cx) {
  // Read before the action so that only the step from no session to a session starts a pump; a
  // "connect" while one is already running does not start a second.
  const bool had_session = model.has_session();
  // A missing window counts as inactive.
  auto outcome = model.handle_action(action, window ? window->is_active() : false);
  if (outcome && !had_session && model.has_session()) {
    if (window) observe(*window, cx);
    start_pump(cx);
  }
  settle(window, cx);
  return outcome;
}

// The entry point for the panel's own buttons: a refusal becomes the status message instead of
// being returned. The message is stored after handle_action has already notified, hence the second
// notify.
void Devices::activate(std::string_view action, glaze::Window* window, Cx& cx) {
  if (auto outcome = handle_action(action, window, cx); !outcome) {
    model.set_status(outcome.error().message);
    cx.notify();
  }
}

void Devices::release_control(glaze::Window* window, Cx& cx) {
  // Both window observers can call this for one change of focus or activation, and the early
  // return keeps a call without control from causing a repaint.
  if (!model.in_control()) return;
  model.release_control();
  settle(window, cx);
}

void Devices::reset(Cx& cx) {
  // The pump is let go before the session is torn down. There is no window here, so a focus
  // request left by the reset waits for the next render.
  pump_.reset();
  model.reset();
  settle(nullptr, cx);
}

// Subscribes once per view, whichever of handle_action and render first has both a window and a
// session. The flag is what prevents duplicate subscriptions, since render calls this on every
// pass with a session.
void Devices::observe(glaze::Window& window, Cx& cx) {
  if (observing_) return;
  observing_ = true;
  subscriptions_.push_back(cx.observe_window_activation(window, [](Devices& d, glaze::Window& w, Cx& dcx) {
    if (!w.is_active()) d.release_control(&w, dcx);
  }));
  subscriptions_.push_back(
      cx.on_focus_change(window, [](Devices& d, const glaze::FocusChangeEvent& event, glaze::Window& w, Cx& dcx) {
        const auto id = d.desktop_focus.id();
        const auto has = [&](const std::vector<glaze::FocusId>& path) {
          return std::find(path.begin(), path.end(), id) != path.end();
        };
        // Control is given back only when the desktop was on the old focus path and is missing
        // from the new one. Focus moving between the desktop and something inside it keeps
        // control, because the desktop is on both paths.
        if (has(event.previous_focus_path) && !has(event.current_focus_path)) d.release_control(&w, dcx);
      }));
}

// One pump tick: swaps in a new picture, honours a release request and says whether the pump
// should go on.
bool Devices::pump_once(Cx& cx) {
  auto step = model.pump();
  if (step.frame) {
    // The previous picture leaves the atlas before the next one is kept.
    drop_frame_image(cx);
    std::vector<glaze::ImageFrame> frames;
    // The pixel bytes are moved out of the step, so step.frame must not be read for its pixels
    // after this.
    frames.push_back(glaze::ImageFrame{step.frame->width, step.frame->height, std::move(step.frame->bytes), {}, 0, 0});
    frame_image_ = std::make_shared<glaze::RenderImage>(std::move(frames), 1.0f);
  }
  // Checked after the new frame is stored, so a frame that arrives in the same tick as a release
  // request is dropped too and does not stay on screen.
  if (model.take_image_release()) drop_frame_image(cx);
  // A tick that changed nothing asks for no repaint, which keeps an idle session from redrawing at
  // the pump's rate.
  if (step.changed) cx.notify();
  return !step.ended;
}

void Devices::start_pump(Cx& cx) {
  auto background = cx.app().background_executor();
  // The loop holds only a weak reference to the view, so a running pump does not keep it alive.
  pump_ = cx.spawn([background](glaze::WeakEntity<Devices> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    for (;;) {
      co_await background.timer(kPumpInterval);
      // Starts as false so that the loop ends when the update cannot reach the view; only a tick
      // that really ran can set it to true.
      bool more = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Devices& d, Cx& dcx) { more = d.pump_once(dcx); });
      });
      if (!more) co_return;
    }
  });
}

glaze::AnyElement Devices::render(glaze::Window& window, Cx& cx) {
  // Covers a session that was started without a window, when handle_action could not subscribe.
  if (model.has_session()) observe(window, cx);
  // Applies the focus request that settle had to put off, then clears it so that later renders do
  // not pull focus back.
  if (pending_focus_) {
    const auto& handle = *pending_focus_ == FocusRequest::Desktop   ? desktop_focus
                         : *pending_focus_ == FocusRequest::Connect ? connect_focus
                                                                    : control_focus;
    window.focus(handle.id());
    pending_focus_.reset();
  }
  const glaze::Hsla text = theme::text(dark);
  const glaze::Hsla secondary = theme::secondary_text(dark, palette);
  auto weak = cx.weak_entity();

  // Builds one line of text. With an empty id it is plain text; with an id and a semantic scene it
  // is also published as a label under that id. The words are copied into the text element first
  // because the label takes them by move afterwards.
  auto line = [&](std::string_view id, std::string words, glaze::Hsla colour, float size) {
    auto element = glaze::div().text_size(AbsoluteLength::px(size)).text_color(colour);
    if (!id.empty()) element = std::move(element).id(element_id(id));
    (void)std::move(element).child(glaze::text(glaze::SharedString(words)));
    if (id.empty() || !semantic_scene) return glaze::into_any_element(std::move(element));
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Label;
    node.label = std::move(words);
    node.author_key = std::string(id);
    return glaze::into_any_element(
        semantic::SemanticElement(std::string(id), semantic_scene, glaze::into_any_element(std::move(element))).snapshot(std::move(node)));
  };

  // Builds a button whose action string serves three purposes: for "connect" the element id is
  // "devices.connect", the semantic key is "system:devices-connect", and "connect" itself is what
  // activate receives. Renaming an action therefore changes all three.
  auto button = [&](std::string action, std::string label, const glaze::FocusHandle& handle) {
    const std::string id = "devices." + action;
    auto element = glaze::div()
                       .id(element_id(id))
                       .track_focus(handle)
                       .flex_row()
                       .items_center()
                       .h(Length::px(24))
                       .p(DefiniteLength::px(6))
                       .rounded(AbsoluteLength::px(theme::shape_pick(6, 2)))
                       .bg(theme::surface(dark, palette))
                       .text_size(AbsoluteLength::px(12))
                       .cursor(glaze::CursorStyle::PointingHand)
                       .child(glaze::text(glaze::SharedString(label)));
    (void)std::move(element).focus([accent = theme::accent(dark, palette)](glaze::StyleRefinement& s) {
      s.border_widths.top = s.border_widths.right = s.border_widths.bottom = s.border_widths.left = AbsoluteLength::px(1);
      s.border_color = accent;
    });
    (void)std::move(element).on_click(
        [weak, action, focus = handle](const glaze::ClickEvent&, glaze::Window& w, glaze::App& app) {
          // The button takes focus before the action runs, so a focus move requested by the action
          // comes later and wins.
          w.focus(focus.id());
          (void)weak.update(app, [&](Devices& d, Cx& dcx) { d.activate(action, &w, dcx); });
          app.stop_propagation();
        });
    (void)std::move(element).on_key_down([weak, action, focus = handle](const glaze::KeyDownEvent& event,
                                                                       glaze::DispatchPhase phase, glaze::Window& w,
                                                                       glaze::App& app) {
      const bool activates = tool_panels::device_control_key(event.keystroke.key) == tool_panels::KeyRoute::Activate;
      // Repeats from a held key are ignored. Connect and Disconnect share a focus handle, so
      // without this a held key could connect and then, once the button had changed, disconnect
      // again.
      if (phase != glaze::DispatchPhase::Bubble || event.is_held || !activates) return;
      // Acts only when this button itself has focus, not when the key event bubbled up from
      // something else.
      if (w.focus_id() != focus.id()) return;
      (void)weak.update(app, [&](Devices& d, Cx& dcx) { d.activate(action, &w, dcx); });
      app.stop_propagation();
    });
    if (!semantic_scene) return glaze::into_any_element(std::move(element));
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Button;
    node.label = label;
    node.focus_handle = handle.id();
    node.actions.push_back({semantic::ActionKind::Click, {}});
    node.actions.push_back({semantic::ActionKind::Focus, {}});
    const std::string key = "system:devices-" + action;
    node.author_key = key;
    return glaze::into_any_element(
        semantic::SemanticElement(key, semantic_scene, glaze::into_any_element(std::move(element))).snapshot(std::move(node)));
  };

  auto root = glaze::div().size_full().flex_col().gap(DefiniteLength::px(8)).text_color(text);
  (void)std::move(root).child(glaze::div()
                                  .flex_row()
                                  .items_center()
                                  .gap(DefiniteLength::px(10))
                                  .child(line({}, "Devices", text, 16))
                                  .child(line({}, model.label(), secondary, 12)));
  (void)std::move(root).child(line("devices.status", std::string(model.connection_text()), secondary, 12));
  auto buttons = glaze::div().flex_row().gap(DefiniteLength::px(6));
  // The two buttons of each pair share one focus handle, so keyboard focus stays in place when
  // Connect turns into Disconnect or Take Control into Release Control.
  if (!model.has_session()) (void)std::move(buttons).child(button("connect", "Connect", connect_focus));
  else (void)std::move(buttons).child(button("disconnect", "Disconnect", connect_focus));
  // Control is tested before liveness. A session that is not yet live and holds no control shows
  // neither button.
  if (model.in_control()) (void)std::move(buttons).child(button("release-control", "Release Control", control_focus));
  else if (model.live()) (void)std::move(buttons).child(button("take-control", "Take Control", control_focus));
  (void)std::move(root).child(std::move(buttons));
  if (const auto& status = model.status())
    (void)std::move(root).child(line("devices.message", *status, theme::emphasis_color(dark, palette), 12));

  auto desktop = glaze::div()
                     .id(element_id("devices.desktop"))
                     .track_focus(desktop_focus)
                     .w(Length::full())
                     .flex_grow()
                     .flex_col()
                     .items_center()
                     .justify_center()
                     .bg(theme::with_alpha(theme::surface(dark, palette), 0.6f));
  if (frame_image_) {
    // The paint callbacks hold their own shared reference, so the picture object outlives a
    // frame_image_ swap that happens before they run.
    auto image = frame_image_;
    (void)std::move(desktop).child(glaze::canvas<glaze::Bounds<float>>(
        [weak, image](glaze::Bounds<float> bounds, glaze::Window&, glaze::App& app) {
          const auto size = image->size(0);
          // Contain keeps the aspect ratio: a 1920x1080 picture in a 960x960 area is drawn at
          // 960x540. The leftover bands belong to the desktop element but not to the picture.
          const glaze::Bounds<float> fitted = glaze::get_bounds(glaze::ObjectFit::Contain, bounds, size);
          (void)weak.update(app, [&](Devices& d, Cx&) {
            // The fitted rectangle is stored, not the whole element's, because remote pixels are
            // worked out relative to the picture. It is set in this first callback so that the
            // paint callback below can read the current value.
            d.model.desktop_bounds = {fitted.origin.x, fitted.origin.y, fitted.size.width, fitted.size.height};
          });
          return fitted;
        },
        [weak, image](glaze::Bounds<float>, glaze::Bounds<float>& fitted, glaze::Window& w, glaze::App& app) {
          contour_paint::paint_desktop_image(fitted, image->id(),
                                             [image]() -> halvo::Result<std::optional<glaze::AtlasUpload>> {
                                               const auto size = image->size(0);
                                               return glaze::AtlasUpload{{size.width, size.height}, image->as_bytes(0)};
                                             },
                                             w);
          // If the view is gone the update leaves this false, and no release listener is added.
          bool in_control = false;
          DesktopBounds area;
          (void)weak.update(app, [&](Devices& d, Cx&) {
            in_control = d.model.in_control();
            area = d.model.desktop_bounds;
          });
          if (!in_control) return;
          // A release anywhere off the picture ends the press that started on it, seen before
          // the elements under the pointer handle it.
          w.on_mouse_event([weak, area](const glaze::InputEvent& event, glaze::DispatchPhase phase, glaze::Window& win,
                                        glaze::App& a) {
            const auto* up = std::get_if<glaze::MouseUpEvent>(&event);
            // Limited to releases outside the picture; those inside are left to the mouse-up
            // handlers on the desktop element.
            if (!up || phase != glaze::DispatchPhase::Capture || inside(area, up->position)) return;
            const auto bit = button_bit(up->button);
            if (!bit) return;
            (void)weak.update(a, [&](Devices& d, Cx& dcx) {
              d.input(win, dcx, [&](DevicesModel& m) { m.forward_button(*bit, false, up->position); });
            });
          });
        }));
  } else {
    (void)std::move(desktop).child(line(
        {}, model.has_session() ? "Waiting for the live desktop\u2026" : "Connect to view the desktop.", secondary, 13));
  }
  // Without control none of these handlers exist, so clicks, wheel steps and keys over the desktop
  // go to the rest of the window as usual.
  if (model.in_control()) {
    for (auto button : {glaze::MouseButton::Left, glaze::MouseButton::Middle, glaze::MouseButton::Right}) {
      // The optional can be read without a check because the loop names just the three buttons
      // that button_bit maps. A button added to this list needs a bit there first.
      const std::uint8_t bit = *button_bit(button);
      (void)std::move(desktop)
                    .on_mouse_down(button,
                                   [weak, bit](const glaze::MouseDownEvent& e, glaze::Window& w, glaze::App& app) {
                                     (void)weak.update(app, [&](Devices& d, Cx& dcx) {
                                       d.input(w, dcx, [&](DevicesModel& m) { m.forward_button(bit, true, e.position); });
                                     });
                                     app.stop_propagation();
                                   })
                    .on_mouse_up(button, [weak, bit](const glaze::MouseUpEvent& e, glaze::Window& w, glaze::App& app) {
                      (void)weak.update(app, [&](Devices& d, Cx& dcx) {
                        d.input(w, dcx, [&](DevicesModel& m) { m.forward_button(bit, false, e.position); });
                      });
                      app.stop_propagation();
                    });
    }
    (void)std::move(desktop)
            .on_mouse_move([weak](const glaze::MouseMoveEvent& e, glaze::Window& w, glaze::App& app) {
              (void)weak.update(app, [&](Devices& d, Cx& dcx) {
                d.input(w, dcx, [&](DevicesModel& m) { m.pointer_move(e.position); });
              });
            })
            .on_scroll_wheel([weak](const glaze::ScrollWheelEvent& e, glaze::Window& w, glaze::App& app) {
              // Set only when the model sent a wheel step; otherwise the event carries on to
              // whatever else can scroll.
              bool sent = false;
              (void)weak.update(app, [&](Devices& d, Cx& dcx) {
                d.input(w, dcx, [&](DevicesModel& m) {
                  // The flag tells the model whether the deltas count lines or another unit, since
                  // the same number means a different distance in each.
                  sent = m.scroll(e.position, e.delta.delta.x, e.delta.delta.y,
                                  e.delta.kind == glaze::ScrollDelta::Kind::Lines);
                });
              });
              if (sent) app.stop_propagation();
            })
            .on_modifiers_changed([weak](const glaze::ModifiersChangedEvent& e, glaze::Window& w, glaze::App& app) {
              (void)weak.update(app, [&](Devices& d, Cx& dcx) {
                // A modifier change comes as its own event, so pressing Shift alone still reaches
                // the model without any other key.
                d.input(w, dcx, [&](DevicesModel& m) { m.modifiers_changed(remote_modifiers(e.modifiers)); });
              });
            })
            .on_key_down([weak](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase, glaze::Window& w,
                                glaze::App& app) {
              // The handler is given the phase, and acting in Bubble alone keeps one key press
              // from being forwarded twice.
              if (phase != glaze::DispatchPhase::Bubble) return;
              bool taken = false;
              (void)weak.update(app, [&](Devices& d, Cx& dcx) {
                d.input(w, dcx, [&](DevicesModel& m) {
                  // Unlike the panel's buttons, this passes held-key repeats on and leaves their
                  // treatment to the model. The key goes no further in the window only if the
                  // model reports that it took it.
                  taken = m.key_down(e.keystroke.key, remote_modifiers(e.keystroke.modifiers));
                });
              });
              if (taken) app.stop_propagation();
            })
            .on_key_up([weak](const glaze::KeyUpEvent& e, glaze::DispatchPhase phase, glaze::Window& w, glaze::App& app) {
              // Same phase rule as for key presses, so a release is forwarded once.
              if (phase != glaze::DispatchPhase::Bubble) return;
              bool taken = false;
              (void)weak.update(app, [&](Devices& d, Cx& dcx) {
                d.input(w, dcx, [&](DevicesModel& m) {
                  taken = m.key_up(e.keystroke.key, remote_modifiers(e.keystroke.modifiers));
                });
              });
              if (taken) app.stop_propagation();
            });
  }
  glaze::AnyElement area = glaze::into_any_element(std::move(desktop));
  // With a semantic scene the desktop is published as a focusable group named after the model's
  // label; without one the bare element is used.
  if (semantic_scene) {
    semantic::PaintedSemantics node;
    node.role = semantic::Role::Group;
    node.label = model.label() + " desktop";
    node.focus_handle = desktop_focus.id();
    node.author_key = "devices.desktop";
    area = glaze::into_any_element(
        semantic::SemanticElement("devices.desktop", semantic_scene, std::move(area)).snapshot(std::move(node)));
  }
  (void)std::move(root).child(std::move(area));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::devices
