#pragma once
// Where byte offsets of a shaped line lie across it, for views that ask about many offsets of
// one line in a frame: a search instead of a walk over every glyph per offset, and the painted
// extent of each grapheme when right-to-left text has reordered the glyphs.

#include <cstddef>
#include <optional>
#include <vector>

#include "glaze/text_system/text_types.h"
#include "ui/semantic/semantic_tree.h"

namespace halvo::input {

class LinePositions {
 public:
  explicit LinePositions(const glaze::LineLayout& layout);

  // Whether the glyphs never step back in the text (no right-to-left reordering).
  bool in_text_order() const { return in_text_order_; }
  // The x of the first glyph, in visual order, at or after `index`, else the line's width: the
  // line layout's own answer, found by binary search while the glyphs are in text order.
  float x_for_index(std::size_t index) const;

 private:
  const glaze::LineLayout* layout_;
  std::vector<std::size_t> indices_;
  std::vector<float> xs_;
  bool in_text_order_ = true;
};

// The left edge and width of each grapheme [boundaries[i], boundaries[i + 1]) of the line
// stretch from `boundaries.front()` to `boundaries.back()` (byte offsets within the line), with
// x measured from the stretch's leftmost painted edge, and the stretch's reading direction.
struct GraphemeGeometry {
  std::vector<float> positions;
  std::vector<float> widths;
  semantic::TextDirection direction = semantic::TextDirection::LeftToRight;
};
// None when a position is not finite or a width negative.
std::optional<GraphemeGeometry> grapheme_geometry(const glaze::LineLayout& layout, const LinePositions& positions,
                                                  const std::vector<std::size_t>& boundaries);

}  // namespace halvo::input
