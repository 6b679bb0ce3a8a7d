// Mouse reports in each mode and encoding, the cell under a point, and the selected text.

#include <gtest/gtest.h>

#include "ui/terminal/pointer.h"

namespace halvo::terminal {
namespace {
namespace pointer_test {

using jux::capture::TerminalCell;
using jux::capture::TerminalModes;

// Capabilities and the alternate screen keep their defaults here; the repeated-motion test sets
// them itself to change who gets the event.
CaptureSnapshot with_modes(std::uint8_t mouse, std::uint8_t encoding) {
  CaptureSnapshot s;
  s.rows = 24, s.cols = 80;
  s.session.status = "Running";
  TerminalModes modes;
  modes.mouse = mouse;
  modes.mouse_encoding = encoding;
  s.modes = modes;
  return s;
}

// Handled and bytes are separate answers. Handled with no bytes means the event is swallowed
// without a report; not handled means it stays with the pane.
TEST(MouseReportTest, Table) {
  struct Case {
    const char* name;
    std::uint8_t mode, encoding;
    MouseReport report;
    bool handled;
    std::string bytes;
  };
  const ReportModifiers ctrl{false, false, true}, shift{true, false, false};
  // Positions go in from zero and out from one, so 4, 2 becomes 5;3. Ctrl adds 16 and an SGR
  // release ends in m. The default encoding adds 32: 32 + 5 = 37, and a release sends 32 + 3 = 35
  // for any button. Column 240 gives 32 + 241 = 273, too big for a byte and so dropped, while
  // UTF-8 writes it as C4 91.
  const std::vector<Case> cases = {
      {"sgr press", 2, 2, {0, false, false, {}, 4, 2, 80}, true, "\x1b[<0;5;3M"},
      {"sgr ctrl press", 2, 2, {0, false, false, ctrl, 4, 2, 80}, true, "\x1b[<16;5;3M"},
      {"sgr ctrl release", 2, 2, {0, true, false, ctrl, 4, 2, 80}, true, "\x1b[<16;5;3m"},
      {"mode 1 release dropped", 1, 2, {0, true, false, {}, 4, 2, 80}, true, ""},
      {"mode 2 motion dropped", 2, 2, {32, false, true, {}, 4, 2, 80}, true, ""},
      {"shift stays local", 2, 2, {0, false, false, shift, 4, 2, 80}, false, ""},
      {"mode 0 local", 0, 2, {0, false, false, {}, 4, 2, 80}, false, ""},
      {"default press", 2, 0, {0, false, false, {}, 4, 2, 80}, true, std::string("\x1b[M") + char(32) + char(37) + char(35)},
      {"default release", 2, 0, {2, true, false, {}, 4, 2, 80}, true, std::string("\x1b[M") + char(35) + char(37) + char(35)},
      {"default too wide", 2, 0, {0, false, false, {}, 240, 2, 300}, true, ""},
      {"utf-8 wide", 2, 1, {0, false, false, {}, 240, 2, 300}, true, std::string("\x1b[M ") + "\xc4\x91" + "#"},
  };
  for (const auto& c : cases) {
    auto snapshot = with_modes(c.mode, c.encoding);
    // Fresh for each case, so that a report from one row cannot suppress the same one in the next.
    LastMouseReport last;
    auto out = encode_mouse_report(&snapshot, 0, true, c.report, last);
    EXPECT_EQ(out.handled, c.handled) << c.name;
    EXPECT_EQ(out.bytes, c.bytes) << c.name;
  }
}

TEST(MouseReportTest, RepeatedMotionInOneCellIsSentOnceAndScrollBackKeepsEventsLocal) {
  auto snapshot = with_modes(3, 2);
  LastMouseReport last;
  const MouseReport motion{32, false, true, {}, 7, 1, 80};
  EXPECT_EQ(encode_mouse_report(&snapshot, 0, true, motion, last).bytes, "\x1b[<32;8;2M");
  // The same event with the same last record gives no bytes, as the pointer has not left the cell.
  EXPECT_EQ(encode_mouse_report(&snapshot, 0, true, motion, last).bytes, "");
  EXPECT_FALSE(encode_mouse_report(&snapshot, 5, true, {0, false, false, {}, 1, 1, 80}, last).handled);
  // An idle shell prompt with structured turns takes no reports unless a program owns input.
  snapshot.capabilities = jux::capture::TerminalCapabilities::for_session(true);
  EXPECT_FALSE(encode_mouse_report(&snapshot, 0, true, {0, false, false, {}, 1, 1, 80}, last).handled);
  snapshot.alternate_screen = true;
  EXPECT_TRUE(encode_mouse_report(&snapshot, 0, true, {0, false, false, {}, 1, 1, 80}, last).handled);
}

TEST(SelectionTest, CellsAndTextOfASelection) {
  CaptureSnapshot s;
  s.rows = 2, s.cols = 5;
  // An underscore makes a cell with empty text, which the selection must return as a space.
  auto row = [](std::string text) {
    std::vector<TerminalCell> cells;
    for (char ch : text) cells.push_back(TerminalCell{ch == '_' ? std::string() : std::string(1, ch)});
    return cells;
  };
  s.cells = {row("abcde"), row("f_h  ")};
  // Offsets count cells row by row, five to a row, and the end is exclusive: 3 to 8 takes d and e,
  // then cells 0 to 2 of the second row. The reversed pair below gives the same text.
  EXPECT_EQ(selected_text(s, {3, 8}), "de\nf h");
  EXPECT_EQ(selected_text(s, {8, 3}), "de\nf h");
  EXPECT_EQ(selected_text(s, {4, 4}), std::nullopt);
  EXPECT_EQ(selected_text(s, {7, 10}), "h");  // trailing spaces of the row go
  const TerminalMetrics m{glaze::SharedString::from_static("x"), 14, 10, 20, 15};
  // The result is a boundary between cells: at a width of 10, x = 14 is 1.4 and rounds to 1, and
  // 15 rounds to 2. Points outside are clamped to the grid.
  EXPECT_EQ(cell_at(s, m, 14, 25), 5u + 1u);
  EXPECT_EQ(cell_at(s, m, 15, 25), 5u + 2u);  // halves round away from zero
  EXPECT_EQ(cell_at(s, m, -30, 999), 5u + 0u);
  EXPECT_EQ(cell_at(s, m, 999, 0), 5u);  // the boundary after the last cell
}

}  // namespace pointer_test
}  // namespace
}  // namespace halvo::terminal
