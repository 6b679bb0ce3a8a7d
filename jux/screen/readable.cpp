/*
 * Presents a terminal session as turns, each with a command header, its output and an exit footer.
 * update_classifiers reads the raw output to judge whether a program takes over the screen, and
 * advances the counter that makes the cached line map stale. refresh_line_map measures the running
 * turn's lines on the Screen; rollover uses that map to copy the turn into a stored Block before
 * opening the next. readable_capture picks a window of rows for write_row to write, while
 * readable_text joins the turns as plain text; both move the screen's scrollback offset.
 */
#include "jux/screen/readable.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "foundation/json/writer.h"
#include "foundation/utf8.h"
#include "jux/screen/cell_json.h"

namespace jux::screen {

namespace {

constexpr char kEscapeByte = 0x1B;
constexpr std::string_view kFinishedText = "Finished \xc2\xb7 exit ";
constexpr std::uint8_t kHeaderColor = 8;
constexpr std::uint8_t kSuccessColor = 8;
constexpr std::uint8_t kFailureColor = 1;

// What an application prints when it takes over the terminal (after ESC).
constexpr std::string_view kApplicationModeSequences[] = {
    "[?1049h", "[?1047h", "[?47h", "[?2026h", "[?2031h", "[>1u", "[>4;2m", "]7501;",
};

// Decides whether output shows anything. The set is Unicode's White_Space property, so a
// zero-width space (U+200B) counts as visible.
bool is_unicode_space(char32_t ch) {
  switch (ch) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return ch >= 0x2000 && ch <= 0x200A;
  }
}

// A cell that ends a row's used width when nothing but such cells follow it.
bool is_blank(const Cell& cell) { return cell.ch == 0 || (cell.ch == ' ' && cell.marks[0] == 0); }

// Columns of the row worth showing: all of them when the row wraps into the next.
std::uint16_t used_width(const RowRef& row) {
  if (row.wrapped) return static_cast<std::uint16_t>(row.cells.size());
  // Style plays no part in the trimming: a trailing space with a coloured background goes like a
  // plain one.
  std::size_t width = row.used;
  while (width > 0) {
    const Cell& cell = row.cells[width - 1];
    // With a wide character in columns 4 and 5 as the last content, the scan stops at width 6, so
    // both halves stay.
    if (cell.wide_continuation()) {
      // The right half stays with a visible wide character.
      if (width >= 2 && !is_blank(row.cells[width - 2])) break;
    } else if (!is_blank(cell)) {
      break;
    }
    --width;
  }
  return static_cast<std::uint16_t>(width);
}

// The last row of the shown screen with anything but blanks on it, or -1.
int last_content_row(const Screen& screen) {
  // Starting at -1 lets callers add one and get a row count, 0 for an empty screen. Blank rows
  // above the last content still count.
  int last = -1;
  for (std::uint16_t r = 0; r < screen.rows(); ++r) {
    const RowRef row = screen.screen_row(r);
    if (std::any_of(row.cells.begin(), row.cells.begin() + static_cast<std::ptrdiff_t>(row.used),
                    [](const Cell& cell) { return !is_blank(cell); }))
      last = r;
  }
  return last;
}

// An empty cell inside the used width stands for the space the cursor skipped (a tab, say).
void cell_text(const Cell& cell, std::string& out) {
  out.clear();
  if (cell.ch == 0) out.push_back(' '); else cell.append_text(out);
}

// Needs i inside the text, and moves it by at least one byte, so a caller's loop ends. On a broken
// sequence i stays at the byte that broke it: E2 41 gives U+FFFD, and the next call reads 'A'.
char32_t decode_one(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t cp = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : lead & 0x1F;
  while (extra-- > 0) {
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return cp;
}

Style palette_style(std::uint8_t index) {
  Style style;
  style.fg = Color::palette(index);
  return style;
}

}  // namespace

std::uint64_t current_row_limit(std::uint16_t cols) {
  // Guards the division against a width of 0. Before the clamp, doubling the columns halves the
  // rows allowed.
  const std::uint64_t c = std::max<std::uint64_t>(cols, 1);
  return std::clamp<std::uint64_t>(kCurrentTurnByteLimit / c / 4, 1, kCurrentTurnRowCap);
}

// ---- blocks ----

void Block::add_cell(std::string_view text, const Style& style, bool wide) {
  BlockCell cell;
  cell.offset = static_cast<std::uint32_t>(text_.size());
  cell.length = static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
  cell.wide = wide;
  cell.style = style;
  text_.append(text.substr(0, cell.length));
  text_bytes_ += cell.length;
  cells_.push_back(cell);
  // Zero marks the cached layout as stale, which works because rows_for never lays out at fewer
  // than 1 column.
  wrapped_cols_ = 0;
}

// A line end is a cell with no bytes in text_, yet it counts as one in text_bytes_, matching the
// '\n' that plain_text writes for it.
void Block::add_line_end() {
  BlockCell cell;
  cell.offset = static_cast<std::uint32_t>(text_.size());
  cell.line_end = true;
  cells_.push_back(cell);
  text_bytes_ += 1;
  wrapped_cols_ = 0;
}

void Block::drop_trailing_line_ends() {
  while (!cells_.empty() && cells_.back().line_end) {
    cells_.pop_back();
    text_bytes_ -= 1;
  }
  wrapped_cols_ = 0;
}

Block Block::from_text(std::string_view text, const Style& style) {
  Block block;
  std::size_t i = 0;
  std::string piece;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      block.add_line_end();
      i += 2;
      continue;
    }
    if (c == '\n') {
      block.add_line_end();
      ++i;
      continue;
    }
    // Bytes from 0x80 up fail this test whether char is signed or not, and go on to decode_one.
    if (c >= 0x20 && c < 0x7F) {
      block.add_cell(text.substr(i, 1), style, false);
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = decode_one(text, i);
    if (cp == '\t') {
      // A tab becomes four spaces whatever column it falls on.
      for (int k = 0; k < 4; ++k) block.add_cell(" ", style, false);
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      for (char ch : fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp))) block.add_cell(std::string_view(&ch, 1), style, false);
    } else {
      const int width = char_width(cp);
      // Malformed bytes are stored as the encoding of U+FFFD, while a U+FFFD really present in the
      // text passes through unchanged.
      const std::string_view bytes = cp == 0xFFFD && text.substr(start, i - start) != "\xef\xbf\xbd"
                                         ? std::string_view("\xef\xbf\xbd")
                                         : text.substr(start, i - start);
      // The cell can grow only while its bytes are the last in text_, since the mark is appended
      // there. A one-byte letter with a two-byte mark becomes one cell of length 3. At the start,
      // after a line end, or past 255 bytes, the mark gets its own cell.
      if (width == 0 && !block.cells_.empty() && !block.cells_.back().line_end &&
          block.cells_.back().offset + block.cells_.back().length == block.text_.size() &&
          block.cells_.back().length + bytes.size() <= 255) {
        // A combining mark joins the character before it.
        block.text_.append(bytes);
        block.cells_.back().length = static_cast<std::uint8_t>(block.cells_.back().length + bytes.size());
        block.text_bytes_ += bytes.size();
      } else {
        block.add_cell(bytes, style, width == 2);
      }
    }
  }
  return block;
}

