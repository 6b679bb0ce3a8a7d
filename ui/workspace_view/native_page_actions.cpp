#include "ui/workspace_view/native_page_actions.h"

#include <algorithm>

namespace halvo::workspace_view {

std::expected<NativePageAction, std::string> check_native_page_action(std::string_view key,
                                                                      const accessibility::ActionRequest& request,
                                                                      const NativePageScene& scene) {
  NativePageAction action;
  std::string_view owner;
  WorkspaceMode page_mode = WorkspaceMode::paper;
  if (key.starts_with(kPaperControlPrefix)) {
    action.paper = true;
    owner = key.substr(kPaperControlPrefix.size());
  } else if (key.starts_with(kProjectControlPrefix)) {
    if (!scene.project_preview) return std::unexpected("The Project preview is no longer active.");
    page_mode = WorkspaceMode::projects;
    owner = key.substr(kProjectControlPrefix.size());
  } else {
    return std::unexpected("Unknown native page control.");
  }
  const ViewState& v = scene.view;
  if (scene.quitting || v.surface || v.mode != page_mode || compact(v.presentation))
    return std::unexpected("The captured page is no longer active.");
  // The owner is three numbers; what they are is the page's own check. A fourth part, or a request
  // that carries a payload, is not an action a page control takes.
  const auto separators = std::count(owner.begin(), owner.end(), ':');
  if (separators < 2) return std::unexpected("Missing page control owner.");
  if (separators > 2 || request.text || request.number || request.selection)
    return std::unexpected("Invalid page control action.");
  if (request.action == semantic::ActionKind::Click) action.press = true;
  else if (request.action != semantic::ActionKind::Focus) action.other_kind = true;
  return action;
}

}  // namespace halvo::workspace_view
