#pragma once
// The appearance step of the root render's frame preparation: the pair is pushed to every panel
// on the first frame and on a change only, so a steady frame notifies no panel.

#include <optional>
#include <string>
#include <string_view>

#include "ui/theme/theme.h"

namespace halvo::workspace_view {

class AppearancePush {
 public:
  // True when `now` must be pushed to the main panels this frame; it is then stored.
  bool take(theme::Appearance now) {
    if (pushed_ && *pushed_ == now) return false;
    pushed_ = now;
    return true;
  }
  const std::optional<theme::Appearance>& pushed() const { return pushed_; }

 private:
  std::optional<theme::Appearance> pushed_;
};

// The contour step of the frame preparation: the window's last candidate frame, when its contour
// work refused it, is shown once as the notice; the same refusal frame after frame is not shown
// again until a frame was drawn without one or the refusal's text changed.
inline constexpr std::string_view kContourFrameRefused = "The contour frame was refused: {}";

class ContourRefusalOnce {
 public:
  // `refusal` is the last frame's refusal text, none when it was not refused. The notice to
  // show this frame, or none.
  std::optional<std::string> take(std::optional<std::string_view> refusal);

 private:
  std::optional<std::string> shown_;
};

}  // namespace halvo::workspace_view
