#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::semantic {

namespace {

// A view that refuses to describe what it painted (too much text, a secret, geometry it cannot
// name) costs only its own node; a view whose paint is not yet current fails the capture, so
// the published tree stays the last whole one until the next frame.
bool describes_only_this_node(const SceneError& error) {
  switch (error.kind) {
    case SceneErrorKind::PayloadLimit:
    case SceneErrorKind::SecretExposure:
      return true;
    case SceneErrorKind::Factory:
      return error.message != "text layout is stale" && error.message != "selection changed since text paint" &&
             error.message != "editor changed since its captured paint";
    default:
      return false;
  }
}

}  // namespace

std::pair<glaze::LayoutId, std::monostate> SemanticElement::request_layout(const std::optional<glaze::GlobalElementId>&,
                                                                           glaze::Window& window, glaze::App& app) {
  // The wrapper takes its child's place in layout.
  return {child_.request_layout(window, app), {}};
}

std::monostate SemanticElement::prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds,
                                         std::monostate&, glaze::Window& window, glaze::App& app) {
  if (root_) scene_->begin_capture(window);
  generation_ = scene_->generation();
  entry_ = scene_->register_entry(key_, root_, bounds, window);
  child_.prepaint(window, app);
  if (entry_) scene_->close_entry(*entry_);
  return {};
}

void SemanticElement::paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float>, std::monostate&,
                            std::monostate&, glaze::Window& window, glaze::App& app) {
  child_.paint(window, app);
  if (!entry_) {
    if (!root_) return;
  } else {
    if (provider_) {
      auto provided = provider_(window, app);
      if (provided)
        scene_->report_painted(*entry_, generation_, std::move(*provided), window);
      else if (describes_only_this_node(provided.error()))
        scene_->withhold(*entry_, generation_, std::move(provided).error());
      else
        scene_->record(std::move(provided).error());
    } else {
      // An element is painted once, in the frame it was built for.
      scene_->report_painted(*entry_, generation_, std::move(snapshot_), window);
    }
  }
  if (root_) {
    const glaze::WindowId window_id = window.handle.window_id;
    app.defer([scene = scene_, window_id, generation = generation_](glaze::App& app) {
      (void)app.update_window(window_id, [&](glaze::Window& window, glaze::App&) { scene->finish(generation, window); });
    });
  }
}

}  // namespace halvo::semantic
