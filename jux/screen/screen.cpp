/*
 * Keeps a terminal screen as grids of styled cells and updates it from a byte stream. Bytes enter
 * through feed, and the parser calls back into the handlers for printable text, control bytes,
 * escapes and CSI sequences, which share one cursor, pen, margins and set of modes. The main and
 * alternate grids reach their rows through an order table, so scrolling rotates indices instead of
 * moving cells; rows leaving the top of the main grid are packed into the scrollback. Readers see
 * either the live grid or a view shifted back into that scrollback, and formatted_contents turns
 * the live grid back into escape sequences.
 */
#include "jux/screen/screen.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <fmt/format.h>

#include "jux/screen/packed_row.h"

namespace jux::screen {

namespace {

constexpr std::uint16_t kTabWidth = 8;

// DEC special graphics for 0x5F to 0x7E (line drawing as ncurses uses it).
constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// A screen of zero rows or columns would make expressions such as cols_ - 1 wrap around when
// stored in 16 bits, so sizes pass through here first.
std::uint16_t at_least_one(std::uint16_t v) { return v == 0 ? 1 : v; }

}  // namespace

// Returns one past the last occupied cell, or 0 when there is none, so the result works directly
// as a length.
std::size_t occupied_end(std::span<const Cell> cells) {
  std::size_t end = cells.size();
  while (end > 0 && !cells[end - 1].occupied()) --end;
  return end;
}

// Returns the columns a character takes: 0 for controls and joining marks, otherwise 1 or 2.
// Printable ASCII is decided before the slower Unicode lookup.
int char_width(char32_t ch) {
  if (ch < 0x7F) return ch >= 0x20 ? 1 : 0;
  if (ch < 0xA0) return 0;
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch));
  if (width == 0) {
    // Combining marks and format characters join the previous cell; everything else of width 0
    // (unassigned code points, for instance) still takes a column.
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(ch));
    const bool joins = category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
                       category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_CF;
    return joins ? 0 : 1;
  }
  return width >= 2 ? 2 : 1;
}

Screen::Screen(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_capacity)
    : rows_(at_least_one(rows)), cols_(at_least_one(cols)), scrollback_capacity_(scrollback_capacity) {
  make_grid(main_);
  make_grid(alt_);
  // Margins are inclusive row numbers, so the full-screen region of 24 rows is 0 to 23.
  bottom_ = rows_ - 1;
  tab_stops_.assign(cols_, 0);
  // A screen of 20 columns gets stops at 0, 8 and 16.
  for (std::uint16_t c = 0; c < cols_; c += kTabWidth) tab_stops_[c] = 1;
}

// Starts with order as the identity mapping. The wrapped flags and ends are indexed by storage
// row, not screen row, so every access has to go through order.
void Screen::Grid::reset(std::uint16_t rows, std::uint16_t cols) {
  storage.assign(std::size_t(rows) * cols, Cell{});
  order.resize(rows);
  for (std::uint16_t r = 0; r < rows; ++r) order[r] = r;
  wrapped.assign(rows, 0);
  ends.assign(rows, 0);
}

// Finds the end of the occupied cells on the first request and caches it under the storage row, so
// the cached value stays with the row when scrolling rotates order.
std::size_t Screen::Grid::end(std::uint16_t r, std::uint16_t cols) const {
  std::uint32_t& known = ends[order[r]];
  if (known == kEndUnknown) known = static_cast<std::uint32_t>(occupied_end(std::span<const Cell>(row(r, cols), cols)));
  return known;
}

void Screen::make_grid(Grid& g) const { g.reset(rows_, cols_); }

Cell Screen::blank() const {
  // Erased cells take the pen's background (the terminal type promises back-colour erase).
  Cell cell;
  cell.style.bg = pen_.bg;
  return cell;
}

void Screen::feed(std::string_view bytes) {
  parser_.feed(bytes, *this);
}

// ---- printing ----

char32_t Screen::translate(char32_t ch) const {
  // The active slot holds the final byte of the sequence that designated it. Sets other than '0'
  // and 'A' pass characters through unchanged. In set '0', 'q' (0x71) reads entry 0x71 - 0x5F =
  // 18, which is U+2500.
  const std::uint8_t set = charsets_[active_charset_];
  if (set == '0' && ch >= 0x5F && ch <= 0x7E) return kDecGraphics[ch - 0x5F];
  // The British set differs from ASCII in one place: the pound sign stands for '#'.
  if (set == 'A' && ch == '#') return 0x00A3;
  return ch;
}

// Breaks up a wide character that has one half at column c, so that overwriting c can't leave the
// other half orphaned. It works from either half and does nothing on a narrow cell.
void Screen::clear_wide_at(std::uint16_t r, std::uint16_t c) {
  Cell* row = row_cells(r);
  if (row[c].wide_continuation()) {
    if (c > 0) {
      // The left half loses its character and marks but keeps its style, so its background stays
      // visible.
      row[c - 1].ch = 0;
      row[c - 1].marks[0] = row[c - 1].marks[1] = 0;
      row[c - 1].width_flags = 0;
    }
    row[c].width_flags = 0;
  } else if (row[c].wide()) {
    row[c].width_flags = 0;
    if (c + 1 < cols_) {
      row[c + 1].ch = 0;
      row[c + 1].width_flags = 0;
    }
  }
}

// The flag must be set before line_feed: the feed may scroll this row into the scrollback, which
// records the flag, and afterwards cursor_.row can name a different row. Reflow uses the flag to
// join the rows of one line again.
void Screen::wrap_line() {
  row_wrapped(cursor_.row) = 1;
  cursor_.col = 0;
  cursor_.pending_wrap = false;
  line_feed();
}

