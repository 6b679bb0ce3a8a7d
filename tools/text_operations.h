#pragma once
// The text operations of the tool library: pure functions of their input.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::tools {

// Without ASCII white space (space, tab, line feed, carriage return, form feed, vertical tab) at both ends.
std::string_view trim_white_space(std::string_view text);

std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet, canonical "=" padding, zero trailing bits, nothing else.
std::optional<std::string> base64_decode_strict(std::string_view text);
// Every byte but ASCII letters and digits as "%XX".
std::string url_encode(std::string_view text);
Result<std::string> url_decode(std::string_view text);
std::string sha256_hex(std::string_view bytes);
Result<std::string> json_format(std::string_view text);

}  // namespace halvo::tools
