#pragma once
// Where a text changed between two versions, for views that keep the layout of the lines an
// edit did not touch: the common start and end, compared a block at a time, and line counts.

#include <cstddef>
#include <string_view>

namespace halvo::input {

// The length of the common start of `a` and `b`.
std::size_t common_prefix(std::string_view a, std::string_view b);
// The length of the common end of `a` and `b` after their first `prefix` bytes.
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t prefix);
// Whether `a` and `b` hold the same bytes; at once when they are the same buffer.
inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.data() == b.data() || a == b);
}
// The line feeds in text[0, end).
std::size_t count_line_feeds(std::string_view text, std::size_t end);

}  // namespace halvo::input
