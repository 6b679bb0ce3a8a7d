#pragma once
// What the chrome's contour elements do when they cannot paint: the failure becomes the
// semantic scene's status without stopping the frame (an earlier real failure is never
// overwritten, a pending one is), and a failure that mentions the pending preparation is also
// kept in the process-wide pending-contour record, which clears itself once the worker is done.

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::workspace_view {

inline constexpr std::string_view kContourPreparationPending = "contour preparation pending";

struct PendingContourRecord {
  std::string text;
  std::uint64_t changes = 0;  // stops at the largest value rather than wrapping
};

void report_contour_failure(const semantic::SemanticSceneHandle& scene, PendingContourRecord& pending, std::string text);

}  // namespace halvo::workspace_view
