#pragma once
// What the application core needs of a window. The framework's `Window` derives from
// `WindowBase`; the core owns windows through it and hands the full `Window` to callbacks.

#include <memory>

#include "glaze/app/entity.h"
#include "glaze/platform/window_handle.h"

namespace glaze {

class Action;
class App;
class Window;

class WindowBase {
 public:
  virtual ~WindowBase() = default;

  virtual Window& as_window() = 0;
  virtual bool has_root_view() const = 0;
  // The root view's entity, once the window is built.
  virtual AnyEntity root_entity() const = 0;
  // Redraw completely on the next frame request, even while drawing.
  virtual void refresh_unconditionally() = 0;
  // Queues the action for dispatch after the current update, at the focus of the moment.
  virtual void dispatch_action(std::unique_ptr<Action> action, App& app) = 0;
  // Whether the rendered frame can take input and some node on the focused path handles it.
  virtual bool can_dispatch_action(const Action& /*action*/, App& /*app*/) { return false; }
  virtual void clear_pending_keystrokes(App& /*app*/) {}
  // Part of opening: draw once before the handle is registered; the appearance change runs deferred.
  virtual void draw(App& app) = 0;
  virtual void appearance_changed(App& /*app*/) {}

  AnyWindowHandle handle;
  // Set when the window is to close; the next update of the window removes it.
  bool removed = false;
};

// The part of a window that learns which entities it rendered changed.
class WindowInvalidator {
 public:
  virtual ~WindowInvalidator() = default;
  virtual bool is_drawing() const = 0;
  // Marks the window dirty (which asks the platform for a frame) for the changed entity.
  virtual void invalidate_view(EntityId changed) = 0;
};

}  // namespace glaze
