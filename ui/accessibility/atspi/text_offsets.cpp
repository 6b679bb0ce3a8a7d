/*
 * Offsets are converted by walking the text from its start, so the cost grows with its length.
 * Positions past the end settle on the end instead of failing.
 */
#include "ui/accessibility/atspi/text_offsets.h"

#include <algorithm>

#include "foundation/utf8.h"

namespace halvo::accessibility {

std::size_t byte_offset_of_code_point(std::string_view utf8, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (!is_char_boundary(utf8, i)) continue;
    if (seen == index) return i;
    ++seen;
  }
  return utf8.size();
}

std::string code_point_slice(std::string_view utf8, std::size_t start, std::size_t end) {
  // Without this, a reversed range such as 4 to 2 would wrap the unsigned length below and return
  // text instead of "".
  if (end < start) end = start;
  const std::size_t from = byte_offset_of_code_point(utf8, start);
  const std::size_t to = byte_offset_of_code_point(utf8, end);
  return std::string(utf8.substr(from, to - from));
}

std::size_t code_point_of_character(std::string_view run_text, const std::vector<std::uint8_t>& character_lengths,
                                    std::size_t index) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < index && i < character_lengths.size(); ++i) bytes += character_lengths[i];
  return utf8_char_count(run_text.substr(0, std::min(bytes, run_text.size())));
}

std::size_t character_of_code_point(std::string_view run_text, const std::vector<std::uint8_t>& character_lengths,
                                    std::size_t offset) {
  std::size_t bytes = 0, points = 0;
  for (std::size_t i = 0; i < character_lengths.size(); ++i) {
    // The clamp keeps `bytes` within the text, so substr can't throw when the lengths add up to
    // more than it holds.
    const std::size_t end = std::min(bytes + character_lengths[i], run_text.size());
    const std::size_t next = points + utf8_char_count(run_text.substr(bytes, end - bytes));
    // With lengths 1, 3, 8, 1, offset 4 passes 1 and 3, then falls below 5: character 2.
    if (offset < next) return i;
    bytes = end;
    points = next;
  }
  return character_lengths.size();
}

}  // namespace halvo::accessibility
