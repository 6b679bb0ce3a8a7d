#pragma once
// Dragging a file out of the window: a left press on a file row of the files panel records a
// pending drag; once the pointer moved more than 5 pixels with the button held, the pending drag
// becomes one native file drag, or a status text saying why it could not.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/platform/input.h"
#include "glaze/window/window.h"

namespace halvo::files {

inline constexpr float kDragOutDistance = 5.0f;
inline constexpr std::string_view kDragFailed = "Could not drag file: ";
inline constexpr std::string_view kNotALocalFile = "drag source must be an existing local file";

struct PendingDrag {
  std::string path;
  glaze::Point<float> at;  // the press point, window pixels
};

// One mouse move over the file list. Returns the new status text when the move ended the
// pending drag with a message; `start_drag` is the window's native file drag.
std::optional<std::string> drag_out_move(std::optional<PendingDrag>& pending, bool left_held, glaze::Point<float> at,
                                         const std::function<Status(const std::string&)>& start_drag);

// The file list's mouse-move listener, for a panel `P` with `pending_drag()` (the optional
// `PendingDrag`) and `set_status_text(std::string)`; it runs inside an update of the panel.
template <typename P>
auto on_drag_out_move(glaze::WeakEntity<P> weak) {
  return [weak](const glaze::MouseMoveEvent& e, glaze::Window& window, glaze::App& app) {
    auto strong = weak.upgrade();
    if (!strong) return;
    strong->update(app, [&](P& panel, glaze::Context<P>& cx) {
      if (!panel.pending_drag()) return;
      auto status = drag_out_move(panel.pending_drag(), e.pressed_button == glaze::MouseButton::Left, e.position,
                                  [&](const std::string& path) { return window.platform_window().start_native_file_drag(path); });
      if (!status) return;
      panel.set_status_text(std::move(*status));
      cx.notify();
    });
  };
}

}  // namespace halvo::files
