/*
 * Turns a screen snapshot into plain text with the place and width of each character, then
 * registers each row as a text node in the semantic scene. `grid_text` does the first part without
 * a window, and `capture_grid_text` takes its result, so the cursor travels between them as a row
 * and a character index, not a column.
 */
#include "ui/terminal/grid_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "ui/semantic/semantic_id.h"

namespace halvo::terminal {

// Empty rows keep their line break, so line numbers in the text equal row numbers on the screen.
std::string GridText::value() const {
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += '\n';
    out += rows[r].text;
  }
  return out;
}

GridText grid_text(const jux::capture::CaptureSnapshot& snapshot, float cell_width, std::size_t row_limit,
                   std::size_t col_limit) {
  GridText out;
  const std::size_t rows = std::min(snapshot.cells.size(), row_limit);
  const std::size_t cols = std::min<std::size_t>(snapshot.cols, col_limit);
  out.rows.resize(rows);
  // Text and the three lists grow together, one entry per character; the trimming at the end of a
  // row must cut all four alike.
  auto append = [&](GridTextRow& row, std::string_view text, std::size_t col, std::size_t span) {
    row.text += text;
    row.lengths.push_back(static_cast<std::uint8_t>(text.size()));
    row.positions.push_back(static_cast<float>(col) * cell_width);
    row.widths.push_back(static_cast<float>(span) * cell_width);
  };
  for (std::size_t r = 0; r < rows; ++r) {
    GridTextRow& row = out.rows[r];
    const bool cursor_row = snapshot.cursor.row == r;
    const std::size_t cursor_col = snapshot.cursor.col;
    std::optional<std::size_t> cursor_char;
    std::size_t col = 0, kept_bytes = 0, kept_chars = 0;
    for (const auto& cell : snapshot.cells[r]) {
      if (col >= cols) break;
      const std::size_t span = cell.w ? 2 : 1;
      // A cursor on either half of a wide character belongs to that one character, which is why
      // its index can be smaller than its column.
      if (cursor_row && cursor_col >= col && cursor_col < col + span) cursor_char = row.lengths.size();
      // A cell holds one character of a few code points; anything longer than a length byte
      // can say would be no character, and stands as a blank.
      const bool blank = cell.c.empty() || cell.c == " " || cell.c.size() > 255;
      append(row, blank ? std::string_view(" ") : std::string_view(cell.c), col, span);
      col += span;
      if (!blank) {
        // Marks the end of the last character that is not blank; what follows is trailing white
        // space, cut below.
        kept_bytes = row.text.size();
        kept_chars = row.lengths.size();
      }
    }
    if (cursor_row) {
      // Beyond the row's last cell the cursor stands on blanks the capture left out.
      while (!cursor_char && col < cols) {
        if (col == cursor_col) cursor_char = row.lengths.size();
        else append(row, " ", col, 1);
        ++col;
      }
      // Reached when the cursor's column lies at or beyond the column limit; it then stands after
      // the row's last character.
      if (!cursor_char) cursor_char = row.lengths.size();
      // Blanks before the cursor stay: they are where typing goes on.
      while (kept_chars < *cursor_char) kept_bytes += row.lengths[kept_chars++];
      out.cursor = std::pair{r, *cursor_char};
    }
    row.text.resize(kept_bytes);
    row.lengths.resize(kept_chars);
    row.positions.resize(kept_chars);
    row.widths.resize(kept_chars);
  }
  return out;
}

std::string grid_row_key(const std::string& parent_key, std::size_t row) { return fmt::format("{}.row.{}", parent_key, row); }

// Stops at the first error, so a returned value means that every row with text, and the cursor's
// row, was accepted.
std::expected<PaintedGridText, semantic::SceneError> capture_grid_text(semantic::SemanticScene& scene,
                                                                      const std::string& parent_key,
                                                                      const GridText& text, glaze::Point<float> origin,
                                                                      float cell_width, float line_height,
                                                                      glaze::Window& window) {
  PaintedGridText painted;
  for (std::size_t r = 0; r < text.rows.size(); ++r) {
    const GridTextRow& row = text.rows[r];
    const bool cursor_row = text.cursor && text.cursor->first == r;
    // Skipped rows still count in `r`, which keeps the keys and vertical positions of later rows
    // in step with the screen.
    if (row.text.empty() && !cursor_row) continue;
    semantic::SemanticTextRun run;
    run.character_lengths = row.lengths;
    run.character_positions = row.positions;
    run.character_widths = row.widths;
    semantic::PaintedSemantics node;
    node.author_key = grid_row_key(parent_key, r);
    node.role = semantic::Role::TextRun;
    node.value = semantic::PaintedValue::of(row.text);
    node.text_run = std::move(run);
    // The cursor's row is at least its cell wide even when empty, so that it is not hidden.
    float width = row.positions.empty() ? 0.0f : row.positions.back() + row.widths.back();
    if (cursor_row) width = std::max(width, (static_cast<float>(text.cursor->second) + 1.0f) * cell_width);
    const glaze::Bounds<float> bounds{{origin.x, origin.y + static_cast<float>(r) * line_height}, {width, line_height}};
    // Taken before the node is moved into the scene, as the caret below needs the same identifier.
    auto id = semantic::node_id_from_key(node.author_key);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto added = scene.capture_painted_text(parent_key, std::move(node), bounds, window); !added)
      return std::unexpected(std::move(added.error()));
    // Both ends are the same point, which makes it a caret and not a selected range.
    if (cursor_row) painted.caret = semantic::SemanticSelection{*id, text.cursor->second, *id, text.cursor->second};
  }
  painted.value = text.value();
  painted.captured = true;
  return painted;
}

}  // namespace halvo::terminal
