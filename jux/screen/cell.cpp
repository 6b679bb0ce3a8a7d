/*
 * Encodes a cell's base character and marks as UTF-8, or counts the bytes that would take without
 * building the text. The length helper and the encoder must keep the same range limits, or the
 * count no longer matches the text.
 */
#include "jux/screen/cell.h"

#include <utf8proc.h>

namespace jux::screen {

// U+20AC falls in the three-byte range and becomes E2 82 AC: its top 4 bits, then 6, then 6.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {
std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
}  // namespace

// Marks without a base character yield no text; text_bytes keeps the same rule.
void Cell::append_text(std::string& out) const {
  if (ch == 0) return;
  append_utf8(out, ch);
  for (char32_t mark : marks)
    if (mark != 0) append_utf8(out, mark);
}

std::size_t Cell::text_bytes() const {
  if (ch == 0) return 0;
  std::size_t n = utf8_length(ch);
  for (char32_t mark : marks)
    if (mark != 0) n += utf8_length(mark);
  return n;
}

}  // namespace jux::screen
