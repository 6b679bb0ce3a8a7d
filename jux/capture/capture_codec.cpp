// Decoders of the capture records as the terminal client reads them: unknown keys skipped,
// required keys checked in declaration order, optional records decoded only when present.

#include "foundation/json/record.h"
#include "jux/capture/capture_records.h"

namespace jux::capture {

namespace json = halvo::json;

namespace {
// A direct colour is exactly three integers 0 to 255; anything else is not one.
struct RgbArrayTable {
  // Components go straight into out as they are parsed, so a failure part way leaves some of them
  // changed, and out counts only when this returns true.
  bool read(json::Reader& r, RgbColor& out) const {
    // Looked at before anything is consumed, so a value that is not an array gets this message,
    // which names the expected shape.
    if (r.peek() != '[') return r.invalid_type("an array of three colour components");
    if (!r.begin_array()) return false;
    std::uint8_t* parts[3] = {&out.r, &out.g, &out.b};
    for (std::size_t i = 0; i < 3; ++i) {
      bool done = false;
      if (!r.next_element(done)) return false;
      // The index doubles as the number of components already read: [10, 20] ends at i = 2 and
      // reports "invalid length 2", and an empty array reports 0.
      if (done) return r.fail("invalid length " + std::to_string(i) + ", expected 3 colour components");
      if (!json::U8::read(r, *parts[i])) return false;
    }
    // The loop stops after the third component without looking at what follows, so checking for
    // the closing bracket, or a fourth element, is left to this call.
    return r.end_fixed_array(3);
  }
  // Wrapping the colour in the variant lets write_color pick its array branch, so the three-number
  // form is written in one place only.
  void write(json::Writer& w, const RgbColor& c) const { write_color(w, CellColor(c)); }
};
}  // namespace

// The tag argument carries only a type. Argument-dependent lookup can find these overloads through
// the record type inside the tag, which requires them to stay in the namespace of the records.
constexpr auto json_table(std::type_identity<RgbColor>) { return RgbArrayTable{}; }

// The JSON shape decides the alternative: 7 becomes the palette index 7, [7, 0, 0] becomes an
// RgbColor, and 300 fits neither, being out of range for the first and no array for the second.
constexpr auto json_table(std::type_identity<CellColor>) {
  return json::untagged<CellColor>("CellColor", json::alternative<std::uint8_t>(), json::alternative<RgbColor>());
}

// shape may be missing because write_cursor leaves it out when it is 0, which is also the member's
// initial value. The other three keys are always written and so are demanded here.
constexpr auto json_table(std::type_identity<TerminalCursor>) {
  using T = TerminalCursor;
  return json::record<T>("TerminalCursor", json::lenient, json::required("row", &T::row),
                         json::required("col", &T::col), json::required("visible", &T::visible),
                         json::defaulted("shape", &T::shape));
}

// Mirrors what write_cell omits: {"c":"x"} is a complete cell with both colours empty and all five
// flags false. A missing colour stays distinct from palette index 0, which arrives as an explicit
// number.
constexpr auto json_table(std::type_identity<TerminalCell>) {
  using T = TerminalCell;
  return json::record<T>("TerminalCell", json::lenient, json::required("c", &T::c), json::optional("fg", &T::fg),
                         json::optional("bg", &T::bg), json::defaulted("b", &T::b), json::defaulted("d", &T::d),
                         json::defaulted("u", &T::u), json::defaulted("r", &T::r), json::defaulted("w", &T::w));
}

// Of the six keys, newline alone may be absent, since write_modes sends it only while it is true.
constexpr auto json_table(std::type_identity<TerminalModes>) {
  using T = TerminalModes;
  return json::record<T>("TerminalModes", json::lenient, json::required("application_cursor", &T::application_cursor),
                         json::required("application_keypad", &T::application_keypad),
                         json::required("bracketed_paste", &T::bracketed_paste), json::required("mouse", &T::mouse),
                         json::required("mouse_encoding", &T::mouse_encoding),
                         json::defaulted("newline", &T::newline));
}

// A history object must carry all three numbers; one that is missing fails the decode and is not
// taken as 0.
constexpr auto json_table(std::type_identity<HistoryWindow>) {
  using T = HistoryWindow;
  return json::record<T>("HistoryWindow", json::lenient, json::required("offset", &T::offset),
                         json::required("available_rows", &T::available_rows),
                         json::required("capacity_rows", &T::capacity_rows));
}

// The struct's initial values are real capacities, not zeros. Requiring every key keeps those
// local constants from standing in for a number the other side did not send.
constexpr auto json_table(std::type_identity<TerminalCapabilities>) {
  using T = TerminalCapabilities;
  return json::record<T>("TerminalCapabilities", json::lenient,
                         json::required("scrollback_capacity_rows", &T::scrollback_capacity_rows),
                         json::required("raw_replay_capacity_bytes", &T::raw_replay_capacity_bytes),
                         json::required("clipboard_capacity_bytes", &T::clipboard_capacity_bytes),
                         json::required("input_modes", &T::input_modes),
                         json::required("foreground_process_groups", &T::foreground_process_groups),
                         json::required("structured_command_turns", &T::structured_command_turns),
                         json::required("command_completion", &T::command_completion));
}

// The order here follows the struct and decides which missing key is met first: for an empty
// object that is offset, although the writer puts available_rows first. The order of keys in the
// input does not need to match.
constexpr auto json_table(std::type_identity<ReadableViewport>) {
  using T = ReadableViewport;
  return json::record<T>("ReadableViewport", json::lenient, json::required("offset", &T::offset),
                         json::required("available_rows", &T::available_rows),
                         json::required("retained_turns", &T::retained_turns),
                         json::required("retained_bytes", &T::retained_bytes),
                         json::required("max_previous_turns", &T::max_previous_turns),
                         json::required("max_previous_bytes", &T::max_previous_bytes),
                         json::required("current_row_limit", &T::current_row_limit),
                         json::required("current_byte_limit", &T::current_byte_limit),
                         json::required("truncated", &T::truncated));
}

// These names repeat the strings in command_phase_name by hand. A phase added or renamed in one
// place must be changed in the other, or the written name no longer maps back to its enumerator.
constexpr auto json_table(std::type_identity<CommandPhase>) {
  return json::enumeration<CommandPhase>("CommandPhase", {{CommandPhase::awaiting_begin, "awaiting_begin"},
                                                          {CommandPhase::running, "running"},
                                                          {CommandPhase::completed, "completed"},
                                                          {CommandPhase::interrupted, "interrupted"}});
}

// The four optional keys are the ones write_command_snapshot sends as null when they are unset;
// ready and queued have a value in every snapshot.
constexpr auto json_table(std::type_identity<CommandSnapshot>) {
  using T = CommandSnapshot;
  return json::record<T>("CommandSnapshot", json::lenient, json::required("ready", &T::ready),
                         json::optional("id", &T::id), json::optional("phase", &T::phase),
                         json::optional("exit_code", &T::exit_code), json::required("queued", &T::queued),
                         json::optional("error", &T::error));
}

// "session" and "output" are bound to the raw JSON members, not to the typed session and output.
// After this table alone those two are still empty; with_session fills them in a second step.
constexpr auto json_table(std::type_identity<CaptureSnapshot>) {
  using T = CaptureSnapshot;
  return json::record<T>(
      "CaptureSnapshot", json::lenient, json::required("rows", &T::rows), json::required("cols", &T::cols),
      json::required("seq", &T::seq), json::required("cursor", &T::cursor),
      json::required("alternate_screen", &T::alternate_screen), json::required("cells", &T::cells),
      json::required("session", &T::session_value), json::required("output", &T::output_values),
      json::required("replay_truncated", &T::replay_truncated),
      json::required("first_available_seq", &T::first_available_seq),
      json::required("screen_replay", &T::screen_replay), json::optional("modes", &T::modes),
      json::optional("history", &T::history), json::optional("foreground_group", &T::foreground_group),
      json::optional("capabilities", &T::capabilities), json::optional("command", &T::command),
      json::optional("readable", &T::readable), json::optional("process_input", &T::process_input),
      json::optional("protocol_error", &T::protocol_error));
}

namespace {
// The nested session and output chunks are the session records' to read; a failure of either
// fails the whole capture.
halvo::Result<CaptureSnapshot> with_session(halvo::Result<CaptureSnapshot> capture) {
  // An outer failure is passed on with its own error, before the contents of the result are
  // touched.
  if (!capture) return capture;
  // HALVO_TRY leaves the function on an error, so the half-filled capture is never handed back.
  capture->session = HALVO_TRY(tolv_records::decode_session_snapshot(capture->session_value));
  capture->output.clear();
  capture->output.reserve(capture->output_values.size());
  // Chunks are appended in input order, so output[i] comes from output_values[i].
  for (const json::Value& chunk : capture->output_values)
    capture->output.push_back(HALVO_TRY(tolv_records::decode_output_chunk(chunk)));
  // The raw chunks are dropped once decoded, so the replay data is not held twice. session_value
  // is kept.
  capture->output_values.clear();
  return capture;
}
}  // namespace

// Both capture entry points differ only in the first stage, a parsed value here and text below.
// Each has to go through with_session, or the caller would see a default session and no output.
halvo::Result<CaptureSnapshot> decode_capture(const json::Value& data) {
  return with_session(json::decode_value<CaptureSnapshot>(data));
}
halvo::Result<CaptureSnapshot> decode_capture_text(std::string_view text) {
  return with_session(json::decode<CaptureSnapshot>(text));
}
// A cell, like the command snapshot below, holds no session records, so the table does all the
// work and no second step follows.
halvo::Result<TerminalCell> decode_cell_text(std::string_view text) { return json::decode<TerminalCell>(text); }
halvo::Result<CommandSnapshot> decode_command_snapshot_text(std::string_view text) {
  return json::decode<CommandSnapshot>(text);
}

}  // namespace jux::capture
