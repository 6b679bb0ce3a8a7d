/*
 * Formats an errno value as the system's message followed by the number itself.
 */
#include "platform/user_catalogues/system_error_text.h"

#include <cstring>

#include <fmt/format.h>

namespace halvo::user_catalogues {

std::string system_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace halvo::user_catalogues
