#include "ui/workspace/captured_targets.h"

#include <algorithm>
#include <string_view>

#include "ui/chat/chat_accessibility.h"
#include "ui/files/files_view.h"
#include "ui/music/music_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/symbols/symbols_panel.h"

namespace halvo::workspace {

// The panels whose controls mark their action payloads with their own prefix: the route to the
// panel, and what follows the prefix.
namespace {

std::optional<std::pair<workspace_view::SemanticRoute, std::string>> panel_route(const semantic::ActionBinding* binding) {
  const auto* payload = binding ? std::get_if<std::string>(&binding->action.payload) : nullptr;
  if (!payload) return std::nullopt;
  using workspace_view::SemanticRoute;
  const std::pair<std::string_view, SemanticRoute> marks[] = {
      {ui::files::kFinderRowAction, SemanticRoute::FinderRow},
      {ui::chat::kControlAction, SemanticRoute::ChatControl},
      {ui::settings::kControlAction, SemanticRoute::SettingsControl},
      {::halvo::symbols::kControlAction, SemanticRoute::SymbolsControl},
      {ui::music::kControlAction, SemanticRoute::MusicControl},
  };
  for (const auto& [mark, route] : marks)
    if (payload->starts_with(mark)) return std::pair{route, payload->substr(mark.size())};
  return std::nullopt;
}

const glaze::FocusId* focus_handle_of(const semantic::CapturedTree& captured, semantic::SemanticId node) {
  for (const auto& [id, handle] : captured.focus_handles)
    if (id == node) return &handle;
  return nullptr;
}

}  // namespace

bool node_owned(const semantic::CapturedTree& captured, semantic::SemanticId target) {
  return std::ranges::any_of(captured.checked.tree.nodes, [&](const semantic::SemanticNode& n) { return n.id == target; });
}

std::optional<workspace_view::CapturedTarget> captured_action_target(const semantic::CapturedTree& captured,
                                                             const accessibility::ActionRequest& request,
                                                             const std::shared_ptr<glaze::FocusMap>& focus_map) {
  const semantic::SemanticNode* node = nullptr;
  for (const auto& n : captured.checked.tree.nodes)
    if (n.id == request.target) node = &n;
  if (node == nullptr || node->hidden) return std::nullopt;
  const semantic::ActionBinding* binding = nullptr;
  for (const auto& b : captured.bindings)
    if (b.node == request.target && b.kind == request.action) binding = &b;
  const auto role = static_cast<semantic::Role>(node->role);
  const bool field = role == semantic::Role::TextInput || role == semantic::Role::MultilineTextInput ||
                     role == semantic::Role::PasswordInput;
  // The text fields answer their own value and selection actions; the fields' focus and click
  // need no binding either.
  const bool field_action = field && (request.action == semantic::ActionKind::SetValue ||
                                      request.action == semantic::ActionKind::ReplaceSelectedText ||
                                      request.action == semantic::ActionKind::SetTextSelection ||
                                      request.action == semantic::ActionKind::Focus ||
                                      request.action == semantic::ActionKind::Click);
  workspace_view::CapturedTarget target;
  target.semantic_id = node->author_id;
  if (binding == nullptr && !field_action) {
    // A dimmed control publishes no press; asked for one anyway, it says it is dimmed rather
    // than that its view is gone or not connected.
    if (!node->disabled) return std::nullopt;
    target.route = workspace_view::SemanticRoute::DisabledControl;
    return target;
  }
  if (binding) target.action = binding->action;
  if (field && (node->author_id == "halvo.document.editor" || node->author_id == "halvo.notes.editor" ||
                node->author_id == "halvo.voice.editor")) {
    target.route = workspace_view::SemanticRoute::EditorControl;
  } else if (field && node->author_id == "halvo.field.terminal" && request.action == semantic::ActionKind::Focus) {
    // The bar's terminal field takes the keys only while its input still owns the terminal; the
    // focus route checks that before it moves them.
    target.route = workspace_view::SemanticRoute::Focus;
    if (const auto* handle = focus_handle_of(captured, request.target); handle && focus_map)
      target.focus = glaze::FocusHandle::for_id(*handle, focus_map);
  } else if (field) {
    target.route = workspace_view::SemanticRoute::TextField;
    // The field's focus identity as it was captured, which the terminal field's owner check
    // compares with the input that holds the terminal now.
    if (const auto* handle = focus_handle_of(captured, request.target); handle && focus_map)
      target.focus = glaze::FocusHandle::for_id(*handle, focus_map);
  } else if (node->author_id.starts_with("native-page.")) {
    // A page control's press and focus both go to the page, which checks its captured owner.
    target.route = workspace_view::SemanticRoute::Command;
  } else if (node->author_id.starts_with("terminal.")) {
    target.route = workspace_view::SemanticRoute::TerminalControl;
  } else if (auto owned = panel_route(binding)) {
    target.route = owned->first;
    // A Settings control is routed by the name it was drawn with; the others by their own id.
    if (owned->first == workspace_view::SemanticRoute::SettingsControl) target.semantic_id = owned->second;
  } else if (const auto* verb = binding ? std::get_if<std::string>(&binding->action.payload) : nullptr;
             verb && request.action == semantic::ActionKind::Click) {
    // A chrome control's press runs its verb through the shell router.
    target.route = workspace_view::SemanticRoute::Command;
    target.semantic_id = *verb;
  } else if (const auto* handle = focus_handle_of(captured, request.target);
             handle && request.action == semantic::ActionKind::Focus && !node->disabled) {
    // A focusable control that no panel routes takes the keys, as a click on it gives them.
    target.route = workspace_view::SemanticRoute::Focus;
    if (focus_map) target.focus = glaze::FocusHandle::for_id(*handle, focus_map);
  } else {
    target.route = node->disabled ? workspace_view::SemanticRoute::DisabledControl
                                  : workspace_view::SemanticRoute::UnconnectedSurface;
  }
  return target;
}

}  // namespace halvo::workspace