std::string Block::plain_text() const {
  std::string out;
  out.reserve(text_.size() + cells_.size() / 8);
  for (const BlockCell& cell : cells_) {
    if (cell.line_end) out.push_back('\n'); else out.append(cell_text(cell));
  }
  return out;
}

// Splits the cells into half-open index ranges and caches them for one width. The returned
// reference points at that cache, so a call with another width replaces its contents.
const std::vector<Block::Row>& Block::rows_for(std::uint16_t cols) const {
  const std::uint16_t c = std::max<std::uint16_t>(cols, 1);
  if (wrapped_cols_ == c) return wrapped_;
  wrapped_.clear();
  std::uint32_t begin = 0, used = 0;
  for (std::uint32_t i = 0; i < cells_.size(); ++i) {
    const BlockCell& cell = cells_[i];
    if (cell.line_end) {
      // The range leaves out the line end itself, so an empty line gives a row whose begin equals
      // its end.
      wrapped_.push_back(Row{begin, i});
      begin = i + 1;
      used = 0;
      continue;
    }
    const std::uint32_t width = cell.wide ? 2 : 1;
    // At 4 columns, three narrow cells and a wide one give rows 0 to 3 and 3 to 4, because 3 + 2
    // exceeds 4. The i > begin test lets a wide cell stand alone at 1 column instead of producing
    // an empty row before it.
    if (used + width > c && i > begin) {
      wrapped_.push_back(Row{begin, i});
      begin = i;
      used = 0;
    }
    used += width;
  }
  const auto end = static_cast<std::uint32_t>(cells_.size());
  // Text that ends in a line end gets a last empty row, while a block with no text gets no rows at
  // all.
  if (begin < end || text_bytes_ > 0) wrapped_.push_back(Row{begin, end});
  wrapped_cols_ = c;
  return wrapped_;
}

