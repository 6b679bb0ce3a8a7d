#pragma once
// Text shown on one line of a list: a passage or a snippet under its title.

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo {

// The text on one line: each run of white space one space, none at either end, cut to at most
// `limit` bytes at a character boundary.
std::string folded_line(std::string_view text, std::size_t limit);

}  // namespace halvo
