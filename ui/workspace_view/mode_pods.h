#pragma once
// The order in which the chooser shows its mode pods, keyboard focus for one of them, and the
// glyphs drawn on the window-control buttons.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "glaze/contour/path_builder.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"

namespace halvo::workspace_view {

// The workspace's own mode list first (in its order), then every other mode by code.
std::vector<WorkspaceMode> visible_mode_order(const std::vector<std::uint8_t>& mode_list);
// The mode at `index` of that order; none past its end.
std::optional<WorkspaceMode> visible_mode_at(const std::vector<std::uint8_t>& mode_list, std::size_t index);

// Gives keyboard focus to the pod "workspace.mode-pod.{key}" of the mode at `index`, when that
// pod registered a focus handle (was drawn); false when nothing changed. Kept for tests: the
// workspace focuses its pods through the handles it keeps for them.
bool focus_mode_pod(const std::vector<std::uint8_t>& mode_list, std::size_t index,
                    const std::map<std::string, glaze::FocusHandle>& focus_targets, glaze::Window& window);

// The window-control glyphs: 0 a cross (close), 1 a bar (minimize), 2 a square (zoom), 3 two
// overlapping squares (restore), stroked 1.4 pixels wide from the glyph's top-left corner.
enum class ControlGlyph : std::uint8_t { Cross = 0, Bar = 1, Square = 2, Overlap = 3 };
inline constexpr float kControlGlyphStroke = 1.4f;
glaze::contour::PathBuilder control_glyph_path(ControlGlyph glyph, glaze::contour::Point origin);
void paint_control_glyph(glaze::Window& window, glaze::Bounds<float> bounds, ControlGlyph glyph, glaze::Hsla colour);

}  // namespace halvo::workspace_view
