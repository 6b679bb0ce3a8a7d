#pragma once
// What the chrome's contour elements do when they cannot paint: the failure becomes the
// semantic scene's status without stopping the frame (an earlier real failure is never
// overwritten, a pending one is), and a failure that mentions the pending preparation is also
// kept in the process-wide pending-contour record, which clears itself once the worker is done.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/semantic_scene/semantic_scene.h"

namespace glaze {
class App;
class Window;
}  // namespace glaze

namespace halvo::shapes {
class SourceContourCache;
}  // namespace halvo::shapes

namespace halvo::workspace_view {

inline constexpr std::string_view kContourPreparationPending = "contour preparation pending";

struct PendingContourRecord {
  std::string text;
  std::uint64_t changes = 0;  // stops at the largest value rather than wrapping
};

void report_contour_failure(const semantic::SemanticSceneHandle& scene, PendingContourRecord& pending, std::string text);

// The failure callback of a chrome element on a window contour: reports into `scene` and the
// application's pending-contour record.
using ContourFailureCallback = std::function<void(const std::string& text, glaze::Window& window, glaze::App& app)>;
ContourFailureCallback contour_failure_reporter(semantic::SemanticSceneHandle scene);

// The outlines of the chrome drawn on window contours, built once and kept by the application
// from frame to frame.
std::shared_ptr<shapes::SourceContourCache> chrome_contours(glaze::App& app);

}  // namespace halvo::workspace_view
