/*
 * Feeds terminal byte streams to a Screen and checks the rows, styles, cursor, modes and
 * scrollback that come out. Plain layouts are compared through screen_text, which drops trailing
 * blanks and shows no styles, so tests that care about colours, widths or where a row ends read
 * cells through view_row or line instead. Both of those take a scratch vector from the caller, and
 * view_row follows the current scrollback offset while line counts from the oldest kept row.
 * Tables mostly give a case its own Screen; where one Screen runs through several cases, their
 * order is part of the test.
 */
#include "jux/screen/screen.h"
#include "jux/screen/tests/screen_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jux::screen {
namespace {
namespace screen_test {

// The sizes are those of the screen, while cursor_row and cursor_col count from 0, unlike the
// positions in escape sequences, which count from 1. So "\x1b[2;3HX" draws at row 1, column 2 and
// leaves the cursor at 1, 3. A '|' follows the last row too: "hello" on three rows is "hello|||".
struct TextCase {
  const char* name;
  std::uint16_t rows, cols;
  std::string input;
  std::string screen;  // rows joined by '|'
  std::uint16_t cursor_row, cursor_col;
};

TEST(JuxScreenModel, DrawsTextAndMovesTheCursor) {
  // A literal is split after an escape, as in "\x1b" "7", where the next character is a hex digit
  // and would otherwise be read into the escape. A full row leaves the cursor on its last column,
  // not past it: "abcd" on four columns ends at column 3, and a carriage return then cancels the
  // pending wrap. In the scroll region case the margins are rows 2 and 3, so the line feed on row
  // 3 drops "2", moves "3" up and leaves "4" alone.
  const std::vector<TextCase> cases = {
      {"plain", 3, 10, "hello", "hello|||", 0, 5},
      {"crlf", 3, 10, "ab\r\ncd", "ab|cd||", 1, 2},
      {"lf keeps column", 3, 10, "ab\ncd", "ab|  cd||", 1, 4},
      {"autowrap", 3, 4, "abcdef", "abcd|ef||", 1, 2},
      {"pending wrap at last column", 3, 4, "abcd", "abcd|||", 0, 3},
      {"pending wrap then cr", 3, 4, "abcd\rX", "Xbcd|||", 0, 1},
      {"scrolls at the bottom", 2, 4, "a\r\nb\r\nc", "b|c|", 1, 1},
      {"cup", 3, 10, "\x1b[2;3HX", "|  X||", 1, 3},
      {"cup clamps", 3, 10, "\x1b[99;99HX", "||         X|", 2, 9},
      {"erase line", 2, 10, "abcdef\x1b[3G\x1b[K", "ab||", 0, 2},
      {"erase line start", 2, 10, "abcdef\x1b[3G\x1b[1K", "   def||", 0, 2},
      {"erase display", 2, 10, "ab\r\ncd\x1b[2J", "||", 1, 2},
      {"backspace", 2, 10, "abc\b\bX", "aXc||", 0, 2},
      {"tab", 2, 20, "a\tb", "a       b||", 0, 9},
      {"insert chars", 2, 10, "abcd\x1b[2G\x1b[2@", "a  bcd||", 0, 1},
      {"delete chars", 2, 10, "abcdef\x1b[2G\x1b[2P", "adef||", 0, 1},
      {"erase chars", 2, 10, "abcdef\x1b[2G\x1b[2X", "a  def||", 0, 1},
      {"insert line", 3, 10, "a\r\nb\r\nc\x1b[2H\x1b[L", "a||b|", 1, 0},
      {"delete line", 3, 10, "a\r\nb\r\nc\x1b[1H\x1b[M", "b|c||", 0, 0},
      {"scroll region", 4, 10, "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3H\n", "1|3||4|", 2, 0},
      {"reverse index at top", 3, 10, "a\r\nb\x1b[H\x1bM", "|a|b|", 0, 0},
      {"save and restore", 2, 10, "ab\x1b" "7\x1b[2;5H\x1b" "8X", "abX||", 0, 3},
      {"repeat", 2, 10, "a\x1b[3b", "aaaa||", 0, 4},
      {"dec graphics", 2, 10, "\x1b(0qx\x1b(Bq", "─│q||", 0, 3},
      {"wide char", 2, 10, "a\xe4\xb8\xad" "b", "a中b||", 0, 4},
      {"wide char wraps", 2, 3, "ab\xe4\xb8\xad", "ab|中|", 1, 2},
      {"combining mark", 2, 10, "e\xcc\x81x", "e\xcc\x81x||", 0, 2},
      {"overwrite wide half", 2, 10, "\xe4\xb8\xad\x1b[2GX", " X||", 0, 2},
      {"invalid utf8", 2, 10, "a\xff" "b", "a\xef\xbf\xbd" "b||", 0, 3},
      {"osc ignored", 2, 10, "\x1b]0;title\x07" "ab\x1b]2;t\x1b\\c", "abc||", 0, 3},
      {"dcs ignored", 2, 10, "\x1bPq#0;2;0;0;0\x1b\\ok", "ok||", 0, 2},
      {"cursor down stops at region bottom", 4, 10, "\x1b[1;2r\x1b[9BX", "|X|||", 1, 1},
      {"split utf8 across feeds is one character", 2, 10, "\xc3\xa9", "\xc3\xa9||", 0, 1},
  };
  for (const TextCase& c : cases) {
    // A new screen for each case, so modes, margins and saved cursors do not leak into the next
    // one.
    Screen s(c.rows, c.cols);
    s.feed(c.input);
    EXPECT_EQ(screen_text(s), c.screen) << c.name;
    EXPECT_EQ(s.cursor_row(), c.cursor_row) << c.name;
    EXPECT_EQ(s.cursor_col(), c.cursor_col) << c.name;
  }
}

// Cutting the input at each byte puts cuts inside UTF-8 characters, CSI parameters and an OSC
// string, so the parser has to carry its unfinished state from one feed to the next.
TEST(JuxScreenModel, InputSplitAtEveryByteGivesTheSameScreen) {
  const std::string input =
      "a\xe4\xb8\xad\x1b[1;31mred\x1b[0m\x1b[2;3H\x1b]0;t\x07z\xcc\x81\x1b[38;2;1;2;3mq\x1b[?1049h\x1b[?1049l";
  Screen whole(4, 20);
  whole.feed(input);
  Screen split(4, 20);
  // The view points at the loop's own copy of the byte, which is gone after the iteration, so feed
  // must not hold on to it.
  for (char ch : input) split.feed(std::string_view(&ch, 1));
  EXPECT_EQ(screen_text(whole), screen_text(split));
  std::vector<Cell> a, b;
  for (std::uint16_t r = 0; r < 4; ++r) {
    // Both rows are in use at once, hence a scratch vector for each. Comparing the cells adds what
    // screen_text leaves out, such as the red and the direct colour.
    const RowRef ra = whole.view_row(r, a), rb = split.view_row(r, b);
    for (std::size_t c = 0; c < ra.cells.size(); ++c) EXPECT_EQ(ra.cells[c], rb.cells[c]);
  }
}

// Where each row's occupied cells end is kept as cells are written: after every kind of write,
// read between the steps so that a remembered end is there to go stale, it must still be where
// a scan of the row finds it.
TEST(JuxScreenModel, KnowsWhereEachRowsCellsEndAfterEveryKindOfWrite) {
  struct Case {
    const char* name;
    // Fed one after another to the same screen, with the rows checked in between.
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"print and overwrite", {"hello world", "\rX", "\x1b[1;20Hz"}},
      {"erase to end of line", {"abcdefgh", "\x1b[1;3H\x1b[K"}},
      {"erase in coloured background", {"ab", "\x1b[44m\x1b[K\x1b[0m", "\x1b[2J"}},
      {"erase display parts", {"a\r\nb\r\nc", "\x1b[2;1H\x1b[J", "\x1b[1J"}},
      {"wide characters", {"\xe4\xb8\xad\xe4\xb8\xad", "\x1b[1;2Hx", "\x1b[1;24H\xe4\xb8\xad"}},
      {"combining mark", {"e", "\xcc\x81"}},
      {"attributes without text", {"\x1b[7m  \x1b[0m", "\x1b[4m\x1b[1;10H \x1b[0m", "\x1b[3m\x1b[1;20H \x1b[0m"}},
      {"insert, delete and erase chars", {"abcdef", "\x1b[1;2H\x1b[3@", "\x1b[1;1H\x1b[5P", "\x1b[1;1H\x1b[2X"}},
      {"insert and delete lines", {"a\r\nb\r\nc", "\x1b[1;1H\x1b[L", "\x1b[2;1H\x1b[2M"}},
      {"scroll off the top", {"1\r\n2\r\n3\r\n4\r\n5", "\r\n6\r\n7"}},
      {"scroll region and reverse index", {"a\r\nb\r\nc\r\nd", "\x1b[2;3r\x1b[2;1H\x1bM", "\x1b[r"}},
      {"scroll with coloured background", {"x", "\x1b[41m\r\n\r\n\r\n\r\n\x1b[0m"}},
      {"alternate screen", {"main", "\x1b[?1049hALT", "\x1b[?1049l"}},
      {"alignment test", {"a", "\x1b#8", "\x1b[2J"}},
      {"autowrap at the last column", {std::string(24, 'w') + "q", "\x1b[1;24H\xe4\xb8\xad"}},
      {"full reset", {"abc", "\x1b" "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size matters to the cases: 24 'w's fill a row exactly so that "q" wraps, and a wide
    // character sent to column 24 has only one column left. Four rows let the longer inputs
    // scroll.
    Screen s(4, 24, 10);
    std::vector<Cell> scratch;
    auto check = [&](const char* when) {
      for (std::uint16_t r = 0; r < s.rows(); ++r) {
        const RowRef row = s.view_row(r, scratch);
        EXPECT_EQ(row.used, occupied_end(row.cells)) << when << ", row " << r;
      }
    };
    check("fresh");
    for (const std::string& step : c.steps) {
      s.feed(step);
      check(step.c_str());
    }
    // Narrowing to 10 columns and widening to 30 lays the rows out anew, so an end remembered for
    // the 24-column row would be wrong here.
    s.resize(3, 10);
    check("narrower");
    s.resize(6, 30);
    check("wider");
  }
}

TEST(JuxScreenModel, KeepsStylesOfCells) {
  Screen s(2, 20);
  // "A" takes four attributes and two palette colours, then 0 clears them. "C" follows 39 and 49,
  // which take both colours back to the default. The colon form for "D" has an empty field before
  // 1:2:3, which must not be taken for the red value. 95 is a bright colour: 95 - 90 + 8 gives
  // palette entry 13.
  s.feed("\x1b[1;2;4;7;31;42mA\x1b[0m\x1b[38;5;200;48;2;10;20;30mB\x1b[22;39;49mC\x1b[38:2::1:2:3mD\x1b[95mE");
  std::vector<Cell> scratch;
  const RowRef row = s.view_row(0, scratch);
  // The flags are compared as a whole, so an extra attribute fails as well as a missing one.
  EXPECT_EQ(row.cells[0].style.flags, kBold | kDim | kUnderline | kInverse);
  EXPECT_EQ(row.cells[0].style.fg, Color::palette(1));
  EXPECT_EQ(row.cells[0].style.bg, Color::palette(2));
  EXPECT_EQ(row.cells[1].style.fg, Color::palette(200));
  EXPECT_EQ(row.cells[1].style.bg, Color::rgb(10, 20, 30));
  EXPECT_TRUE(row.cells[2].style.is_default());
  EXPECT_EQ(row.cells[3].style.fg, Color::rgb(1, 2, 3));
  EXPECT_EQ(row.cells[4].style.fg, Color::palette(13));
}

TEST(JuxScreenModel, TracksModes) {
  Screen s(5, 10);
  EXPECT_FALSE(s.application_cursor());
  s.feed("\x1b[?1h\x1b=\x1b[?2004h\x1b[?25l\x1b[?1002h\x1b[?1006h");
  EXPECT_TRUE(s.application_cursor());
  EXPECT_TRUE(s.application_keypad());
  EXPECT_TRUE(s.bracketed_paste());
  EXPECT_TRUE(s.cursor_hidden());
  EXPECT_EQ(s.mouse_mode(), MouseMode::kButtonMotion);
  EXPECT_EQ(s.mouse_encoding(), MouseEncoding::kSgr);
  // Resetting another mouse mode leaves the current one alone.
  s.feed("\x1b[?1000l\x1b[?1005l");
  EXPECT_EQ(s.mouse_mode(), MouseMode::kButtonMotion);
  EXPECT_EQ(s.mouse_encoding(), MouseEncoding::kSgr);
  // 1002 is reset before 9 is set, so the mode ends as kPress and not as none. No other encoding
  // follows the reset of 1006, which leaves the default.
  s.feed("\x1b[?1002l\x1b[?1006l\x1b[?1l\x1b>\x1b[?2004l\x1b[?25h\x1b[?9h");
  EXPECT_EQ(s.mouse_mode(), MouseMode::kPress);
  EXPECT_EQ(s.mouse_encoding(), MouseEncoding::kDefault);
  EXPECT_FALSE(s.application_cursor() || s.application_keypad() || s.bracketed_paste() || s.cursor_hidden());
}

TEST(JuxScreenModel, KeepsTheCursorShapeTheProgramChose) {
  Screen s(5, 10);
  EXPECT_EQ(s.cursor_shape(), CursorShape::kDefault);
  // One screen runs through these in order, so the cases that change nothing expect the shape left
  // by the case before: "9" keeps the blinking underline that "3" chose, and the sequence without
  // a space keeps the underline of "4". Reordering the table changes what those two must expect.
  const std::pair<std::string_view, CursorShape> cases[] = {
      {"\x1b[6 q", CursorShape::kBar},          {"\x1b[2 q", CursorShape::kBlock},
      {"\x1b[3 q", CursorShape::kBlinkingUnderline}, {"\x1b[9 q", CursorShape::kBlinkingUnderline},  // unknown: kept
      {"\x1b[5 q", CursorShape::kBlinkingBar}, {"\x1b[ q", CursorShape::kDefault},
      {"\x1b[4 q", CursorShape::kUnderline},    {"\x1b[q", CursorShape::kUnderline},  // no space: another sequence
      {"\x1b[6 q\x1b" "c", CursorShape::kDefault},  // a full reset
  };
  for (const auto& [bytes, shape] : cases) {
    s.feed(bytes);
    EXPECT_EQ(s.cursor_shape(), shape) << bytes.substr(1);
  }
  EXPECT_EQ(s.cursor_row(), 0);
  EXPECT_EQ(s.cursor_col(), 0);
}

TEST(JuxScreenModel, AlternateScreenKeepsTheMainScreen) {
  Screen s(3, 10);
  s.feed("main\x1b[?1049h");
  EXPECT_TRUE(s.alternate_screen());
  EXPECT_EQ(screen_text(s), "|||");
  // Three line breaks on a three-row screen scroll it once, which on the main screen would have
  // put a row into the scrollback.
  s.feed("\x1b[Halt\r\n\r\n\r\nmore");
  EXPECT_EQ(s.scrollback_rows(), 0u) << "the alternate screen has no scrollback";
  s.feed("\x1b[?1049l");
  EXPECT_FALSE(s.alternate_screen());
  EXPECT_EQ(screen_text(s), "main|||");
  EXPECT_EQ(s.cursor_col(), 4);
}

TEST(JuxScreenModel, ScrollbackIsBoundedAndWindowed) {
  Screen s(2, 10, 5);
  for (int i = 0; i < 9; ++i) s.feed(std::to_string(i) + "\r\n");
  // 9 lines plus the empty last row: 8 rows left the screen, the 5 newest are kept.
  EXPECT_EQ(s.scrollback_rows(), 5u);
  EXPECT_EQ(screen_text(s), "8||");
  // The offset counts rows upwards from the live screen, and the return value is the offset in
  // force. With "3" to "7" kept, 2 shows "6" and "7"; 99 is cut to the 5 rows there are and shows
  // "3" and "4".
  EXPECT_EQ(s.set_scrollback_offset(2), 2u);
  EXPECT_EQ(screen_text(s), "6|7|");
  EXPECT_EQ(s.set_scrollback_offset(99), 5u);
  EXPECT_EQ(screen_text(s), "3|4|");
  s.set_scrollback_offset(0);
  std::vector<Cell> scratch;
  std::string first;
  // Index 0 is the oldest row still kept; the count below is 5 kept rows plus the 2 of the screen.
  s.line(0, scratch).cells[0].append_text(first);
  EXPECT_EQ(first, "3");
  EXPECT_EQ(s.line_count(), 7u);
}

TEST(JuxScreenModel, ScrollbackKeepsStylesWideCellsAndWrapFlags) {
  Screen s(1, 6);
  // On a one-row screen a line leaves for the scrollback as soon as the next begins. "ab", the
  // wide character, the blue blank and the accented "e" take 2 + 2 + 1 + 1 = 6 columns, so "xyz"
  // wraps and the first row carries the wrap flag. The "\r\n" ends the second row without one.
  s.feed("\x1b[31mab\x1b[0m\xe4\xb8\xad\x1b[44m \x1b[0me\xcc\x81xyz\r\nlast");
  ASSERT_EQ(s.scrollback_rows(), 2u);
  std::vector<Cell> scratch;
  RowRef first = s.line(0, scratch);
  EXPECT_TRUE(first.wrapped);
  EXPECT_EQ(first.cells[0].style.fg, Color::palette(1));
  EXPECT_TRUE(first.cells[2].wide());
  EXPECT_TRUE(first.cells[3].wide_continuation());
  EXPECT_EQ(first.cells[4].style.bg, Color::palette(4));
  EXPECT_EQ(first.cells[5].text(), "e\xcc\x81");
  // This read reuses the scratch vector, so the checks on the first row have to come before it.
  RowRef second = s.line(1, scratch);
  EXPECT_FALSE(second.wrapped);
  EXPECT_EQ(second.cells[0].text(), "x");
  EXPECT_EQ(second.cells[3].text(), "");
}

TEST(JuxScreenModel, ResizeKeepsTheCursorRowAndClamps) {
  Screen s(4, 10);
  s.feed("1\r\n2\r\n3\r\n4");
  // Two rows fewer with the cursor on the last one: "1" and "2" move to the scrollback and the
  // cursor goes from row 3 to row 1, still on "4".
  s.resize(2, 3);
  EXPECT_EQ(s.rows(), 2);
  EXPECT_EQ(s.cols(), 3);
  EXPECT_EQ(screen_text(s), "3|4|");
  EXPECT_EQ(s.scrollback_rows(), 2u);
  EXPECT_EQ(s.cursor_row(), 1);
  // Zero is raised to 1 in both directions, so there is still a cell for the cursor.
  s.resize(0, 0);
  EXPECT_EQ(s.rows(), 1);
  EXPECT_EQ(s.cols(), 1);
  s.feed("\xe4\xb8\xad");  // a wide character on a one-column screen still lands
  EXPECT_EQ(s.cursor_col(), 0);
}

// Notes the final byte and the parameter count of the sequences it is handed. Both members grow
// together, so counts[i] belongs to finals[i].
class RecordingListener : public QueryListener {
 public:
  void unhandled_csi(const CsiSequence& seq, const Screen&) override {
    finals += static_cast<char>(seq.final);
    counts.push_back(seq.param_count);
  }
  std::string finals;
  std::vector<int> counts;
};

TEST(JuxScreenModel, HandsUnhandledCsiToTheListener) {
  Screen s(3, 10);
  RecordingListener listener;
  // The screen is given a bare pointer, so the listener has to stay alive while bytes are fed.
  s.set_query_listener(&listener);
  s.feed("\x1b[c\x1b[6n\x1b[>c\x1b[?6n\x1b[1;2t\x1b[m");
  // The secondary device attributes query (prefix '>') is the listener's too; DEC private
  // sequences the model does not know are not queries it answers.
  EXPECT_EQ(listener.finals, "cnct");
  // In step with "cnct": none for the bare c, one for 6n, none for >c and two for 1;2t. The last
  // sequence, m, does not show up because the model handles it itself.
  EXPECT_EQ(listener.counts, (std::vector<int>{0, 1, 0, 2}));
}

TEST(JuxScreenModel, FormattedContentsRedrawTheScreen) {
  Screen s(4, 12);
  // Includes blanks that only their background colour makes visible and a row that starts with
  // untouched cells; a redraw that sent just the text would lose both. The cursor ends at row 2,
  // column 7, after "dim".
  s.feed("\x1b[1;31mred\x1b[0m plain\r\n\xe4\xb8\xad\x1b[44m  \x1b[0mx\x1b[3;5H\x1b[2mdim\x1b[?25l");
  Screen copy(4, 12);
  copy.feed(s.formatted_contents());
  std::vector<Cell> a, b;
  for (std::uint16_t r = 0; r < 4; ++r) {
    const RowRef ra = s.view_row(r, a), rb = copy.view_row(r, b);
    for (std::size_t c = 0; c < ra.cells.size(); ++c) {
      EXPECT_EQ(ra.cells[c].text(), rb.cells[c].text()) << r << "," << c;
      EXPECT_EQ(ra.cells[c].style, rb.cells[c].style) << r << "," << c;
      EXPECT_EQ(ra.cells[c].width_flags, rb.cells[c].width_flags) << r << "," << c;
    }
  }
  EXPECT_EQ(copy.cursor_row(), s.cursor_row());
  EXPECT_EQ(copy.cursor_col(), s.cursor_col());
  EXPECT_TRUE(copy.cursor_hidden());
}

TEST(JuxScreenModel, FullScrollbackOfManySessionsStaysCompact) {
  Screen s(32, 120);
  std::string line(100, 'x');
  line += "\r\n";
  // The lines are shorter than the 120 columns, so none wraps. Of 10,100 lines, 10,069 leave the
  // 32-row screen; the last 31 stay above the empty cursor row. That is enough to fill the default
  // scrollback and drop the oldest rows.
  for (int i = 0; i < 10100; ++i) s.feed(line);
  EXPECT_EQ(s.scrollback_rows(), kDefaultScrollbackRows);
  // 128 such sessions must fit comfortably: well under 200 bytes per 100-character row.
  EXPECT_LT(s.scrollback_bytes(), 10000u * 200u);
}

}  // namespace screen_test
}  // namespace
}  // namespace jux::screen
