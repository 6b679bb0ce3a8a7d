#pragma once
// The mode chooser: whether it shows, the mode it highlights, the focus it returns to and its
// pods' focus handles, with its opening, keys, closing and confirmation. The workspace holds one
// by pointer; the root listeners, the shell router, the hotkeys and the launcher menu open and
// close it through these (mode_chooser_state.cpp).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "glaze/keymap/focus.h"

namespace glaze {
class Window;
struct Keystroke;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::workspace {

class Workspace;

struct ModeChooserState {
  // The modes the chooser offers, in order: the favourites bar's modes first, then the rest.
  static std::vector<WorkspaceMode> modes(const Workspace& ws);
  // Opens the chooser on the current mode; `focus` is where the focus goes back on a close.
  void open_mode_chooser(Workspace& ws, std::optional<glaze::FocusId> focus, glaze::Context<Workspace>& cx);
  // While the chooser is open and no modifier is held: Escape closes it, Enter and Space open
  // the selected mode, the arrows and Tab move its selection (and the focus) without wrapping;
  // true when the key was taken.
  bool key(Workspace& ws, const glaze::Keystroke& keystroke, glaze::Window& window, glaze::Context<Workspace>& cx);
  // Closes the chooser without applying its selection: the focus goes back to where it was
  // when the chooser opened, else (a second close too) to the current mode's composer.
  void close(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx);
  // The same from a back step that has no window at hand.
  void close(Workspace& ws, glaze::Window* window, glaze::Context<Workspace>& cx);
  // Closes the chooser on its selection.
  void confirm_mode_chooser(Workspace& ws, glaze::Window* window, glaze::Context<Workspace>& cx);
  // Opens the mode chooser; when it is open, confirms and closes it.
  void choose(Workspace& ws, glaze::Window& window, glaze::Context<Workspace>& cx);
  // Closed, with nothing to give the focus back to.
  void reset() {
    shown = false;
    chooser_focus.reset();
  }

  bool shown = false;
  std::size_t index = 0;
  std::optional<glaze::FocusId> chooser_focus;
  // The pods by control id, made when it first opens.
  std::map<std::string, glaze::FocusHandle> pod_focus;
};

}  // namespace halvo::workspace