// ---- classifiers ----

void ReadablePlan::reset_classifiers() {
  window_length_ = 0;
  esc_state_ = EscState::kGround;
  cursor_addressing_ = false;
  application_mode_ = false;
  on_alternate_ = false;
}

// Runs two scans over each byte, both keeping their state between calls, so a sequence may be
// split across them. The program's output has to pass through here, or a cached line map with the
// same screen size would be taken as current.
void ReadablePlan::update_classifiers(std::string_view bytes) {
  ++output_counter_;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Application mode: a sliding window over the last 16 bytes.
    if (!application_mode_) {
      if (window_length_ == sizeof(window_)) {
        std::memmove(window_, window_ + 1, sizeof(window_) - 1);
        --window_length_;
      }
      window_[window_length_++] = ch;
      // Each listed sequence ends in one of these four characters, so other bytes need no
      // comparison.
      if (ch == 'h' || ch == 'u' || ch == 'm' || ch == ';') {
        const std::string_view window(window_, window_length_);
        for (std::string_view seq : kApplicationModeSequences) {
          // The extra byte is the ESC, which must stand directly before the sequence; the same
          // characters printed as plain text don't count. The flag then stays set until
          // reset_classifiers.
          if (window.size() >= seq.size() + 1 && window.ends_with(seq) && window[window.size() - seq.size() - 1] == kEscapeByte) {
            application_mode_ = true;
            break;
          }
        }
      }
    }
    // Cursor addressing.
    if (b == 0x1B) {
      esc_state_ = EscState::kEscape;
      continue;
    }
    if (b == 0x18 || b == 0x1A) {
      esc_state_ = EscState::kGround;
      continue;
    }
    // A backspace inside a string isn't cursor movement. What happens on the alternate screen
    // isn't counted either, so a program that used it and left isn't marked for what it did there.
    const bool in_string =
        esc_state_ == EscState::kOsc || esc_state_ == EscState::kOtherString || esc_state_ == EscState::kDcsEntry;
    if (b == 0x08 && !in_string && !on_alternate_) cursor_addressing_ = true;
    switch (esc_state_) {
      case EscState::kGround: break;
      case EscState::kEscape:
        if (b == '[') {
          esc_state_ = EscState::kCsi;
          csi_private_ = csi_switches_screen_ = false;
          csi_number_ = 0;
        } else if (b == ']') {
          esc_state_ = EscState::kOsc;
        } else if (b == 'P') {
          esc_state_ = EscState::kDcsEntry;
        } else if (b == 'X' || b == '^' || b == '_') {
          esc_state_ = EscState::kOtherString;
        } else if (b >= 0x20 && b <= 0x2F) {
          esc_state_ = EscState::kEscapeIntermediate;
        } else if (b >= 0x30 && b <= 0x7E) {
          // These are save cursor, restore cursor and reverse index.
          if ((b == '7' || b == '8' || b == 'M') && !on_alternate_) cursor_addressing_ = true;
          esc_state_ = EscState::kGround;
        }
        break;
      case EscState::kEscapeIntermediate:
        if (b >= 0x30 && b <= 0x7E) esc_state_ = EscState::kGround;
        break;
      case EscState::kCsi: {
        // Checks one parameter at a time, at each ';' and at the final byte. In ?25;1049h the 25
        // is dropped at ';' and 1049 is matched at 'h'. Without the '?' the same numbers mean
        // nothing here.
        const auto end_number = [&] {
          if (csi_private_ && (csi_number_ == 47 || csi_number_ == 1047 || csi_number_ == 1049)) csi_switches_screen_ = true;
          csi_number_ = 0;
        };
        if (b == '?') {
          csi_private_ = true;
        } else if (b >= '0' && b <= '9') {
          // The cap prevents overflow, and a capped number can't equal any of the screen-switching
          // ones.
          csi_number_ = std::min<std::uint32_t>(csi_number_ * 10 + (b - '0'), 100000);
        } else if (b == ';') {
          end_number();
        }
        if (b > 0x3F && b != 0x08) {
          end_number();
          if (csi_switches_screen_ && (b == 'h' || b == 'l')) {
            // The listed finals move the cursor, erase, set the scroll region or save and restore
            // the position. Colour changes end in 'm' and are not among them, so coloured output
            // alone doesn't make a program interactive.
            on_alternate_ = b == 'h';
          } else if (((b >= 'A' && b <= 'H') || b == 'J' || b == 'K' || b == 'd' || b == 'f' || b == 'r' || b == 's' ||
                      b == 'u') &&
                     !on_alternate_) {
            cursor_addressing_ = true;
          }
          esc_state_ = EscState::kGround;
        }
        break;
      }
      case EscState::kDcsEntry:
        if (b >= 0x40 && b <= 0x7E) esc_state_ = EscState::kOtherString;
        break;
      case EscState::kOsc:
        if (b == 0x07) esc_state_ = EscState::kGround;
        break;
      case EscState::kOtherString: break;
    }
  }
}

