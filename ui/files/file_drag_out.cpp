/*
 * Turns one recorded press into at most one drag attempt, emptying `pending` before trying, so a
 * failure is reported once and not on each further move.
 */
#include "ui/files/file_drag_out.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

namespace halvo::ui::files {

std::optional<std::string> drag_out_move(std::optional<PendingDrag>& pending, bool left_held, glaze::Point<float> at,
                                         const std::function<Status(const std::string&)>& start_drag) {
  if (!pending) return std::nullopt;
  if (!left_held) {
    pending.reset();
    return std::nullopt;
  }
  // The straight-line distance must exceed the limit: 3 by 4 pixels gives exactly 5 and still
  // waits.
  if (std::hypot(at.x - pending->at.x, at.y - pending->at.y) <= kDragOutDistance) return std::nullopt;
  std::string path;
  path.swap(pending->path);
  pending.reset();
  std::error_code error;
  if (!path.starts_with('/') || !std::filesystem::is_regular_file(path, error))
    return fmt::format("{}{}", kDragFailed, kNotALocalFile);
  if (auto started = start_drag(path); !started) return fmt::format("{}{}", kDragFailed, started.error().message);
  return std::nullopt;
}

}  // namespace halvo::ui::files
