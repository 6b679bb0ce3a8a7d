#include "ui/workspace_view/feedback_height.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "glaze/text_system/text_system.h"
#include "foundation/utf8.h"
#include "glaze/window/style.h"

namespace halvo::workspace_view {
namespace {

constexpr float kNoticeTextSize = 12;  // the strip's text size
constexpr double kStripPadding = 8;

// The code point that starts at `i`, and how many bytes it takes; a byte that starts no valid
// sequence reads as U+FFFD, one byte long.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  if (*p < 0x80) return {*p, 1};
  const std::size_t n = halvo::utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(text.data()) + text.size());
  if (n == 0) return {0xFFFD, 1};
  char32_t c = *p & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
  return {c, n};
}

// Lines of a greedy wrap at spaces; a word wider than a line breaks between characters, as the
// text element breaks a long path. It may count a line more than the element draws, never fewer.
std::size_t wrapped_lines(glaze::LineWrapper& wrapper, std::string_view text, float width) {
  std::size_t lines = 1;
  float line = 0, word = 0;
  bool word_started = false;
  const auto place_word = [&] {
    if (line > 0 && line + word > width) {
      ++lines;
      line = 0;
    }
    line += word;
    word = 0;
    word_started = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = code_point_at(text, i);
    i += length;
    if (c == '\n') {
      place_word();
      ++lines;
      line = 0;
      continue;
    }
    const float w = wrapper.width_for_char(c);
    if (c == ' ') {
      place_word();
      line += w;
      continue;
    }
    if (word + w > width && word_started) {
      place_word();
      ++lines;
      line = 0;
    }
    word += w;
    word_started = true;
  }
  place_word();
  return lines;
}

}  // namespace

double feedback_strip_height(glaze::TextSystem& text_system, std::string_view notice, double width) {
  const float inner = static_cast<float>(width - 2 * kStripPadding);
  if (notice.empty() || !(inner > 0)) return 0;
  const glaze::FontId font = text_system.resolve_font(glaze::Font{glaze::SharedString::from_static(glaze::kDefaultFontFamily)});
  // The strip keeps the window's default line height.
  const double line_height = std::ceil(kNoticeTextSize * glaze::kDefaultLineHeightFraction);
  auto wrapper = text_system.line_wrapper(font, kNoticeTextSize);
  return static_cast<double>(wrapped_lines(*wrapper, notice, inner)) * line_height + 2 * kStripPadding;
}

}  // namespace halvo::workspace_view
