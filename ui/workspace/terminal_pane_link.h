#pragma once
// The terminal composer's live link to a pane: while the pane's foreground program owns input,
// what is typed into the composer goes straight to that program (keys encoded as the terminal
// expects, paste bracketed when the program asked for it).

#include <memory>

#include "glaze/app/entity.h"
#include "ui/input/terminal_link.h"
#include "ui/terminal/terminal_panel.h"

namespace halvo::workspace {

std::shared_ptr<input::TerminalPaneLink> terminal_pane_link(glaze::Entity<terminal::TerminalPanel> panel);

// The pane's program takes typed input now: its session runs and the foreground program, not
// the shell, owns input.
bool pane_takes_live_input(const terminal::TerminalPanel& panel);

}  // namespace halvo::workspace
