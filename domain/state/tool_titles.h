#pragma once
// Wherever a built-in tool is shown, its title comes from one fixed table.

#include <string>
#include <string_view>

namespace halvo::state {

// The title of a built-in tool id; an unknown id is its own title.
std::string tool_title(std::string_view id);

}  // namespace halvo::state
