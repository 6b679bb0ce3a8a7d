/*
 * Maps between byte indices of a text and x positions in its shaped line, and picks where that
 * line wraps. compute_wrap_boundaries records (run, glyph) pairs, and index_for_position turns
 * them back into the start and end of one visual line, so a wrapped line keeps a single unwrapped
 * layout instead of shifted copies. The lookups walk runs and glyphs in stored order, which need
 * not be ascending in byte index.
 */
#include "glaze/text_system/line_layout.h"

#include <cmath>
#include <limits>

#include "glaze/text_system/utf8_chars.h"

namespace glaze {

// Scans from the right, so the first glyph starting at or before x is the one under it: with
// glyphs at 0, 10 and 20 and a width of 30, x = 14 gives the glyph at 10.
std::optional<std::size_t> LineLayout::index_for_x(float x) const {
  if (x >= width) return std::nullopt;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run)
    for (auto glyph = run->glyphs.rbegin(); glyph != run->glyphs.rend(); ++glyph)
      if (glyph->position.x <= x) return glyph->index;
  return 0;
}

std::size_t LineLayout::closest_index_for_x(float x) const {
  std::size_t previous_index = 0;
  float previous_x = 0;
  for (const auto& run : runs) {
    for (const auto& glyph : run.glyphs) {
      // The nearer left edge wins and a tie goes to the earlier glyph: between edges at 0 and 10,
      // x = 5 gives the first and x = 6 the second.
      if (glyph.position.x >= x) {
        return glyph.position.x - x < x - previous_x ? glyph.index : previous_index;
      }
      previous_index = glyph.index;
      previous_x = glyph.position.x;
    }
  }
  if (len == 1) return x > width / 2 ? 1 : 0;
  return len;
}

bool LineLayout::glyphs_in_text_order() const {
  std::size_t last = 0;
  for (const auto& run : runs)
    for (const auto& glyph : run.glyphs) {
      // Equal neighbours pass, since several glyphs may come from one character.
      if (glyph.index < last) return false;
      last = glyph.index;
    }
  return true;
}

float LineLayout::x_for_index(std::size_t index) const {
  for (const auto& run : runs)
    for (const auto& glyph : run.glyphs)
      if (glyph.index >= index) return glyph.position.x;
  return width;
}

float WrappedLineLayout::width() const {
  return std::min(wrap_width.value_or(std::numeric_limits<float>::max()), unwrapped->width);
}

// Each boundary starts one more line, so two boundaries at a line height of 20 give a height of
// 60.
Size<float> WrappedLineLayout::size(float line_height) const {
  return {width(), line_height * static_cast<float>(wrap_boundaries.size() + 1)};
}

const ShapedGlyph* glyph_at_boundary(const LineLayout& layout, const WrapBoundary& b) {
  if (b.run_ix >= layout.runs.size() || b.glyph_ix >= layout.runs[b.run_ix].glyphs.size()) return nullptr;
  return &layout.runs[b.run_ix].glyphs[b.glyph_ix];
}

// The flag is true when the position lies outside the glyphs of its visual line; the index is then
// that line's nearer end, or 0 below the last line.
TextIndex WrappedLineLayout::index_for_position(Point<float> position, float line_height) const {
  const LineLayout& layout = *unwrapped;
  std::size_t line = position.y < 0 ? 0 : static_cast<std::size_t>(std::floor(position.y / line_height));
  std::size_t start_index = 0;
  float start_x = 0;
  if (line > 0) {
    if (line - 1 >= wrap_boundaries.size()) return {0, true};
    const ShapedGlyph* g = glyph_at_boundary(layout, wrap_boundaries[line - 1]);
    if (g == nullptr) return {0, true};
    start_index = g->index;
    start_x = g->position.x;
  }
  std::size_t end_index = layout.len;
  float end_x = layout.width;
  if (line < wrap_boundaries.size()) {
    if (const ShapedGlyph* g = glyph_at_boundary(layout, wrap_boundaries[line])) {
      end_index = g->index;
      end_x = g->position.x;
    }
  }
  // Moves x into the unwrapped line's coordinates: 12 on a line that starts at 300 is looked up as
  // 312.
  float x = position.x + start_x;
  if (x < start_x) return {start_index, true};
  if (x >= end_x) return {end_index, true};
  return {layout.index_for_x(x).value_or(end_index), false};
}

bool is_word_char(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c >= 0xC0 && c <= 0x24F) return true;
  if (c >= 0x400 && c <= 0x4FF) return true;
  switch (c) {
    case '#': case '$': case '%': case '\'': case ',': case '-': case '.': case ':': case '=': case '^': case '_':
    case '~': case '@': case 0x22EF:
      return true;
    default:
      return false;
  }
}

std::vector<WrapBoundary> compute_wrap_boundaries(const LineLayout& layout, std::string_view text, float wrap_width,
                                                  std::size_t max_lines) {
  std::vector<WrapBoundary> boundaries;
  // A budget of no lines allows no boundary at all, not an unlimited number of them.
  std::size_t max_boundaries = max_lines == 0 ? 0 : max_lines - 1;
  // The last place a line may break at, and its x, while `has_candidate` holds.
  bool has_candidate = false;
  WrapBoundary candidate{0, 0};
  float candidate_x = 0;
  WrapBoundary last_boundary{0, 0};
  float last_boundary_x = 0;
  char32_t previous = 0;
  bool seen_non_space = false;
  for (std::size_t run_ix = 0; run_ix < layout.runs.size(); ++run_ix) {
    const auto& glyphs = layout.runs[run_ix].glyphs;
    for (std::size_t glyph_ix = 0; glyph_ix < glyphs.size(); ++glyph_ix) {
      const ShapedGlyph& glyph = glyphs[glyph_ix];
      char32_t c = glyph.index < text.size() ? text::decode_utf8_at(text, glyph.index).value : 0;
      if (c == '\n') continue;
      WrapBoundary here{run_ix, glyph_ix};
      if (seen_non_space) {
        bool word = is_word_char(c);
        // A break may fall before a word after a space, or before a non-space character outside
        // is_word_char, which lets text without spaces break between characters.
        if ((word && previous == ' ') || (!word && c != ' ')) {
          has_candidate = true;
          candidate = here;
          candidate_x = glyph.position.x;
        }
      }
      if (c != ' ') seen_non_space = true;
      previous = c;
      float next_x = layout.width;
      if (glyph_ix + 1 < glyphs.size()) {
        next_x = glyphs[glyph_ix + 1].position.x;
      } else {
        for (std::size_t r = run_ix + 1; r < layout.runs.size(); ++r)
          if (!layout.runs[r].glyphs.empty()) {
            next_x = layout.runs[r].glyphs.front().position.x;
            break;
          }
      }
      // With glyphs 10 wide and a wrap width of 50, "foo bar" overflows at "a" (60 > 50) and
      // breaks at the candidate "b". Requiring a later glyph than the last boundary leaves at
      // least one glyph on a line, however narrow the width.
      if (next_x - last_boundary_x > wrap_width && here > last_boundary) {
        if (boundaries.size() >= max_boundaries) return boundaries;
        if (has_candidate && candidate > last_boundary) {
          last_boundary = candidate;
          last_boundary_x = candidate_x;
        } else {
          last_boundary = here;
          last_boundary_x = glyph.position.x;
        }
        has_candidate = false;
        boundaries.push_back(last_boundary);
      }
    }
  }
  return boundaries;
}

}  // namespace glaze
