#pragma once
#include <string_view>

namespace halvo {

// Linux keeps 15 bytes of a thread name; the OS gets the first 15, messages use the full name.
inline constexpr std::size_t kMaxOsThreadNameBytes = 15;

void set_current_thread_name(std::string_view full_name);

}  // namespace halvo
