/*
 * Drives a SessionCapture with program output, turns and resizes and checks what it gives back:
 * the capture as JSON, replies to terminal queries, retained output and history text. Output goes
 * in through record_output; capture_value takes a capture and parses it, and member_json writes
 * one member back to text for comparison with a literal. The comparison is of text, so the
 * literals must keep their members in alphabetical order and have no spaces. Output chunks and
 * other changes share one sequence number, which the replay tests rely on. take_replies empties
 * what it returns, so a test reads the replies once.
 */
#include "jux/screen/session_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/utf8.h"
#include "foundation/json/writer.h"

namespace jux::screen {
namespace {
namespace session_capture_test {

namespace json = halvo::json;

constexpr std::string_view kSession = R"({"id":"s1","seq":0})";

json::Value capture_value(SessionCapture& capture, CaptureRequest request = {}, CaptureContext context = {}) {
  // A context without a session gets kSession, so that tests can pass {} and the capture still has
  // a session object to carry.
  if (context.session_json.empty()) context.session_json = kSession;
  auto text = capture.capture(request, context);
  EXPECT_TRUE(text) << text.error().message;
  auto value = json::parse(*text);
  EXPECT_TRUE(value) << value.error().message;
  return *value;
}

std::string member_json(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  // This is not JSON, so a member that is missing cannot be mistaken for one that is there with
  // the value null.
  if (member == nullptr) return "<absent>";
  return *json::write(*member);
}

// Only the top row is returned, so the output under test has to draw there. The default of 20
// columns is what the "\x1b[20G" case counts on to reach the last column.
std::string first_row_json(std::string_view output, std::uint16_t cols = 20) {
  SessionCapture capture(3, cols, false);
  EXPECT_TRUE(capture.record_output(output));
  const json::Value value = capture_value(capture);
  return *json::write(value.find("cells")->as_array()[0]);
}

TEST(JuxScreenCapture, WritesCellsExactly) {
  struct Case {
    const char* name;
    std::string output;
    std::string row;
  };
  // A row stops after its last occupied cell, so "ab" gives two entries and not 20, and an
  // untouched row gives "[]". Attributes are present only when set. A wide character is one entry
  // with "w", with none for its right half, so the "b" after it is the second entry though it
  // stands in the third column. Bright colours follow the first eight: 91 - 90 + 8 = 9.
  const std::vector<Case> cases = {
      {"plain text", "ab", R"([{"c":"a"},{"c":"b"}])"},
      {"blank row", "", "[]"},
      {"palette and direct colour", "\x1b[31;48;2;10;20;30mx", R"([{"bg":[10,20,30],"c":"x","fg":1}])"},
      {"bold only", "\x1b[1mx", R"([{"b":true,"c":"x"}])"},
      {"dim underline inverse", "\x1b[2;4;7mx", R"([{"c":"x","d":true,"r":true,"u":true}])"},
      {"italic is not carried", "\x1b[3mx", R"([{"c":"x"}])"},
      {"bright and 256 colours", "\x1b[91;48;5;200mx", R"([{"bg":200,"c":"x","fg":9}])"},
      {"wide character", "\xe4\xb8\xad" "b", R"([{"c":"中","w":true},{"c":"b"}])"},
      {"coloured blank at the end keeps the row", "a\x1b[20G\x1b[41m \x1b[0m",
       R"([{"c":"a"})" + [] {
         std::string s;
         // "a" is in column 0 and the coloured blank in column 19, which leaves columns 1 to 18,
         // 18 cells, between them. Those were not written and have an empty "c", whereas the blank
         // was printed and has " ".
         for (int i = 0; i < 18; ++i) s += R"(,{"c":""})";
         return s;
       }() + R"(,{"bg":1,"c":" "}])"},
      {"erased with a background", "\x1b[44m\x1b[2X", R"([{"bg":4,"c":""},{"bg":4,"c":""}])"},
      {"combining mark", "e\xcc\x81", "[{\"c\":\"e\xcc\x81\"}]"},
      {"quote and backslash", "\x1b[1m\"\\", R"([{"b":true,"c":"\""},{"b":true,"c":"\\"}])"},
      {"everything", "\x1b[1;2;4;7;38;5;3;48;5;4m\xe4\xb8\xad",
       R"([{"b":true,"bg":4,"c":"中","d":true,"fg":3,"r":true,"u":true,"w":true}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_row_json(c.output), c.row) << c.name;
}

TEST(JuxScreenCapture, ReportsModes) {
  struct Case {
    std::string output;
    std::string modes;
  };
  // The numbers are part of the format. Mouse: 0 is off, and 1, 2, 3 and 4 stand for modes 9,
  // 1000, 1002 and 1003. Encoding: 0 is the default, 1 is mode 1005 and 2 is mode 1006.
  const std::vector<Case> cases = {
      {"", R"({"application_cursor":false,"application_keypad":false,"bracketed_paste":false,"mouse":0,"mouse_encoding":0})"},
      {"\x1b[?1002h\x1b[?1006h", R"({"application_cursor":false,"application_keypad":false,"bracketed_paste":false,"mouse":3,"mouse_encoding":2})"},
      {"\x1b[?1h\x1b=\x1b[?2004h\x1b[?1003h\x1b[?1005h", R"({"application_cursor":true,"application_keypad":true,"bracketed_paste":true,"mouse":4,"mouse_encoding":1})"},
      {"\x1b[?9h", R"({"application_cursor":false,"application_keypad":false,"bracketed_paste":false,"mouse":1,"mouse_encoding":0})"},
      {"\x1b[?1000h", R"({"application_cursor":false,"application_keypad":false,"bracketed_paste":false,"mouse":2,"mouse_encoding":0})"},
  };
  for (const Case& c : cases) {
    SessionCapture capture(3, 10, false);
    ASSERT_TRUE(capture.record_output(c.output));
    EXPECT_EQ(member_json(capture_value(capture), "modes"), c.modes) << c.output;
  }
  // The cursor's shape travels only once a program chose one (vi's bar in insert mode).
  for (const auto& [output, cursor] : std::vector<std::pair<std::string, std::string>>{
           {"", R"({"col":0,"row":0,"visible":true})"},
           {"\x1b[6 q", R"({"col":0,"row":0,"shape":6,"visible":true})"},
           {"\x1b[6 q\x1b[2 q", R"({"col":0,"row":0,"shape":2,"visible":true})"}}) {
    SessionCapture capture(3, 10, false);
    ASSERT_TRUE(capture.record_output(output));
    // The shape is the parameter of the sequence itself, and the last choice wins: 6 and then 2
    // reports 2.
    EXPECT_EQ(member_json(capture_value(capture), "cursor"), cursor) << output.substr(1);
  }
}

TEST(JuxScreenCapture, AnswersDeviceAttributesAndCursorPosition) {
  struct Case {
    std::string output;
    std::string replies;
  };
  // Positions in replies count from 1, so the cursor sent to 3;5 is reported as 3;5. The text size
  // is given as rows, then columns: 8;10;20 for this capture. Device attributes are answered for
  // no parameter or 0, not for 1. Two queries in one chunk are answered in the order asked, joined
  // into one string.
  const std::vector<Case> cases = {
      {"\x1b[c", "\x1b[?1;0c"},
      {"\x1b[0c", "\x1b[?1;0c"},
      {"\x1b[1c", ""},
      {"\x1b[>c", "\x1b[>0;10;1c"},
      {"\x1b[3;5H\x1b[6n", "\x1b[3;5R"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[18t", "\x1b[8;10;20t"},
      // The pixel sizes and colours are the pane's: none is answered before the pane told them.
      {"\x1b[14t", ""},
      {"\x1b]11;?\x07", ""},
      {"\x1b[?6n", ""},
      {"\x1b[c\x1b[6n", "\x1b[?1;0c\x1b[1;1R"},
  };
  for (const Case& c : cases) {
    SessionCapture capture(10, 20, false);
    ASSERT_TRUE(capture.record_output(c.output));
    EXPECT_EQ(capture.take_replies(), c.replies) << c.output;
    // Taking the replies empties them; otherwise a program would get the same answer twice.
    EXPECT_EQ(capture.take_replies(), "");
  }
  // A new turn's screen still answers.
  SessionCapture capture(10, 20, true);
  capture.begin_turn("c1", "ls");
  ASSERT_TRUE(capture.record_output("\x1b[c"));
  EXPECT_EQ(capture.take_replies(), "\x1b[?1;0c");
}

// Sequences whose answers and cells programs and vttest compare with xterm's.
TEST(JuxScreenCapture, AnswersAndDrawsAsXtermDoes) {
  struct Case {
    const char* name;
    std::uint16_t rows, cols;
    std::string output;
    // Compared for each case, so an empty string here means that no reply may be sent.
    std::string replies;
    std::string screen;  // rows joined by '|'; empty: not compared
  };
  // Margins at rows 5 to 10 with origin mode on. Row 1 is then the top margin, so a report of 1;1
  // stands for the fifth row of the screen.
  const std::string region = "\x1b[5;10r\x1b[?6h";
  // Where the cursor matters, a case ends with "\x1b[6n", so that the reply shows its position. In
  // the DECALN margins case the line feed on row 3 pushes out the row with "x" and leaves two rows
  // of E and a blank one; with margins still at 2 and 3 the "x" would stay. With autowrap off,
  // "d", "e" and "f" all land in the fourth column, which gives "abcf".
  const std::vector<Case> cases = {
      {"origin-mode report counts from the margin", 12, 20, region + "\x1b[1;1H\x1b[6n", "\x1b[1;1R", ""},
      {"origin-mode CUP", 12, 20, region + "\x1b[3;4H\x1b[6n", "\x1b[3;4R", ""},
      {"origin-mode HVP", 12, 20, region + "\x1b[2;2f\x1b[6n", "\x1b[2;2R", ""},
      {"origin-mode VPA", 12, 20, region + "\x1b[3d\x1b[6n", "\x1b[3;1R", ""},
      {"origin mode off counts from the top", 12, 20, "\x1b[5;10r\x1b[3;4H\x1b[6n", "\x1b[3;4R", ""},
      {"DECALN homes the cursor", 3, 4, "\x1b[2;3r\x1b[2;2H\x1b#8\x1b[6n", "\x1b[1;1R", "EEEE|EEEE|EEEE|"},
      // With the margins reset, a line feed at the bottom scrolls the whole screen.
      {"DECALN resets the margins", 3, 4, "\x1b[2;3r\x1b#8\x1b[1;1Hx\x1b[3;1H\n", "", "EEEE|EEEE||"},
      {"DECSTR forgets the saved cursor", 10, 20, "\x1b[5;6H\x1b" "7\x1b[!p\x1b" "8\x1b[6n", "\x1b[1;1R", ""},
      {"LNM line feed returns the carriage", 3, 10, "\x1b[20hab\ncd", "", "ab|cd||"},
      {"British set shows the pound sign", 2, 10, "\x1b(A#a\x1b(B#", "", "\xc2\xa3" "a#||"},
      {"DECCOLM without mode 40 does nothing", 2, 10, "ab\x1b[?3h\x1b[6n", "\x1b[1;3R", "ab||"},
      {"DECCOLM clears and homes", 2, 10, "\x1b[?40hab\x1b[?3h\x1b[6n", "\x1b[1;1R", "||"},
      // DECRC leaves autowrap as it is: on after it, so the text wraps; off after it, so the last
      // column is overwritten.
      {"DECRC keeps autowrap on", 2, 4, "\x1b[?7l\x1b" "7\x1b[?7h\x1b" "8abcdef", "", "abcd|ef|"},
      {"DECRC keeps autowrap off", 2, 4, "\x1b" "7\x1b[?7l\x1b" "8abcdef", "", "abcf||"},
      {"secondary device attributes", 2, 10, "\x1b[>c\x1b[>0c\x1b[>1c", "\x1b[>0;10;1c\x1b[>0;10;1c", ""},
      {"the end of the alternate screen restores the main one", 3, 10,
       "before\r\n\x1b[?1049h\x1b[2Jvi\x1b[3;1H~\x1b[?1049l\x1b[6n", "\x1b[2;1R", "before|||"},
  };
  for (const Case& c : cases) {
    SessionCapture capture(c.rows, c.cols, false);
    ASSERT_TRUE(capture.record_output(c.output)) << c.name;
    EXPECT_EQ(capture.take_replies(), c.replies) << c.name;
    // A blank two-row screen is written "||", so a case can still expect a blank screen and the
    // empty string is free for this.
    if (c.screen.empty()) continue;
    std::string screen;
    // Held in a variable because the loops walk arrays inside it; a temporary in the range
    // expression could be destroyed before the first pass.
    const json::Value shown = capture_value(capture);
    for (const json::Value& row : shown.find("cells")->as_array()) {
      for (const json::Value& cell : row.as_array()) {
        const std::string& text = cell.find("c")->as_string();
        // An unwritten cell has an empty "c" and must still take up a column, or text to its right
        // would shift left.
        screen += text.empty() ? " " : text;
      }
      while (!screen.empty() && screen.back() == ' ') screen.pop_back();
      // Added after the trim, the '|' also keeps the next row's trim from running back into this
      // one.
      screen += '|';
    }
    EXPECT_EQ(screen, c.screen) << c.name;
  }
  // DECCOLM with mode 40 sets 132 or 80 columns.
  SessionCapture wide(2, 80, false);
  ASSERT_TRUE(wide.record_output("\x1b[?40h\x1b[?3h"));
  EXPECT_EQ(wide.screen().cols(), 132);
  // Mode 40 is still on from the first chunk, so it is not set again here.
  ASSERT_TRUE(wide.record_output("\x1b[?3l"));
  EXPECT_EQ(wide.screen().cols(), 80);
}

TEST(JuxScreenCapture, ReportsNewlineModeAndReversesTheScreen) {
  SessionCapture capture(2, 3, false);
  // There is no "newline" member while the mode is off; it appears once the mode is set.
  EXPECT_EQ(member_json(capture_value(capture), "modes"),
            R"({"application_cursor":false,"application_keypad":false,"bracketed_paste":false,"mouse":0,"mouse_encoding":0})");
  ASSERT_TRUE(capture.record_output("\x1b[20h"));
  // The capture is a temporary, but it lives until the end of the full expression, so the pointers
  // from find are still good when the text is written.
  EXPECT_EQ(*json::write(*capture_value(capture).find("modes")->find("newline")), "true");
  // DECSCNM: every cell of every row in inverse video, an inverse cell shown the other way round.
  EXPECT_EQ(first_row_json("\x1b[?5ha\x1b[7mb", 3), R"([{"c":"a","r":true},{"c":"b"},{"c":"","r":true}])");
  SessionCapture reversed(2, 2, false);
  ASSERT_TRUE(reversed.record_output("\x1b[?5h\x1b[?5l"));
  // With the mode off again the blank cells count as empty, and the row shrinks back to nothing.
  EXPECT_EQ(*json::write(capture_value(reversed).find("cells")->as_array()[0]), "[]");
}

TEST(JuxScreenCapture, FreshSessionAndSequenceRules) {
  SessionCapture capture(4, 10, false);
  json::Value fresh = capture_value(capture);
  EXPECT_EQ(member_json(fresh, "output"), "[]");
  // Nothing is retained yet, so this names the number the first chunk will get, one past the
  // current sequence of 0.
  EXPECT_EQ(member_json(fresh, "replay_truncated"), "false");
  EXPECT_EQ(member_json(fresh, "first_available_seq"), "1");
  EXPECT_EQ(member_json(fresh, "seq"), "0");
  EXPECT_EQ(member_json(fresh, "history"), R"({"available_rows":0,"capacity_rows":10000,"offset":0})");
  EXPECT_EQ(member_json(fresh, "command"), "null");
  EXPECT_EQ(member_json(fresh, "readable"), "null");
  EXPECT_EQ(member_json(fresh, "process_input"), "null");
  EXPECT_EQ(member_json(fresh, "session"), kSession);

  auto event = capture.record_output("hi");
  // Two layers: the outer one tells whether recording succeeded, the inner one whether there is an
  // event at all. Chunk data is base64, and "aGk=" is "hi".
  ASSERT_TRUE(event && *event);
  EXPECT_EQ((*event)->seq, 1u);
  EXPECT_EQ(*(*event)->data, "aGk=");
  // Uses up number 2 without any output, so the chunk recorded next carries 3 and the chunks'
  // numbers have a gap.
  ASSERT_TRUE(capture.advance_sequence());
  auto second = capture.record_output("!");
  EXPECT_EQ((*second)->seq, 3u) << "a chunk carries the session sequence it was recorded at";
  EXPECT_FALSE(*capture.record_output("")) << "an empty chunk changes nothing";
  EXPECT_EQ(capture.sequence(), 3u);

  // The capture's seq and its chunks' seqs are one space: after_seq = a chunk's seq gives the rest.
  json::Value after_first = capture_value(capture, CaptureRequest{1});
  // after_seq excludes the chunk it names: 1 leaves out "hi", 2 has no chunk, and "IQ==" is the
  // "!" recorded at 3.
  EXPECT_EQ(member_json(after_first, "output"), R"([{"data":"IQ==","seq":3}])");
  EXPECT_EQ(member_json(capture_value(capture, CaptureRequest{3}), "output"), "[]");
  // The session stands at 3. Asking for what follows 4 is an error and not an empty replay, while
  // 3 itself is still fine.
  auto ahead = capture.capture(CaptureRequest{4}, CaptureContext{kSession});
  ASSERT_FALSE(ahead);
  EXPECT_EQ(ahead.error().message, kAheadOfSession);

  capture.observe_foreground(42);
  EXPECT_EQ(capture.sequence(), 4u);
  // Reporting the same group again is no change and uses no number; the first report moved the
  // sequence from 3 to 4.
  capture.observe_foreground(42);
  EXPECT_EQ(capture.sequence(), 4u);
  EXPECT_EQ(member_json(capture_value(capture), "foreground_group"), "42");
}

TEST(JuxScreenCapture, TwoMebibytesOfOutputTruncateTheReplay) {
  SessionCapture capture(24, 80, false);
  const std::string chunk(4096, 'x');
  // 512 chunks of 4096 bytes are 2 MiB, with sequences 1 to 512. The retained bytes end exactly at
  // their bound, which is 256 chunks or 1 MiB, so chunks 1 to 256 are gone and 257 is the first
  // one left.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(capture.record_output(chunk));
  EXPECT_LE(capture.retained_bytes(), kRetainedOutputBytes);
  EXPECT_EQ(capture.retained_bytes(), kRetainedOutputBytes);
  EXPECT_EQ(capture.first_available_seq(), 512u - 256u + 1u);
  json::Value value = capture_value(capture);
  EXPECT_EQ(member_json(value, "replay_truncated"), "true");
  EXPECT_EQ(value.find("output")->as_array().size(), 256u);
  EXPECT_EQ(member_json(value, "first_available_seq"), "257");
  // A reader that has seen chunk 256 needs 257 and later, all of which are still held. Truncation
  // is judged by what the reader is missing, not by whether anything was ever dropped.
  EXPECT_EQ(member_json(capture_value(capture, CaptureRequest{256}), "replay_truncated"), "false");
  // The total counts the dropped output too, while the raw tail is held to its own bound.
  EXPECT_EQ(capture.raw_total(), 2u * 1024 * 1024);
  EXPECT_EQ(capture.raw_tail().size(), kRawTailBytes);
}

TEST(JuxScreenCapture, ScreenOnlyAndScrollbackOffset) {
  SessionCapture capture(2, 10, false);
  // Five lines on two rows: "1", "2" and "3" go to the scrollback, "4" and "5" stay on the screen.
  ASSERT_TRUE(capture.record_output("1\r\n2\r\n3\r\n4\r\n5"));
  // The fields are the sequence to start after, the scrollback offset and the screen-only flag.
  // With the flag set, the output and the replay are left empty and the cells are still sent.
  json::Value screen_only = capture_value(capture, CaptureRequest{0, 0, true});
  EXPECT_EQ(member_json(screen_only, "output"), "[]");
  EXPECT_EQ(member_json(screen_only, "screen_replay"), R"("")");
  EXPECT_EQ(member_json(screen_only, "cells"), R"([[{"c":"4"}],[{"c":"5"}]])");

  // An offset past the end is cut to the 3 rows available, and the cells then show the oldest two.
  json::Value scrolled = capture_value(capture, CaptureRequest{0, 99});
  EXPECT_EQ(member_json(scrolled, "history"), R"({"available_rows":3,"capacity_rows":10000,"offset":3})");
  EXPECT_EQ(member_json(scrolled, "cells"), R"([[{"c":"1"}],[{"c":"2"}]])");
  EXPECT_EQ(capture.screen().scrollback_offset(), 0u) << "the offset goes back to 0";
  EXPECT_NE(member_json(scrolled, "screen_replay"), R"("")");
}

TEST(JuxScreenCapture, StructuredSessionFields) {
  SessionCapture capture(4, 10, true);
  capture::CommandSnapshot command{true, "c1", capture::CommandPhase::completed, 0, 0, std::nullopt};
  // The context holds a pointer to the snapshot, so the change of phase further down is seen by
  // later captures through this same context.
  CaptureContext context{kSession, &command, "broken"};
  json::Value idle = capture_value(capture, {}, context);
  EXPECT_EQ(member_json(idle, "process_input"), "false");
  EXPECT_EQ(member_json(idle, "protocol_error"), R"("broken")");
  EXPECT_EQ(member_json(idle, "command"), R"({"error":null,"exit_code":0,"id":"c1","phase":"completed","queued":0,"ready":true})");
  EXPECT_EQ(idle.find("capabilities")->find("structured_command_turns")->as_bool(), true);

  command.phase = capture::CommandPhase::running;
  capture.begin_turn("c2", "vim");
  // A running phase is not enough: the new turn has not written anything yet, so process_input
  // stays false. It turns true after the output recorded next.
  EXPECT_EQ(member_json(capture_value(capture, {}, context), "process_input"), "false");
  ASSERT_TRUE(capture.record_output("\x1b[?2026h"));
  EXPECT_EQ(member_json(capture_value(capture, {}, context), "process_input"), "true");
}

TEST(JuxScreenCapture, HistoryTextTrimsRowsAndStopsAtItsBound) {
  SessionCapture capture(3, 10, false);
  ASSERT_TRUE(capture.record_output("a  \r\nb\r\n"));
  const capture::HistoryCopy copy = capture.history_text(false);
  // Trailing blanks go from "a  ", while the newlines between rows stay. The text ends in a
  // newline because the third row, where the cursor stands, is empty.
  EXPECT_EQ(copy.text, "a\nb\n");
  EXPECT_FALSE(copy.truncated);

  SessionCapture big(2, 1000, false);
  const std::string line(1000, 'y');
  // Without line breaks each chunk fills one row of 1000 columns and the next one wraps. The 1100
  // rows come to more than kHistoryTextBytes allows.
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(big.record_output(line));
  const capture::HistoryCopy cut = big.history_text(false);
  EXPECT_TRUE(cut.truncated);
  EXPECT_LE(cut.text.size(), kHistoryTextBytes);
  // n rows of 1000 characters with a newline between them are 1001 * n - 1 bytes, which leaves
  // 1000 when divided by 1001. A row cut in the middle would leave something else. It also shows
  // that wrapped rows are kept apart by newlines here.
  EXPECT_EQ(cut.text.size() % 1001, 1000u) << "only whole rows";
}

// Random bytes and escape fragments with turns, resizes and captures in between: every capture
// must still be one well-formed JSON object and every history copy valid UTF-8.
TEST(JuxScreenCapture, SurvivesNoiseBetweenTurnsResizesAndCaptures) {
  // A fixed start makes each run produce the same bytes, so a failure can be repeated. It must not
  // be zero, since these shifts and xors would then give nothing but zeros.
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&](std::uint32_t bound) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<std::uint32_t>(state % bound);
  };
  // Several of these are only the opening of a sequence, so the noise after them, even from a
  // later chunk, is taken as its parameters or string.
  static const char* fragments[] = {"\x1b[", "\x1b]", "\x1bP", "\x1b[?1049h", "\x1b[?1049l", "\r\n", "\b", "\t",
                                    "\xe4\xb8\xad", "\xcc\x81", "\x1b[2J", "\x1b[3J", "\x1b[99;99H", "\x1b[1;2r",
                                    "\x1b[L", "\x1b[M", "\x1b[5@", "\x1b[5P", "\x1b[38;2;1;2;3m", "\x1b c", "\x1b[6n"};
  for (int round = 0; round < 40; ++round) {
    SessionCapture capture(static_cast<std::uint16_t>(1 + next(30)), static_cast<std::uint16_t>(1 + next(90)), true);
    // Stays in the running phase for the whole round, whatever begin_turn and finish_turn do to
    // the capture.
    capture::CommandSnapshot command{true, "c", capture::CommandPhase::running, std::nullopt, 0, std::nullopt};
    for (int step = 0; step < 300; ++step) {
      std::string chunk;
      const int parts = 1 + static_cast<int>(next(12));
      for (int i = 0; i < parts; ++i) {
        if (next(3) == 0) {
          chunk += fragments[next(sizeof fragments / sizeof *fragments)];
        } else {
          const int n = 1 + static_cast<int>(next(40));
          // About one byte in four is drawn from the full range, which gives control characters
          // and broken UTF-8; the rest are letters, so that the screen fills with text too.
          for (int k = 0; k < n; ++k) chunk.push_back(static_cast<char>(next(4) == 0 ? next(256) : 'a' + next(26)));
        }
      }
      ASSERT_TRUE(capture.record_output(chunk));
      (void)capture.take_replies();
      // Values 6 to 11 fall to the default, so about half of the steps record output and do
      // nothing more.
      switch (next(12)) {
        case 0: capture.begin_turn("id", "cmd " + std::to_string(step)); break;
        // The exit code runs from -1 to 1, which takes in a negative one.
        case 1: capture.finish_turn(static_cast<std::int32_t>(next(3)) - 1); break;
        // Either size can be 0 here, and the resize still has to succeed.
        case 2: ASSERT_TRUE(capture.resize(static_cast<std::uint16_t>(next(40)), static_cast<std::uint16_t>(next(120)))); break;
        case 3:
        case 4: {
          // Offsets go up to 199, often beyond the rows in the scrollback, and the screen-only
          // flag is set about half of the time.
          auto text = capture.capture(CaptureRequest{0, next(200), next(2) == 0, true}, CaptureContext{kSession, &command});
          ASSERT_TRUE(text) << text.error().message;
          ASSERT_TRUE(json::parse(*text)) << *text;
          break;
        }
        case 5: {
          const capture::HistoryCopy copy = capture.history_text(next(2) == 0);
          // The noise contains invalid bytes, so this holds only if they are replaced before they
          // reach the history text.
          ASSERT_TRUE(halvo::is_valid_utf8(copy.text));
          break;
        }
        default: break;
      }
    }
  }
}

}  // namespace session_capture_test
}  // namespace
}  // namespace jux::screen
