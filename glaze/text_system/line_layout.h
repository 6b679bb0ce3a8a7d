#pragma once
// Breaking a laid-out line at wrap boundaries.

#include <cstddef>
#include <string_view>
#include <vector>

#include "glaze/text_system/text_types.h"

namespace glaze {

inline constexpr std::size_t kUnlimitedLines = static_cast<std::size_t>(-1);

// Letters and digits of the Latin and Cyrillic blocks and the punctuation that stays inside a
// word (so "foo-bar" and "a.b" do not break inside).
bool is_word_char(char32_t c);

// The glyph a wrap boundary points at, or none when it lies past the layout.
const ShapedGlyph* glyph_at_boundary(const LineLayout& layout, const WrapBoundary& boundary);

// The (run, glyph) positions where continuation lines begin so that no visual line is wider
// than `wrap_width` where a break exists; at most `max_lines` - 1 of them.
std::vector<WrapBoundary> compute_wrap_boundaries(const LineLayout& layout, std::string_view text, float wrap_width,
                                                  std::size_t max_lines);

}  // namespace glaze
