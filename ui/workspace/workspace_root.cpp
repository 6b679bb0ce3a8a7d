// What the window-wide root listeners call: the back step's parts, the mode chooser, the
// presentation toggles and the launcher menu's actions.

#include <algorithm>
#include <cstdio>

#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace_view/mode_chooser.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;
std::string pod_control_id(WorkspaceMode mode) { return "workspace.mode-pod." + std::string(mode.key()); }
}  // namespace

bool Workspace::tabs_overlay_shown() const { return join<BrowserJoin>().tab_list_open(); }

void Workspace::hide_tabs_overlay(Context<Workspace>& cx) {
  join<BrowserJoin>().close_tab_list();
  cx.notify();
}

std::vector<WorkspaceMode> Workspace::chooser_modes() const {
  // The workspace keeps no ordered mode list of its own: every mode in enum order.
  return {WorkspaceMode::all().begin(), WorkspaceMode::all().end()};
}

void Workspace::choose_mode(Window& window, Context<Workspace>& cx) {
  if (choose_mode_) return confirm_mode_chooser(&window, cx);
  open_mode_chooser(window.focus_id(), cx);
}

void Workspace::open_mode_chooser(std::optional<glaze::FocusId> focus, Context<Workspace>& cx) {
  if (closing()) return;
  chooser_focus_ = focus;
  const auto modes = chooser_modes();
  const auto at = std::find(modes.begin(), modes.end(), mode_);
  chooser_index_ = at == modes.end() ? 0 : static_cast<std::size_t>(at - modes.begin());
  choose_mode_ = true;
  if (pod_focus_.empty())
    for (WorkspaceMode mode : WorkspaceMode::all())
      pod_focus_.emplace(pod_control_id(mode), cx.focus_handle());
  // The focus moves to the selected mode's pod.
  if (chooser_index_ < modes.size()) move_focus(pod_focus_.at(pod_control_id(modes[chooser_index_])).id(), cx);
  fit_window(cx);
  cx.notify();
}

bool Workspace::chooser_key(const glaze::Keystroke& keystroke, Context<Workspace>& cx) {
  if (!choose_mode_) return false;
  const auto& held = keystroke.modifiers;
  const int step = workspace_view::chooser_key_step(keystroke.key, held.shift,
                                                    held.control || held.alt || held.platform || held.function);
  if (step == 0) return false;
  const auto modes = chooser_modes();
  if (modes.empty()) return true;
  chooser_index_ = workspace_view::chooser_step(chooser_index_, modes.size(), step);
  if (auto pod = pod_focus_.find(pod_control_id(modes[chooser_index_])); pod != pod_focus_.end())
    move_focus(pod->second.id(), cx);
  cx.notify();
  return true;
}

void Workspace::close_mode_chooser(Window& window, Context<Workspace>& cx) {
  // Only closes: the highlighted mode is not applied. A second close finds no remembered focus
  // and gives the focus to the current mode's composer.
  choose_mode_ = false;
  const auto focus = std::exchange(chooser_focus_, std::nullopt);
  if (focus) window.focus(*focus);
  else focus_composer(cx);
  fit_window(cx);
  cx.notify();
}

void Workspace::confirm_mode_chooser(Window* window, Context<Workspace>& cx) {
  if (!choose_mode_) return;
  const auto modes = chooser_modes();
  const WorkspaceMode selected = chooser_index_ < modes.size() ? modes[chooser_index_] : mode_;
  const auto focus = std::exchange(chooser_focus_, std::nullopt);
  choose_mode_ = false;
  if (selected != mode_) set_mode(selected, presentation_, cx);
  if (focus && window) window->focus(*focus);
  else focus_composer(cx);
  fit_window(cx);
  cx.notify();
}

void Workspace::general_back(Window&, Context<Workspace>& cx) {
  // An open quicklink form is the first thing the back step leaves.
  if (join<QuicklinkJoin>().close_for_back(*this, cx)) return;
  clear_notice(cx);
  collapse(cx);
}

void Workspace::transition_to_mode(int mode, Window&, Context<Workspace>& cx) {
  auto target = WorkspaceMode::from_id(static_cast<std::uint8_t>(mode));
  if (!target) return;
  set_mode(*target, *target == WorkspaceMode::settings ? kExpandedPresentation : presentation_, cx);
}

void Workspace::toggle_focus(Window&, Context<Workspace>& cx) {
  if (auto refused = toggle_compositor_presentation(true, cx)) set_notice(std::move(*refused), cx);
}

void Workspace::toggle_fullsize(Window&, Context<Workspace>& cx) {
  if (auto refused = toggle_compositor_presentation(false, cx)) set_notice(std::move(*refused), cx);
}

void Workspace::toggle_size(Window&, Context<Workspace>& cx) {
  if (auto refused = route_shell_action("size", cx)) set_notice(std::move(*refused), cx);
}


}  // namespace halvo::workspace
