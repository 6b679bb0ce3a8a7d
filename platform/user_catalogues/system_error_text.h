#pragma once
// A system error as the transfer messages show it: "File exists (os error 17)".

#include <string>

namespace halvo::user_catalogues {

std::string system_error_text(int code);

}  // namespace halvo::user_catalogues
