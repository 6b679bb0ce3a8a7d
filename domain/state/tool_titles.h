#pragma once
// Wherever a built-in tool is shown, its title comes from one fixed table.

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace halvo::state {

// The title of a built-in tool id; an unknown id is its own title.
std::string tool_title(std::string_view id);

// Every built-in tool's id and title, in the order the tools are offered.
std::span<const std::pair<std::string_view, std::string_view>> tool_titles();

}  // namespace halvo::state
