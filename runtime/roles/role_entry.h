#pragma once
// Turns the process into the program of one role and returns its exit status.
// The runtime core answers the cheap lines first (runtime/shared_entry.cpp).

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::runtime {

inline constexpr std::int32_t kRetiredOrUnknownRoleStatus = 64;

// Runs the role in full (the workspace module's entry): every argument is read again here.
std::int32_t run_role(std::uint32_t role);

// The role programs, given their arguments (for tests and for the entry).
std::int32_t run_main_application(const std::vector<std::string>& args);
std::int32_t run_display_helper(const std::vector<std::string>& args);
std::int32_t run_music_player(const std::vector<std::string>& args);

}  // namespace halvo::runtime
