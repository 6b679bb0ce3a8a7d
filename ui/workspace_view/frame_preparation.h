#pragma once
// The appearance step of the root render's frame preparation: the pair is pushed to every panel
// on the first frame and on a change only, so a steady frame notifies no panel.

#include <optional>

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

}  // namespace halvo::workspace_view
