#pragma once
// "Open published project view": shows again the project page the display helper retains, for
// the 900 seconds a reopened view lives.

#include <memory>
#include <optional>
#include <string>

#include "platform/display/runtime.h"

namespace halvo::shell_tasks {

inline constexpr double kReopenedProjectSeconds = 900;

// What reopening needs of the runtime, so the refusals can be shown without a helper running.
class ProjectDisplay {
 public:
  virtual ~ProjectDisplay() = default;
  virtual std::shared_ptr<const display_runtime::DisplaySnapshot> snapshot() = 0;
  // The failure's text, or nothing when the request was queued.
  virtual std::optional<std::string> submit_show(display::ShowView view) = 0;
};

// The refusal to show, or nothing when the show request is queued (its receipt reaches the
// display pump). A null display is a workspace whose display runtime never started.
std::optional<std::string> open_retained_project(ProjectDisplay* display);
std::optional<std::string> open_retained_project(const std::shared_ptr<display_runtime::DisplayRuntime>& runtime);

}  // namespace halvo::shell_tasks
