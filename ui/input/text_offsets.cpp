#include "ui/input/text_offsets.h"

#include <algorithm>

#include <utf8proc.h>

namespace halvo::input {

namespace {

// The code point at `offset` and its byte length; invalid bytes count as one replacement unit.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t offset) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                                  static_cast<utf8proc_ssize_t>(text.size() - offset), &cp);
  if (n <= 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

}  // namespace

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  std::vector<std::size_t> out{0};
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  std::size_t offset = 0;
  bool first = true;
  while (offset < text.size()) {
    auto [cp, n] = decode(text, offset);
    if (!first && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                   static_cast<utf8proc_int32_t>(cp), &state))
      out.push_back(offset);
    first = false;
    previous = cp;
    offset += n;
  }
  if (!text.empty()) out.push_back(text.size());
  return out;
}

namespace {

bool starts_character(unsigned char byte) { return (byte & 0xC0) != 0x80; }

// Whether a grapheme break before `offset` holds whatever came earlier: between two code points
// of the plain "other" class (or after a line feed) no earlier state can join them, so a scan
// may start there with a fresh state and find exactly the boundaries a scan from 0 finds.
bool certain_break(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset >= text.size()) return true;
  if (!starts_character(static_cast<unsigned char>(text[offset]))) return false;
  std::size_t before = offset - 1;
  while (before > 0 && !starts_character(static_cast<unsigned char>(text[before]))) --before;
  const auto [previous, previous_length] = decode(text, before);
  if (before + previous_length != offset) return false;
  if (previous == '\n') return true;
  const auto [next, next_length] = decode(text, offset);
  (void)next_length;
  if (previous == '\r' && next == '\n') return false;
  const auto plain = [](char32_t cp) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass == UTF8PROC_BOUNDCLASS_OTHER;
  };
  return plain(previous) && plain(next);
}

// A restart point at or before `offset`: the nearest certain break, else the text's start.
std::size_t restart_before(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && !certain_break(text, offset)) --offset;
  return offset;
}

// The boundaries from `start` (a restart point) up to and including the first one past `until`
// (or the text's end).
std::vector<std::size_t> boundaries_from(std::string_view text, std::size_t start, std::size_t until) {
  std::vector<std::size_t> out{start};
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  std::size_t offset = start;
  bool first = true;
  while (offset < text.size()) {
    auto [cp, n] = decode(text, offset);
    if (!first && utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                   static_cast<utf8proc_int32_t>(cp), &state)) {
      out.push_back(offset);
      if (offset > until) return out;
    }
    first = false;
    previous = cp;
    offset += n;
  }
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

// The boundaries around `offset`: from a restart point before it to the first boundary after it.
// Edits and caret steps ask about one place, so they cost what lies near it, not the whole text.
std::vector<std::size_t> boundaries_near(std::string_view text, std::size_t offset) {
  return boundaries_from(text, restart_before(text, offset), offset);
}

}  // namespace

std::size_t clamp_to_grapheme(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  const auto b = boundaries_near(text, offset);
  return *(std::upper_bound(b.begin(), b.end(), offset) - 1);
}

std::size_t previous_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || text.empty()) return 0;
  const auto b = boundaries_near(text, std::min(offset, text.size()) - 1);
  auto it = std::lower_bound(b.begin(), b.end(), offset);
  return it == b.begin() ? 0 : *(it - 1);
}

std::size_t next_grapheme_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  const auto b = boundaries_near(text, offset);
  auto it = std::upper_bound(b.begin(), b.end(), offset);
  return it == b.end() ? text.size() : *it;
}

std::size_t utf8_to_utf16(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, n] = decode(text, at);
    if (at + n > offset) break;
    units += cp >= 0x10000 ? 2 : 1;
    at += n;
  }
  return units;
}

std::size_t utf16_to_utf8_offset(std::string_view text, std::size_t offset) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, n] = decode(text, at);
    units += cp >= 0x10000 ? 2 : 1;
    if (units > offset) return at;
    at += n;
  }
  return text.size();
}

ByteRange utf16_range_to_utf8(std::string_view text, std::size_t start, std::size_t end) {
  ByteRange r{utf16_to_utf8_offset(text, start), utf16_to_utf8_offset(text, end)};
  r.end = std::max(r.end, r.start);
  return r;
}

ByteRange snap_to_graphemes(std::string_view text, ByteRange range) {
  const auto down = [&](std::size_t o) { return clamp_to_grapheme(text, o); };
  const auto up = [&](std::size_t o) {
    if (o >= text.size()) return text.size();
    const std::size_t below = clamp_to_grapheme(text, o);
    return below == o ? o : next_grapheme_boundary(text, below);
  };
  ByteRange out{down(range.start), 0};
  out.end = range.end <= range.start ? out.start : up(range.end);
  return out;
}

DisplayProjection display_projection(std::string_view text, bool masked) {
  DisplayProjection p;
  p.source_boundaries = grapheme_boundaries(text);
  if (!masked) {
    p.display_text = std::string(text);
    p.display_boundaries = p.source_boundaries;
    return p;
  }
  p.display_boundaries.reserve(p.source_boundaries.size());
  for (std::size_t i = 0; i < p.source_boundaries.size(); ++i) p.display_boundaries.push_back(i * kMaskBullet.size());
  for (std::size_t i = 1; i < p.source_boundaries.size(); ++i) p.display_text += kMaskBullet;
  return p;
}

std::size_t DisplayProjection::to_display_start(std::size_t source_offset) const {
  auto it = std::upper_bound(source_boundaries.begin(), source_boundaries.end(), source_offset);
  const std::size_t index = it == source_boundaries.begin() ? 0 : static_cast<std::size_t>(it - source_boundaries.begin()) - 1;
  return display_boundaries[index];
}

std::size_t DisplayProjection::to_display_end(std::size_t source_offset) const {
  auto it = std::lower_bound(source_boundaries.begin(), source_boundaries.end(), source_offset);
  const std::size_t index = it == source_boundaries.end() ? source_boundaries.size() - 1
                                                          : static_cast<std::size_t>(it - source_boundaries.begin());
  return display_boundaries[index];
}

std::size_t DisplayProjection::to_source(std::size_t display_offset) const {
  auto it = std::upper_bound(display_boundaries.begin(), display_boundaries.end(), display_offset);
  const std::size_t index = it == display_boundaries.begin() ? 0 : static_cast<std::size_t>(it - display_boundaries.begin()) - 1;
  return source_boundaries[index];
}

}  // namespace halvo::input