// Writes a run one row segment at a time instead of one character at a time. On 80 columns, 100
// characters from column 0 fill one row, leave a pending wrap, then wrap and write 20 more, ending
// at column 20.
void Screen::print_ascii(std::string_view run) {
  const std::uint8_t set = charsets_[active_charset_];
  // Translation, insertion and disabled wrapping need a decision for each character, so these
  // cases take the slower path through put_char.
  if (set == '0' || set == 'A' || insert_ || !autowrap_) {
    for (char c : run) put_char(translate(static_cast<unsigned char>(c)), 1);
    return;
  }
  Cell proto;
  proto.style = pen_;
  while (!run.empty()) {
    if (cursor_.pending_wrap) wrap_line();
    Cell* row = row_cells(cursor_.row);
    const std::uint16_t col = cursor_.col;
    // At least 1, because a pending wrap has just been resolved and the column is below cols_; the
    // loop therefore makes progress.
    const std::size_t n = std::min<std::size_t>(run.size(), cols_ - col);
    clear_wide_at(cursor_.row, col);
    // Only the two ends of the segment can cut a wide character in half; those in between are
    // overwritten whole.
    clear_wide_at(cursor_.row, static_cast<std::uint16_t>(col + n - 1));
    for (std::size_t i = 0; i < n; ++i) {
      proto.ch = static_cast<unsigned char>(run[i]);
      row[col + i] = proto;
    }
    if (col + n >= cols_) {
      // The cursor stays on the last column after filling it. The wrap waits for the next
      // character, so a full row followed by a line feed doesn't produce an empty row.
      cursor_.col = cols_ - 1;
      cursor_.pending_wrap = true;
    } else {
      cursor_.col = static_cast<std::uint16_t>(col + n);
    }
    run.remove_prefix(n);
    last_char_ = proto.ch;
    last_width_ = 1;
  }
}

void Screen::print(char32_t code_point) {
  // C1 controls have width 0 and would otherwise be attached to the previous cell as marks.
  if (code_point >= 0x80 && code_point < 0xA0) return;
  put_char(code_point, char_width(code_point));
}

void Screen::add_mark(char32_t mark) {
  // The mark joins the character just written: the cell left of the cursor, or the cursor's own
  // cell when a wrap is pending.
  int r = cursor_.row, c = cursor_.col;
  if (!cursor_.pending_wrap) --c;
  if (c < 0) return;
  Cell* row = row_cells(static_cast<std::uint16_t>(r));
  // Marks belong to the left half of a wide character, the cell that holds its text.
  if (row[c].wide_continuation() && c > 0) --c;
  Cell& cell = row[c];
  if (cell.ch == 0) return;
  // Takes the first free slot; once the slots are full, further marks are dropped.
  for (char32_t& slot : cell.marks) {
    if (slot == 0) {
      slot = mark;
      return;
    }
  }
}

// Writes one character already translated, of width 0, 1 or 2. The order matters: resolve a
// pending wrap, make sure a wide character fits, open room in insert mode, and only then read the
// cursor for the final position.
void Screen::put_char(char32_t ch, int width) {
  if (width == 0) {
    add_mark(ch);
    return;
  }
  // A single-column screen can't hold two halves, so the character is stored as narrow.
  if (width == 2 && cols_ < 2) width = 1;
  if (cursor_.pending_wrap && autowrap_) wrap_line();
  if (width == 2 && cursor_.col == cols_ - 1) {
    // With 80 columns and the cursor at column 79, a wide character leaves a blank at 79 and goes
    // to columns 0 and 1 of the next row. Without autowrap it is written at 78 and 79 instead.
    if (autowrap_) {
      clear_wide_at(cursor_.row, cursor_.col);
      row_cells(cursor_.row)[cursor_.col] = blank();
      wrap_line();
    } else {
      cursor_.col = cols_ - 2;
    }
  }
  // Comes after the wrapping above, because insert_chars shifts cells at the cursor's current
  // position.
  if (insert_) insert_chars(static_cast<std::uint16_t>(width));
  const std::uint16_t r = cursor_.row, c = cursor_.col;
  clear_wide_at(r, c);
  if (width == 2) clear_wide_at(r, c + 1);
  Cell* row = row_cells(r);
  Cell cell;
  cell.ch = ch;
  cell.style = pen_;
  if (width == 2) {
    cell.width_flags = Cell::kWide;
    row[c] = cell;
    Cell right;
    right.style = pen_;
    right.width_flags = Cell::kWideContinuation;
    row[c + 1] = right;
  } else {
    row[c] = cell;
  }
  // The pending flag is set even with autowrap off; the check at the top then ignores it, and
  // later characters keep overwriting the last column.
  if (c + width >= cols_) {
    cursor_.col = cols_ - 1;
    cursor_.pending_wrap = true;
  } else {
    cursor_.col = static_cast<std::uint16_t>(c + width);
    cursor_.pending_wrap = false;
  }
  // Remembered after translation for the repeat sequence, which passes it to put_char without
  // translating it again.
  last_char_ = ch;
  last_width_ = width;
}

// ---- scrolling ----

void Screen::fill_blank(Cell* from, Cell* to) const {
  static_assert(std::is_trivially_copyable_v<Cell>);
  if (pen_.bg.is_default()) {
    // A blank cell in default colours is all zero bytes.
    std::memset(static_cast<void*>(from), 0, static_cast<std::size_t>(to - from) * sizeof(Cell));
  } else {
    std::fill(from, to, blank());
  }
}

void Screen::clear_row(Grid& g, std::uint16_t r) {
  Cell* row = g.row(r, cols_);
  fill_blank(row, row + cols_);
  g.wrapped[g.order[r]] = 0;
  // With a coloured background each cell in the row counts as occupied, so the end is the full
  // width rather than 0.
  g.ends[g.order[r]] = pen_.bg.is_default() ? 0 : cols_;
}

