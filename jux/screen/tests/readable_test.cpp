/*
 * Checks the readable transcript through whole sessions: commands are played into a SessionCapture
 * with a readable shell, and the JSON of its snapshots is compared row by row. The Shell helper
 * runs begin, output and finish in that order, and its take method parses a snapshot that prefers
 * the readable form. Turns pile up in one Shell, so the expected row numbers depend on the
 * commands run before. A few tests call the text blocks and the row limit directly, without a
 * session.
 */
#include "jux/screen/readable.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "jux/screen/cell_json.h"
#include "jux/screen/session_capture.h"

namespace jux::screen {
namespace {
namespace readable_test {

namespace json = halvo::json;

// Goes into the snapshot unescaped, so it has to be valid JSON or parsing in take would fail.
constexpr std::string_view kReadableSession = R"({"id":"s1"})";
// The two escaped bytes are the UTF-8 form of a middle dot; the tests append the exit status.
constexpr std::string_view kFinished = "Finished \xc2\xb7 exit ";

struct Shell {
  explicit Shell(std::uint16_t rows = 24, std::uint16_t cols = 80) : capture(rows, cols, true) {}

  // An empty output still passes the assertion, because record_output succeeds with no event for
  // it. Passing no status stands for a command that has not ended: it gets no footer.
  void run(const std::string& command, std::string_view output, std::optional<int> status) {
    capture.begin_turn("id-" + command, command);
    ASSERT_TRUE(capture.record_output(output));
    capture.finish_turn(status);
  }

  json::Value take(std::uint64_t offset = 0) {
    // Asks for the screen only, so the snapshot carries no output chunks or replay. The context
    // has no command, which makes "command" and "process_input" null.
    auto text = capture.capture(CaptureRequest{0, offset, true, true}, CaptureContext{kReadableSession});
    EXPECT_TRUE(text) << text.error().message;
    return *json::parse(*text);
  }

