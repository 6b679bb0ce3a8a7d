/*
 * Routes contour paint failures to the semantic scene and, for those still waiting on preparation,
 * to an application-wide record as well. The reporter binds a scene once and looks the record up
 * in the app at each failure; the shared contour cache is an application global too.
 */
#include "ui/workspace_view/contour_failure.h"

#include <limits>

#include "glaze/app/app.h"
#include "ui/source_shapes/source_contour_cache.h"

namespace halvo::workspace_view {

void report_contour_failure(const semantic::SemanticSceneHandle& scene, PendingContourRecord& pending, std::string text) {
  // A substring match, so longer messages containing the phrase count; other failures leave the
  // record untouched.
  if (text.find(kContourPreparationPending) != std::string::npos) {
    // Copied, because the text is moved into the scene below.
    pending.text = text;
    if (pending.changes < std::numeric_limits<std::uint64_t>::max()) ++pending.changes;
  }
  // The scene keeps a real failure and replaces only an empty, waiting or pending status.
  if (scene) scene->record(semantic::SceneError::factory(std::move(text)));
}

ContourFailureCallback contour_failure_reporter(semantic::SemanticSceneHandle scene) {
  return [scene = std::move(scene)](const std::string& text, glaze::Window&, glaze::App& app) {
    report_contour_failure(scene, app.default_global<PendingContourRecord>(), text);
  };
}

namespace {

struct ChromeContours {
  std::shared_ptr<shapes::SourceContourCache> cache = std::make_shared<shapes::SourceContourCache>();
};

}  // namespace

std::shared_ptr<shapes::SourceContourCache> chrome_contours(glaze::App& app) {
  return app.default_global<ChromeContours>().cache;
}

}  // namespace halvo::workspace_view
