/*
 * Turns styled runs into two lists per line: font runs, which the layout cache shapes, and
 * decoration runs, which stay with the result for painting. shape_line treats its text as one
 * line, while shape_text splits at newlines and carries its place in the runs from line to line.
 * Both borrow a font-run buffer from the text system's pool and return it after their last layout
 * call.
 */
#include "glaze/text_system/window_text_system.h"

#include "glaze/text_system/line_layout.h"

namespace glaze {

namespace {
// Leaves out the font, so neighbours that differ in font alone share one decoration run.
bool same_decoration(const DecorationRun& d, const TextRun& r) {
  return d.color == r.color && d.underline == r.underline && d.strikethrough == r.strikethrough &&
         d.background_color == r.background_color;
}
}  // namespace

void push_decoration_run(std::vector<DecorationRun>& runs, const TextRun& run, std::size_t len) {
  if (!runs.empty() && same_decoration(runs.back(), run)) {
    runs.back().len += static_cast<std::uint32_t>(len);
    return;
  }
  runs.push_back(DecorationRun{static_cast<std::uint32_t>(len), run.color, run.background_color, run.underline,
                               run.strikethrough});
}

// The cache reads the platform from the member because the parameter has already been moved from.
WindowTextSystem::WindowTextSystem(std::shared_ptr<TextSystem> text_system)
    : text_system_(std::move(text_system)), cache_(text_system_->platform()) {}

halvo::Result<Bounds<std::int32_t>> WindowTextSystem::glyph_raster_bounds(const RenderGlyphParams& params) {
  return text_system_->raster_bounds(params);
}

halvo::Result<AtlasUpload> WindowTextSystem::rasterize_glyph(const RenderGlyphParams& params) {
  RasterizedGlyph glyph = HALVO_TRY(text_system_->rasterize_glyph(params));
  return AtlasUpload{{glyph.size.width, glyph.size.height}, std::move(glyph.bytes)};
}

ShapedLine WindowTextSystem::shape_line(SharedString text, float font_size, const std::vector<TextRun>& runs) {
  std::vector<DecorationRun> decorations;
  std::vector<FontRun> font_runs = text_system_->take_font_runs();
  const TextRun* previous = nullptr;
  std::optional<FontId> previous_font;
  for (const TextRun& run : runs) {
    push_decoration_run(decorations, run, run.len);
    FontId font = previous && previous->font == run.font && previous_font ? *previous_font
                                                                          : text_system_->resolve_font(run.font);
    // Background is not compared: runs of 3 and 2 bytes that differ in background alone give two
    // decoration runs but one font run of 5.
    if (!font_runs.empty() && font_runs.back().font_id == font && previous && previous->color == run.color &&
        previous->underline == run.underline && previous->strikethrough == run.strikethrough) {
      font_runs.back().len += run.len;
    } else {
      font_runs.push_back(FontRun{run.len, font});
    }
    previous = &run;
    previous_font = font;
  }
  auto layout = cache_.layout_line(text, font_size, font_runs);
  text_system_->return_font_runs(std::move(font_runs));
  return ShapedLine{std::move(layout), std::move(text), std::move(decorations)};
}

halvo::Result<std::vector<WrappedLine>> WindowTextSystem::shape_text(SharedString text, float font_size,
                                                                     const std::vector<TextRun>& runs_in,
                                                                     std::optional<float> wrap_width,
                                                                     std::optional<std::size_t> line_clamp) {
  std::vector<TextRun> runs;
  for (const auto& run : runs_in)
    if (run.len > 0) runs.push_back(run);
  std::vector<FontRun> font_runs = text_system_->take_font_runs();
  std::size_t remaining_lines = line_clamp.value_or(kUnlimitedLines);
  std::vector<WrappedLine> lines;
  std::string_view view = text.view();
  bool single = view.find('\n') == std::string_view::npos;

  std::size_t run_ix = 0;
  std::size_t run_consumed = 0;  // bytes of runs[run_ix] already given to earlier lines
  std::size_t line_start = 0;
  // The loop ends at a missing newline, not at the end of the text: an empty text gives one line,
  // and "a\n" gives two, the second empty.
  while (true) {
    std::size_t newline = view.find('\n', line_start);
    std::size_t line_end = newline == std::string_view::npos ? view.size() : newline;
    SharedString line_text = single ? text : SharedString(std::string(view.substr(line_start, line_end - line_start)));
    std::vector<DecorationRun> decorations;
    std::size_t position = line_start;
    std::optional<FontId> last_font;
    // Hands out runs piecewise. For "ab\ncd" with runs of 4 and 1 bytes, the first line takes 2
    // bytes, the newline 1, and the second line takes the last byte of the first run and then the
    // second run.
    while (position < line_end && run_ix < runs.size()) {
      const TextRun& run = runs[run_ix];
      std::size_t available = run.len - run_consumed;
      std::size_t take = std::min(available, line_end - position);
      FontId font = text_system_->resolve_font(run.font);
      std::size_t before = decorations.size();
      push_decoration_run(decorations, run, take);
      // Font runs break where the font or the decoration changes, here including the background,
      // unlike in shape_line.
      bool merged = decorations.size() == before && before > 0;
      if (merged && !font_runs.empty() && font_runs.back().font_id == font) {
        font_runs.back().len += take;
      } else {
        font_runs.push_back(FontRun{take, font});
      }
      position += take;
      run_consumed += take;
      if (run_consumed == run.len) {
        ++run_ix;
        run_consumed = 0;
      }
    }
    auto layout = cache_.layout_wrapped_line(line_text, font_size, font_runs, wrap_width, remaining_lines);
    std::size_t used = layout->wrap_boundaries.size();
    // Each wrap boundary uses up one: a clamp of 3 and a line with two boundaries leave 1 for the
    // next. The subtraction stops at 0, as the count is unsigned.
    remaining_lines = remaining_lines == kUnlimitedLines ? kUnlimitedLines
                                                         : remaining_lines - std::min(remaining_lines, used);
    lines.push_back(WrappedLine{std::move(layout), std::move(decorations), std::move(line_text)});
    font_runs.clear();
    if (newline == std::string_view::npos) break;
    // The "\n" belongs to the run current at the line's end.
    if (run_ix < runs.size()) {
      ++run_consumed;
      if (run_consumed >= runs[run_ix].len) {
        ++run_ix;
        run_consumed = 0;
      }
    }
    line_start = newline + 1;
  }
  text_system_->return_font_runs(std::move(font_runs));
  return lines;
}

}  // namespace glaze