bool ReadablePlan::is_interactive(const Screen& screen) const {
  return cursor_addressing_ || screen.alternate_screen() || screen.mouse_mode() != MouseMode::kOff;
}

// Broader than is_interactive: an application-mode sequence is enough, even with no cursor
// movement.
bool ReadablePlan::reads_input(const Screen& screen) const { return application_mode_ || is_interactive(screen); }

// ---- line map ----

void ReadablePlan::refresh_line_map(const Screen& screen) {
  // The map stays valid while the counter and both dimensions match, so repeated captures without
  // new output skip the walk.
  if (line_map_ && line_map_->counter == output_counter_ && line_map_->rows == screen.rows() &&
      line_map_->cols == screen.cols())
    return;
  LineMap map;
  map.counter = output_counter_;
  map.rows = screen.rows();
  map.cols = screen.cols();
  map.scrollback_lines = screen.scrollback_rows();

  const int last_content = last_content_row(screen);
  // Lines are numbered from the oldest scrollback line on into the screen. With 100 scrollback
  // lines and content down to screen row 4, the count is 105.
  const std::size_t count = map.scrollback_lines + static_cast<std::size_t>(last_content + 1);
  const std::uint64_t limit = current_row_limit(screen.cols());
  // Over the limit, the oldest lines are left out and the newest kept.
  const std::size_t start = count > limit ? count - limit : 0;
  // A full scrollback is reported as truncated because earlier lines may have been pushed out; a
  // capacity of 0 doesn't count as full.
  map.truncated = start > 0 || (screen.scrollback_capacity() > 0 && map.scrollback_lines >= screen.scrollback_capacity());

  std::vector<Cell> scratch;
  std::string text;
  std::uint64_t total = 0;
  bool stopped = false;
  for (std::size_t line = start; line < count && !stopped; ++line) {
    const RowRef row = screen.line(line, scratch);
    const std::uint16_t width = used_width(row);
    for (std::uint16_t c = 0; c < width; ++c) {
      const Cell& cell = row.cells[c];
      if (cell.wide_continuation()) continue;
      const std::size_t bytes = cell.ch == 0 ? 1 : cell.text_bytes();
      if (total + bytes > kCurrentTurnByteLimit) {
        // The cut row is marked wrapped so that rollover adds no line end after it. A cut at
        // column 0 has nothing to keep and makes no entry.
        if (c > 0) map.entries.push_back(LineEntry{line, c, true});
        map.truncated = true;
        stopped = true;
        break;
      }
      total += bytes;
      if (cell.ch != 0 && !is_unicode_space(cell.ch)) map.has_visible = true;
    }
    if (stopped) break;
    map.entries.push_back(LineEntry{line, width, row.wrapped});
    // Counts the line break between two lines; a wrapped row has none and neither does the last.
    if (!row.wrapped && line + 1 < count) total += 1;
  }
  while (!map.entries.empty() && map.entries.back().width == 0) map.entries.pop_back();
  map.text_bytes = total;
  line_map_ = std::move(map);
  // The footer depends on has_visible, which this walk may have changed.
  rebuild_footer();
}

