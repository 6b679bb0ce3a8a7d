#pragma once
// The Window Commands list: the title each window action is shown under.

#include <string_view>

#include "domain/window_actions/window_command.h"

namespace halvo::native_commands {

std::string_view window_command_title(WindowAction action);

}  // namespace halvo::native_commands
