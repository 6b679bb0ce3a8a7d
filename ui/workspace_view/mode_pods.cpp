/*
 * Builds the pod order, looks up and focuses a pod by its place in that order, and draws the
 * window-control glyphs. Focus goes through the same order as display, so an index means the same
 * pod in both. Glyph paths are built in absolute coordinates, which is why painting caches them by
 * origin.
 */
#include "ui/workspace_view/mode_pods.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ui/contour_paint/built_path.h"

namespace halvo::workspace_view {

std::vector<WorkspaceMode> visible_mode_order(const std::vector<std::uint8_t>& mode_list) {
  std::vector<WorkspaceMode> order;
  std::array<bool, WorkspaceMode::kCount> listed{};
  // from_id is tested first, so a code it rejects never indexes listed. Repeats keep their first
  // place: if 3 and 1 are valid codes, {3, 1, 3} starts the order with 3, 1, and the loop below
  // appends the remaining modes once each.
  for (std::uint8_t code : mode_list)
    if (auto mode = WorkspaceMode::from_id(code); mode && !listed[code]) {
      listed[code] = true;
      order.push_back(*mode);
    }
  for (WorkspaceMode mode : WorkspaceMode::all())
    if (!listed[mode.id()]) order.push_back(mode);
  return order;
}

std::optional<WorkspaceMode> visible_mode_at(const std::vector<std::uint8_t>& mode_list, std::size_t index) {
  const auto order = visible_mode_order(mode_list);
  if (index >= order.size()) return std::nullopt;
  return order[index];
}

bool focus_mode_pod(const std::vector<std::uint8_t>& mode_list, std::size_t index,
                    const std::map<std::string, glaze::FocusHandle>& focus_targets, glaze::Window& window) {
  const auto mode = visible_mode_at(mode_list, index);
  if (!mode) return false;
  const auto target = focus_targets.find("workspace.mode-pod." + std::string(mode->key()));
  if (target == focus_targets.end()) return false;
  window.focus(target->second.id());
  return true;
}

glaze::contour::PathBuilder control_glyph_path(ControlGlyph glyph, glaze::contour::Point o) {
  auto at = [o](float dx, float dy) { return glaze::contour::Point{o.x + dx, o.y + dy}; };
  auto path = glaze::contour::PathBuilder::stroke(kControlGlyphStroke);
  switch (glyph) {
    case ControlGlyph::Cross:
      path.move_to(at(3, 3)).line_to(at(11, 11)).move_to(at(11, 3)).line_to(at(3, 11));
      break;
    case ControlGlyph::Bar:
      path.move_to(at(3, 9)).line_to(at(11, 9));
      break;
    case ControlGlyph::Square:
      path.move_to(at(3, 3)).line_to(at(11, 3)).line_to(at(11, 11)).line_to(at(3, 11)).close();
      break;
    case ControlGlyph::Overlap:
      path.move_to(at(5, 3)).line_to(at(11, 3)).line_to(at(11, 9));
      path.move_to(at(3, 5)).line_to(at(9, 5)).line_to(at(9, 11)).line_to(at(3, 11)).close();
      break;
  }
  return path;
}

void paint_control_glyph(glaze::Window& window, glaze::Bounds<float> bounds, ControlGlyph glyph, glaze::Hsla colour) {
  // The controls are painted every frame where they stood the frame before: each kind keeps the
  // path it built last, for as long as its origin stays.
  struct Built {
    glaze::contour::Point origin;
    glaze::contour::Path path;
  };
  thread_local std::array<std::optional<Built>, 4> last;
  const glaze::contour::Point origin{bounds.origin.x, bounds.origin.y};
  // One slot per glyph kind and thread. The colour is no part of the key because it is applied at
  // paint time, so a hover tint reuses the path, while two buttons with the same glyph at
  // different origins would replace each other's entry.
  auto& kept = last.at(static_cast<std::size_t>(glyph) % last.size());
  if (!kept || kept->origin.x != origin.x || kept->origin.y != origin.y) {
    auto built = control_glyph_path(glyph, origin).build();
    // A glyph that cannot be built is left out of this frame; the button still works.
    if (!built) {
      // Emptying the slot drops the path built for the old origin and makes the next call try
      // again.
      kept.reset();
      return;
    }
    kept = Built{origin, std::move(*built)};
  }
  contour_paint::paint_built_path(window, kept->path, glaze::solid_background(colour));
}

}  // namespace halvo::workspace_view
