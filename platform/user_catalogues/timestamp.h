#pragma once
// The date and time form of the stored catalogues and of imported quicklinks.

#include <string_view>

namespace halvo::user_catalogues {

// RFC 3339: YYYY-MM-DDTHH:MM:SS, an optional fraction, then Z or an offset.
bool is_timestamp(std::string_view text);

}  // namespace halvo::user_catalogues