// Packs the row before its cells are cleared for reuse. When the buffer is full the oldest row
// goes and the offset stays as it is, so the offset can't exceed the number of stored rows.
void Screen::push_scrollback(const Cell* cells, bool wrapped) {
  if (scrollback_capacity_ == 0) return;
  scrollback_.push_back(pack_row(cells, cols_, wrapped));
  if (scrollback_.size() > scrollback_capacity_) {
    scrollback_.pop_front();
  } else if (scroll_offset_ > 0) {
    // Keep a scrolled-back view on the same rows.
    ++scroll_offset_;
  }
}

// Moves rows top to bottom, both inclusive, up by count. For four rows and count 1, order 0 1 2 3
// becomes 1 2 3 0, and the storage that held the top row is cleared as the new bottom row.
void Screen::scroll_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t count, bool to_scrollback) {
  if (top > bottom) return;
  Grid& g = grid();
  const std::uint16_t height = bottom - top + 1;
  // Limiting count to the region's height keeps the rotation inside it; a count equal to the
  // height simply clears all its rows.
  count = std::min(count, height);
  // Only rows leaving the very top of the main screen become history. They must be saved before
  // the rotation and clearing below destroy them.
  if (to_scrollback && !alternate_ && top == 0) {
    for (std::uint16_t i = 0; i < count; ++i) push_scrollback(g.row(i, cols_), g.wrapped[g.order[i]] != 0);
  }
  std::rotate(g.order.begin() + top, g.order.begin() + top + count, g.order.begin() + bottom + 1);
  for (std::uint16_t i = 0; i < count; ++i) clear_row(g, bottom - i);
}

void Screen::scroll_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t count) {
  if (top > bottom) return;
  Grid& g = grid();
  const std::uint16_t height = bottom - top + 1;
  count = std::min(count, height);
  // The mirror of scroll_up: order 0 1 2 3 with count 1 becomes 3 0 1 2, and the new top row is
  // cleared. Nothing goes to the scrollback.
  std::rotate(g.order.begin() + top, g.order.begin() + bottom + 1 - count, g.order.begin() + bottom + 1);
  for (std::uint16_t i = 0; i < count; ++i) clear_row(g, top + i);
}

// Keeps the column; callers that want a carriage return set it to 0 themselves. Below the bottom
// margin the cursor moves down to the last row and then stops there without scrolling.
void Screen::line_feed() {
  cursor_.pending_wrap = false;
  if (cursor_.row == bottom_) {
    scroll_up(top_, bottom_, 1, true);
  } else if (cursor_.row + 1 < rows_) {
    ++cursor_.row;
  }
}

void Screen::reverse_index() {
  cursor_.pending_wrap = false;
  // Scrolls only when exactly on the top margin; a cursor above the margin moves up until row 0.
  if (cursor_.row == top_) {
    scroll_down(top_, bottom_, 1);
  } else if (cursor_.row > 0) {
    --cursor_.row;
  }
}

// ---- erasing and editing ----

void Screen::erase_cells(std::uint16_t r, std::uint16_t from, std::uint16_t to) {
  // The range is half open, from up to but not including to. Clamping to first makes an empty
  // range return before to - 1 is used as a column.
  to = std::min(to, cols_);
  if (from >= to) return;
  clear_wide_at(r, from);
  clear_wide_at(r, to - 1);
  Cell* row = row_cells(r);
  fill_blank(row + from, row + to);
  // Once the right end is erased, the text no longer runs on into the next row, so reflow must not
  // join the two.
  if (to == cols_) row_wrapped(r) = 0;
}

void Screen::erase_display(std::uint16_t mode) {
  switch (mode) {
    case 0:
      erase_cells(cursor_.row, cursor_.col, cols_);
      for (std::uint16_t r = cursor_.row + 1; r < rows_; ++r) clear_row(grid(), r);
      break;
    case 1:
      for (std::uint16_t r = 0; r < cursor_.row; ++r) clear_row(grid(), r);
      // The cell under the cursor is included, hence the + 1.
      erase_cells(cursor_.row, 0, cursor_.col + 1);
      break;
    case 2:
      for (std::uint16_t r = 0; r < rows_; ++r) clear_row(grid(), r);
      break;
    case 3:
      // Mode 3 drops only the history and leaves the visible rows alone. The offset has to return
      // to 0 because it counts rows that are now gone.
      if (!alternate_) {
        scrollback_.clear();
        scroll_offset_ = 0;
      }
      break;
    default:
      break;
  }
}

void Screen::erase_line(std::uint16_t mode) {
  switch (mode) {
    case 0: erase_cells(cursor_.row, cursor_.col, cols_); break;
    case 1: erase_cells(cursor_.row, 0, cursor_.col + 1); break;
    case 2: erase_cells(cursor_.row, 0, cols_); break;
    default: break;
  }
}

void Screen::insert_chars(std::uint16_t count) {
  const std::uint16_t c = cursor_.col;
  // The clamp keeps both the shift and the fill within the row. With 80 columns and the cursor at
  // 75, a count of 10 becomes 5.
  count = std::min<std::uint16_t>(count, cols_ - c);
  clear_wide_at(cursor_.row, c);
  Cell* row = row_cells(cursor_.row);
  std::move_backward(row + c, row + cols_ - count, row + cols_);
  std::fill(row + c, row + c + count, blank());
  // A wide character pushed half off the edge is lost.
  if (row[cols_ - 1].wide()) row[cols_ - 1] = blank();
  cursor_.pending_wrap = false;
}

void Screen::delete_chars(std::uint16_t count) {
  const std::uint16_t c = cursor_.col;
  count = std::min<std::uint16_t>(count, cols_ - c);
  clear_wide_at(cursor_.row, c);
  if (c + count < cols_) clear_wide_at(cursor_.row, c + count);
  Cell* row = row_cells(cursor_.row);
  std::move(row + c + count, row + cols_, row + c);
  // The cells freed at the right edge take the pen's background, like erased cells.
  std::fill(row + cols_ - count, row + cols_, blank());
  cursor_.pending_wrap = false;
}

