#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::semantic {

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
