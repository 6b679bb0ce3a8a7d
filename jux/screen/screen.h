#pragma once
// The terminal screen model: a parser, a main and an alternate grid, scrollback of packed rows,
// the cursor, the pen and the terminal modes. Feed it a program's output; read back cells, the
// cursor, modes, the scrollback window and the bytes that redraw the screen.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jux/screen/cell.h"
#include "jux/screen/parser.h"

namespace jux::screen {

inline constexpr std::size_t kDefaultScrollbackRows = 10000;

enum class MouseMode : std::uint8_t { kOff = 0, kPress = 1, kPressRelease = 2, kButtonMotion = 3, kAnyMotion = 4 };
enum class MouseEncoding : std::uint8_t { kDefault = 0, kUtf8 = 1, kSgr = 2 };
// The cursor's look as a program picks it (DECSCUSR, "CSI Ps SP q"): 0 the terminal's own, then
// blinking and steady block, underline and bar, as the sequence numbers them.
enum class CursorShape : std::uint8_t {
  kDefault = 0,
  kBlinkingBlock = 1,
  kBlock = 2,
  kBlinkingUnderline = 3,
  kUnderline = 4,
  kBlinkingBar = 5,
  kBar = 6,
};

// Told about the CSI sequences without intermediates that the model does not handle, such as
// device-attribute and cursor-position queries; the listener decides on the reply.
class QueryListener {
 public:
  virtual ~QueryListener() = default;
  virtual void unhandled_csi(const CsiSequence& sequence, const class Screen& screen) = 0;
  // An OSC string (the model keeps none): `body` its first bytes, `bel` whether BEL ended it.
  virtual void unhandled_osc(std::string_view /*body*/, bool /*cut*/, bool /*bel*/) {}
};

// A row as the model shows it. The cells stay valid until the screen changes or, for a row read
// from the scrollback, until the scratch buffer is reused.
struct RowRef {
  std::span<const Cell> cells;
  // The row's text runs on into the next row (the line was wrapped at its end).
  bool wrapped = false;
  // Cells from here to the end are unoccupied (see Cell::occupied): readers that trim a row
  // start here instead of at the row's end.
  std::size_t used = 0;
};

class Screen final : private ParserHandler {
 public:
  Screen(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback_capacity = kDefaultScrollbackRows);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  Screen(Screen&&) = default;
  Screen& operator=(Screen&&) = default;

  void feed(std::string_view bytes);
  // Sizes of 0 are taken as 1. The main screen and its scrollback reflow: a line that wrapped is
  // laid out again at the new width, and rows pushed off the top go to the scrollback. The
  // alternate screen is cut or padded, since its program redraws it.
  void resize(std::uint16_t rows, std::uint16_t cols);
  void set_query_listener(QueryListener* listener) { listener_ = listener; }
  // The width a program switched to (DECCOLM) since the last call, for the terminal's owner to
  // give its window that size too, as xterm does.
  std::optional<std::uint16_t> take_column_switch() { return std::exchange(column_switch_, std::nullopt); }

  std::uint16_t rows() const { return rows_; }
  std::uint16_t cols() const { return cols_; }

  // Cursor and modes.
  std::uint16_t cursor_row() const { return cursor_.row; }
  std::uint16_t cursor_col() const { return cursor_.col; }
  bool cursor_hidden() const { return cursor_hidden_; }
  CursorShape cursor_shape() const { return cursor_shape_; }
  bool alternate_screen() const { return alternate_; }
  bool application_cursor() const { return application_cursor_; }
  bool application_keypad() const { return application_keypad_; }
  bool bracketed_paste() const { return bracketed_paste_; }
  // LNM: line feeds also return the carriage, and the Return key is to send CR LF.
  bool newline_mode() const { return newline_; }
  // DECSCNM: the whole screen is shown in reverse video.
  bool reverse_screen() const { return reverse_screen_; }
  // DECOM and the top margin: in origin mode row numbers count from the margin.
  bool origin_mode() const { return origin_; }
  std::uint16_t scroll_top() const { return top_; }
  MouseMode mouse_mode() const { return mouse_mode_; }
  MouseEncoding mouse_encoding() const { return mouse_encoding_; }

  // Scrollback: rows that exist, and the window offset (0 shows the live screen). Setting clamps
  // the offset to the rows that exist and returns what was applied.
  std::size_t scrollback_rows() const { return scrollback_.size(); }
  std::size_t scrollback_capacity() const { return scrollback_capacity_; }
  std::size_t scrollback_offset() const { return scroll_offset_; }
  std::size_t set_scrollback_offset(std::size_t offset);

  // A row of the view at the current scrollback offset (0 .. rows-1).
  RowRef view_row(std::uint16_t row, std::vector<Cell>& scratch) const;
  // A line counting the oldest scrollback row as 0, then the rows of the shown screen.
  std::size_t line_count() const { return scrollback_.size() + rows_; }
  RowRef line(std::size_t index, std::vector<Cell>& scratch) const;
  // A row of the shown screen, ignoring the scrollback offset.
  RowRef screen_row(std::uint16_t row) const;

  // Bytes that, written to a fresh terminal of this size, redraw the live screen (cells, colours,
  // attributes, cursor position and visibility).
  std::string formatted_contents() const;

  // Bytes of memory held by the scrollback rows; kept for the budget tests.
  std::size_t scrollback_bytes() const;

