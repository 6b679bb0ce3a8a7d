/*
 * Checks, counts, cuts and repairs UTF-8 held in byte strings. utf8_sequence_length is the one
 * decoder; is_valid_utf8 and replace_invalid_utf8 step over ASCII themselves and call it for the
 * other bytes. The counting and cutting functions do not validate: they only tell continuation
 * bytes (10xxxxxx) from the rest, so their results match characters only in valid text.
 */
#include "foundation/utf8.h"

#include <cstdint>
#include <cstring>

namespace halvo {

std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  // Read without a check, so `p` must lie before `end`.
  unsigned char c = p[0];
  std::size_t length;
  std::uint32_t min;
  std::uint32_t code;
  if ((c & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop, so a sequence cut short never leads to a read at or past `end`.
  if (static_cast<std::size_t>(end - p) < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[k] & 0x3F);
  }
  // `min` catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 decodes to 0xD800, a
  // surrogate.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  while (s < end) {
    // Eight ASCII bytes at a time: most text is ASCII.
    while (end - s >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s, sizeof word);
      // A top bit set in any of the eight bytes ends the fast loop, and the code below walks up to
      // that byte singly. The mask is the same for each byte, so byte order does not matter.
      if (word & 0x8080808080808080ULL) break;
      s += 8;
    }
    if (s == end) break;
    if (*s < 0x80) {
      ++s;
      continue;
    }
    std::size_t length = utf8_sequence_length(s, end);
    if (length == 0) return false;
    s += length;
  }
  return true;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
  // The loop below needs no other stop, since offset 0 is always a boundary. In the bytes 61 C3
  // A9, offset 2 moves back to 1.
  if (offset >= text.size()) return text.size();
  while (offset > 0 && !is_char_boundary(text, offset)) --offset;
  return offset;
}

std::string_view first_characters(std::string_view text, std::size_t characters) {
  std::size_t end = 0;
  for (std::size_t counted = 0; end < text.size() && counted < characters; ++counted) {
    // Takes the first byte of a character, then the continuation bytes after it, so the cut never
    // splits a character of valid text.
    ++end;
    while (end < text.size() && !is_char_boundary(text, end)) ++end;
  }
  return text.substr(0, end);
}

bool text_has_control_character(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < utf8.size()) {
      auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      // Moves on by one byte only, so a valid character right after a broken one survives: E2 82
      // 41 gives two replacements and then 'A'.
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  return out;
}

}  // namespace halvo
