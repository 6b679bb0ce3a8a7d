// The workspace's answers to the window-wide root listeners: each reaches the member, join or
// object of the workspace that does the work.

#include "ui/workspace/root_shell.h"

#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/joins/system.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/music/music_panel.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/mode_chooser_state.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/workspace_quit.h"

namespace halvo::workspace {

using glaze::Context;
using glaze::Window;

bool WorkspaceRootShell::tabs_overlay_shown() const { return ws_.join<BrowserJoin>().tab_list_open(); }

void WorkspaceRootShell::hide_tabs_overlay(Context<Workspace>& cx) {
  ws_.join<BrowserJoin>().close_tab_list();
  // close_tab_list is given no context, so the redraw is asked for here.
  cx.notify();
}

// The same numbering that transition_to_mode takes.
int WorkspaceRootShell::current_mode() const { return ws_.mode().id(); }

const std::optional<glaze::Entity<TerminalWorkspace>>& WorkspaceRootShell::terminal_workspace() const {
  return ws_.terminal_workspace();
}

bool WorkspaceRootShell::mode_chooser_open() const { return ws_.mode_chooser_open(); }

void WorkspaceRootShell::close_mode_chooser(Window& window, Context<Workspace>& cx) {
  ws_.mode_chooser().close(ws_, window, cx);
}

void WorkspaceRootShell::choose_mode(Window& window, Context<Workspace>& cx) { ws_.mode_chooser().choose(ws_, window, cx); }

// The open menu is held in an optional, so holding a value is what counts as open.
bool WorkspaceRootShell::launcher_menu_open() const { return ws_.launcher_preview().open.has_value(); }

bool WorkspaceRootShell::system_can_go_back(glaze::App& app) const { return ws_.join<SystemJoin>().can_go_back(ws_, app); }

bool WorkspaceRootShell::system_back(Window& window, Context<Workspace>& cx) {
  return ws_.join<SystemJoin>().back(ws_, window, cx);
}

void WorkspaceRootShell::general_back(Window&, Context<Workspace>& cx) {
  // An open quicklink form is the first thing the back step leaves.
  if (ws_.join<QuicklinkJoin>().close_for_back(ws_, cx)) return;
  // Reached only when no form was closed. One back step therefore either closes the form, leaving
  // the presentation alone, or clears the notice and collapses, never both.
  ws_.clear_notice(cx);
  ws_.collapse(cx);
}

bool WorkspaceRootShell::escape_to_terminal_program(Window& window, Context<Workspace>& cx) {
  return ws_.join<TerminalJoin>().escape_to_program(ws_, window, cx);
}

void WorkspaceRootShell::transition_to_mode(int mode, Window&, Context<Workspace>& cx) {
  auto target = WorkspaceMode::from_id(static_cast<std::uint8_t>(mode));
  // An id that names no mode changes nothing and leaves no notice.
  if (!target) return;
  // Settings is always asked for at the expanded presentation. Other modes carry the present one
  // over, so a switch to music at presentation 2 asks for music at 2.
  ws_.set_mode(*target, *target == WorkspaceMode::settings ? kExpandedPresentation : ws_.presentation(), cx);
}

void WorkspaceRootShell::prepare_quit(Window&, Context<Workspace>& cx) { ws_.quitting().quit(ws_, cx); }

void WorkspaceRootShell::toggle_focus(Window&, Context<Workspace>& cx) {
  // The returned text is a refusal and becomes the notice; an empty result leaves the notice as it
  // was. The flag is what tells this toggle from toggle_fullsize, which passes false.
  if (auto refused = ws_.toggle_compositor_presentation(true, cx)) ws_.set_notice(std::move(*refused), cx);
}

void WorkspaceRootShell::toggle_fullsize(Window&, Context<Workspace>& cx) {
  if (auto refused = ws_.toggle_compositor_presentation(false, cx)) ws_.set_notice(std::move(*refused), cx);
}

void WorkspaceRootShell::toggle_size(Window&, Context<Workspace>& cx) {
  // Goes through the named shell actions instead of the compositor toggle, but a refusal is shown
  // in the same way.
  if (auto refused = ws_.route_shell_action("size", cx)) ws_.set_notice(std::move(*refused), cx);
}

void WorkspaceRootShell::toggle_footer(Window& window, Context<Workspace>& cx) {
  // In the music mode's player presentations the footer is the music panel's tray.
  if (ws_.mode() == WorkspaceMode::music && ws_.presentation() >= 2) {
    // Without a music panel the call falls through to the ordinary layout toggle below.
    if (const auto& music = ws_.music_panel()) {
      music->update(cx.app(), [&](ui::music::MusicPanel& p, glaze::Context<ui::music::MusicPanel>& pcx) {
        p.perform("tray", &window, pcx);
      });
      // Keeps one press from toggling both. In music at presentation 2 with a panel only the tray
      // action runs; at presentation 1 only the layout toggles.
      return;
    }
  }
  ws_.toggle_layout(false, cx);
}

int WorkspaceRootShell::presentation_state() const { return ws_.presentation(); }

bool WorkspaceRootShell::compositor_places_window() const { return ws_.window_geometry().compositor_places_window(); }

// Unlike the toggles above, any text that comes back goes to the caller and is not put into the
// notice here.
std::optional<std::string> WorkspaceRootShell::apply_menu_action(std::string_view name, Window&, Context<Workspace>& cx) {
  return ws_.launcher_preview().apply_launcher_menu_action(ws_, name, cx);
}

// Status text shares the one workspace notice with the refusals above, so general_back clears it
// when there is no form to close.
void WorkspaceRootShell::set_status_text(std::string text, Context<Workspace>& cx) { ws_.set_notice(std::move(text), cx); }

}  // namespace halvo::workspace
