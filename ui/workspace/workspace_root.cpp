// The mode chooser: its opening, its keys, its closing and its confirmation.

#include <algorithm>
#include <cstdio>

#include "ui/workspace/workspace.h"
#include "ui/workspace_view/mode_chooser.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;
std::string pod_control_id(WorkspaceMode mode) { return "workspace.mode-pod." + std::string(mode.key()); }
}  // namespace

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

}  // namespace halvo::workspace