// Success after visible output needs no footer. Success with nothing visible gets an empty row and
// then the exit line; a failure after visible output gets the line alone, in the failure colour.
// Without a status the footer stays empty.
void ReadablePlan::rebuild_footer() {
  if (!current_) return;
  current_->footer = Block{};
  if (!current_->status) return;
  const std::int32_t status = *current_->status;
  const bool visible = line_map_ && line_map_->has_visible;
  if (status == 0 && visible) return;
  std::string text = visible ? "" : "\n";
  text += kFinishedText;
  text += std::to_string(status);
  current_->footer = Block::from_text(text, palette_style(status == 0 ? kSuccessColor : kFailureColor));
}

// ---- turns ----

void ReadablePlan::rollover(Screen& screen, std::string id, std::string command) {
  if (current_) {
    refresh_line_map(screen);
    Block output;
    std::vector<Cell> scratch;
    std::string text;
    for (const LineEntry& entry : line_map_->entries) {
      const RowRef row = screen.line(entry.line, scratch);
      for (std::uint16_t c = 0; c < entry.width && c < row.cells.size(); ++c) {
        const Cell& cell = row.cells[c];
        if (cell.wide_continuation()) continue;
        cell_text(cell, text);
        output.add_cell(text, cell.style, cell.wide());
      }
      // Wrapped rows are joined without a line end, so the stored text can be wrapped afresh at
      // another width.
      if (!entry.wrapped) output.add_line_end();
    }
    output.drop_trailing_line_ends();
    ReadableTurn turn;
    // The command's size must be read before the command is moved out.
    turn.text_bytes = output.text_bytes() + current_->command.size();
    turn.command = std::move(current_->command);
    turn.header = std::move(current_->header);
    turn.output = std::move(output);
    turn.footer = std::move(current_->footer);
    turn.truncated = line_map_->truncated;
    previous_bytes_ += turn.text_bytes;
    previous_.push_back(std::move(turn));
    // Evicts from the oldest turn on. A turn that alone exceeds the byte limit is evicted too,
    // after which the byte count is 0 and the loop ends before front() could meet an empty queue.
    // evicted_ is never cleared here, so later captures stay marked as truncated.
    while (previous_.size() > kMaxPreviousTurns || previous_bytes_ > kMaxPreviousTurnBytes) {
      previous_bytes_ -= previous_.front().text_bytes;
      previous_.pop_front();
      evicted_ = true;
    }
  }
  CurrentTurn next;
  // The header copies the command, so it has to be built before the command is moved.
  next.header = Block::from_text("$ " + command, palette_style(kHeaderColor));
  next.id = std::move(id);
  next.command = std::move(command);
  current_ = std::move(next);
  line_map_.reset();
  ++output_counter_;
  reset_classifiers();
}

void ReadablePlan::finish_turn(Screen& screen, std::optional<std::int32_t> status) {
  (void)screen;
  if (!current_) return;
  current_->status = status;
  // An unchanged map makes refresh_line_map return early without touching the footer, so it is
  // rebuilt here. With no map yet, the next refresh does it.
  if (line_map_) rebuild_footer();
}

