#pragma once
// The date placeholders of quicklink templates, formatted by the system's ICU in the user's
// locale and zone. ICU is loaded at run time once per process (its names carry a version
// suffix on most systems); a failed load is kept and given to every later date placeholder.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_catalogues/quicklink_template.h"

namespace halvo::quicklink_dates {

// `kind` is one of the four date kinds; attributes "offset", "locale" and "format" are read.
std::expected<std::string, std::string> format_placeholder(const quicklink_template::ExpansionInputs& inputs,
                                                           quicklink_template::PlaceholderKind kind,
                                                           const std::map<std::string, std::string>& attributes);

// "Native date <step> failed (ICU <status>)." for a status above 0.
std::expected<void, std::string> check_status(std::int32_t status, std::string_view step);

}  // namespace halvo::quicklink_dates
