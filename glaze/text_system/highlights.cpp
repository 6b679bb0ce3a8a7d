/*
 * Turns a text style and a list of highlighted ranges into consecutive runs for the text system.
 * compute_runs() walks the ranges, apply_highlight() merges each highlight into a copy of the base
 * style, and to_rgba() serves the blending of translucent colours.
 */
#include "glaze/text_system/highlights.h"

#include <algorithm>
#include <cmath>

namespace glaze {

// Hue runs from 0 to 1: hue 0.5 with full saturation and lightness 0.5 gives c 1, sector 3, x 1
// and m 0, which is cyan (0, 1, 1).
Rgba to_rgba(const Hsla& color) {
  float c = (1 - std::abs(2 * color.l - 1)) * color.s;
  float h6 = color.h * 6;
  int sector = static_cast<int>(std::floor(h6));
  float x = c * (1 - std::abs(std::fmod(h6, 2.0f) - 1));
  float m = color.l - c / 2;
  // Hue 1 is red again, like hue 0.
  if (sector == 6) sector = 0;
  if (sector > 5) sector = 5;
  if (sector < 0) sector = 0;
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = c, g = x, b = 0; break;
    case 1: r = x, g = c, b = 0; break;
    case 2: r = 0, g = c, b = x; break;
    case 3: r = 0, g = x, b = c; break;
    case 4: r = x, g = 0, b = c; break;
    default: r = c, g = 0, b = x; break;
  }
  auto clamp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  return {clamp(r + m), clamp(g + m), clamp(b + m), color.a};
}

TextStyle apply_highlight(TextStyle style, const TextHighlight& highlight) {
  if (highlight.font_weight) style.font_weight = *highlight.font_weight;
  if (highlight.font_style) style.font_style = *highlight.font_style;
  if (highlight.color) {
    const Hsla& c = *highlight.color;
    if (c.a >= 1) {
      style.color = c;
    } else if (c.a > 0) {
      // Blended in RGB, keeping the base colour's alpha.
      Rgba s = to_rgba(style.color);
      Rgba h = to_rgba(c);
      float a = c.a;
      style.color = to_hsla(Rgba{s.r * (1 - a) + h.r * a, s.g * (1 - a) + h.g * a, s.b * (1 - a) + h.b * a, s.a});
    }
  }
  // Comes after the colour so that it fades the highlighted one; 0.3 leaves 70% of the alpha.
  if (highlight.fade_out) style.color.a *= 1 - std::min(1.0f, std::max(0.0f, *highlight.fade_out));
  if (highlight.background_color) style.background_color = highlight.background_color;
  if (highlight.underline) style.underline = highlight.underline;
  if (highlight.strikethrough) style.strikethrough = highlight.strikethrough;
  return style;
}

TextRun text_run_for(const TextStyle& style, std::size_t len) {
  return TextRun{len, style.font(), style.color, style.background_color, style.underline, style.strikethrough};
}

// Ranges must be sorted and must not overlap. A text of 10 with a highlight from 3 to 5 gives runs
// of 3, 2 and 5; an empty range gives a run of length 0.
std::vector<TextRun> compute_runs(std::size_t text_len, const TextStyle& style, const std::vector<HighlightRange>& highlights) {
  std::vector<TextRun> runs;
  std::size_t ix = 0;
  for (const auto& range : highlights) {
    if (ix < range.start) runs.push_back(text_run_for(style, range.start - ix));
    runs.push_back(text_run_for(apply_highlight(style, range.highlight),
                                range.end > range.start ? range.end - range.start : 0));
    ix = range.end;
  }
  if (ix < text_len) runs.push_back(text_run_for(style, text_len - ix));
  return runs;
}

}  // namespace glaze