  SessionCapture capture;
};

// Joins the text of a row's cells and drops their styles. A row without cells becomes an empty
// string, which is how blank separator rows show up in the expected lists.
std::vector<std::string> row_texts(const json::Value& snapshot) {
  std::vector<std::string> rows;
  for (const json::Value& row : snapshot.find("cells")->as_array()) {
    std::string text;
    for (const json::Value& cell : row.as_array()) text += cell.find("c")->as_string();
    rows.push_back(text);
  }
  return rows;
}

// Gives one row with its styles, for tests that check colours. Callers compare only a prefix, so
// they need not spell out a whole footer.
std::string row_json(const json::Value& snapshot, std::size_t row) {
  return *json::write(snapshot.find("cells")->as_array()[row]);
}

TEST(JuxScreenReadable, HeadersOutputAndFooters) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<int> status;
    std::vector<std::string> rows;
    std::string last_row_json;
  };
  // A footer is expected when the command failed or printed nothing. A success with output ends
  // with its last output row. The footer has colour 8 for status 0 and colour 1 for a failure.
  const std::vector<Case> cases = {
      {"prints and succeeds", "hi\r\n", 0, {"$ echo", "hi"}, R"([{"c":"h"},{"c":"i"}])"},
      {"prints nothing and succeeds", "", 0, {"$ echo", "", std::string(kFinished) + "0"},
       R"([{"c":"F","fg":8},{"c":"i","fg":8})"},
      {"fails", "oops\r\n", 2, {"$ echo", "oops", std::string(kFinished) + "2"}, R"([{"c":"F","fg":1},{"c":"i","fg":1})"},
      {"still running", "", std::nullopt, {"$ echo", ""}, "[]"},
  };
  for (const Case& c : cases) {
    Shell shell;
    shell.run("echo", c.output, c.status);
    const json::Value snapshot = shell.take();
    EXPECT_EQ(row_texts(snapshot), c.rows) << c.name;
    EXPECT_EQ(row_json(snapshot, c.rows.size() - 1).substr(0, c.last_row_json.size()), c.last_row_json) << c.name;
    // The first 34 characters cover exactly the opening bracket, the "$" cell, a comma and the
    // space cell, so this checks the prompt's colour without naming the command.
    EXPECT_EQ(row_json(snapshot, 0).substr(0, 34), R"([{"c":"$","fg":8},{"c":" ","fg":8})") << c.name;
    EXPECT_FALSE(snapshot.find("readable")->is_null()) << c.name;
  }
}

TEST(JuxScreenReadable, PreviousTurnsAreSeparatedByBlankRows) {
  Shell shell;
  shell.run("a", "hi\r\n", 0);
  shell.run("b", "", std::nullopt);  // neither output nor footer
  shell.run("c", "x", std::nullopt);
  // Turn b takes three rows: its header, one blank row for its missing output and the blank
  // separator. That is why two empty strings stand before "$ c".
  EXPECT_EQ(row_texts(shell.take()), (std::vector<std::string>{"$ a", "hi", "", "$ b", "", "", "$ c", "x"}));
}

TEST(JuxScreenReadable, ThirtyThreeTurnsKeepThirtyTwo) {
  Shell shell;
  for (int i = 0; i < 33; ++i) shell.run("cmd" + std::to_string(i), "out\r\n", 0);
  // Starting this turn moves cmd32 into the history, which makes 33 earlier turns for 32 places.
  // The turn on screen is not counted in retained_turns.
  shell.run("last", "", std::nullopt);
  const json::Value snapshot = shell.take();
  const json::Value& viewport = *snapshot.find("readable");
  EXPECT_EQ(viewport.find("retained_turns")->as_unsigned(), 32u);
  EXPECT_TRUE(viewport.find("truncated")->as_bool());
  EXPECT_EQ(viewport.find("max_previous_turns")->as_unsigned(), 32u);
  EXPECT_EQ(viewport.find("max_previous_bytes")->as_unsigned(), 524288u);
  EXPECT_EQ(viewport.find("current_byte_limit")->as_unsigned(), 131072u);
  EXPECT_EQ(viewport.find("current_row_limit")->as_unsigned(), 409u);
  // 33 turns were rolled over: the oldest, cmd0, was dropped.
  const capture::HistoryCopy copy = shell.capture.history_text(true);
  EXPECT_TRUE(copy.truncated);
  EXPECT_EQ(copy.text.substr(0, 11), "$ cmd1\nout\n");
}

// The expected values agree with 131072 / (4 * columns), capped at 500: 80 columns give 409, 1000
// give 32, and 20 would give 1638 and so hit the cap. Zero columns must yield the cap and not
// divide by zero.
TEST(JuxScreenReadable, RowLimitFollowsTheColumns) {
  EXPECT_EQ(current_row_limit(80), 409u);
  EXPECT_EQ(current_row_limit(20), 500u);
  EXPECT_EQ(current_row_limit(0), 500u);
  EXPECT_EQ(current_row_limit(1000), 32u);
}

TEST(JuxScreenReadable, WindowEndsAtTheOffset) {
  Shell shell;
  for (int i = 0; i < 16; ++i) shell.run("cmd" + std::to_string(i), "o\r\n", 0);
  shell.run("last", "", std::nullopt);
  const json::Value newest = shell.take(0);
  // Sixteen turns of header, output and blank make 48 rows, and the last turn adds a header and a
  // blank row: 50 in all.
  EXPECT_EQ(newest.find("readable")->find("available_rows")->as_unsigned(), 50u);
  std::vector<std::string> rows = row_texts(newest);
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[1], "$ cmd9");  // rows 26..49 of the transcript
  EXPECT_EQ(rows[22], "$ last");
  const json::Value oldest = shell.take(100);
  // The offset is clamped so that the window stays full: 50 rows less 24 shown leaves 26 as the
  // largest. The window is then rows 0 to 23, and row 22 = 7 * 3 + 1 is the output of cmd7.
  EXPECT_EQ(oldest.find("readable")->find("offset")->as_unsigned(), 26u);
  rows = row_texts(oldest);
  EXPECT_EQ(rows[0], "$ cmd0");
  EXPECT_EQ(rows[22], "o");  // the output of cmd7
  EXPECT_EQ(rows[23], "");
}

TEST(JuxScreenReadable, CurrentOutputInScrollbackIsShownThroughTheOffset) {
  Shell shell(4, 20);
  shell.capture.begin_turn("id", "seq");
  std::string output;
  for (int i = 0; i < 10; ++i) output += "line" + std::to_string(i) + "\r\n";
  ASSERT_TRUE(shell.capture.record_output(output));
  const json::Value newest = shell.take(0);
  // The transcript has 11 rows, the header and ten lines. The blank row where the cursor waits is
  // left out, so the newest window ends at line9.
  EXPECT_EQ(row_texts(newest), (std::vector<std::string>{"line6", "line7", "line8", "line9"}));
  const json::Value older = shell.take(6);
  EXPECT_EQ(row_texts(older), (std::vector<std::string>{"line0", "line1", "line2", "line3"}));
  // The history offset counts rows of the screen, not of the transcript. The waiting cursor row
  // adds one, so a transcript offset of 6 is reported as 7.
  EXPECT_EQ(older.find("history")->find("offset")->as_unsigned(), 7u - 0u);
  // An offset past the top stops at 11 - 4 = 7, where the header comes into view.
  const json::Value top = shell.take(100);
  EXPECT_EQ(row_texts(top), (std::vector<std::string>{"$ seq", "line0", "line1", "line2"}));
}

