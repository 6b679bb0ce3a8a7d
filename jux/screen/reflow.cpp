// Rewrapping the main screen and its scrollback to a new width: the rows of one line (joined by
// their wrapped flags) are laid out again, so text cut by a narrow pane comes back whole when the
// pane widens again.

#include <algorithm>

#include "jux/screen/packed_row.h"
#include "jux/screen/screen.h"

namespace jux::screen {

namespace {

// After the last cell that shows a character (or half of one).
std::size_t text_end(const std::vector<Cell>& line) {
  std::size_t end = line.size();
  while (end > 0 && !line[end - 1].has_text() && !line[end - 1].wide_continuation()) --end;
  return end;
}

}  // namespace

Screen::Cursor Screen::reflow_main(std::uint16_t rows, std::uint16_t cols, Cursor cursor) {
  Grid& g = main_;
  // The screen's rows down to the last one with content or the cursor; the rest are blank.
  std::size_t last = cursor.row;
  for (std::size_t r = rows_; r-- > last + 1;) {
    if (g.end(static_cast<std::uint16_t>(r), cols_) > 0) {
      last = r;
      break;
    }
  }
  std::vector<std::string> screen_rows;
  screen_rows.reserve(last + 1);
  for (std::size_t r = 0; r <= last; ++r) {
    const auto row = static_cast<std::uint16_t>(r);
    screen_rows.push_back(pack_row(g.row(row, cols_), cols_, g.wrapped[g.order[row]] != 0));
  }

  const std::size_t first_screen = scrollback_.size();
  const std::size_t count = first_screen + screen_rows.size();
  const std::size_t cursor_at = first_screen + cursor.row;
  auto packed = [&](std::size_t k) -> std::string& {
    return k < first_screen ? scrollback_[k] : screen_rows[k - first_screen];
  };

  std::deque<std::string> out;
  std::size_t new_cursor_row = 0, anchor = 0;
  Cursor moved;
  bool anchor_set = false;
  std::vector<Cell> line;
  std::vector<std::size_t> starts;
  std::vector<const std::string*> chain;
  for (std::size_t k = 0; k < count;) {
    std::size_t j = k;
    while (j + 1 < count && packed_wrapped(packed(j))) ++j;
    const bool has_cursor = cursor_at >= k && cursor_at <= j;
    // A line that fits stays as it is packed, and so does every line at an unchanged width.
    const bool keeps = cols == cols_ ? !has_cursor
                                     : j == k && !has_cursor && !packed_wrapped(packed(k)) && packed_width(packed(k)) <= cols;
    if (keeps) {
      for (; k <= j; ++k) {
        if (k == first_screen) {
          anchor = out.size();
          anchor_set = true;
        }
        out.push_back(std::move(packed(k)));
      }
      continue;
    }
    const bool has_anchor = first_screen >= k && first_screen <= j;
    if (!has_cursor && !has_anchor) {
      // Most lines: rewrapped as packed bytes, no cell unpacked.
      chain.clear();
      for (std::size_t m = k; m <= j; ++m) chain.push_back(&packed(m));
      rewrap_packed(chain.data(), chain.size(), cols, [&](std::string row) { out.push_back(std::move(row)); });
      k = j + 1;
      continue;
    }
    line.clear();
    starts.clear();
    for (std::size_t m = k; m <= j; ++m) {
      starts.push_back(line.size());
      append_packed_cells(packed(m), line);
    }
    std::size_t cursor_offset = has_cursor ? starts[cursor_at - k] + cursor.col : 0;
    bool pending_wrap = cursor.pending_wrap;
    const std::size_t anchor_offset = has_anchor ? starts[first_screen - k] : 0;
    std::size_t length = occupied_end(line);
    // Coloured blank cells past the text are kept only as far as the new width reaches.
    if (length > cols) length = std::max<std::size_t>(text_end(line), cols);
    if (has_cursor && !pending_wrap && cursor_offset == length && length > 0) {
      // Just past the text is where a pending wrap after its last character would write, and
      // it stays on that character's row when the text ends a full row.
      cursor_offset = length - 1;
      pending_wrap = true;
    }
    if (has_cursor) length = std::max(length, cursor_offset + 1);
    line.resize(std::max(line.size(), length));
    std::size_t p = 0;
    do {
      std::size_t e = std::min<std::size_t>(p + cols, length);
      // A wide character never straddles two rows: it moves down, leaving a blank at the end.
      if (e < length && line[e].wide_continuation()) e = e - 1 > p ? e - 1 : std::min(p + 2, length);
      const bool last_row = e >= length;
      const std::size_t index = out.size();
      if (has_anchor && !anchor_set && anchor_offset < e) {
        anchor = index;
        anchor_set = true;
      }
      if (has_cursor && cursor_offset >= p && cursor_offset < std::max(e, p + 1)) {
        new_cursor_row = index;
        const std::size_t col = cursor_offset - p;
        // A wrap still pending stays pending only where the character ended a full row.
        if (pending_wrap && (cursor_offset + 1 < e || (last_row && col + 1 < cols))) {
          moved.col = static_cast<std::uint16_t>(col + 1);
          moved.pending_wrap = false;
        } else {
          moved.col = static_cast<std::uint16_t>(std::min<std::size_t>(col, cols - 1));
          moved.pending_wrap = pending_wrap;
        }
      }
      out.push_back(pack_row(line.data() + p, e - p, !last_row, /*keep_width=*/!last_row));
      p = e;
    } while (p < length);
    if (has_anchor && !anchor_set) {
      anchor = out.size();
      anchor_set = true;
    }
    k = j + 1;
  }

  // Which rows the screen shows: it starts where it started before, moved down as far as the
  // cursor and the content below it need, and up again (out of the scrollback) when the rewrap
  // left more blank rows at the bottom than there were.
  const std::size_t end_row = out.size() - 1;
  const std::size_t blank_before = rows_ - 1 - last;
  std::size_t top = std::min(anchor, new_cursor_row);
  if (end_row - top > std::size_t(rows) - 1) top = std::min(new_cursor_row, end_row - (rows - 1));
  if (end_row - top < rows) {
    const std::size_t blank_now = rows - 1 - (end_row - top);
    if (blank_now > blank_before) top -= std::min(top, blank_now - blank_before);
  }

  Grid fresh;
  fresh.reset(rows, cols);
  std::vector<Cell> scratch;
  for (std::uint16_t r = 0; r < rows && top + r < out.size(); ++r) {
    const std::string& row = out[top + r];
    unpack_row(row, cols, scratch);
    std::copy(scratch.begin(), scratch.end(), fresh.row(r, cols));
    // A row that wraps into one the screen no longer holds ends there.
    fresh.wrapped[r] = packed_wrapped(row) && top + r + 1 < out.size() && r + 1 < rows;
  }
  g = std::move(fresh);
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(top), out.end());
  if (scrollback_capacity_ == 0) out.clear();
  while (out.size() > scrollback_capacity_) out.pop_front();
  scrollback_ = std::move(out);

  moved.row = static_cast<std::uint16_t>(new_cursor_row - top);
  return moved;
}

}  // namespace jux::screen
