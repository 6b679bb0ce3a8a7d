/*
 * Checks the capture decoders and writers against literal JSON. The decoding tests start from one
 * complete capture text built by capture_json, then append optional keys or swap one piece in
 * place, so a case differs from a valid record in a known spot. The writing tests compare whole
 * output texts, which pins both the key order and the keys left out. Refusals are matched by a
 * fragment of the error message, so the wording around it may change freely.
 */
#include "jux/capture/capture_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/json/writer.h"

namespace jux::capture {
namespace {

// The refusal test finds the exit_code key with its null value in this text and replaces it, so
// that spelling has to stay, without spaces.
constexpr std::string_view kSession =
    R"({"agent_type":"Shell","cols":80,"command":["bash"],"created_at":"t","cwd":"/","exit_code":null,"id":"s","name":"n","process_id":7,"rows":24,"seq":3,"status":"Running"})";

// The extra text is pasted after the last required key, so it must be empty or begin with a comma.
// The pieces are joined as plain text and nothing checks the result before the decoder sees it.
std::string capture_json(std::string_view extra) {
  std::string text = R"({"rows":24,"cols":80,"seq":5,"cursor":{"row":1,"col":2,"visible":true},"alternate_screen":false,)"
                     R"("cells":[[{"c":"a"}],[]],"session":)";
  text += kSession;
  text += R"(,"output":[{"seq":5,"data":"aGk="}],"replay_truncated":false,"first_available_seq":5,"screen_replay":"")";
  text += extra;
  text += "}";
  return text;
}

TEST(JuxCaptureRecords, DecodesCellsAndTheirColours) {
  auto plain = decode_cell_text(R"({"c":"x"})");
  ASSERT_TRUE(plain) << plain.error().message;
  // Only the text c is given: absent colours and flags all test false.
  EXPECT_FALSE(plain->fg || plain->bg || plain->b || plain->d || plain->u || plain->r || plain->w);

  auto coloured = decode_cell_text(R"({"c":"x","fg":7,"bg":[255,0,0],"w":true})");
  ASSERT_TRUE(coloured) << coloured.error().message;
  // A lone number becomes the std::uint8_t alternative and an array of three the RgbColor one.
  EXPECT_EQ(std::get<std::uint8_t>(*coloured->fg), 7);
  EXPECT_EQ(std::get<RgbColor>(*coloured->bg), (RgbColor{255, 0, 0}));
  EXPECT_TRUE(coloured->w);

  // None of these fits either alternative: the arrays of two and four have the wrong length, a
  // string is neither form, and 256 is one past the eight-bit range both as a component and alone.
  for (const char* bad : {R"({"c":"x","fg":[1,2]})", R"({"c":"x","fg":"red"})", R"({"c":"x","fg":[1,2,3,4]})",
                          R"({"c":"x","fg":[1,2,256]})", R"({"c":"x","fg":256})"}) {
    auto cell = decode_cell_text(bad);
    ASSERT_FALSE(cell) << bad;
    EXPECT_NE(cell.error().message.find("data did not match any variant of untagged enum CellColor"), std::string::npos)
        << cell.error().message;
  }
  // A flag may be left out, but null does not stand for absence here, unlike the optional parts of
  // a capture below.
  EXPECT_FALSE(decode_cell_text(R"({"c":"x","b":null})"));
}

TEST(JuxCaptureRecords, DecodesACaptureWithAndWithoutOptionalParts) {
  auto bare = decode_capture_text(capture_json(""));
  ASSERT_TRUE(bare) << bare.error().message;
  // The second row of the sample has no cells, so a size of 2 also shows that empty rows are kept.
  EXPECT_EQ(bare->cells.size(), 2u);
  EXPECT_EQ(bare->cells[0][0].c, "a");
  // The chunk's data comes back in its base64 spelling; decoding the capture does not turn it into
  // bytes.
  EXPECT_EQ(bare->output[0].data, "aGk=");
  EXPECT_EQ(bare->session.id, "s");
  EXPECT_EQ(bare->session.process_id, 7u);
  EXPECT_FALSE(bare->modes || bare->history || bare->capabilities || bare->command || bare->readable);

  // An explicit null must read the same as a missing key for each of these parts.
  auto nulls = decode_capture_text(capture_json(
      R"(,"modes":null,"history":null,"capabilities":null,"command":null,"readable":null,"process_input":null,"protocol_error":null,"foreground_group":null)"));
  ASSERT_TRUE(nulls) << nulls.error().message;
  EXPECT_FALSE(nulls->modes || nulls->history || nulls->command || nulls->process_input);

  // The modes lack newline, which must then read as false, and the last key is one the decoder
  // does not know and has to skip along with its array.
  auto full = decode_capture_text(capture_json(
      R"(,"modes":{"application_cursor":true,"application_keypad":false,"bracketed_paste":true,"mouse":3,"mouse_encoding":2},)"
      R"("command":{"ready":true,"id":"c1","phase":"running","exit_code":-1,"queued":2,"error":null},"unknown":[1,2])"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->modes->mouse, 3);
  EXPECT_FALSE(full->modes->newline);
  auto newline = decode_capture_text(capture_json(
      R"(,"modes":{"application_cursor":false,"application_keypad":false,"bracketed_paste":false,"mouse":0,"mouse_encoding":0,"newline":true})"));
  ASSERT_TRUE(newline) << newline.error().message;
  EXPECT_TRUE(newline->modes->newline);
  EXPECT_EQ(full->command->phase, CommandPhase::running);
  EXPECT_EQ(full->command->exit_code, -1);
}

TEST(JuxCaptureRecords, RefusesBrokenCaptures) {
  // The session object is empty as well, yet the expected error names the capture's own missing
  // key.
  auto no_replay = decode_capture_text(
      R"({"rows":1,"cols":1,"seq":0,"cursor":{"row":0,"col":0,"visible":true},"alternate_screen":false,"cells":[],"session":{},"output":[],"replay_truncated":false,"first_available_seq":1})");
  ASSERT_FALSE(no_replay);
  EXPECT_NE(no_replay.error().message.find("missing field `screen_replay`"), std::string::npos) << no_replay.error().message;

  auto missing_two = decode_capture_text(R"({"seq":0})");
  ASSERT_FALSE(missing_two);
  EXPECT_NE(missing_two.error().message.find("missing field `rows`"), std::string::npos);

  // A negative exit code is fine in the command snapshot but not in the session record.
  std::string bad_session = capture_json("");
  // The count 16 is the length of the replaced key and value, quotes included, so the text stays
  // valid JSON and only the value is refused.
  bad_session.replace(bad_session.find(R"("exit_code":null)"), 16, R"("exit_code":-1)");
  auto refused = decode_capture_text(bad_session);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("-1"), std::string::npos) << refused.error().message;

  // A replayed chunk is the session records' chunk: one without its data fails the capture.
  std::string bad_chunk = capture_json("");
  // Cutting 14 characters, the leading comma included, leaves a chunk with just its seq. It is
  // still valid JSON, so the error concerns the key and not the syntax.
  bad_chunk.replace(bad_chunk.find(R"(,"data":"aGk=")"), 14, "");
  auto chunk = decode_capture_text(bad_chunk);
  ASSERT_FALSE(chunk);
  EXPECT_NE(chunk.error().message.find("missing field `data`"), std::string::npos) << chunk.error().message;

  auto phase = decode_command_snapshot_text(R"({"ready":true,"phase":"sleeping","queued":0})");
  ASSERT_FALSE(phase);
  // The error for an unknown phase has to list the four accepted names.
  for (const char* name : {"awaiting_begin", "running", "completed", "interrupted"})
    EXPECT_NE(phase.error().message.find(name), std::string::npos) << phase.error().message;
}

TEST(JuxCaptureRecords, WritesKeysInAscendingOrder) {
  halvo::json::Writer w;
  TerminalCell cell;
  cell.c = "x";
  // The colours use different alternatives, so one expected text covers both the number and the
  // array form.
  cell.fg = CellColor(std::uint8_t{1});
  cell.bg = CellColor(RgbColor{10, 20, 30});
  cell.b = cell.d = cell.u = cell.r = cell.w = true;
  write_cell(w, cell);
  EXPECT_EQ(w.text(), R"({"b":true,"bg":[10,20,30],"c":"x","d":true,"fg":1,"r":true,"u":true,"w":true})");

  halvo::json::Writer modes;
  write_modes(modes, TerminalModes{false, true, true, 3, 2});
  EXPECT_EQ(modes.text(),
            R"({"application_cursor":false,"application_keypad":true,"bracketed_paste":true,"mouse":3,"mouse_encoding":2})");
  // Newline mode is a sixth key only while it is set, and reads back.
  halvo::json::Writer newline;
  write_modes(newline, TerminalModes{.newline = true});
  EXPECT_EQ(newline.text(),
            R"({"application_cursor":false,"application_keypad":false,"bracketed_paste":false,"mouse":0,"mouse_encoding":0,"newline":true})");

  // A cursor keeps its three keys unless the program chose a shape, which then comes back.
  for (const auto& [cursor, text] : std::vector<std::pair<TerminalCursor, std::string>>{
           {{1, 2, true, 0}, R"({"col":2,"row":1,"visible":true})"},
           {{1, 2, false, 6}, R"({"col":2,"row":1,"shape":6,"visible":false})"}}) {
    halvo::json::Writer written;
    write_cursor(written, cursor);
    EXPECT_EQ(written.text(), text);
    // This is the cursor exactly as capture_json spells it. The written text that replaces it has
    // its keys in another order, so the decoder must not depend on the order.
    const std::string plain = R"({"row":1,"col":2,"visible":true})";
    std::string record = capture_json("");
    record.replace(record.find(plain), plain.size(), text);
    auto capture = decode_capture_text(record);
    ASSERT_TRUE(capture) << capture.error().message;
    // In the first case the text has no shape key, so the decoded shape must fall back to 0.
    EXPECT_EQ(capture->cursor.shape, cursor.shape);
    EXPECT_EQ(capture->cursor.visible, cursor.visible);
  }

  halvo::json::Writer command;
  // Empty optionals of a snapshot are written as null, whereas unset newline mode is dropped from
  // the modes.
  write_command_snapshot(command, CommandSnapshot{true, "id", CommandPhase::awaiting_begin, std::nullopt, 0, std::nullopt});
  EXPECT_EQ(command.text(), R"({"error":null,"exit_code":null,"id":"id","phase":"awaiting_begin","queued":0,"ready":true})");

  halvo::json::Writer caps;
  write_capabilities(caps, TerminalCapabilities::for_session(false));
  EXPECT_EQ(caps.text(),
            R"({"clipboard_capacity_bytes":1048576,"command_completion":false,"foreground_process_groups":true,"input_modes":true,"raw_replay_capacity_bytes":1048576,"scrollback_capacity_rows":10000,"structured_command_turns":false})");
}

}  // namespace
}  // namespace jux::capture
