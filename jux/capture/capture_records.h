#pragma once
// The capture records of a Tolv terminal session: what "session.viewport" and "session.capture"
// return, as both the daemon that writes them and the terminal client that reads them see them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "jux/tolv_records/session_records.h"

namespace halvo::json {
class Writer;
}

namespace jux::capture {

inline constexpr std::uint64_t kScrollbackCapacityRows = 10000;
inline constexpr std::uint64_t kRawReplayCapacityBytes = 1048576;
inline constexpr std::uint64_t kClipboardCapacityBytes = 1048576;

struct TerminalCursor {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  bool visible = true;
  // The shape the program chose (`jux::screen::CursorShape`'s number, 0 to 6); 0, the terminal's
  // own, is left off the wire.
  std::uint8_t shape = 0;
};

struct RgbColor {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const RgbColor&, const RgbColor&) = default;
};
// What the pane that shows a session looks like, for the answers to the programs that ask: the
// pixel size of one character cell and the default colours. Unknown until the pane says.
struct TerminalLook {
  std::uint16_t cell_width = 0, cell_height = 0;
  std::optional<RgbColor> foreground, background;
  friend bool operator==(const TerminalLook&, const TerminalLook&) = default;
};
// A palette index, or a direct colour written as [r, g, b].
using CellColor = std::variant<std::uint8_t, RgbColor>;

struct TerminalCell {
  std::string c;
  std::optional<CellColor> fg;
  std::optional<CellColor> bg;
  bool b = false, d = false, u = false, r = false, w = false;
};

struct TerminalModes {
  bool application_cursor = false;
  bool application_keypad = false;
  bool bracketed_paste = false;
  std::uint8_t mouse = 0;           // 0 off, 1 press, 2 press and release, 3 button motion, 4 any motion
  std::uint8_t mouse_encoding = 0;  // 0 default, 1 UTF-8, 2 SGR
  // LNM (mode 20): the Return key sends CR LF. Written only while set, so a capture of a
  // terminal in the usual mode keeps its five keys.
  bool newline = false;
};

struct HistoryWindow {
  std::uint64_t offset = 0;
  std::uint64_t available_rows = 0;
  std::uint64_t capacity_rows = 0;
};

struct TerminalCapabilities {
  std::uint64_t scrollback_capacity_rows = kScrollbackCapacityRows;
  std::uint64_t raw_replay_capacity_bytes = kRawReplayCapacityBytes;
  std::uint64_t clipboard_capacity_bytes = kClipboardCapacityBytes;
  bool input_modes = true;
  bool foreground_process_groups = true;
  bool structured_command_turns = false;
  bool command_completion = false;

  static TerminalCapabilities for_session(bool structured) {
    TerminalCapabilities caps;
    caps.structured_command_turns = caps.command_completion = structured;
    return caps;
  }
};

struct ReadableViewport {
  std::uint64_t offset = 0;
  std::uint64_t available_rows = 0;
  std::uint64_t retained_turns = 0;
  std::uint64_t retained_bytes = 0;
  std::uint64_t max_previous_turns = 0;
  std::uint64_t max_previous_bytes = 0;
  std::uint64_t current_row_limit = 0;
  std::uint64_t current_byte_limit = 0;
  bool truncated = false;
};

enum class CommandPhase : std::uint8_t { awaiting_begin, running, completed, interrupted };
std::string_view command_phase_name(CommandPhase phase);

struct CommandSnapshot {
  bool ready = false;
  std::optional<std::string> id;
  std::optional<CommandPhase> phase;
  std::optional<std::int32_t> exit_code;
  std::uint64_t queued = 0;
  std::optional<std::string> error;
};

struct CommandReceipt {
  std::string id;
  std::uint64_t queue_position = 0;
};

// One replayed stretch of output: the session records' chunk (standard base64 with padding).
using OutputChunk = tolv_records::OutputChunk;

struct HistoryCopy {
  std::string text;
  bool truncated = false;
};

// The capture as the terminal client decodes it.
struct CaptureSnapshot {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::uint64_t seq = 0;
  TerminalCursor cursor;
  bool alternate_screen = false;
  std::vector<std::vector<TerminalCell>> cells;
  tolv_records::SessionSnapshot session;
  halvo::json::Value session_value;  // the "session" member as it came, read by the session record's decoder
  std::vector<OutputChunk> output;
  std::vector<halvo::json::Value> output_values;  // the "output" elements as they came, read by the chunk decoder
  bool replay_truncated = false;
  std::uint64_t first_available_seq = 0;
  std::string screen_replay;
  std::optional<TerminalModes> modes;
  std::optional<HistoryWindow> history;
  std::optional<std::uint32_t> foreground_group;
  std::optional<TerminalCapabilities> capabilities;
  std::optional<CommandSnapshot> command;
  std::optional<ReadableViewport> readable;
  std::optional<bool> process_input;
  std::optional<std::string> protocol_error;
};

// Client side: the data of a capture reply. Errors are the record codec's texts.
halvo::Result<CaptureSnapshot> decode_capture(const halvo::json::Value& data);
halvo::Result<CaptureSnapshot> decode_capture_text(std::string_view json);
halvo::Result<TerminalCell> decode_cell_text(std::string_view json);
halvo::Result<CommandSnapshot> decode_command_snapshot_text(std::string_view json);

// Daemon side: every record travels as a JSON value, so its keys are written in ascending byte
// order. These write straight into a writer in that order (a capture is written once per
// request and holds thousands of cells, so it is not built as a tree first).
void write_cursor(halvo::json::Writer& w, const TerminalCursor& cursor);
void write_color(halvo::json::Writer& w, const CellColor& color);
void write_cell(halvo::json::Writer& w, const TerminalCell& cell);
void write_modes(halvo::json::Writer& w, const TerminalModes& modes);
void write_history_window(halvo::json::Writer& w, const HistoryWindow& history);
void write_capabilities(halvo::json::Writer& w, const TerminalCapabilities& caps);
void write_readable_viewport(halvo::json::Writer& w, const ReadableViewport& viewport);
void write_command_snapshot(halvo::json::Writer& w, const CommandSnapshot& command);
void write_command_receipt(halvo::json::Writer& w, const CommandReceipt& receipt);
void write_output_chunk(halvo::json::Writer& w, std::uint64_t seq, std::string_view base64);
void write_history_copy(halvo::json::Writer& w, const HistoryCopy& copy);

}  // namespace jux::capture
