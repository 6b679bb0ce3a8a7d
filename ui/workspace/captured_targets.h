#pragma once
// Which control of the tree given to assistive technology a request of it names: the drain's
// question (is the node still owned by the tree?) and the routing's (which captured control,
// offering the requested action, does it reach?).

#include <memory>
#include <optional>

#include "glaze/keymap/focus.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/workspace_view/native_actions.h"

namespace halvo::workspace {

// Whether the captured tree still holds the node a request names. A node that is gone is the
// drain's refusal; one that is still there is admitted, whatever it offers now.
bool node_owned(const semantic::CapturedTree& captured, semantic::SemanticId target);

// The captured control a request targets: its node must still be there and not hidden, and
// offer the requested action (text fields answer their own value, selection, focus and click).
// Nothing when it does not: the target is stale. A focus request on a control that no panel
// routes moves the keys to it through its focus handle, found in `focus_map` (none: no handle).
std::optional<workspace_view::CapturedTarget> captured_action_target(const semantic::CapturedTree& captured,
                                                             const accessibility::ActionRequest& request,
                                                             const std::shared_ptr<glaze::FocusMap>& focus_map = {});

}  // namespace halvo::workspace
