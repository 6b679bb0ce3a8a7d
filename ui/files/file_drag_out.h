#pragma once
// Dragging a file out of the window: a left press on a file row of the files panel records a
// pending drag; once the pointer moved more than 5 pixels with the button held, the pending drag
// becomes one native file drag, or a status text saying why it could not.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/platform/geometry.h"

namespace halvo::ui::files {

inline constexpr float kDragOutDistance = 5.0f;
inline constexpr std::string_view kDragFailed = "Could not drag file: ";
inline constexpr std::string_view kNotALocalFile = "drag source must be an existing local file";

struct PendingDrag {
  std::string path;
  glaze::Point<float> at;  // the press point, window pixels
};

// One mouse move over the file list. Returns the new status text when the move ended the
// pending drag with a message; `start_drag` is the window's native file drag. Only an existing
// regular file at an absolute path is handed to it: the file may have gone since the press.
std::optional<std::string> drag_out_move(std::optional<PendingDrag>& pending, bool left_held, glaze::Point<float> at,
                                         const std::function<Status(const std::string&)>& start_drag);

}  // namespace halvo::ui::files