void Screen::insert_lines(std::uint16_t count) {
  // Outside the margins the request is ignored. Inside, the cursor's row acts as a temporary top
  // margin, so the rows above it stay in place.
  if (cursor_.row < top_ || cursor_.row > bottom_) return;
  scroll_down(cursor_.row, bottom_, count);
  cursor_.col = 0;
  cursor_.pending_wrap = false;
}

void Screen::delete_lines(std::uint16_t count) {
  if (cursor_.row < top_ || cursor_.row > bottom_) return;
  // Deleted rows are discarded. Without the false, deleting from row 0 of the main screen would
  // add them to the scrollback.
  scroll_up(cursor_.row, bottom_, count, false);
  cursor_.col = 0;
  cursor_.pending_wrap = false;
}

// ---- cursor ----

void Screen::move_to(int row, int col) {
  // Takes zero-based signed values so that callers can pass results below 0 or past the edge and
  // have them clamped here.
  cursor_.row = static_cast<std::uint16_t>(std::clamp(row, 0, rows_ - 1));
  cursor_.col = static_cast<std::uint16_t>(std::clamp(col, 0, cols_ - 1));
  cursor_.pending_wrap = false;
}

// In origin mode rows count from the top margin and can't leave the region: with margins 5 to 10,
// row 0 goes to 5 and row 20 to 10. Columns are not shifted.
void Screen::move_to_origin_relative(int row, int col) {
  if (origin_) {
    move_to(std::clamp(row + top_, int(top_), int(bottom_)), col);
  } else {
    move_to(row, col);
  }
}

void Screen::tab_forward(std::uint16_t count) {
  std::uint16_t c = cursor_.col;
  while (count-- > 0) {
    // With no stop left, the cursor ends on the last column; tabs never wrap.
    while (c + 1 < cols_) {
      ++c;
      if (tab_stops_[c]) break;
    }
  }
  // At the last column a pending wrap survives the tab: the next character still wraps.
  if (c != cursor_.col) cursor_.pending_wrap = false;
  cursor_.col = c;
}

void Screen::tab_backward(std::uint16_t count) {
  std::uint16_t c = cursor_.col;
  while (count-- > 0) {
    while (c > 0) {
      --c;
      if (tab_stops_[c]) break;
    }
  }
  cursor_.col = c;
  cursor_.pending_wrap = false;
}

void Screen::save_cursor() {
  // Each screen has its own slot, chosen by the screen active now. Code that also switches screens
  // must therefore order the two steps with care.
  SavedCursor& s = alternate_ ? saved_alt_ : saved_main_;
  s.cursor = cursor_;
  s.pen = pen_;
  s.origin = origin_;
  s.charsets[0] = charsets_[0];
  s.charsets[1] = charsets_[1];
  s.active_charset = active_charset_;
}

void Screen::restore_cursor() {
  const SavedCursor& s = alternate_ ? saved_alt_ : saved_main_;
  cursor_ = s.cursor;
  cursor_.row = std::min<std::uint16_t>(cursor_.row, rows_ - 1);
  cursor_.col = std::min<std::uint16_t>(cursor_.col, cols_ - 1);
  pen_ = s.pen;
  origin_ = s.origin;
  charsets_[0] = s.charsets[0];
  charsets_[1] = s.charsets[1];
  active_charset_ = s.active_charset;
}

// Doesn't move the cursor or save it. The view offset is dropped because the alternate screen
// shows no history.
void Screen::enter_alternate(bool clear) {
  if (!alternate_) {
    alternate_ = true;
    scroll_offset_ = 0;
  }
  if (clear) {
    for (std::uint16_t r = 0; r < rows_; ++r) clear_row(alt_, r);
  }
}

// The main grid was left untouched in the meantime, so changing the flag brings its contents back.
void Screen::leave_alternate() {
  alternate_ = false;
}

void Screen::full_reset() {
  const std::uint16_t rows = rows_, cols = cols_;
  const std::size_t capacity = scrollback_capacity_;
  // History and listener are taken out before the assignment below replaces the whole object, and
  // put back afterwards. Everything else returns to its initial state.
  std::deque<std::string> scrollback = std::move(scrollback_);
  QueryListener* listener = listener_;
  *this = Screen(rows, cols, capacity);
  scrollback_ = std::move(scrollback);
  listener_ = listener;
}

void Screen::soft_reset() {
  // DECSTR: modes and the pen back to their defaults, the cursor stays where it is, and the saved
  // cursor is forgotten so that a later DECRC goes home.
  pen_ = Style{};
  insert_ = false;
  origin_ = false;
  autowrap_ = true;
  cursor_hidden_ = false;
  application_cursor_ = false;
  application_keypad_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  // Any set other than '0' and 'A' means plain text to translate.
  charsets_[0] = charsets_[1] = 'B';
  active_charset_ = 0;
  saved_main_ = SavedCursor{};
  saved_alt_ = SavedCursor{};
}

void Screen::screen_alignment() {
  // DECALN: the screen filled with E in the default rendition, the margins reset, the cursor home.
  top_ = 0;
  bottom_ = rows_ - 1;
  for (std::uint16_t r = 0; r < rows_; ++r) {
    Cell* row = row_cells(r);
    for (std::uint16_t c = 0; c < cols_; ++c) {
      row[c] = Cell{};
      row[c].ch = 'E';
    }
    row_wrapped(r) = 0;
  }
  move_to(0, 0);
}

void Screen::switch_columns(std::uint16_t cols) {
  // DECCOLM, honoured only while mode 40 allows it: the new width, a cleared screen, margins
  // reset and the cursor home.
  if (!column_switch_allowed_) return;
  // Must come first, since the clearing and the margins below use the new size. At an unchanged
  // width resize returns early, so the margins are set again here.
  resize(rows_, cols);
  column_switch_ = cols;
  for (std::uint16_t r = 0; r < rows_; ++r) clear_row(grid(), r);
  top_ = 0;
  bottom_ = rows_ - 1;
  move_to(0, 0);
}

