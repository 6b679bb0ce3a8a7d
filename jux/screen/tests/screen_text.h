#pragma once
// The screen model's rows as text for the tests: blank cells as spaces, right halves of wide
// characters skipped, trailing blanks dropped; a whole screen's rows joined by '|'.

#include <string>
#include <vector>

#include "jux/screen/screen.h"

namespace jux::screen {

inline std::string row_text(const RowRef& row) {
  std::string out;
  for (const Cell& c : row.cells) {
    if (c.wide_continuation()) continue;
    if (c.has_text()) c.append_text(out); else out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A row of the view at the current scrollback offset.
inline std::string row_text(const Screen& s, std::uint16_t r) {
  std::vector<Cell> scratch;
  return row_text(s.view_row(r, scratch));
}

inline std::string screen_text(const Screen& s) {
  std::string out;
  for (std::uint16_t r = 0; r < s.rows(); ++r) {
    out += row_text(s, r);
    out += '|';
  }
  return out;
}

}  // namespace jux::screen
