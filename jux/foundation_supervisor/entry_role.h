#pragma once
// Which program name makes the supervisor.

#include <string_view>

namespace jux::foundation_supervisor {

inline constexpr std::string_view kSupervisorName = "jux-supervisor";

// Exactly "jux-supervisor", byte for byte (a file name, no directory part).
bool is_supervisor_name(std::string_view file_name);

}  // namespace jux::foundation_supervisor
