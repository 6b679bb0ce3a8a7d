#pragma once
// Offsets in text views: byte offsets into UTF-8 text on character boundaries, caret steps over
// extended grapheme clusters, and the UTF-16 code units that only the input-method interface speaks.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::input {

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool empty() const { return start == end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Grapheme cluster boundaries in increasing order, from 0 to the text length ({0} when empty).
std::vector<std::size_t> grapheme_boundaries(std::string_view text);

// The text length at or past the end, else the greatest grapheme boundary at or below `offset`.
std::size_t clamp_to_grapheme(std::string_view text, std::size_t offset);
// The greatest grapheme boundary below `offset`, else 0.
std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset);
// The least grapheme boundary above `offset`, else the text length.
std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset);

// UTF-16 code units of the characters that end at or before `offset` (clamped to the length).
std::size_t utf8_to_utf16(std::string_view text, std::size_t offset);
// The byte start of the first character at which the running UTF-16 count passes `offset`,
// else the text length: offsets inside a surrogate pair land on the character's start.
std::size_t utf16_to_utf8_offset(std::string_view text, std::size_t offset);
// Both ends converted; the end is at least the start.
ByteRange utf16_range_to_utf8(std::string_view text, std::size_t start, std::size_t end);
// Start down to a grapheme boundary; a non-empty range's end up to one.
ByteRange snap_to_graphemes(std::string_view text, ByteRange range);

// What a text view shows: the text itself, or one bullet per grapheme when masked, with the
// matching boundaries of both.
struct DisplayProjection {
  std::string display_text;
  std::vector<std::size_t> source_boundaries;
  std::vector<std::size_t> display_boundaries;

  std::size_t to_display_start(std::size_t source_offset) const;
  std::size_t to_display_end(std::size_t source_offset) const;
  std::size_t to_source(std::size_t display_offset) const;
};

inline constexpr std::string_view kMaskBullet = "\xE2\x80\xA2";  // U+2022

DisplayProjection display_projection(std::string_view text, bool masked);

}  // namespace halvo::input
