// Pointer events against the rendered frame: the stored hit test and cursor follow the pointer,
// mouse listeners run in a capture and a bubble phase, and an application drag ends at release.

#include "glaze/window/window.h"
#include "glaze/window/external_paths.h"

namespace glaze {

void Window::on_mouse_event(MouseListener listener) { next_frame_.mouse_listeners.push_back(std::move(listener)); }

void Window::set_cursor_style(CursorStyle style, const Hitbox& hitbox) {
  next_frame_.cursor_requests.push_back(CursorRequest{hitbox.id, style});
}

void Window::set_window_cursor_style(CursorStyle style) {
  next_frame_.cursor_requests.push_back(CursorRequest{std::nullopt, style});
}

void Window::reset_cursor_style(App& app) {
  if (!hovered_) return;
  std::optional<CursorStyle> taken;
  const auto& requests = rendered_frame_.cursor_requests;
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    if (!it->hitbox) {
      taken = it->style;  // a whole-window request wins over any hitbox request
      break;
    }
    if (!taken && it->hitbox->is_hovered(*this)) taken = it->style;
  }
  app.platform().set_cursor_style(taken.value_or(CursorStyle::Arrow));
}

void Window::dispatch_mouse_event(const InputEvent& original, App& app) {
  keys_.default_prevented = false;
  // A drag that ends during this event (files leaving, a drop listener taking it, whether or not
  // it accepts) must not stay drawn with its drag-over styles, so the window is redrawn then.
  const bool was_dragging = app.active_drag.has_value();
  InputEvent event = original;
  if (const auto* e = std::get_if<MouseDownEvent>(&original)) {
    mouse_position_ = e->position;
    modifiers_ = e->modifiers;
    if (std::exchange(keys_.focus_by_keyboard, false)) refresh();
  } else if (const auto* e = std::get_if<MouseUpEvent>(&original)) {
    mouse_position_ = e->position;
    modifiers_ = e->modifiers;
  } else if (const auto* e = std::get_if<MouseMoveEvent>(&original)) {
    mouse_position_ = e->position;
    modifiers_ = e->modifiers;
  } else if (const auto* e = std::get_if<ScrollWheelEvent>(&original)) {
    mouse_position_ = e->position;
    modifiers_ = e->modifiers;
  } else if (const auto* e = std::get_if<MouseExitEvent>(&original)) {
    modifiers_ = e->modifiers;
  } else if (const auto* drop = std::get_if<FileDropEvent>(&original)) {
    if (const auto* entered = std::get_if<FileDropEvent::Entered>(&drop->kind)) {
      mouse_position_ = entered->position;
      if (!app.active_drag) {
        ExternalPaths paths{entered->paths};
        auto view = app.new_entity<ExternalPaths>([&](Context<ExternalPaths>&) { return paths; });
        ActiveDrag drag;
        drag.view = std::make_shared<const AnyView>(AnyView::from_entity(view));
        drag.value = AnyBox::make(std::move(paths));
        drag.cursor_offset = entered->position;
        app.active_drag = std::move(drag);
      }
      event = MouseMoveEvent{entered->position, MouseButton::Left, Modifiers{}};
    } else if (const auto* pending = std::get_if<FileDropEvent::Pending>(&drop->kind)) {
      mouse_position_ = pending->position;
      event = MouseMoveEvent{pending->position, MouseButton::Left, Modifiers{}};
    } else if (const auto* submit = std::get_if<FileDropEvent::Submit>(&drop->kind)) {
      app.platform().activate(true);
      mouse_position_ = submit->position;
      event = MouseUpEvent{MouseButton::Left, submit->position, Modifiers{}, 1};
    } else {
      app.active_drag.reset();
    }
  }

  HitTest result = hit_test(mouse_position_);
  if (!(result == mouse_hit_test_)) {
    mouse_hit_test_ = std::move(result);
    reset_cursor_style(app);
  }

  // The listeners are moved out while they run; whatever they add to the list meanwhile goes.
  std::vector<MouseListener> listeners = std::move(rendered_frame_.mouse_listeners);
  rendered_frame_.mouse_listeners.clear();
  bool stopped = false;
  for (auto& listener : listeners) {
    listener(event, DispatchPhase::Capture, *this, app);
    if (!app.propagate_event()) {
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
      (*it)(event, DispatchPhase::Bubble, *this, app);
      if (!app.propagate_event()) break;
    }
  }
  rendered_frame_.mouse_listeners = std::move(listeners);

  if (app.active_drag) {
    if (std::holds_alternative<MouseMoveEvent>(event)) {
      refresh();
    } else if (std::holds_alternative<MouseUpEvent>(event)) {
      app.active_drag.reset();
      refresh();
    }
  } else if (was_dragging) {
    refresh();
  }
}

}  // namespace glaze