TEST(JuxScreenReadable, LongOutputIsCutAndSaysSo) {
  struct Case {
    const char* name;
    std::string line;
    int lines;
    bool truncated;
  };
  // At 80 columns the row limit is 409, so 400 lines fit and 450 do not. In the last case a row
  // holds 80 * 5 = 400 bytes, and 131072 bytes are used up after 327 such rows, well before the
  // row limit.
  const std::vector<Case> cases = {
      {"within the row limit", "row", 400, false},
      {"past the row limit", "row", 450, true},
      // 80 cells of five bytes each: the byte limit of 131,072 stops the map first.
      {"past the byte limit", [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "e\xcc\x81\xcc\x81";
         return s;
       }(), 400, true},
  };
  for (const Case& c : cases) {
    Shell shell(24, 80);
    shell.capture.begin_turn("id", "long");
    for (int i = 0; i < c.lines; ++i) ASSERT_TRUE(shell.capture.record_output(c.line + "\r\n"));
    // The huge offset is clamped to the oldest row, so the size of the transcript need not be
    // known here.
    const json::Value snapshot = shell.take(1000000);
    EXPECT_EQ(snapshot.find("readable")->find("truncated")->as_bool(), c.truncated) << c.name;
    const std::uint64_t available = snapshot.find("readable")->find("available_rows")->as_unsigned();
    // The limit covers output rows; the header adds the one extra row.
    EXPECT_LE(available, 1u + 409u) << c.name;
    // A rolled-over turn keeps the cut.
    shell.capture.begin_turn("id2", "next");
    EXPECT_EQ(shell.take().find("readable")->find("truncated")->as_bool(), c.truncated) << c.name;
  }
}

// After a full-screen program the earlier turns are on screen again, with the history above them.
TEST(JuxScreenReadable, AFullScreenProgramLeavesTheTranscriptOnScreen) {
  Shell shell(6, 40);
  for (int i = 0; i < 4; ++i) shell.run("echo " + std::to_string(i), std::to_string(i) + "\r\n", 0);
  shell.run("echo before-vi", "before-vi\r\n", 0);
  // The program switches to the alternate screen, sets margins, clears, draws and switches back.
  // Nothing is left on the main screen, so the turn counts as one without output and gets a blank
  // row and a footer.
  shell.run("vi /tmp/x.txt", "\x1b[?1049h\x1b[22;0;0t\x1b[1;24r\x1b[H\x1b[2J~\x1b[6;1H:q\x1b[?1049l\x1b[23;0;0t", 0);
  const json::Value shown = shell.take();
  ASSERT_FALSE(shown.find("readable")->is_null());
  const auto rows = row_texts(shown);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "before-vi"), rows.end()) << *json::write(shown.find("cells")->as_array());
  const json::Value older = shell.take(6);
  // The five echo turns take 15 rows and the vi turn three, 18 in all. Six rows back from the end,
  // the window covers rows 6 to 11, and row 6 is the header of the third turn.
  EXPECT_EQ(row_texts(older).front(), "$ echo 2");
  EXPECT_NE(shell.capture.history_text(true).text.find("before-vi\n\n$ vi /tmp/x.txt"), std::string::npos);
}

TEST(JuxScreenReadable, HistoryText) {
  Shell shell;
  shell.run("printf hi", "hi\r\n", 2);
  shell.run("true", "", 0);
  shell.run("now", "a\r\nb", 1);
  // Turns are joined by one blank line, and a turn without output keeps a blank line of its own
  // before the footer. The last output does not end in a newline, yet its footer still starts on a
  // new line.
  EXPECT_EQ(shell.capture.history_text(true).text,
            "$ printf hi\nhi\n" + std::string(kFinished) + "2\n\n$ true\n\n" + std::string(kFinished) + "0\n\n$ now\na\nb\n" +
                std::string(kFinished) + "1");
  EXPECT_FALSE(shell.capture.history_text(true).truncated);
  // Without the preference the raw screen is copied.
  EXPECT_EQ(shell.capture.history_text(false).text.substr(0, 3), "a\nb");
}

