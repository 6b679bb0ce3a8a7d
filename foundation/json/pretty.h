#pragma once
// The pretty form of a compact JSON text, as the project snapshot and the user catalogues are stored: two-space
// indentation, one member or element per line, ": " after a member name, empty containers as
// "[]" and "{}". Member order is kept as written.

#include <string>
#include <string_view>

namespace halvo::json {

// `compact` must be the writer's own output (no whitespace outside strings).
std::string pretty_json(std::string_view compact);

}  // namespace halvo::json
