#pragma once
// Keys typed into a program in the moment it ended reach the shell at its prompt, which refuses
// them unwritten. They were meant as the start of the next command line, so they go back into
// the field that typed them, ahead of what was typed there since.

#include <string>
#include <string_view>

#include "glaze/app/entity.h"
#include "ui/input/text_input.h"
#include "ui/terminal/terminal_panel.h"

namespace halvo::terminal {

// The text of refused key bytes that a command line can hold: control bytes (Enter, Backspace,
// arrow and function key sequences) are left out.
std::string command_line_text(std::string_view bytes);

// Puts the refused keys back into `field` when it typed them last into `panel` and is not
// composing, and submits the line for a returned Enter with nothing typed after it; false,
// changing nothing, otherwise.
bool return_keys_to_field(glaze::Entity<input::TextInput> field, glaze::Entity<TerminalPanel> panel, std::string_view bytes,
                          glaze::App& app);

}  // namespace halvo::terminal
