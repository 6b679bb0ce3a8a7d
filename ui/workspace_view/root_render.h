#pragma once
// The root render of the workspace window as functions of the frame's `ViewState` and the
// panel views handed beside it: the root element with its content (an auxiliary surface, the
// mode chooser, the compact launcher or the expanded view of the mode), wrapped in the window
// frame with its controls, dictation overlays and accessibility description.
//
//   auto element = render_root(state, hooks, std::move(content),
//                              [&](glaze::Div root) { return register_actions(std::move(root)); });

#include <functional>
#include <string_view>

#include "domain/state/geometry.h"
#include "glaze/elements/div.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace_view {

// Whether the window has grown to what the current (presentation, mode) needs.
bool content_fits(const ViewState& state, double viewport_width, double viewport_height);
// The content area: the viewport less twice the margin on each axis, at least 0.
geometry::Size content_area(const ViewState& state);

enum class ControlsKind : std::uint8_t { None, Tool, Full };
ControlsKind controls_kind(const ViewState& state);
// "Work size" while the mode's tall flag is set, else "Tall workspace".
std::string_view zoom_label(const ViewState& state);
struct ZoomControl {
  std::string_view label;
  std::string_view verb;
};
ZoomControl zoom_control(const ViewState& state);
// What the window is described as: the surface's title, else the mode's.
std::string window_description(const ViewState& state);

// The shell frame's rectangles for the current mode (sidebar 128 wide, footer 52 high).
struct ShellRects {
  geometry::Rect main;
  geometry::Rect sidebar;
  geometry::Rect footer;
};
ShellRects shell_rects(const ViewState& state);

// The id, label and verb of the bottom band's menu control.
std::string_view menu_label(const ViewState& state);

// The root element's box: id "halvo-workspace", inside the margin, text in the theme colour.
glaze::Div root_box(const ViewState& state);
// The whole window: `attach` registers the workspace-wide actions on the root box.
glaze::AnyElement render_root(const ViewState& state, const ViewHooks& hooks, ViewContent content,
                              const std::function<glaze::Div(glaze::Div)>& attach);
// The same on a root box the caller made with `root_box` and has registered its actions on.
glaze::AnyElement render_root(const ViewState& state, const ViewHooks& hooks, ViewContent content, glaze::Div root);
// The window frame around a finished root element.
glaze::AnyElement frame_window(const ViewState& state, const ViewHooks& hooks, glaze::Div root);

// Content branches, each filling the root.
glaze::AnyElement compact_launcher(const ViewState& state, const ViewHooks& hooks, ViewContent& content);
glaze::AnyElement mode_chooser(const ViewState& state, const ViewHooks& hooks);
glaze::AnyElement expanded_view(const ViewState& state, const ViewHooks& hooks, ViewContent& content);

// Whether the content drawn for `state` holds the current mode's composer (the compact bar,
// the terminal, web and chat surfaces and the shell frame's bottom band do; the other expanded
// views are their panel alone).
bool composer_drawn(const ViewState& state);

// The launcher preview's height: the measured one within what the window leaves.
double launcher_preview_height(double measured, double window_height);

}  // namespace halvo::workspace_view
