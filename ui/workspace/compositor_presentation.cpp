// What only a compositor that places this window (native Wayland on Hyprland) does for it:
// Fullsize and Focus (maximised and fullscreen).

#include "ui/workspace/workspace.h"
#include "ui/workspace/mode_chooser_state.h"
#include "ui/workspace/workspace_window_geometry.h"

namespace halvo::workspace {
namespace {

inline constexpr std::uint8_t kCompositorFullsize = 4;
inline constexpr std::uint8_t kCompositorFocus = 5;

}  // namespace

std::optional<std::string> Workspace::toggle_compositor_presentation(bool focus, glaze::Context<Workspace>& cx) {
  if (!window_geometry_->compositor_places_window()) return std::string(focus ? kFocusNeedsHyprland : kFullsizeNeedsHyprland);
  // A surface keeps the presentation it was opened over.
  if (join_over_view() != nullptr || tool_surface_) return std::nullopt;
  if (!focus) {
    set_mode(mode_, presentation_ == kCompositorFullsize ? kWorkspacePresentation : kCompositorFullsize, cx);
    return std::nullopt;
  }
  // The mode chooser keeps the presentation it opened over.
  if (chooser_->shown) return std::nullopt;
  std::uint8_t target = kCompositorFocus;
  if (presentation_ == kCompositorFocus) {
    target = pre_focus_presentation_.value_or(kWorkspacePresentation);
    pre_focus_presentation_.reset();
  } else {
    pre_focus_presentation_ = presentation_;
  }
  set_mode(mode_, target, cx);
  return std::nullopt;
}

}  // namespace halvo::workspace
