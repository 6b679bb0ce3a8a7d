/*
 * Measures, paints and hit-tests a block of text in phases that must run in order: measure shapes
 * the lines and stores them with their size, prepaint adds the bounds, and paint and
 * index_for_position need both. The results live in a cell that copies of a layout share, which
 * also lets const methods write them. Calling a phase too early stops the process, while a shaping
 * failure is logged and leaves a layout of zero size.
 */
#include "glaze/text_system/text_layout.h"

#include <fmt/format.h>

#include <cmath>

#include "foundation/utf8.h"
#include "glaze/platform/fatal.h"

namespace glaze {

TextMeasureInput text_measure_input(SharedString text, std::optional<std::vector<TextRun>> runs, const TextStyle& style,
                                    float rem_size) {
  TextMeasureInput input;
  input.font_size = style.font_size_pixels(rem_size);
  input.line_height = style.line_height_pixels(rem_size);
  input.style = style;
  if (runs) {
    std::size_t end = 0;
    for (const auto& run : *runs) {
      end += run.len;
      // Every run end is checked, not just the last: a run of 2 bytes over "héllo" stops inside
      // "é" and is fatal.
      if (end > text.size() || !halvo::is_char_boundary(text.view(), end)) fatal(kInvalidTextRun);
    }
    // Runs that fall short are fatal too, so accepted runs cover the text exactly.
    if (end != text.size()) fatal(kInvalidTextRun);
    input.runs = std::move(*runs);
  } else {
    input.runs.push_back(TextRun{text.size(), style.font(), style.color, style.background_color, style.underline,
                                 style.strikethrough});
  }
  // Moved last, because the code above still reads the text's size.
  input.text = std::move(text);
  return input;
}

Size<float> TextLayout::measure(const TextMeasureInput& input, WindowTextSystem& text_system,
                                std::optional<float> known_width, std::optional<float> available_width) const {
  const TextStyle& style = input.style;
  std::optional<float> wrap_width;
  // A known width wins over the available one.
  if (style.white_space != WhiteSpace::Nowrap) wrap_width = known_width ? known_width : available_width;
  std::optional<float> truncation_width;
  if (style.text_overflow) {
    if (known_width) {
      truncation_width = known_width;
    } else if (available_width) {
      // The clamped lines count as one long line: 100 available with a clamp of 2 cuts the text at
      // 200, and it is then wrapped at 100.
      truncation_width = *available_width * static_cast<float>(style.line_clamp.value_or(1));
    }
  }
  // A stored size is reused only when it was shaped for the same wrap and truncation widths; a
  // min- or max-content query must not get a size shaped for another width.
  if (cell_->data.has_value() && cell_->data->size && cell_->data->wrap_width == wrap_width &&
      cell_->data->truncation_width == truncation_width)
    return *cell_->data->size;

  SharedString text = input.text;
  // Only a truncation changes the runs: the rest shapes the input's own.
  std::optional<std::vector<TextRun>> truncated_runs;
  if (truncation_width) {
    FontId font = text_system.text_system().resolve_font(style.font());
    auto wrapper = text_system.text_system().line_wrapper(font, input.font_size);
    // truncate_line edits the runs in place, so it works on a copy and the input can be measured
    // again at another width.
    truncated_runs = input.runs;
    text = wrapper->truncate_line(text, *truncation_width, style.text_overflow->truncate_suffix.view(), *truncated_runs);
  }
  const std::vector<TextRun>& runs = truncated_runs ? *truncated_runs : input.runs;
  // Counts failed attempts as well; a reused size returns before this point.
  ++cell_->shapings;
  auto lines = text_system.shape_text(text, input.font_size, runs, wrap_width, style.line_clamp);
  if (!lines) {
    log_error_at(fmt::format("text shaping failed for \"{}\": {}", input.text.view(), lines.error().message));
    // The failure is stored like a result, so the same widths return zero again without another
    // attempt or log entry.
    cell_->data = Data{wrap_width, truncation_width, {}, Size<float>{0, 0}, std::nullopt, input.line_height};
    return {0, 0};
  }
  Size<float> size{0, 0};
  for (const auto& line : *lines) {
    Size<float> line_size = line.size(input.line_height);
    size.height += line_size.height;
    // Heights add up, while the width is that of the widest line rounded up: 10.2 and 30.4 give
    // 31.
    size.width = std::ceil(std::max(size.width, line_size.width));
  }
  // Fresh data has no bounds, so prepaint must run again after each new shaping. A reused size
  // keeps the bounds it had.
  cell_->data = Data{wrap_width, truncation_width, std::move(*lines), size, std::nullopt, input.line_height};
  return size;
}

const TextLayout::Data& TextLayout::data() const {
  if (!cell_->data.has_value()) fatal("measurement has not been performed");
  return *cell_->data;
}

void TextLayout::prepaint(const Bounds<float>& bounds, std::string_view text) const {
  if (!cell_->data.has_value()) fatal(fmt::format("measurement has not been performed on {}", text));
  cell_->data->bounds = bounds;
}

void TextLayout::paint(std::string_view text, TextAlign align, TextPaintTarget& target,
                       const std::function<void(const halvo::Error&)>& on_error) const {
  if (!cell_->data.has_value()) fatal(fmt::format("measurement has not been performed on {}", text));
  const Data& d = *cell_->data;
  if (!d.bounds) fatal(fmt::format("prepaint has not been performed on {}", text));
  Point<float> origin = d.bounds->origin;
  for (const auto& line : d.lines) {
    // The background goes first so that the line's glyphs land on top of it.
    line.paint_background(origin, d.line_height, align, d.bounds->size.width, target);
    // A failed line is reported and the loop goes on; the origin moves down either way, so later
    // lines keep their places.
    if (auto status = line.paint(origin, d.line_height, align, d.bounds->size.width, target); !status)
      on_error(status.error());
    origin.y += line.size(d.line_height).height;
  }
}

TextIndex TextLayout::index_for_position(Point<float> position) const {
  if (!cell_->data.has_value()) fatal("measurement has not been performed");
  const Data& d = *cell_->data;
  if (!d.bounds) fatal("prepaint has not been performed");
  if (position.y < d.bounds->origin.y) return {0, true};
  float line_top = d.bounds->origin.y;
  std::size_t line_start = 0;
  for (const auto& line : d.lines) {
    float line_bottom = line_top + line.size(d.line_height).height;
    // A position exactly on the bottom edge still belongs to this line.
    if (position.y > line_bottom) {
      line_top = line_bottom;
      // The extra one stands for the newline, which is in no line: after "abc" the next line
      // starts at 4.
      line_start += line.len() + 1;
      continue;
    }
    TextIndex index = line.layout->index_for_position({position.x - d.bounds->origin.x, position.y - line_top}, d.line_height);
    return {index.index + line_start, index.outside};
  }
  // The loop also added one after the last line, where no newline follows: for "abc\ndefgh" it
  // ends at 10, and the answer is 9. Without lines the start is 0, and subtracting would wrap the
  // unsigned value.
  return {line_start == 0 ? 0 : line_start - 1, true};
}

}  // namespace glaze