// ---- capture ----

ReadableCapture ReadablePlan::readable_capture(Screen& screen, std::uint64_t offset) {
  ReadableCapture result;
  refresh_line_map(screen);
  const std::uint16_t cols = screen.cols();
  std::vector<TranscriptRow>& rows = result.rows;
  auto add_block = [&](const Block& block) {
    const auto& wrapped = block.rows_for(cols);
    for (std::uint32_t i = 0; i < wrapped.size(); ++i) {
      TranscriptRow row;
      row.kind = TranscriptRow::Kind::kStored;
      row.block = &block;
      row.block_row = i;
      rows.push_back(row);
    }
  };
  for (const ReadableTurn& turn : previous_) {
    add_block(turn.header);
    add_block(turn.output);
    add_block(turn.footer);
    // Turns are parted by one blank row, or by two when a turn has neither output nor footer.
    const bool quiet = turn.output.text_bytes() == 0 && turn.footer.text_bytes() == 0;
    rows.insert(rows.end(), quiet ? 2 : 1, TranscriptRow{});
  }
  const std::vector<LineEntry>& entries = line_map_->entries;
  if (current_) {
    add_block(current_->header);
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      TranscriptRow row;
      row.kind = TranscriptRow::Kind::kCurrentOutput;
      row.block_row = i;  // the entry, turned into a view row below
      row.used_width = entries[i].width;
      rows.push_back(row);
    }
    add_block(current_->footer);
    // A running turn with nothing to show yet still gets one blank row below its header.
    if (entries.empty() && current_->footer.text_bytes() == 0) rows.push_back(TranscriptRow{});
  }

  const std::uint64_t total = rows.size();
  const std::uint64_t visible = screen.rows();
  // With 100 rows and a screen of 24 the largest offset is 76. Offset 10 shows rows 66 to 90, and
  // offset 500 is held at 76 and shows 0 to 24, end excluded.
  const std::uint64_t max_offset = total > visible ? total - visible : 0;
  const std::uint64_t clamped = std::min(offset, max_offset);
  const std::uint64_t end = total - clamped;
  const std::uint64_t begin = end > visible ? end - visible : 0;
  std::vector<TranscriptRow> window(rows.begin() + begin, rows.begin() + end);

  auto first_current = std::find_if(window.begin(), window.end(),
                                    [](const TranscriptRow& r) { return r.kind == TranscriptRow::Kind::kCurrentOutput; });
  if (first_current != window.end()) {
    const std::size_t scrollback = line_map_->scrollback_lines;
    const std::size_t first_line = entries[first_current->block_row].line;
    const std::size_t applied = screen.set_scrollback_offset(first_line < scrollback ? scrollback - first_line : 0);
    const std::size_t top_line = scrollback - applied;
    for (TranscriptRow& row : window) {
      if (row.kind != TranscriptRow::Kind::kCurrentOutput) continue;
      const std::size_t line = entries[row.block_row].line;
      row.view_row = static_cast<std::uint16_t>(
          std::min<std::size_t>(line >= top_line ? line - top_line : 0, screen.rows() - 1));
    }
  } else {
    screen.set_scrollback_offset(0);
  }
  result.rows = std::move(window);

  capture::ReadableViewport& v = result.viewport;
  v.offset = clamped;
  v.available_rows = total;
  v.retained_turns = previous_.size();
  v.retained_bytes = previous_bytes_;
  v.max_previous_turns = kMaxPreviousTurns;
  v.max_previous_bytes = kMaxPreviousTurnBytes;
  v.current_row_limit = current_row_limit(cols);
  v.current_byte_limit = kCurrentTurnByteLimit;
  v.truncated = evicted_ || line_map_->truncated ||
                std::any_of(previous_.begin(), previous_.end(), [](const ReadableTurn& t) { return t.truncated; });
  return result;
}

