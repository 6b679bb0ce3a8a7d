#pragma once
// Two small exact rules: which program name makes the supervisor, and how one journal line
// is read.

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace jux::foundation_supervisor {

inline constexpr std::string_view kSupervisorName = "jux-supervisor";

// Exactly "jux-supervisor", byte for byte (a file name, no directory part).
bool is_supervisor_name(std::string_view file_name);

// One line without its line feed (and a carriage return just before it); none at the end of
// input. Text that is not UTF-8 is an error.
halvo::Result<std::optional<std::string>> read_line_trimmed(std::istream& in);

}  // namespace jux::foundation_supervisor
