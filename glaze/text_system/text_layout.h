#pragma once
// The layout object that text elements share: measured once per wrap and truncation width,
// given bounds at prepaint, painted line by line, and asked for byte indices under points.
// Clones share one cell (single-threaded), so a listener registered during paint sees the layout
// of the frame it was registered in.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "glaze/text_system/shaped_line.h"
#include "glaze/text_system/window_text_system.h"
#include "glaze/window/style.h"

namespace glaze {

inline constexpr const char* kInvalidTextRun = "invalid text run";

// What the measure callback needs, taken from the window's text style at request layout.
struct TextMeasureInput {
  SharedString text;
  std::vector<TextRun> runs;
  TextStyle style;
  float font_size = 0;
  float line_height = 0;
};

// The input for `text`: the given runs (which must cover the text exactly on character
// boundaries, else the process stops with "invalid text run"), or one run of the style.
TextMeasureInput text_measure_input(SharedString text, std::optional<std::vector<TextRun>> runs, const TextStyle& style,
                                    float rem_size);

class TextLayout {
 public:
  struct Data {
    std::optional<float> wrap_width;
    std::optional<float> truncation_width;
    std::vector<WrappedLine> lines;
    std::optional<Size<float>> size;
    std::optional<Bounds<float>> bounds;
    float line_height = 0;
  };

  TextLayout() : cell_(std::make_shared<Cell>()) {}

  // The measure callback's body. `available_width` is the available width when it is definite.
  Size<float> measure(const TextMeasureInput& input, WindowTextSystem& text_system, std::optional<float> known_width,
                      std::optional<float> available_width) const;
  void prepaint(const Bounds<float>& bounds, std::string_view text) const;
  // Backgrounds, then glyphs and decorations, line by line; a line's failure is returned to
  // `on_error` and the other lines are still painted.
  void paint(std::string_view text, TextAlign align, TextPaintTarget& target,
             const std::function<void(const halvo::Error&)>& on_error) const;
  TextIndex index_for_position(Point<float> position) const;

  bool measured() const { return cell_->data.has_value(); }
  const Data& data() const;
  std::size_t shaping_count() const { return cell_->shapings; }  // kept for the tests

 private:
  // One allocation per text element and frame for both.
  struct Cell {
    std::optional<Data> data;
    std::size_t shapings = 0;
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace glaze
