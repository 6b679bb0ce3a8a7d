#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jux/screen/screen.h"
#include "jux/screen/tests/screen_text.h"

namespace jux::screen {
namespace {
namespace reflow_test {

// Every line of the scrollback and the screen as the program wrote it, down to the cursor's:
// rows joined where they wrapped.
std::vector<std::string> logical_lines(const Screen& s) {
  std::vector<std::string> lines(1);
  std::vector<Cell> scratch;
  const std::size_t end = s.scrollback_rows() + s.cursor_row() + 1;
  for (std::size_t i = 0; i < end; ++i) {
    const RowRef row = s.line(i, scratch);
    lines.back() += row_text(row);
    if (!row.wrapped && i + 1 < end) lines.emplace_back();
  }
  return lines;
}

const std::string kIssueLine = "AAAAAAAAAA-BBBBBBBBBB-CCCCCCCCCC-DDDDDDDDDD-EEEEEEEEEE-FFFFFFFFFF-GGGGGGGGGG-end";

// A line wider than a narrowed pane is laid out again when the pane narrows and comes back whole
// when it widens, with the cursor where typing goes on.
TEST(JuxScreenReflow, LongLinesComeBackWholeWhenThePaneWidensAgain) {
  struct Case {
    const char* name;
    std::uint16_t rows, cols;
    std::string input;
    std::uint16_t narrow;
    std::string narrowed;  // the screen at the narrow width, rows joined by '|' (trailing blanks dropped)
    std::string restored;  // the screen after widening again
    std::uint16_t cursor_row, cursor_col;
  };
  const std::string a40 = kIssueLine.substr(0, 40), rest = kIssueLine.substr(40);
  const std::vector<Case> cases = {
      {"the line and a prompt", 5, 90, kIssueLine + "\r\n$ ", 40, a40 + "|" + rest + "|$|||",
       kIssueLine + "|$||||", 1, 2},
      {"a line that wrapped as it was written", 4, 10, "abcdefghijklmno\r\n> ", 5, "abcde|fghij|klmno|>|",
       "abcdefghij|klmno|>||", 2, 2},
      {"a wide character does not straddle two rows", 3, 8, "abcd\xe4\xb8\xadxy", 5, "abcd|\xe4\xb8\xadxy||",
       "abcd\xe4\xb8\xadxy|||", 0, 7},
      {"rows pushed into the scrollback come back", 3, 14, "\x1b[31mred\x1b[0mplain-text", 4, "lain|-tex|t|",
       "redplain-text|||", 0, 13},
      {"blank rows below the cursor are used before the scrollback", 6, 20, "0123456789abcdef\r\nok", 8,
       "01234567|89abcdef|ok||||", "0123456789abcdef|ok|||||", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.rows, c.cols);
    s.feed(c.input);
    s.resize(c.rows, c.narrow);
    EXPECT_EQ(screen_text(s), c.narrowed);
    s.resize(c.rows, c.cols);
    EXPECT_EQ(screen_text(s), c.restored);
    EXPECT_EQ(s.cursor_row(), c.cursor_row);
    EXPECT_EQ(s.cursor_col(), c.cursor_col);
  }
}

// Output written after a resize continues where it would have without one: a pending wrap at the
// last column survives only while the character still ends a full row.
TEST(JuxScreenReflow, TypingGoesOnAtTheCursorAfterAResize) {
  Screen s(3, 10);
  s.feed("abcdefghij");  // fills the row: the wrap is pending
  s.resize(3, 15);
  s.feed("k");
  EXPECT_EQ(screen_text(s), "abcdefghijk|||");
  s.resize(3, 11);  // "k" now ends a full row again
  s.feed("l");
  EXPECT_EQ(screen_text(s), "abcdefghijk|l||");
  s.resize(3, 4);
  EXPECT_EQ(screen_text(s), "abcd|efgh|ijkl|");
  s.feed("\r\n$ x");
  EXPECT_EQ(screen_text(s), "efgh|ijkl|$ x|");
  EXPECT_EQ(s.scrollback_rows(), 1u);
  EXPECT_EQ(s.cursor_col(), 3);
}

// While a full-screen program has the alternate screen, the shell's screen beneath still reflows,
// and the program's own screen is only cut (it redraws at the new size).
TEST(JuxScreenReflow, TheMainScreenReflowsUnderTheAlternateScreen) {
  Screen s(4, 90);
  s.feed(kIssueLine + "\r\n$ vi\x1b[?1049h\x1b[Hfull-screen");
  s.resize(4, 30);
  EXPECT_EQ(screen_text(s), "full-screen||||");
  s.resize(4, 90);
  s.feed("\x1b[?1049l");
  EXPECT_EQ(screen_text(s), kIssueLine + "|$ vi|||");
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.cursor_col(), 4);
}

// A long session narrowed and widened in steps keeps every line the program wrote, in the
// scrollback as on the screen, and back at the first width it shows exactly what it showed.
TEST(JuxScreenReflow, EveryLineOfTheScrollbackSurvivesNarrowAndBack) {
  Screen s(20, 120, 100000);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&](std::uint64_t bound) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x % bound;
  };
  for (int i = 0; i < 400; ++i) {
    const std::uint64_t length = next(5) == 0 ? 0 : next(260);
    std::string line = std::to_string(i) + ":";
    while (line.size() < length) {
      switch (next(8)) {
        case 0: line += "\xe4\xb8\xad"; break;  // wide
        case 1: line += "\x1b[3" + std::to_string(next(8)) + "m"; break;
        case 2: line += "\x1b[0m"; break;
        case 3: line += "e\xcc\x81"; break;  // a combining mark
        default: line += static_cast<char>('a' + next(26)); break;
      }
    }
    s.feed(line + "\x1b[0m\r\n");
  }
  s.feed("$ ");
  const std::vector<std::string> lines = logical_lines(s);
  ASSERT_GT(s.scrollback_rows(), 300u);
  std::vector<std::vector<Cell>> rows;
  std::vector<Cell> scratch;
  for (std::size_t i = 0; i < s.line_count(); ++i) {
    const RowRef row = s.line(i, scratch);
    rows.emplace_back(row.cells.begin(), row.cells.end());
  }
  for (const std::uint16_t cols : {57, 13, 2, 200, 120}) {
    SCOPED_TRACE(cols);
    s.resize(20, cols);
    EXPECT_EQ(logical_lines(s), lines);
  }
  ASSERT_EQ(s.line_count(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowRef row = s.line(i, scratch);
    ASSERT_TRUE(std::equal(row.cells.begin(), row.cells.end(), rows[i].begin(), rows[i].end())) << "row " << i;
  }
  EXPECT_EQ(s.cursor_row(), 19);
  EXPECT_EQ(s.cursor_col(), 2);
}

// The scrollback's bound holds while narrowing multiplies the rows: the oldest rows go.
TEST(JuxScreenReflow, NarrowingKeepsTheScrollbackWithinItsBound) {
  Screen s(4, 40, 50);
  for (int i = 0; i < 60; ++i) s.feed(std::string(30, static_cast<char>('a' + i % 26)) + "\r\n");
  ASSERT_EQ(s.scrollback_rows(), 50u);
  s.resize(4, 10);
  EXPECT_EQ(s.scrollback_rows(), 50u);
  std::vector<Cell> scratch;
  EXPECT_EQ(row_text(s.line(s.scrollback_rows() - 1, scratch)), std::string(10, 'a' + 58 % 26));
}

}  // namespace reflow_test
}  // namespace
}  // namespace jux::screen
