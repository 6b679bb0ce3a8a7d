#pragma once
// The workspace as the window-wide root listeners (ui/terminal/root_listeners.h) reach it: the
// back step's parts, the mode chooser, the presentation toggles, the quit and the launcher
// menu's actions, each answered by the workspace's own members, its joins or its objects. Made
// for each listener call over the workspace it answers for (root_shell.cpp).

#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/entity.h"

namespace glaze {
class App;
class Window;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::terminal::workspace {
class TerminalWorkspace;
}  // namespace halvo::terminal::workspace

namespace halvo::workspace {

class Workspace;

class WorkspaceRootShell {
 public:
  explicit WorkspaceRootShell(Workspace& ws) : ws_(ws) {}

  bool tabs_overlay_shown() const;
  void hide_tabs_overlay(glaze::Context<Workspace>& cx);
  int current_mode() const;
  const std::optional<glaze::Entity<terminal::workspace::TerminalWorkspace>>& terminal_workspace() const;
  bool mode_chooser_open() const;
  void close_mode_chooser(glaze::Window& window, glaze::Context<Workspace>& cx);
  // Opens the mode chooser; when it is open, confirms and closes it.
  void choose_mode(glaze::Window& window, glaze::Context<Workspace>& cx);
  bool launcher_menu_open() const;
  // While the System view shows, Escape is its "back" (system_join.cpp).
  bool system_can_go_back(glaze::App& app) const;
  bool system_back(glaze::Window& window, glaze::Context<Workspace>& cx);
  // The back step after the transient states: an open quicklink form, else the notice and one
  // step back.
  void general_back(glaze::Window& window, glaze::Context<Workspace>& cx);
  // Escape in the terminal composer while it types into a program (vi, less) is that
  // program's key, not a back step (the Terminal join's). True when the program took it.
  bool escape_to_terminal_program(glaze::Window& window, glaze::Context<Workspace>& cx);
  void transition_to_mode(int mode, glaze::Window& window, glaze::Context<Workspace>& cx);
  void prepare_quit(glaze::Window& window, glaze::Context<Workspace>& cx);
  void toggle_focus(glaze::Window& window, glaze::Context<Workspace>& cx);
  void toggle_fullsize(glaze::Window& window, glaze::Context<Workspace>& cx);
  void toggle_size(glaze::Window& window, glaze::Context<Workspace>& cx);
  void toggle_footer(glaze::Window& window, glaze::Context<Workspace>& cx);
  int presentation_state() const;
  bool compositor_places_window() const;
  // The launcher's menu actions (launcher_menu.h).
  std::optional<std::string> apply_menu_action(std::string_view name, glaze::Window& window, glaze::Context<Workspace>& cx);
  void set_status_text(std::string text, glaze::Context<Workspace>& cx);

 private:
  Workspace& ws_;
};

// Found by the root listeners for the workspace they were registered for.
inline WorkspaceRootShell root_shell(Workspace& ws) { return WorkspaceRootShell(ws); }

}  // namespace halvo::workspace
