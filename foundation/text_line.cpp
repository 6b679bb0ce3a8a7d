/*
 * Writes a pending space only when more text follows, and stops reading once the limit is passed.
 */
#include "foundation/text_line.h"

#include "foundation/utf8.h"

namespace halvo {

std::string folded_line(std::string_view text, std::size_t limit) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
    // Stops only past the limit, so the cut below can look at the byte at `limit`.
    if (out.size() > limit) break;
  }
  if (out.size() > limit) out.resize(floor_char_boundary(out, limit));
  return out;
}

}  // namespace halvo
