#pragma once
// Turns the process into the program of one role and returns its exit status.

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::runtime {

inline constexpr std::int32_t kRetiredOrUnknownRoleStatus = 64;
inline constexpr std::size_t kMaxCommandLineBytes = 8 * 1024 * 1024;

// The process's arguments without the program name, read from the kernel's copy.
std::vector<std::string> process_arguments();

std::int32_t run_role(std::uint32_t role);

// The role programs, given their arguments (for tests and for the entry).
std::int32_t run_main_application(const std::vector<std::string>& args);
std::int32_t run_display_helper(const std::vector<std::string>& args);
std::int32_t run_music_player(const std::vector<std::string>& args);

}  // namespace halvo::runtime
