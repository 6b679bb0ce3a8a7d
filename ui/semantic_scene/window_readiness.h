#pragma once
// The readiness a window's semantic capture waits for, read from the window itself: its contour
// preparation (the contour service's frame store and budget), its text-input owner (the native
// input-context reset) and the prepared masks that nodes with contour bounds are checked against.

#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::semantic {

// Ready for a window without a contour service.
ReadinessState window_contour_readiness(glaze::Window& window);
ReadinessState window_input_owner_readiness(glaze::Window& window);
// The window's current contour clip chain (none outside every contour), and the prepared mask
// of such a chain: through the window's contour worker when it has one (pending until the worker
// prepared it), else rasterised here.
std::expected<ContourBinding, std::string> window_contour_binding(glaze::Window& window);
ContourMaskState window_contour_mask(glaze::Window& window, const ContourBinding& binding);
// The hooks, for the scene of a window.
WindowReadiness window_readiness();

}  // namespace halvo::semantic
