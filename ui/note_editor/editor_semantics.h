#pragma once
// The capture of the editor's painted rows as text-run nodes of the window's semantic scene.
// Accessibility is told only what was painted: a row whose text, glyphs or grapheme clusters do
// not match the document fails the capture instead of being guessed at.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/text_system/shaped_line.h"
#include "glaze/window/window.h"
#include "ui/note_editor/editor.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::editor {

// The character boundaries of a row's text-run node: every grapheme cluster end, with clusters
// longer than a node can carry cut every 255 bytes (moved back to a character boundary).
std::vector<std::size_t> run_boundaries(std::string_view row_text);

class RowCapture {
 public:
  RowCapture(std::string_view text, std::string binding_key, semantic::SemanticScene& scene);

  // Captures one painted row; none when the row lies outside the content mask.
  std::expected<std::optional<PaintedTextRun>, semantic::SceneError> capture(const EditorRow& row, std::size_t index,
                                                                             const glaze::ShapedLine& line,
                                                                             glaze::Point<float> origin,
                                                                             float line_height, glaze::Window& window);

 private:
  std::string_view text_;
  std::string key_;
  semantic::SemanticScene& scene_;
};

}  // namespace halvo::editor
