#pragma once
// Pointer input on the terminal screen: mouse reports in the encoding the program asked for,
// the cell under a point, and the text of a local selection.

#include <cstdint>
#include <optional>
#include <string>

#include "jux/capture/capture_records.h"
#include "ui/terminal/grid.h"

namespace halvo::terminal {

inline constexpr std::uint8_t kWheelOlderCode = 64;
inline constexpr std::uint8_t kWheelNewerCode = 65;
inline constexpr std::uint8_t kMotionCode = 32;
inline constexpr std::uint8_t kBareMotionCode = 35;
inline constexpr int kMaxWheelReports = 32;

struct ReportModifiers {
  bool shift = false, alt = false, control = false;
};

struct LastMouseReport {
  bool valid = false;
  std::uint64_t cell = 0;
  std::uint8_t code = 0;
};

struct MouseReport {
  std::uint8_t code = 0;
  bool release = false, motion = false;
  ReportModifiers modifiers;
  std::uint16_t column = 0, row = 0;  // 0-based, already limited to the grid
  std::uint16_t grid_cols = 80;
};

// Whether foreground input (reports, a lone Escape) may go to the program now.
bool foreground_input_allowed(const CaptureSnapshot* snapshot);

// The outcome of a report: not handled (the event stays local), or handled with the bytes to
// send, which are empty when the report was deliberately dropped.
struct ReportOutcome {
  bool handled = false;
  std::string bytes;
};
ReportOutcome encode_mouse_report(const CaptureSnapshot* snapshot, std::uint64_t scroll_offset, bool geometry_known,
                                  const MouseReport& report, LastMouseReport& last);

// Button report codes: left 0, middle 1, right 2.
std::optional<std::uint8_t> report_button_code(int button);

// The cell boundary index under a point of the grid, relative to the grid origin.
std::optional<std::size_t> cell_at(const CaptureSnapshot& snapshot, const TerminalMetrics& metrics, float x, float y);

// The selected text: rows joined with a line feed, each without trailing white space.
std::optional<std::string> selected_text(const CaptureSnapshot& snapshot, GridSelection selection);

}  // namespace halvo::terminal
