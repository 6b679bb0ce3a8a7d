// The screen model against libvterm on what both models share: cell text, width, bold,
// underline, inverse, palette colours and the cursor.

#include <vterm.h>

#include <gtest/gtest.h>

#include "jux/screen/screen.h"
#include "testing/vt_corpus.h"

namespace jux::screen {
namespace {

// Owns one libvterm terminal and gathers the rows that scroll off it. libvterm keeps the address
// of `callbacks` and of the object itself, so an Oracle has to stay where it was constructed for
// as long as it is fed.
struct Oracle {
  Oracle(int rows, int cols) : vt(vterm_new(rows, cols)) {
    // With UTF-8 off, bytes from 0x80 up would not be decoded as multi-byte characters, and the
    // text would differ at the first non-ASCII one.
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    // The other callbacks stay null from the `{}` initialiser, and libvterm skips those.
    callbacks.sb_pushline = &Oracle::push_line;
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }
  // The text of every row that left the top of the screen, as the scrollback keeps it.
  static int push_line(int cols, const VTermScreenCell* cells, void* user) {
    std::u32string text;
    for (int c = 0; c < cols; ++c) {
      // libvterm marks the right half of a wide character with -1; it holds no text of its own.
      // Only `chars[0]` is read, so combining marks take no part in the comparison.
      if (cells[c].chars[0] == static_cast<uint32_t>(-1)) continue;
      text.push_back(cells[c].chars[0] == 0 ? U' ' : static_cast<char32_t>(cells[c].chars[0]));
      if (cells[c].width == 2) ++c;
    }
    while (!text.empty() && text.back() == U' ') text.pop_back();
    static_cast<Oracle*>(user)->scrollback.push_back(text);
    // Nonzero tells libvterm that the row was taken.
    return 1;
  }
  VTermScreenCallbacks callbacks{};
  std::vector<std::u32string> scrollback;
  ~Oracle() { vterm_free(vt); }
  void feed(std::string_view bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
  VTerm* vt;
  VTermScreen* screen;
};

// Colours are compared as text, so this and `describe_color` must spell equal colours alike:
// palette entry 1 is "1" in both. The default flag is tested first because libvterm sets it beside
// the colour's ordinary type, which would otherwise be printed.
std::string describe_palette(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) return std::to_string(c.indexed.idx);
  return "rgb(" + std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," + std::to_string(c.rgb.blue) + ")";
}

std::string describe_color(const Color& c) {
  if (c.is_default()) return "default";
  if (c.kind == Color::Kind::kPalette) return std::to_string(c.index());
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Compares the screens; returns the first difference or an empty text.
std::string compare(const Screen& ours, Oracle& oracle) {
  std::vector<Cell> scratch;
  for (int r = 0; r < ours.rows(); ++r) {
    const RowRef row = ours.view_row(static_cast<std::uint16_t>(r), scratch);
    for (int c = 0; c < ours.cols(); ++c) {
      const Cell& cell = row.cells[c];
      VTermScreenCell theirs{};
      vterm_screen_get_cell(oracle.screen, VTermPos{r, c}, &theirs);
      // The lead cell has already been compared, width included, so the second half of a wide
      // character is passed over.
      if (cell.wide_continuation()) continue;
      const char32_t their_char = theirs.chars[0] == static_cast<uint32_t>(-1) ? 0 : theirs.chars[0];
      // An erased cell (0) and a written space look the same, so both sides fold a space to 0
      // before the characters are compared. The raw `cell.ch` is kept for the pen check below: a
      // written space still has its attributes compared, an erased cell does not.
      const char32_t our_char = cell.ch == ' ' ? 0 : cell.ch;
      const char32_t their_norm = their_char == ' ' ? 0 : their_char;
      const std::string where = "row " + std::to_string(r) + " col " + std::to_string(c) + ": ";
      if (our_char != their_norm) return where + "char " + std::to_string(cell.ch) + " vs " + std::to_string(their_char);
      if (cell.ch == 0) continue;  // erased cells: libvterm keeps no pen attributes there
      if ((cell.wide() ? 2 : 1) != theirs.width) return where + "width";
      if (cell.style.bold() != bool(theirs.attrs.bold)) return where + "bold";
      if (cell.style.underline() != (theirs.attrs.underline != 0)) return where + "underline";
      if (cell.style.inverse() != bool(theirs.attrs.reverse)) return where + "inverse";
      if (describe_color(cell.style.fg) != describe_palette(theirs.fg, true))
        return where + "fg " + describe_color(cell.style.fg) + " vs " + describe_palette(theirs.fg, true);
      if (describe_color(cell.style.bg) != describe_palette(theirs.bg, false))
        return where + "bg " + describe_color(cell.style.bg) + " vs " + describe_palette(theirs.bg, false);
    }
  }
  VTermPos pos{};
  // The cursor comes last, so a difference in the cells is reported before one in the position.
  vterm_state_get_cursorpos(vterm_obtain_state(oracle.vt), &pos);
  if (pos.row != ours.cursor_row() || pos.col != ours.cursor_col())
    return "cursor " + std::to_string(ours.cursor_row()) + "," + std::to_string(ours.cursor_col()) + " vs " +
           std::to_string(pos.row) + "," + std::to_string(pos.col);
  return {};
}

TEST(JuxScreenDifferential, AgreesWithLibvtermOnACorpus) {
  struct Size {
    int rows, cols;
  };
  // Three sizes with six seeds each give 18 streams, each run on a fresh pair of models.
  for (const Size size : {Size{24, 80}, Size{32, 120}, Size{10, 33}}) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      halvo::testing::VtCorpus corpus(seed);
      const std::string stream = corpus.generate(48 * 1024, size.rows, size.cols);
      Screen ours(static_cast<std::uint16_t>(size.rows), static_cast<std::uint16_t>(size.cols));
      // A piece may end inside an escape sequence, so both parsers have to carry their state from
      // one feed to the next.
      Oracle oracle(size.rows, size.cols);
      // Compare at many points along the stream, not only at its end.
      // (libvterm mis-decodes a UTF-8 character split between two writes; the pieces end on
      // character boundaries. Splits anywhere are covered by the model's own tests.)
      const std::size_t step = 997;
      for (std::size_t at = 0; at < stream.size();) {
        // The end moves on past UTF-8 continuation bytes (10xxxxxx). If a two-byte character
        // starts at offset 996, its second byte sits at 997, so the first piece ends at 998
        // instead of 997.
        std::size_t end = std::min(stream.size(), at + step);
        while (end < stream.size() && (static_cast<unsigned char>(stream[end]) & 0xC0) == 0x80) ++end;
        const std::string_view piece = std::string_view(stream).substr(at, end - at);
        // Moved on before the comparison, so a failure message gives the offset just after the
        // piece that exposed it.
        at = end;
        ours.feed(piece);
        oracle.feed(piece);
        const std::string difference = compare(ours, oracle);
        ASSERT_EQ(difference, "") << "seed " << seed << " size " << size.rows << "x" << size.cols << " at byte " << at;
      }
      // The scrollback holds the same rows, newest last.
      ASSERT_EQ(ours.scrollback_rows(), std::min(oracle.scrollback.size(), kDefaultScrollbackRows));
      std::vector<Cell> scratch;
      for (std::size_t i = 0; i < ours.scrollback_rows(); ++i) {
        // Built by the same rules as `Oracle::push_line`: no right halves, erased cells as spaces,
        // trailing spaces dropped.
        std::u32string text;
        for (const Cell& cell : ours.line(i, scratch).cells)
          if (!cell.wide_continuation()) text.push_back(cell.ch == 0 ? U' ' : cell.ch);
        while (!text.empty() && text.back() == U' ') text.pop_back();
        // The oracle keeps every row, the model only the newest ones, so the index skips the
        // oracle's older surplus. With 12 rows there and 10 here, row 0 is compared with the
        // oracle's row 2.
        ASSERT_TRUE(text == oracle.scrollback[oracle.scrollback.size() - ours.scrollback_rows() + i])
            << "seed " << seed << " scrollback row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace jux::screen