TEST(JuxScreenReadable, InteractiveOutputFallsBackToTheRawScreen) {
  struct Case {
    std::string output;
    bool interactive;
    bool reads_input;
  };
  // The two verdicts differ: some sequences show that a program reads the terminal without placing
  // text on the screen, and those keep the transcript. No case here is interactive without also
  // reading input. The split literals matter, since a hex escape takes in every hex digit that
  // follows and would swallow the 7.
  const std::vector<Case> cases = {
      {"plain\r\n", false, false},
      {"ab\bc", true, true},
      {"\x1b[?1049h", true, true},
      {"\x1b[?2026h", false, true},
      {"\x1b]7501;x\x07", false, true},
      {"\x1b[2;3H", true, true},
      {"\x1b" "7", true, true},
      {"\x1b]0;title\b\x07", false, false},  // a backspace inside a string is not addressing
      {"\x1b[?1000h", true, true},
      {"\x1b[31m", false, false},
      // Addressing on the alternate screen is gone with it: the main screen is a transcript again.
      {"\x1b[?1049h\x1b[2;3Hvi\b\x1b" "7\x1b[?1049l", false, true},
      {"\x1b[?1049h\x1b[?1049l\x1b[2;3H", true, true},
  };
  for (const Case& c : cases) {
    Shell shell;
    shell.capture.begin_turn("id", "cmd");
    ASSERT_TRUE(shell.capture.record_output(c.output));
    EXPECT_EQ(shell.capture.readable_plan()->is_interactive(shell.capture.screen()), c.interactive) << c.output;
    EXPECT_EQ(shell.capture.reads_input(), c.reads_input) << c.output;
    // A snapshot must follow the plan's verdict: an interactive program gets the raw cells and a
    // null "readable", even though take prefers the transcript.
    EXPECT_EQ(shell.take().find("readable")->is_null(), c.interactive) << c.output;
  }
}

Style palette_style_for_test() {
  Style style;
  style.fg = Color::palette(8);
  return style;
}

TEST(JuxScreenReadable, HeaderTextControlsAndWideCharacters) {
  // A tab becomes four spaces and an escape character becomes visible text, so a command line
  // cannot send control codes through its header. The literal is split because c is a hex digit.
  const Block tab = Block::from_text("$ a\tb\x1b" "c", Style{});
  EXPECT_EQ(tab.plain_text(), "$ a    b\\u{1b}c");
  const Block lines = Block::from_text("x\r\ny\nz", Style{});
  // A carriage return with a line feed is one break, not two, so the text makes three rows.
  EXPECT_EQ(lines.rows_for(80).size(), 3u);

  const Block wide = Block::from_text("ab\xe4\xb8\xad", Style{});
  // The two letters fill two of three columns and the wide character needs two more, so it moves
  // down whole and is the only cell of the second row.
  ASSERT_EQ(wide.rows_for(3).size(), 2u) << "the wide character moves to the next row";
  EXPECT_EQ(wide.rows_for(3)[1].end - wide.rows_for(3)[1].begin, 1u);
  EXPECT_EQ(wide.rows_for(1).size(), 3u) << "on one column each character stands alone";
  // An empty block has no rows at all, while the text with a leading newline at the end of this
  // test has an empty first row and so makes two.
  EXPECT_EQ(Block{}.rows_for(10).size(), 0u);

  // A header cell with a long run of combining marks is still written whole and escaped.
  std::string marks = "a";
  // Forty marks of two bytes after the letter make an 81-byte cell. The quote that follows must
  // end up in a cell of its own and be escaped in the JSON.
  for (int i = 0; i < 40; ++i) marks += "\xcc\x81";
  halvo::json::Writer w;
  const Block heavy = Block::from_text(marks + "\"", palette_style_for_test());
  for (const auto& cell : heavy.cells()) write_cell_json(w, heavy.cell_text(cell), cell.style, cell.wide);
  // The cells are written one after the other without an enclosing array, so the brackets are
  // added here to make the text parse.
  auto parsed = json::parse("[" + w.text() + "]");
  ASSERT_TRUE(parsed) << w.text();
  EXPECT_EQ(parsed->as_array()[0].find("c")->as_string(), marks);
  EXPECT_EQ(parsed->as_array()[0].find("fg")->as_unsigned(), 8u);
  EXPECT_EQ(parsed->as_array()[1].find("c")->as_string(), "\"");
  EXPECT_EQ(Block::from_text("\nF", Style{}).rows_for(10).size(), 2u);
}

TEST(JuxScreenReadable, ResizeRewrapsPreviousTurns) {
  Shell shell(24, 80);
  shell.run("wide", std::string(60, 'x') + "\r\n", 0);
  shell.run("next", "", std::nullopt);
  EXPECT_EQ(row_texts(shell.take()).size(), 5u);  // header, one output row, blank, header, blank
  // Only the width changes. The stored turn is wrapped again for the next snapshot, so its 60
  // characters now take rows of 40 and 20 and the total grows from 5 to 6.
  ASSERT_TRUE(shell.capture.resize(24, 40));
  const std::vector<std::string> rows = row_texts(shell.take());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1], std::string(40, 'x'));
  EXPECT_EQ(rows[2], std::string(20, 'x'));
}

}  // namespace readable_test
}  // namespace
}  // namespace jux::screen
