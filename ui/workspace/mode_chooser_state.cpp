// The mode chooser's opening, keys, closing and confirmation.

#include "ui/workspace/mode_chooser_state.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/window/window.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace_view/mode_chooser.h"
#include "ui/workspace_view/mode_pods.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;
std::string pod_control_id(WorkspaceMode mode) { return "workspace.mode-pod." + std::string(mode.key()); }
}  // namespace

bool Workspace::mode_chooser_open() const { return chooser_->shown; }

std::vector<WorkspaceMode> ModeChooserState::modes(const Workspace& ws) {
  return workspace_view::visible_mode_order(ws.mode_list());
}

void ModeChooserState::choose(Workspace& ws, Window& window, Context<Workspace>& cx) {
  if (shown) return confirm_mode_chooser(ws, &window, cx);
  open_mode_chooser(ws, window.focus_id(), cx);
}

void ModeChooserState::open_mode_chooser(Workspace& ws, std::optional<glaze::FocusId> focus, Context<Workspace>& cx) {
  if (ws.closing()) return;
  chooser_focus = focus;
  const auto offered = modes(ws);
  const auto at = std::find(offered.begin(), offered.end(), ws.mode());
  index = at == offered.end() ? 0 : static_cast<std::size_t>(at - offered.begin());
  shown = true;
  if (pod_focus.empty())
    for (WorkspaceMode mode : WorkspaceMode::all())
      pod_focus.emplace(pod_control_id(mode), cx.focus_handle());
  // The focus moves to the selected mode's pod.
  if (index < offered.size()) ws.move_focus(pod_focus.at(pod_control_id(offered[index])).id(), cx);
  ws.fit_window(cx);
  cx.notify();
}

bool ModeChooserState::key(Workspace& ws, const glaze::Keystroke& keystroke, Window& window, Context<Workspace>& cx) {
  if (!shown) return false;
  const auto& held = keystroke.modifiers;
  if (held.control || held.alt || held.shift || held.platform || held.function) return false;
  const std::string_view key = keystroke.key;
  if (key == "escape") {
    close(ws, &window, cx);
    return true;
  }
  const auto offered = modes(ws);
  if (key == "enter" || key == "space") {
    // The pod goes the way a "mode:" command from anywhere else goes, so it opens the mode in
    // the presentation that mode asks for.
    if (index < offered.size())
      if (auto refused = ws.route_shell_action(fmt::format("mode:{}", offered[index].key()), cx))
        ws.set_notice(std::move(*refused), cx);
    cx.notify();
    return true;
  }
  const int step = workspace_view::chooser_key_step(key, false);
  if (step == 0) return false;
  if (offered.empty()) return true;
  index = workspace_view::chooser_step(index, offered.size(), step);
  (void)workspace_view::focus_mode_pod(ws.mode_list(), index, pod_focus, window);
  cx.notify();
  return true;
}

void ModeChooserState::close(Workspace& ws, Window& window, Context<Workspace>& cx) { close(ws, &window, cx); }

void ModeChooserState::close(Workspace& ws, Window* window, Context<Workspace>& cx) {
  // Only closes: the highlighted mode is not applied. A second close finds no remembered focus
  // and gives the focus to the current mode's composer.
  shown = false;
  const auto focus = std::exchange(chooser_focus, std::nullopt);
  if (focus && window) window->focus(*focus);
  else if (focus) ws.move_focus(*focus, cx);
  else ws.focus_composer(cx);
  ws.fit_window(cx);
  cx.notify();
}

void ModeChooserState::confirm_mode_chooser(Workspace& ws, Window* window, Context<Workspace>& cx) {
  if (!shown) return;
  const auto offered = modes(ws);
  const WorkspaceMode selected = index < offered.size() ? offered[index] : ws.mode();
  const auto focus = std::exchange(chooser_focus, std::nullopt);
  shown = false;
  if (selected != ws.mode()) ws.set_mode(selected, ws.presentation(), cx);
  if (focus && window) window->focus(*focus);
  else ws.focus_composer(cx);
  ws.fit_window(cx);
  cx.notify();
}

}  // namespace halvo::workspace
