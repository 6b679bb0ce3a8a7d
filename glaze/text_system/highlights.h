#pragma once
// Highlighted byte ranges of a styled text, turned into text runs over the text style in force
// where the text is laid out.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "glaze/text_system/text_types.h"
#include "glaze/window/style.h"

namespace glaze {

struct TextHighlight {
  std::optional<Hsla> color;
  std::optional<FontWeight> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<Hsla> background_color;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
  std::optional<float> fade_out;  // share of the colour's opacity to remove
  friend bool operator==(const TextHighlight&, const TextHighlight&) = default;
};

struct HighlightRange {
  std::size_t start = 0;
  std::size_t end = 0;
  TextHighlight highlight;
};

Rgba to_rgba(const Hsla& color);
TextStyle apply_highlight(TextStyle style, const TextHighlight& highlight);
TextRun text_run_for(const TextStyle& style, std::size_t len);
// Runs over `text_len` bytes: default-style runs between the (ascending, disjoint) highlights.
std::vector<TextRun> compute_runs(std::size_t text_len, const TextStyle& style, const std::vector<HighlightRange>& highlights);

}  // namespace glaze
