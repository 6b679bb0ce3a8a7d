#pragma once
// A pane on screen: a header with the status line and the four history controls, and the
// terminal screen, a canvas that measures the grid, asks the session to resize, and paints the
// paint list of the drawn snapshot with the selection tint, the cursor and the composition.

#include <memory>
#include <optional>
#include <string_view>

#include "glaze/app/action.h"
#include "glaze/app/context.h"
#include "glaze/platform/input.h"
#include "glaze/window/element.h"
#include "ui/actions/actions.h"
#include "ui/terminal/grid.h"
#include "ui/terminal/grid_text.h"
#include "ui/terminal/terminal_panel.h"

namespace glaze {
class Window;
}

namespace halvo::terminal {

inline constexpr std::string_view kTerminalFontFamily = "DejaVu Sans Mono";
inline constexpr float kTerminalFontSize = 14.0f;
inline constexpr std::string_view kSelectionHeld = "Selection held; click or Latest to resume";

// The terminal's cell metrics in the window's text system: one monospace advance per cell and
// a whole-pixel line height.
Result<TerminalMetrics> terminal_font_metrics(glaze::Window& window, glaze::App& app);

// Whole grid element for `panel`, drawing `snapshot` (the selection hold or the live capture).
glaze::AnyElement terminal_grid(glaze::Entity<TerminalPanel> panel, glaze::Window& window, glaze::App& app);

// The pane's element tree: status message, header row with its controls, and the screen, drawn
// from the panel's state as given (its own render runs inside an update of the panel).
glaze::AnyElement render_pane(glaze::Entity<TerminalPanel> panel, const TerminalPanel& state, glaze::Window& window,
                              glaze::App& app);
// With `text`, a panel bound to a semantic capture also publishes the drawn rows as text runs
// of its screen's node and leaves what they said in `text`.
glaze::AnyElement terminal_grid_of(glaze::Entity<TerminalPanel> panel, const TerminalPanel& state, glaze::Window& window,
                                   glaze::App& app, std::shared_ptr<PaintedGridText> text = nullptr);

}  // namespace halvo::terminal

namespace halvo::terminal {

// Escape on the screen is bound to this action in the "Terminal" context, so the Escape rule runs
// from its listener (programs get ESC and a double Escape is seen).
using BareEscape = actions::terminal::BareEscape;

// The text a key-down types into the program: its character when no Control, Alt, Super or Fn
// is held (the key encoder owns those chords) and it is no control character. The pane sends it
// from the key itself rather than through the window's typed-text path, which would draw a frame
// for a key whose only visible result is the program's echo.
std::optional<std::string_view> typed_key_text(const glaze::KeyDownEvent& event);

// The screen's first key-down listener: Shift+PageUp/PageDown page the history; while the
// command draft takes text, editing keys run on the draft's field (focused first) and other keys
// go on to it; otherwise keys with an encoding go to the program and the copy and paste chords
// act. Every key but Escape forgets the pending Escape. True when it took the key.
bool encode_key(TerminalPanel& panel, const glaze::KeyDownEvent& event, glaze::Window& window,
                glaze::Context<TerminalPanel>& cx);

// Pointer handling of the screen, inside an update of the panel; points in window pixels.
void grid_mouse_down(TerminalPanel& panel, glaze::MouseButton button, glaze::Point<float> at, glaze::Modifiers mods,
                     glaze::Window& window, glaze::Context<TerminalPanel>& cx);
void grid_mouse_up(TerminalPanel& panel, glaze::MouseButton button, glaze::Point<float> at, glaze::Modifiers mods,
                   glaze::Context<TerminalPanel>& cx);
void grid_mouse_move(TerminalPanel& panel, std::optional<glaze::MouseButton> pressed, glaze::Point<float> at,
                     glaze::Modifiers mods, glaze::Context<TerminalPanel>& cx);
void grid_scroll_wheel(TerminalPanel& panel, const glaze::ScrollWheelEvent& event, glaze::Context<TerminalPanel>& cx);
// Whether the event went to the program as a report (or was deliberately dropped).
bool send_mouse_report(TerminalPanel& panel, std::uint8_t code, bool release, bool motion, glaze::Modifiers mods,
                       glaze::Point<float> at, glaze::Context<TerminalPanel>& cx);

}  // namespace halvo::terminal
