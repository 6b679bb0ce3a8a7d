#pragma once
// Helpers for views that keep the layout of the lines an edit did not touch: whether two texts
// are the same, and line counts.

#include <cstddef>
#include <string_view>

namespace halvo::input {

// Whether `a` and `b` hold the same bytes; at once when they are the same buffer.
inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.data() == b.data() || a == b);
}
// The line feeds in text[0, end).
std::size_t count_line_feeds(std::string_view text, std::size_t end);

}  // namespace halvo::input
