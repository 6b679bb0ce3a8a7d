/*
 * Encodes pointer events as bytes for the program, and maps points and selections onto the cell
 * grid. encode_mouse_report consults foreground_input_allowed first, and an unhandled outcome
 * leaves the event local. cell_at yields a linear index, row times columns plus column, the same
 * form in which selected_text takes the two ends of a selection. The only state carried between
 * calls is the caller's LastMouseReport.
 */
#include "ui/terminal/pointer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/terminal/pane_client.h"

namespace halvo::terminal {

// Only a capture with structured command turns can refuse input: it needs a running command or a
// foreground that owns input. A null snapshot is allowed here, so callers check for null
// themselves.
bool foreground_input_allowed(const CaptureSnapshot* snapshot) {
  if (!snapshot) return true;
  if (!snapshot->capabilities || !snapshot->capabilities->structured_command_turns) return true;
  if (snapshot->command && snapshot->command->phase == jux::capture::CommandPhase::running) return true;
  return foreground_owns_input(*snapshot);
}

std::optional<std::uint8_t> report_button_code(int button) {
  if (button >= 0 && button <= 2) return static_cast<std::uint8_t>(button);
  return std::nullopt;
}

namespace {
void append_utf8(std::string& out, unsigned value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xc0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (value & 0x3f));
  }
}
}  // namespace

ReportOutcome encode_mouse_report(const CaptureSnapshot* snapshot, std::uint64_t scroll_offset, bool geometry_known,
                                  const MouseReport& report, LastMouseReport& last) {
  if (!snapshot || !foreground_input_allowed(snapshot)) return {};
  if (!snapshot->modes || report.modifiers.shift || snapshot->modes->mouse == 0 || scroll_offset != 0) return {};
  const auto mode = snapshot->modes->mouse;
  // Mode 1 takes presses only and mode 2 adds releases but no motion. Unwanted events still count
  // as handled, with no bytes, so they don't fall back to local handling.
  if ((report.release && mode == 1) || (report.motion && (mode == 1 || mode == 2))) return {true, {}};
  if (!geometry_known) return {true, {}};
  const unsigned x1 = report.column + 1u, y1 = report.row + 1u;
  const auto code = static_cast<std::uint8_t>(report.code + (report.modifiers.alt ? 8 : 0) +
                                              (report.modifiers.control ? 16 : 0));
  const std::uint64_t key = report.column + static_cast<std::uint64_t>(y1) * report.grid_cols + 1;
  // Motion within one cell repeats the same key and code, so it is sent once; presses and releases
  // are never suppressed.
  if (report.motion && last.valid && last.cell == key && last.code == code) return {true, {}};
  last = {true, key, code};
  ReportOutcome out{true, {}};
  if (snapshot->modes->mouse_encoding == 2) {
    out.bytes = fmt::format("\x1b[<{};{};{}{}", code, x1, y1, report.release ? 'm' : 'M');
    return out;
  }
  // Without the 'm' suffix a release is marked by low bits 3, losing the button but keeping the
  // modifiers: Control with left is 16, released as 19, sent as 51.
  const unsigned cb = report.release ? (((code & 28u) | 3u) + 32u) : code + 32u;
  const unsigned values[3] = {cb, x1 + 32u, y1 + 32u};
  out.bytes = "\x1b[M";
  for (unsigned v : values) {
    if (snapshot->modes->mouse_encoding == 1) {
      append_utf8(out.bytes, v);
    } else {
      // One byte holds at most 255, so 0-based column 222 still fits, while 223 gives 256 and
      // drops the whole report.
      if (v >= 256) return {true, {}};
      out.bytes += static_cast<char>(v);
    }
  }
  return out;
}

std::optional<std::size_t> cell_at(const CaptureSnapshot& snapshot, const TerminalMetrics& metrics, float x, float y) {
  if (!(metrics.line_height > 0) || !(metrics.cell_width > 0)) return std::nullopt;
  const std::size_t rows = std::max<std::size_t>(snapshot.rows, 1);
  const double r = std::floor(static_cast<double>(y) / metrics.line_height);
  // Rounds to the nearest boundary, so 2.6 cells gives 3; the column may equal cols, the row's
  // end.
  const double c = std::round(static_cast<double>(x) / metrics.cell_width);
  const auto row = std::min(static_cast<std::size_t>(std::max(r, 0.0)), rows - 1);
  const auto column = std::min(static_cast<std::size_t>(std::max(c, 0.0)), static_cast<std::size_t>(snapshot.cols));
  return row * snapshot.cols + column;
}

std::optional<std::string> selected_text(const CaptureSnapshot& snapshot, GridSelection selection) {
  const auto [lo, hi] = std::minmax(selection.anchor, selection.head);
  if (lo == hi) return std::nullopt;
  const std::size_t cols = snapshot.cols;
  std::string out;
  bool first = true;
  for (std::size_t m = 0; m < snapshot.cells.size(); ++m) {
    const std::size_t s = m * cols, e = (m + 1) * cols;
    const std::size_t from = std::max(lo, s), to = std::min(hi, e);
    if (from >= to) continue;
    std::string row;
    std::size_t column = 0;
    for (const auto& cell : snapshot.cells[m]) {
      if (column >= cols) break;
      // A wide cell spans two columns and is copied whole when either is selected.
      const std::size_t start = s + column, end = start + 1 + (cell.w ? 1 : 0);
      if (start < to && from < end) row += cell.c.empty() ? std::string(" ") : cell.c;
      column += cell.w ? 2 : 1;
    }
    // For an all-blank row npos + 1 wraps to 0, which erases everything and leaves an empty line.
    row.erase(row.find_last_not_of(" \t") + 1);
    if (!first) out += '\n';
    out += row;
    first = false;
  }
  return out;
}

}  // namespace halvo::terminal
