#pragma once
// How this process was started: its arguments and the name it was started under.

#include <cstddef>
#include <string>
#include <vector>

namespace halvo::runtime {

inline constexpr std::size_t kMaxCommandLineBytes = 8 * 1024 * 1024;

// The process's arguments without the program name, read from the kernel's copy.
std::vector<std::string> process_arguments();

// The main program runs as the standalone music player under the name "halvo-music-player".
bool executable_is_music_player();

}  // namespace halvo::runtime