// Needs the screen as readable_capture left it: output rows are read through the scrollback offset
// set there, and block_row indexes the layout made for that width.
void ReadablePlan::write_row(halvo::json::Writer& w, const TranscriptRow& row, const Screen& screen) const {
  switch (row.kind) {
    case TranscriptRow::Kind::kBlank:
      w.begin_array();
      w.end_array();
      return;
    case TranscriptRow::Kind::kStored: {
      const Block& block = *row.block;
      const Block::Row range = block.rows_for(screen.cols())[row.block_row];
      w.begin_array();
      for (std::uint32_t i = range.begin; i < range.end; ++i) {
        const Block::BlockCell& cell = block.cells()[i];
        write_cell_json(w, block.cell_text(cell), cell.style, cell.wide);
      }
      w.end_array();
      return;
    }
    case TranscriptRow::Kind::kCurrentOutput: {
      std::vector<Cell> scratch;
      write_full_row(w, screen.view_row(row.view_row, scratch).cells, row.used_width);
      return;
    }
  }
}

// Puts the oldest turn first, so when the byte limit is reached it is the latest text that is
// lost.
capture::HistoryCopy ReadablePlan::readable_text(Screen& screen) const {
  capture::HistoryCopy copy;
  copy.truncated = evicted_;
  std::string& out = copy.text;
  bool stopped = false;
  auto append = [&](std::string_view piece) {
    if (stopped) return;
    if (out.size() + piece.size() > kReadableTextBytes) {
      // The subtraction can't wrap, since out never grows past the limit. After the first cut,
      // stopped makes every later append do nothing.
      const std::size_t room = kReadableTextBytes - out.size();
      out.append(piece.substr(0, halvo::floor_char_boundary(piece, room)));
      copy.truncated = true;
      stopped = true;
      return;
    }
    out.append(piece);
  };
  for (std::size_t i = 0; i < previous_.size(); ++i) {
    const ReadableTurn& turn = previous_[i];
    if (i > 0) append("\n\n");
    append("$ ");
    append(turn.command);
    append("\n");
    append(turn.output.plain_text());
    // A footer for a turn without visible output already begins with a line break; this one
    // separates a footer from real output.
    if (turn.output.text_bytes() > 0 && turn.footer.text_bytes() > 0) append("\n");
    append(turn.footer.plain_text());
    copy.truncated = copy.truncated || turn.truncated;
  }
  if (current_) {
    if (!previous_.empty()) append("\n\n");
    append("$ ");
    append(current_->command);
    append("\n");
    const int last_content = last_content_row(screen);
    const std::size_t count = screen.scrollback_rows() + static_cast<std::size_t>(last_content + 1);
    std::vector<Cell> scratch;
    std::string text;
    // Line breaks are held back until another cell follows, so trailing empty rows add none. For
    // "a", an empty row and "b", two breaks are written just before "b".
    std::size_t pending_breaks = 0;
    bool visible = false;
    for (std::size_t line = 0; line < count && !stopped; ++line) {
      const RowRef row = screen.line(line, scratch);
      const std::uint16_t width = used_width(row);
      for (std::uint16_t c = 0; c < width; ++c) {
        const Cell& cell = row.cells[c];
        if (cell.wide_continuation()) continue;
        if (pending_breaks > 0) {
          append(std::string(pending_breaks, '\n'));
          pending_breaks = 0;
        }
        cell_text(cell, text);
        append(text);
        if (cell.ch != 0 && !is_unicode_space(cell.ch)) visible = true;
      }
      if (!row.wrapped) ++pending_breaks;
    }
    // Follows the same rule as rebuild_footer, but from its own walk over the screen, so it needs
    // no line map.
    if (current_->status && !(*current_->status == 0 && visible)) {
      append("\n");
      append(kFinishedText);
      append(std::to_string(*current_->status));
    }
    if (screen.scrollback_capacity() > 0 && screen.scrollback_rows() >= screen.scrollback_capacity())
      copy.truncated = true;
    // Undoes any scrolling left by readable_capture, so output rows from an earlier capture no
    // longer match their view rows after this.
    screen.set_scrollback_offset(0);
  }
  return copy;
}

}  // namespace jux::screen