// ---- modes ----

void Screen::set_mode(const CsiSequence& seq, bool on) {
  for (std::size_t i = 0; i < seq.param_count; ++i) {
    if (seq.params[i] == 4) insert_ = on;
    if (seq.params[i] == 20) newline_ = on;
  }
}

void Screen::set_private_mode(std::uint16_t mode, bool on) {
  // Switching a mode off has an effect only if it is the one in force: after 1002 on, 1003 on and
  // 1002 off, mode 1003 still applies. Encodings follow the same rule.
  auto set_mouse = [&](MouseMode m) {
    if (on) {
      mouse_mode_ = m;
    } else if (mouse_mode_ == m) {
      mouse_mode_ = MouseMode::kOff;
    }
  };
  auto set_encoding = [&](MouseEncoding e) {
    if (on) {
      mouse_encoding_ = e;
    } else if (mouse_encoding_ == e) {
      mouse_encoding_ = MouseEncoding::kDefault;
    }
  };
  switch (mode) {
    case 1: application_cursor_ = on; break;
    case 3: switch_columns(on ? 132 : 80); break;
    case 5: reverse_screen_ = on; break;
    case 6:
      origin_ = on;
      // Changing origin mode also homes the cursor, to the top margin when switched on and to the
      // screen's corner when switched off.
      move_to_origin_relative(0, 0);
      break;
    case 7: autowrap_ = on; break;
    case 9: set_mouse(MouseMode::kPress); break;
    case 25: cursor_hidden_ = !on; break;
    case 40: column_switch_allowed_ = on; break;
    case 47:
      if (on) enter_alternate(false); else leave_alternate();
      break;
    case 66: application_keypad_ = on; break;
    case 1000: set_mouse(MouseMode::kPressRelease); break;
    case 1002: set_mouse(MouseMode::kButtonMotion); break;
    case 1003: set_mouse(MouseMode::kAnyMotion); break;
    case 1005: set_encoding(MouseEncoding::kUtf8); break;
    case 1006: set_encoding(MouseEncoding::kSgr); break;
    case 1047:
      if (on) {
        enter_alternate(false);
      } else {
        // Mode 1047 wipes the alternate screen on the way out. The check prevents a stray reset
        // from entering and clearing it while the main screen is active.
        if (alternate_) enter_alternate(true);
        leave_alternate();
      }
      break;
    case 1048:
      if (on) save_cursor(); else restore_cursor();
      break;
    case 1049:
      if (on) {
        // Saved before the switch, so that the position goes into the main screen's slot.
        save_cursor();
        enter_alternate(true);
      } else {
        // The reverse order of entering: the main screen must be active again before
        // restore_cursor picks its slot.
        leave_alternate();
        restore_cursor();
      }
      break;
    case 2004: bracketed_paste_ = on; break;
    default: break;
  }
}

// ---- SGR ----

void Screen::select_graphic_rendition(const CsiSequence& seq) {
  if (seq.param_count == 0) {
    pen_ = Style{};
    return;
  }
  const std::size_t n = seq.param_count;
  std::size_t i = 0;
  // Reads a palette or RGB colour in colon or semicolon form. The count it returns lets the main
  // loop skip the arguments: in 38;5;196;1 it returns 2, so the next code read is the 1 for bold.
  auto extended = [&](std::size_t at, Color& target) -> std::size_t {
    // Returns how many parameters after `at` the colour used.
    if (at + 1 >= n) return 0;
    const bool colon = seq.is_subparam[at + 1];
    const std::uint16_t kind = seq.params[at + 1];
    if (colon) {
      std::size_t subs = 0;
      while (at + 1 + subs < n && seq.is_subparam[at + 1 + subs]) ++subs;
      if (kind == 5 && subs >= 2) {
        target = Color::palette(static_cast<std::uint8_t>(std::min<std::uint16_t>(seq.params[at + 2], 255)));
      } else if (kind == 2 && subs >= 4) {
        // 38:2:10:20:30 has four sub-parameters and red follows the 2 directly; a fifth one means
        // an id sits in between.
        const std::size_t first = subs >= 5 ? at + 3 : at + 2;  // skip the colour-space id
        auto c = [&](std::size_t k) { return static_cast<std::uint8_t>(std::min<std::uint16_t>(seq.params[k], 255)); };
        target = Color::rgb(c(first), c(first + 1), c(first + 2));
      }
      return subs;
    }
    if (kind == 5) {
      // A cut-off colour uses up the rest of the list, so its leftovers aren't read as codes of
      // their own.
      if (at + 2 >= n) return n - at - 1;
      target = Color::palette(static_cast<std::uint8_t>(std::min<std::uint16_t>(seq.params[at + 2], 255)));
      return 2;
    }
    if (kind == 2) {
      if (at + 4 >= n) return n - at - 1;
      auto c = [&](std::size_t k) { return static_cast<std::uint8_t>(std::min<std::uint16_t>(seq.params[k], 255)); };
      target = Color::rgb(c(at + 2), c(at + 3), c(at + 4));
      return 4;
    }
    return 1;
  };
  while (i < n) {
    const std::uint16_t p = seq.params[i];
    std::size_t used = 0;
    // Sub-parameters of anything but the colours and underline are skipped.
    auto skip_subs = [&] {
      while (i + 1 + used < n && seq.is_subparam[i + 1 + used]) ++used;
    };
    switch (p) {
      case 0: pen_ = Style{}; break;
      case 1: pen_.flags |= kBold; break;
      case 2: pen_.flags |= kDim; break;
      case 3: pen_.flags |= kItalic; break;
      case 4:
        if (i + 1 < n && seq.is_subparam[i + 1]) {
          // 4:0 turns underlining off; the other underline styles, such as 4:3, are all stored as
          // a plain underline.
          if (seq.params[i + 1] == 0) pen_.flags &= ~kUnderline; else pen_.flags |= kUnderline;
        } else {
          pen_.flags |= kUnderline;
        }
        skip_subs();
        break;
      case 7: pen_.flags |= kInverse; break;
      case 21: pen_.flags |= kUnderline; break;
      case 22: pen_.flags &= ~(kBold | kDim); break;
      case 23: pen_.flags &= ~kItalic; break;
      case 24: pen_.flags &= ~kUnderline; break;
      case 27: pen_.flags &= ~kInverse; break;
      case 38: used = extended(i, pen_.fg); break;
      case 39: pen_.fg = Color{}; break;
      case 48: used = extended(i, pen_.bg); break;
      case 49: pen_.bg = Color{}; break;
      case 58: {
        Color ignored;
        // The underline colour isn't stored, but its arguments must still be consumed: in 58;5;1
        // the 1 would otherwise switch on bold.
        used = extended(i, ignored);
        break;
      }
      default:
        if (p >= 30 && p <= 37) {
          pen_.fg = Color::palette(static_cast<std::uint8_t>(p - 30));
        } else if (p >= 40 && p <= 47) {
          pen_.bg = Color::palette(static_cast<std::uint8_t>(p - 40));
        } else if (p >= 90 && p <= 97) {
          // Bright colours take palette entries 8 to 15, so 91 becomes 9.
          pen_.fg = Color::palette(static_cast<std::uint8_t>(p - 90 + 8));
        } else if (p >= 100 && p <= 107) {
          pen_.bg = Color::palette(static_cast<std::uint8_t>(p - 100 + 8));
        }
        skip_subs();
        break;
    }
    i += 1 + used;
  }
}

