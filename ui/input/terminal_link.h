#pragma once
// What a text field needs of the terminal pane it is linked to or that owns it. The pane
// implements it over its own entity: every call runs inside an update of the pane, and the pane
// never updates the calling field back. A link holds the pane strongly; an interrupt target
// holds it weakly and reports `alive` false once the pane is gone.

#include <string>

#include "glaze/app/entity.h"
#include "glaze/platform/input.h"

namespace glaze {
class App;
class Window;
}  // namespace glaze

namespace halvo::input {

class TerminalPaneLink {
 public:
  virtual ~TerminalPaneLink() = default;
  virtual glaze::EntityId pane_id() const = 0;
  virtual bool alive(glaze::App& app) const = 0;
  // The selected session reports a foreground command that holds its input.
  virtual bool foreground_holds_input(glaze::App& app) const = 0;
  virtual void submit_input(std::string bytes, glaze::App& app) = 0;
  virtual void paste_text(std::string text, glaze::App& app) = 0;
  virtual bool send_keystroke(const glaze::Keystroke& keystroke, glaze::Window& window, glaze::App& app) = 0;
  virtual bool send_key_event(const glaze::KeyDownEvent& event, glaze::Window& window, glaze::App& app) = 0;
};

}  // namespace halvo::input
