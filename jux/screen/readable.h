#pragma once
// The readable view of a structured shell: a transcript of command turns (a header with the
// command, the output as the screen model drew it, a footer with the exit status) that captures
// and history copies show instead of the raw screen while the screen is not used interactively.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jux/capture/capture_records.h"
#include "jux/screen/cell.h"
#include "jux/screen/screen.h"

namespace halvo::json {
class Writer;
}

namespace jux::screen {

inline constexpr std::size_t kMaxPreviousTurns = 32;
inline constexpr std::uint64_t kMaxPreviousTurnBytes = 524288;
inline constexpr std::uint64_t kCurrentTurnByteLimit = 131072;
inline constexpr std::uint64_t kCurrentTurnRowCap = 500;
inline constexpr std::size_t kReadableTextBytes = 1048576;

// The newest rows of the current turn that the view maps for a screen of `cols` columns.
std::uint64_t current_row_limit(std::uint16_t cols);

// Lines of styled cells; a line end is a cell of its own.
class Block {
 public:
  struct BlockCell {
    std::uint32_t offset = 0;  // into the block's text
    std::uint8_t length = 0;
    bool wide = false;
    bool line_end = false;
    Style style;
  };

  void add_cell(std::string_view text, const Style& style, bool wide);
  void add_line_end();
  void drop_trailing_line_ends();
  // Header and footer text: split at LF or CR LF, tabs as four spaces, controls as \u{..}.
  static Block from_text(std::string_view text, const Style& style);

  std::uint64_t text_bytes() const { return text_bytes_; }
  bool empty() const { return cells_.empty(); }
  std::string_view cell_text(const BlockCell& cell) const { return std::string_view(text_).substr(cell.offset, cell.length); }
  const std::vector<BlockCell>& cells() const { return cells_; }
  // The lines' text joined by line feeds.
  std::string plain_text() const;

  // The block wrapped to `cols` columns: for each row, the range of its cells.
  struct Row {
    std::uint32_t begin = 0, end = 0;
  };
  const std::vector<Row>& rows_for(std::uint16_t cols) const;

 private:
  std::string text_;
  std::vector<BlockCell> cells_;
  std::uint64_t text_bytes_ = 0;
  mutable std::uint16_t wrapped_cols_ = 0;
  mutable std::vector<Row> wrapped_;
};

struct ReadableTurn {
  std::string command;
  Block header, output, footer;
  std::uint64_t text_bytes = 0;
  bool truncated = false;
};

// A row that the readable capture lists.
struct TranscriptRow {
  enum class Kind : std::uint8_t { kBlank, kStored, kCurrentOutput } kind = Kind::kBlank;
  const Block* block = nullptr;  // kStored
  std::uint32_t block_row = 0;    // kStored
  std::uint16_t view_row = 0;     // kCurrentOutput: the screen's view row (after the offset was set)
  std::uint16_t used_width = 0;   // kCurrentOutput
};

struct ReadableCapture {
  std::vector<TranscriptRow> rows;
  capture::ReadableViewport viewport;
};

class ReadablePlan {
 public:
  // Per recorded chunk, before the bytes reach the screen model.
  void update_classifiers(std::string_view bytes);
  // At BEGIN, before the screen model is replaced.
  void rollover(Screen& screen, std::string id, std::string command);
  // END (with status), a failed shell, the process exit (without).
  void finish_turn(Screen& screen, std::optional<std::int32_t> status);

  bool has_current_turn() const { return current_.has_value(); }
  bool has_any_turn() const { return current_.has_value() || !previous_.empty(); }
  bool is_interactive(const Screen& screen) const;
  bool reads_input(const Screen& screen) const;

  // Chooses the rows and leaves the screen's scrollback offset where the listed rows expect it.
  ReadableCapture readable_capture(Screen& screen, std::uint64_t offset);
  // Writes one listed row as a JSON array of cells.
  void write_row(halvo::json::Writer& w, const TranscriptRow& row, const Screen& screen) const;
  capture::HistoryCopy readable_text(Screen& screen) const;

  std::size_t previous_turns() const { return previous_.size(); }
  std::uint64_t previous_bytes() const { return previous_bytes_; }
  bool evicted() const { return evicted_; }

 private:
  struct CurrentTurn {
    std::string id, command;
    Block header, footer;
    std::optional<std::int32_t> status;
  };
  struct LineEntry {
    std::size_t line = 0;
    std::uint16_t width = 0;
    bool wrapped = false;
  };
  struct LineMap {
    std::vector<LineEntry> entries;
    std::uint64_t counter = 0;
    std::uint16_t rows = 0, cols = 0;
    std::size_t scrollback_lines = 0;
    std::uint64_t text_bytes = 0;
    bool has_visible = false;
    bool truncated = false;
  };
  enum class EscState : std::uint8_t { kGround, kEscape, kEscapeIntermediate, kCsi, kDcsEntry, kOsc, kOtherString };

  void refresh_line_map(const Screen& screen);
  void rebuild_footer();
  void reset_classifiers();

  std::deque<ReadableTurn> previous_;
  std::uint64_t previous_bytes_ = 0;
  std::optional<CurrentTurn> current_;
  std::optional<LineMap> line_map_;
  std::uint64_t output_counter_ = 0;
  bool evicted_ = false;
  // Classifiers.
  char window_[16] = {};
  std::size_t window_length_ = 0;
  EscState esc_state_ = EscState::kGround;
  bool cursor_addressing_ = false;
  bool application_mode_ = false;
  // Addressing on the alternate screen leaves the main screen as a plain transcript: once the
  // program returns to it, that screen is readable again. The private mode set or reset that
  // switches screens is followed through the CSI's parameters.
  bool on_alternate_ = false;
  bool csi_private_ = false;
  bool csi_switches_screen_ = false;
  std::uint32_t csi_number_ = 0;
};

}  // namespace jux::screen
