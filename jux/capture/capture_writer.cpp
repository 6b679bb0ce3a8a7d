/*
 * Streams each record into the caller's writer as one complete JSON value, so a function can be
 * called wherever a value may stand, such as after a key or inside an array. Nothing here sorts:
 * the order of the statements is the order on the wire, and a new key has to be inserted at its
 * place in byte order. Unset data is treated in two ways: cursor, cell and mode records leave the
 * key out, while a command snapshot writes null. The decoding tables rely on these choices, so
 * both sides change together.
 */
#include <variant>

#include "foundation/json/writer.h"
#include "jux/capture/capture_records.h"

namespace jux::capture {

using halvo::json::Writer;

std::string_view command_phase_name(CommandPhase phase) {
  switch (phase) {
    case CommandPhase::awaiting_begin: return "awaiting_begin";
    case CommandPhase::running: return "running";
    case CommandPhase::completed: return "completed";
    case CommandPhase::interrupted: return "interrupted";
  }
  // Reached only by a value that is none of the four enumerators, such as a cast number. Without
  // it control would run off the end of a function that must return a value.
  return "interrupted";
}

namespace {
// The caller has already written the key, so a value must follow in either case. An empty string
// is written as a string and stays distinct from null.
void optional_string(Writer& w, const std::optional<std::string>& text) {
  if (text) w.string(*text); else w.null();
}
}  // namespace

void write_cursor(Writer& w, const TerminalCursor& cursor) {
  w.begin_object();
  w.key("col"), w.unsigned_integer(cursor.col);
  w.key("row"), w.unsigned_integer(cursor.row);
  // The comma operator keeps key and value under the one condition; with a semicolon between them
  // the value would be written even when its key is not.
  if (cursor.shape != 0) w.key("shape"), w.unsigned_integer(cursor.shape);
  w.key("visible"), w.boolean(cursor.visible);
  w.end_object();
}

void write_color(Writer& w, const CellColor& color) {
  if (const auto* index = std::get_if<std::uint8_t>(&color)) {
    w.unsigned_integer(*index);
    return;
  }
  // With the index ruled out, RgbColor is the only alternative left, so this get does not throw.
  const RgbColor& rgb = std::get<RgbColor>(color);
  w.begin_array();
  w.unsigned_integer(rgb.r), w.unsigned_integer(rgb.g), w.unsigned_integer(rgb.b);
  w.end_array();
}

// A cell with text x, b set and palette colour 7 as fg becomes {"b":true,"c":"x","fg":7}.
void write_cell(Writer& w, const TerminalCell& cell) {
  w.begin_object();
  if (cell.b) w.key("b"), w.boolean(true);
  if (cell.bg) w.key("bg"), write_color(w, *cell.bg);
  // Written even when the text is empty, because the decoder requires this key.
  w.key("c"), w.string(cell.c);
  if (cell.d) w.key("d"), w.boolean(true);
  if (cell.fg) w.key("fg"), write_color(w, *cell.fg);
  if (cell.r) w.key("r"), w.boolean(true);
  if (cell.u) w.key("u"), w.boolean(true);
  if (cell.w) w.key("w"), w.boolean(true);
  w.end_object();
}

void write_modes(Writer& w, const TerminalModes& modes) {
  w.begin_object();
  w.key("application_cursor"), w.boolean(modes.application_cursor);
  w.key("application_keypad"), w.boolean(modes.application_keypad);
  w.key("bracketed_paste"), w.boolean(modes.bracketed_paste);
  w.key("mouse"), w.unsigned_integer(modes.mouse);
  // A key that is a prefix of another sorts first, hence mouse before mouse_encoding.
  w.key("mouse_encoding"), w.unsigned_integer(modes.mouse_encoding);
  if (modes.newline) w.key("newline"), w.boolean(true);
  w.end_object();
}

void write_history_window(Writer& w, const HistoryWindow& history) {
  w.begin_object();
  w.key("available_rows"), w.unsigned_integer(history.available_rows);
  w.key("capacity_rows"), w.unsigned_integer(history.capacity_rows);
  w.key("offset"), w.unsigned_integer(history.offset);
  w.end_object();
}

// All seven keys are written, including those still at their initial value, since the decoder
// accepts none of them as missing.
void write_capabilities(Writer& w, const TerminalCapabilities& caps) {
  w.begin_object();
  w.key("clipboard_capacity_bytes"), w.unsigned_integer(caps.clipboard_capacity_bytes);
  w.key("command_completion"), w.boolean(caps.command_completion);
  w.key("foreground_process_groups"), w.boolean(caps.foreground_process_groups);
  w.key("input_modes"), w.boolean(caps.input_modes);
  w.key("raw_replay_capacity_bytes"), w.unsigned_integer(caps.raw_replay_capacity_bytes);
  w.key("scrollback_capacity_rows"), w.unsigned_integer(caps.scrollback_capacity_rows);
  w.key("structured_command_turns"), w.boolean(caps.structured_command_turns);
  w.end_object();
}

// Byte order differs from the struct's order here: the byte limits come before the row and turn
// limits.
void write_readable_viewport(Writer& w, const ReadableViewport& v) {
  w.begin_object();
  w.key("available_rows"), w.unsigned_integer(v.available_rows);
  w.key("current_byte_limit"), w.unsigned_integer(v.current_byte_limit);
  w.key("current_row_limit"), w.unsigned_integer(v.current_row_limit);
  w.key("max_previous_bytes"), w.unsigned_integer(v.max_previous_bytes);
  w.key("max_previous_turns"), w.unsigned_integer(v.max_previous_turns);
  w.key("offset"), w.unsigned_integer(v.offset);
  w.key("retained_bytes"), w.unsigned_integer(v.retained_bytes);
  w.key("retained_turns"), w.unsigned_integer(v.retained_turns);
  w.key("truncated"), w.boolean(v.truncated);
  w.end_object();
}

void write_command_snapshot(Writer& w, const CommandSnapshot& c) {
  w.begin_object();
  w.key("error"), optional_string(w, c.error);
  w.key("exit_code");
  // The signed call is needed because an exit code may be negative. A code of 0 is written as 0,
  // and null means that no code is known.
  if (c.exit_code) w.integer(*c.exit_code); else w.null();
  w.key("id"), optional_string(w, c.id);
  w.key("phase");
  if (c.phase) w.string(command_phase_name(*c.phase)); else w.null();
  w.key("queued"), w.unsigned_integer(c.queued);
  w.key("ready"), w.boolean(c.ready);
  w.end_object();
}

void write_command_receipt(Writer& w, const CommandReceipt& receipt) {
  w.begin_object();
  w.key("id"), w.string(receipt.id);
  w.key("queue_position"), w.unsigned_integer(receipt.queue_position);
  w.end_object();
}

// The data is written as given, so encoding the raw bytes is the caller's job.
void write_output_chunk(Writer& w, std::uint64_t seq, std::string_view base64) {
  w.begin_object();
  w.key("data"), w.string(base64);
  w.key("seq"), w.unsigned_integer(seq);
  w.end_object();
}

void write_history_copy(Writer& w, const HistoryCopy& copy) {
  w.begin_object();
  w.key("text"), w.string(copy.text);
  w.key("truncated"), w.boolean(copy.truncated);
  w.end_object();
}

}  // namespace jux::capture