 private:
  struct Grid {
    static constexpr std::uint32_t kEndUnknown = 0xFFFFFFFF;
    std::vector<Cell> storage;
    std::vector<std::uint16_t> order;  // shown row -> storage row
    std::vector<std::uint8_t> wrapped;  // by storage row
    // By storage row: where the row's occupied cells end. A row handed out for writing forgets
    // it, and the next read finds it again, so a capture scans only the rows written since the
    // last one. Like the rest of the model, read and written under the owner's exclusive access.
    mutable std::vector<std::uint32_t> ends;
    void reset(std::uint16_t rows, std::uint16_t cols);
    Cell* row(std::uint16_t r, std::uint16_t cols) {
      ends[order[r]] = kEndUnknown;
      return storage.data() + std::size_t(order[r]) * cols;
    }
    const Cell* row(std::uint16_t r, std::uint16_t cols) const {
      return storage.data() + std::size_t(order[r]) * cols;
    }
    std::size_t end(std::uint16_t r, std::uint16_t cols) const;
  };
  struct Cursor {
    std::uint16_t row = 0, col = 0;
    bool pending_wrap = false;
  };
  // What DECSC keeps. Autowrap is not among it, as in xterm.
  struct SavedCursor {
    Cursor cursor;
    Style pen;
    bool origin = false;
    std::uint8_t charsets[2] = {'B', 'B'};
    std::uint8_t active_charset = 0;
  };

  // ParserHandler
  void print_ascii(std::string_view run) override;
  void print(char32_t code_point) override;
  void execute(std::uint8_t control) override;
  void csi_dispatch(const CsiSequence& sequence) override;
  void esc_dispatch(const std::uint8_t* intermediates, std::size_t count, std::uint8_t final) override;
  void osc_dispatch(std::string_view body, bool cut, bool bel) override {
    if (listener_) listener_->unhandled_osc(body, cut, bel);
  }

  Grid& grid() { return alternate_ ? alt_ : main_; }
  const Grid& grid() const { return alternate_ ? alt_ : main_; }
  Cell* row_cells(std::uint16_t r) { return grid().row(r, cols_); }
  std::uint8_t& row_wrapped(std::uint16_t r) {
    auto& g = grid();
    return g.wrapped[g.order[r]];
  }
  Cell blank() const;
  void fill_blank(Cell* from, Cell* to) const;
  void make_grid(Grid& g) const;
  void put_char(char32_t ch, int width);
  void add_mark(char32_t mark);
  void clear_wide_at(std::uint16_t r, std::uint16_t c);
  void wrap_line();
  void line_feed();
  void reverse_index();
  void scroll_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t count, bool to_scrollback);
  void scroll_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t count);
  void push_scrollback(const Cell* cells, bool wrapped);
  void clear_row(Grid& g, std::uint16_t r);
  void resize_grid(Grid& g, std::uint16_t rows, std::uint16_t cols, std::uint16_t shift);
  // Rewraps the main grid and the scrollback to the new size; returns where `cursor` went.
  Cursor reflow_main(std::uint16_t rows, std::uint16_t cols, Cursor cursor);
  void erase_cells(std::uint16_t r, std::uint16_t from, std::uint16_t to);
  void erase_display(std::uint16_t mode);
  void erase_line(std::uint16_t mode);
  void insert_chars(std::uint16_t count);
  void delete_chars(std::uint16_t count);
  void insert_lines(std::uint16_t count);
  void delete_lines(std::uint16_t count);
  void move_to(int row, int col);
  void move_to_origin_relative(int row, int col);
  void set_mode(const CsiSequence& seq, bool on);
  void set_private_mode(std::uint16_t mode, bool on);
  void select_graphic_rendition(const CsiSequence& seq);
  void save_cursor();
  void restore_cursor();
  void enter_alternate(bool clear);
  void leave_alternate();
  void full_reset();
  void soft_reset();
  void screen_alignment();
  void switch_columns(std::uint16_t cols);
  void tab_forward(std::uint16_t count);
  void tab_backward(std::uint16_t count);
  char32_t translate(char32_t ch) const;

  std::uint16_t rows_, cols_;
  std::size_t scrollback_capacity_;
  Parser parser_;
  Grid main_, alt_;
  bool alternate_ = false;
  Cursor cursor_;
  Style pen_;
  SavedCursor saved_main_, saved_alt_;
  std::uint16_t top_ = 0, bottom_ = 0;  // scroll region, inclusive
  bool autowrap_ = true, origin_ = false, insert_ = false, newline_ = false;
  bool cursor_hidden_ = false, application_cursor_ = false, application_keypad_ = false;
  bool bracketed_paste_ = false;
  bool reverse_screen_ = false;
  bool column_switch_allowed_ = false;  // mode 40: DECCOLM may change the width
  std::optional<std::uint16_t> column_switch_;
  CursorShape cursor_shape_ = CursorShape::kDefault;
  MouseMode mouse_mode_ = MouseMode::kOff;
  MouseEncoding mouse_encoding_ = MouseEncoding::kDefault;
  std::vector<std::uint8_t> tab_stops_;
  std::uint8_t charsets_[2] = {'B', 'B'};
  std::uint8_t active_charset_ = 0;
  char32_t last_char_ = 0;
  int last_width_ = 1;
  std::deque<std::string> scrollback_;  // packed rows, oldest first
  std::size_t scroll_offset_ = 0;
  QueryListener* listener_ = nullptr;
};

// Where the occupied cells of a row end: the cells after it are all unoccupied.
std::size_t occupied_end(std::span<const Cell> cells);

// The display width of a character in a terminal: 0 for combining marks, 2 for wide characters.
int char_width(char32_t ch);

}  // namespace jux::screen
