#pragma once
// The text rules project records share: the control-or-format character test and the
// safe relative path inside a project's root.

#include <cstddef>
#include <string_view>

namespace halvo::projects {

inline constexpr std::size_t kMaxRelativePathBytes = 4096;

// True when the text holds a character of the Unicode categories Cc or Cf.
bool has_control_character(std::string_view text);

// A path that names something inside a project's root without leaving it.
bool is_safe_relative_path(std::string_view text);

}  // namespace halvo::projects
