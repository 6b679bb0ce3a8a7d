#include "ui/workspace_view/contour_failure.h"

#include <limits>

namespace halvo::workspace_view {

void report_contour_failure(const semantic::SemanticSceneHandle& scene, PendingContourRecord& pending, std::string text) {
  if (text.find(kContourPreparationPending) != std::string::npos) {
    pending.text = text;
    if (pending.changes < std::numeric_limits<std::uint64_t>::max()) ++pending.changes;
  }
  // The scene keeps a real failure and replaces only an empty, waiting or pending status.
  if (scene) scene->record(semantic::SceneError::factory(std::move(text)));
}

}  // namespace halvo::workspace_view