// ---- dispatch ----

void Screen::execute(std::uint8_t control) {
  switch (control) {
    case 0x08:  // BS
      if (cursor_.col > 0) --cursor_.col;
      cursor_.pending_wrap = false;
      break;
    case 0x09: tab_forward(1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      // In newline mode a line feed also returns the cursor to the first column.
      if (newline_) cursor_.col = 0;
      line_feed();
      break;
    case 0x0D:
      cursor_.col = 0;
      cursor_.pending_wrap = false;
      break;
    case 0x0E: active_charset_ = 1; break;
    case 0x0F: active_charset_ = 0; break;
    default: break;
  }
}

void Screen::esc_dispatch(const std::uint8_t* intermediates, std::size_t count, std::uint8_t final) {
  if (count == 1) {
    if (intermediates[0] == '(' || intermediates[0] == ')') {
      // '(' designates slot 0 and ')' slot 1; the bytes 0x0F and 0x0E choose which of the two is
      // active.
      charsets_[intermediates[0] == '(' ? 0 : 1] = final;
    } else if (intermediates[0] == '#' && final == '8') {
      screen_alignment();
    }
    // Returning here keeps the final byte of such a sequence from being taken for a plain escape:
    // in ESC ( 7 the 7 must not save the cursor.
    return;
  }
  if (count != 0) return;
  switch (final) {
    case '7': save_cursor(); break;
    case '8': restore_cursor(); break;
    case 'D': line_feed(); break;
    case 'E':
      cursor_.col = 0;
      line_feed();
      break;
    case 'M': reverse_index(); break;
    case 'H': tab_stops_[cursor_.col] = 1; break;
    case 'c': full_reset(); break;
    case '=': application_keypad_ = true; break;
    case '>': application_keypad_ = false; break;
    default: break;
  }
}

void Screen::csi_dispatch(const CsiSequence& seq) {
  // Sequences with intermediates are settled first, because their final bytes mean something else
  // without them.
  if (seq.intermediate_count != 0) {
    if (seq.intermediate_count == 1 && seq.intermediates[0] == '!' && seq.final == 'p') {
      soft_reset();
    } else if (seq.intermediate_count == 1 && seq.intermediates[0] == ' ' && seq.final == 'q' && seq.prefix == 0) {
      // A shape the model does not know leaves the one in force, as terminals do.
      if (const std::uint16_t shape = seq.param_count ? seq.params[0] : 0; shape <= 6)
        cursor_shape_ = static_cast<CursorShape>(shape);
    }
    return;
  }
  if (seq.prefix == '?') {
    if (seq.final == 'h' || seq.final == 'l') {
      for (std::size_t i = 0; i < seq.param_count; ++i) set_private_mode(seq.params[i], seq.final == 'h');
    } else if (seq.final == 'J') {
      erase_display(seq.param_or(0, 0));
    } else if (seq.final == 'K') {
      erase_line(seq.param_or(0, 0));
    }
    return;
  }
  if (seq.prefix != 0) {
    // Secondary device attributes and the like are queries for the listener to answer.
    if (listener_ != nullptr) listener_->unhandled_csi(seq, *this);
    return;
  }

  // Held as int so that a large count can go negative or past the edge and then be clamped by
  // move_to.
  const int row = cursor_.row, col = cursor_.col;
  const std::uint16_t n1 = seq.param_or(0, 1);
  switch (seq.final) {
    case '@': insert_chars(n1); break;
    case 'A': {
      // The top margin stops only a cursor that starts at or below it. With the margin at 5,
      // moving up 10 from row 7 ends at 5, but from row 3 at 0.
      const int limit = row >= top_ ? top_ : 0;
      move_to(std::max(row - n1, limit), col);
      break;
    }
    case 'B':
    case 'e': {
      const int limit = row <= bottom_ ? bottom_ : rows_ - 1;
      move_to(std::min(row + n1, limit), col);
      break;
    }
    case 'C':
    case 'a': move_to(row, col + n1); break;
    case 'D': move_to(row, col - n1); break;
    case 'E': {
      const int limit = row <= bottom_ ? bottom_ : rows_ - 1;
      move_to(std::min(row + n1, limit), 0);
      break;
    }
    case 'F': {
      const int limit = row >= top_ ? top_ : 0;
      move_to(std::max(row - n1, limit), 0);
      break;
    }
    case 'G':
    case '`': move_to(row, n1 - 1); break;
    case 'H':
    case 'f': move_to_origin_relative(seq.param_or(0, 1) - 1, seq.param_or(1, 1) - 1); break;
    case 'I': tab_forward(n1); break;
    case 'J': erase_display(seq.param_or(0, 0)); break;
    case 'K': erase_line(seq.param_or(0, 0)); break;
    case 'L': insert_lines(n1); break;
    case 'M': delete_lines(n1); break;
    case 'P': delete_chars(n1); break;
    case 'S': scroll_up(top_, bottom_, n1, true); break;
    case 'T':
      if (seq.param_count <= 1) scroll_down(top_, bottom_, n1);
      break;
    case 'X': {
      // The sum is an int, so a large count can't overflow before it is limited to the width. The
      // cursor stays where it is.
      erase_cells(cursor_.row, cursor_.col, static_cast<std::uint16_t>(std::min<int>(cols_, col + n1)));
      break;
    }
    case 'Z': tab_backward(n1); break;
    case 'b':
      if (last_char_ != 0) {
        const std::uint16_t times = std::min<std::uint16_t>(n1, std::uint16_t(rows_ * cols_));
        for (std::uint16_t i = 0; i < times; ++i) put_char(last_char_, last_width_);
      }
      break;
    case 'd': move_to_origin_relative(n1 - 1, col); break;
    case 'g': {
      const std::uint16_t mode = seq.param_or(0, 0);
      if (mode == 0) tab_stops_[cursor_.col] = 0;
      if (mode == 3) std::fill(tab_stops_.begin(), tab_stops_.end(), 0);
      break;
    }
    case 'h': set_mode(seq, true); break;
    case 'l': set_mode(seq, false); break;
    case 'm': select_graphic_rendition(seq); break;
    case 'r': {
      const int top = seq.param_or(0, 1) - 1;
      const int bottom = std::min<int>(seq.param_or(1, rows_), rows_) - 1;
      // A region needs at least two rows; otherwise the old margins and the cursor stay. On 24
      // rows, 5;10 gives rows 4 to 9.
      if (top < bottom) {
        top_ = static_cast<std::uint16_t>(top);
        bottom_ = static_cast<std::uint16_t>(bottom);
        move_to_origin_relative(0, 0);
      }
      break;
    }
    case 's':
      // Saves only without parameters; a sequence ending in s that has some is ignored.
      if (seq.param_count == 0) save_cursor();
      break;
    case 'u':
      if (seq.param_count == 0) restore_cursor();
      break;
    default:
      if (listener_ != nullptr) listener_->unhandled_csi(seq, *this);
      break;
  }
}

// ---- size ----

void Screen::resize_grid(Grid& g, std::uint16_t rows, std::uint16_t cols, std::uint16_t shift) {
  // Copies the overlap into a new grid, dropping shift rows from the top. It reads rows_ and cols_
  // as the old size, so it must run before resize updates them.
  Grid fresh;
  fresh.reset(rows, cols);
  const std::uint16_t copy_cols = std::min(cols, cols_);
  for (std::uint16_t r = 0; r < rows && r + shift < rows_; ++r) {
    const Cell* from = g.row(r + shift, cols_);
    Cell* to = fresh.row(r, cols);
    std::copy(from, from + copy_cols, to);
    // The cut went through a wide character, and its left half can't stand alone.
    if (copy_cols < cols_ && to[copy_cols - 1].wide()) to[copy_cols - 1] = Cell{};
    // A narrower row has lost its end, so it no longer continues into the next one.
    fresh.wrapped[r] = copy_cols == cols_ ? g.wrapped[g.order[r + shift]] : 0;
  }
  g = std::move(fresh);
}

// The main screen is reflowed while the alternate one is only cropped or extended. Margins return
// to the full screen, and cursors and the view offset are brought into the new bounds.
void Screen::resize(std::uint16_t rows, std::uint16_t cols) {
  rows = at_least_one(rows);
  cols = at_least_one(cols);
  if (rows == rows_ && cols == cols_) return;
  // The alternate screen's rows above the cursor leave through the top so that the cursor's row
  // stays on the screen.
  const std::uint16_t shift_alt =
      alternate_ && cursor_.row >= rows ? static_cast<std::uint16_t>(cursor_.row - rows + 1) : 0;
  // While the alternate screen is active, the main screen's cursor is the saved one. Both this and
  // the grid copy below still need the old rows_ and cols_.
  const Cursor main_cursor = reflow_main(rows, cols, alternate_ ? saved_main_.cursor : cursor_);
  resize_grid(alt_, rows, cols, shift_alt);
  if (alternate_) {
    // Going from 40 rows to 24 with the cursor at row 35 shifts by 12, which puts it at row 23.
    cursor_.row = static_cast<std::uint16_t>(std::min<int>(cursor_.row - shift_alt, rows - 1));
    cursor_.col = std::min<std::uint16_t>(cursor_.col, cols - 1);
    cursor_.pending_wrap = false;
    saved_main_.cursor = main_cursor;
  } else {
    cursor_ = main_cursor;
  }
  rows_ = rows;
  cols_ = cols;
  for (SavedCursor* s : {&saved_main_, &saved_alt_}) {
    s->cursor.row = std::min<std::uint16_t>(s->cursor.row, rows_ - 1);
    s->cursor.col = std::min<std::uint16_t>(s->cursor.col, cols_ - 1);
  }
  top_ = 0;
  bottom_ = rows_ - 1;
  const std::size_t old_cols = tab_stops_.size();
  tab_stops_.resize(cols_, 0);
  // Existing stops within the new width are kept, including changed ones; only new columns get
  // defaults. From 80 to 100 columns that adds 80, 88 and 96.
  for (std::size_t c = old_cols; c < cols_; ++c) tab_stops_[c] = c % kTabWidth == 0;
  // Reflow may have left fewer rows in the scrollback than the view was scrolled back.
  scroll_offset_ = std::min(scroll_offset_, scrollback_.size());
}

// ---- reading ----

std::size_t Screen::set_scrollback_offset(std::size_t offset) {
  // Returns the offset actually in force, which may be smaller than the one asked for and is 0 on
  // the alternate screen.
  scroll_offset_ = alternate_ ? 0 : std::min(offset, scrollback_.size());
  return scroll_offset_;
}

RowRef Screen::screen_row(std::uint16_t row) const {
  const Grid& g = grid();
  // The cells are a view into the grid, not a copy, so they are valid only until the grid changes
  // or is replaced.
  return RowRef{std::span<const Cell>(g.row(row, cols_), cols_), g.wrapped[g.order[row]] != 0, g.end(row, cols_)};
}

// Numbers the history and the screen as one sequence, oldest row first. A history row is unpacked
// into scratch and the result points there, so scratch must outlive it and not be reused
// meanwhile. The index must lie below the scrollback size plus the screen's rows.
RowRef Screen::line(std::size_t index, std::vector<Cell>& scratch) const {
  if (index < scrollback_.size()) {
    const bool wrapped = unpack_row(scrollback_[index], cols_, scratch);
    return RowRef{std::span<const Cell>(scratch), wrapped, occupied_end(scratch)};
  }
  return screen_row(static_cast<std::uint16_t>(index - scrollback_.size()));
}

RowRef Screen::view_row(std::uint16_t row, std::vector<Cell>& scratch) const {
  if (row < scroll_offset_) return line(scrollback_.size() - scroll_offset_ + row, scratch);
  return screen_row(static_cast<std::uint16_t>(row - scroll_offset_));
}

std::size_t Screen::scrollback_bytes() const {
  std::size_t total = 0;
  // An estimate: a capacity of up to 15 is taken to be stored inside the string object itself and
  // adds nothing.
  for (const std::string& row : scrollback_) total += sizeof(std::string) + (row.capacity() > 15 ? row.capacity() : 0);
  return total;
}

namespace {

// Palette entries below 16 use the short codes, so entry 9 gives 91, or 101 as a background. A
// default colour adds nothing, since append_sgr begins with a reset.
void append_color_sgr(std::string& out, const Color& c, bool background) {
  if (c.kind == Color::Kind::kPalette) {
    const unsigned i = c.index();
    if (i < 8) {
      out += fmt::format(";{}", (background ? 40 : 30) + i);
    } else if (i < 16) {
      out += fmt::format(";{}", (background ? 100 : 90) + i - 8);
    } else {
      out += fmt::format(";{};5;{}", background ? 48 : 38, i);
    }
  } else if (c.kind == Color::Kind::kRgb) {
    out += fmt::format(";{};2;{};{};{}", background ? 48 : 38, c.r, c.g, c.b);
  }
}

void append_sgr(std::string& out, const Style& s) {
  // Starting from a full reset means the result doesn't depend on the style before it. It also
  // lets each later part begin with a semicolon.
  out += "\x1b[0";
  if (s.bold()) out += ";1";
  if (s.dim()) out += ";2";
  if (s.italic()) out += ";3";
  if (s.underline()) out += ";4";
  if (s.inverse()) out += ";7";
  append_color_sgr(out, s.fg, false);
  append_color_sgr(out, s.bg, true);
  out += 'm';
}

}  // namespace

// Builds output that redraws the visible screen on a terminal of the same size: it hides the
// cursor, clears, draws each non-empty row at its absolute position, and then restores the pen and
// cursor.
std::string Screen::formatted_contents() const {
  std::string out = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
  // Matches the default style that the reset in the opening string puts in force.
  Style current;
  for (std::uint16_t r = 0; r < rows_; ++r) {
    const RowRef row = screen_row(r);
    std::size_t used = row.used;
    while (used > 0 && !row.cells[used - 1].has_content() && !row.cells[used - 1].wide_continuation()) --used;
    if (used == 0) continue;
    out += fmt::format("\x1b[{};1H", r + 1);
    std::size_t c = 0;
    while (c < used) {
      const Cell& cell = row.cells[c];
      // The character in the left half already covers this column.
      if (cell.wide_continuation()) {
        ++c;
        continue;
      }
      if (!(cell.style == current)) {
        append_sgr(out, cell.style);
        current = cell.style;
      }
      if (cell.has_text()) {
        cell.append_text(out);
        c += cell.wide() ? 2 : 1;
        continue;
      }
      // A run of erased cells: erase with the run's background, then step over it.
      std::size_t run = 0;
      // The style was just made current and the cell has no text, so the run is at least 1 and the
      // loop advances.
      while (c + run < used && !row.cells[c + run].has_text() && !row.cells[c + run].wide_continuation() &&
             row.cells[c + run].style == current)
        ++run;
      if (!current.bg.is_default()) out += fmt::format("\x1b[{}X", run);
      // Erasing doesn't move the cursor, so this step is needed to reach the next text. In default
      // colours the opening clear has already blanked the cells and the step alone is enough.
      out += fmt::format("\x1b[{}C", run);
      c += run;
    }
  }
  // Leaves the receiving terminal with the pen that later output expects, whatever style the last
  // drawn cell had.
  append_sgr(out, pen_);
  if (reverse_screen_) out += "\x1b[?5h";
  out += fmt::format("\x1b[{};{}H", cursor_.row + 1, cursor_.col + 1);
  if (!cursor_hidden_) out += "\x1b[?25h";
  return out;
}

}  // namespace jux::screen
