#pragma once
// The terminal screen read as text by assistive technology: every drawn row becomes a passive
// text run under the screen's node, and the node's value is the rows joined by line feeds with
// the cursor as its caret, so a screen reader reads the screen, follows the cursor and hears the
// text that changed (the accessibility bridge announces a text node's changed value).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "jux/capture/capture_records.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::terminal {

// One row as text: every cell is one character (a blank cell a space), right halves of wide
// characters have none of their own.
struct GridTextRow {
  std::string text;
  std::vector<std::uint8_t> lengths;  // bytes of each character
  std::vector<float> positions, widths;  // of each character, from the row's left edge
};

struct GridText {
  std::vector<GridTextRow> rows;
  // The cursor's row and character, when it stands on a drawn row.
  std::optional<std::pair<std::size_t, std::size_t>> cursor;
  std::string value() const;
};

// The rows of `snapshot` as the grid draws them (at most `row_limit` rows of `col_limit`
// columns). Trailing blanks are dropped, but the cursor's row keeps them up to the cursor.
GridText grid_text(const jux::capture::CaptureSnapshot& snapshot, float cell_width, std::size_t row_limit,
                   std::size_t col_limit);

// What the grid captured of its text this frame, for the screen's node painted after it.
struct PaintedGridText {
  bool captured = false;
  std::string value;
  std::optional<semantic::SemanticSelection> caret;
};

// The key of row `row`'s text run under the screen's node `parent_key`.
std::string grid_row_key(const std::string& parent_key, std::size_t row);

// Adds one text run for every non-empty row (and the cursor's) under the registered node
// `parent_key`, row `r` at `origin` + r line heights.
std::expected<PaintedGridText, semantic::SceneError> capture_grid_text(semantic::SemanticScene& scene,
                                                                      const std::string& parent_key,
                                                                      const GridText& text, glaze::Point<float> origin,
                                                                      float cell_width, float line_height,
                                                                      glaze::Window& window);

}  // namespace halvo::terminal
