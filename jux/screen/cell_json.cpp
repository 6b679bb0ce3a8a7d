/*
 * Writes cells as JSON objects by one of three routes: a ready-made string for plain ASCII, a
 * stack buffer for text up to 64 bytes, and the writer's own calls for longer text. The last two
 * must give the same keys in the same order. Rows pass through here cell by cell, live ones after
 * their blank tail is cut.
 */
#include "jux/screen/cell_json.h"

#include "foundation/json/writer.h"

namespace jux::screen {

namespace {

char* put_text(char* out, std::string_view text) {
  for (const char c : text) out = (*out = c, out + 1);
  return out;
}

// Three digits are enough because the callers pass 8-bit values. 207 is collected as 7, 0, 2 and
// copied out backwards; the do loop makes 0 print as one digit.
char* put_number(char* out, unsigned value) {
  char digits[3];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// A default colour would come out as an RGB array, so callers test for it first.
char* put_color(char* out, const Color& c) {
  if (c.kind == Color::Kind::kPalette) return put_number(out, c.index());
  *out++ = '[';
  out = put_number(out, c.r);
  *out++ = ',';
  out = put_number(out, c.g);
  *out++ = ',';
  out = put_number(out, c.b);
  *out++ = ']';
  return out;
}

// {"c":"x"} for every printable ASCII character and for the empty text: most cells are these.
struct PlainCells {
  // Indexed by character code. Codes 1 to 0x1F and 0x7F have no entry, so a lookup must stay
  // within 0 and 0x20 to 0x7E.
  std::string text[128];
  PlainCells() {
    for (int ch = 0x20; ch < 0x7F; ++ch) {
      std::string escaped = ch == '"' ? "\\\"" : ch == '\\' ? "\\\\" : std::string(1, static_cast<char>(ch));
      text[ch] = R"({"c":")" + escaped + R"("})";
    }
    text[0] = R"({"c":""})";
  }
};
const PlainCells kPlainCells;

}  // namespace

// Written by hand into one buffer: a capture holds thousands of cells. The text of a screen cell
// is valid UTF-8 without control characters, so only quote and backslash need escaping.
void write_cell_json(halvo::json::Writer& w, std::string_view text, const Style& style, bool wide) {
  // The worst case fits: 64 text bytes that all need escaping take 128, and the braces, keys,
  // flags and two RGB colours add 91, which makes 219. A new key or a higher text limit must be
  // added to this sum.
  char buffer[256];
  if (text.size() > 64) {
    // Longer than any cell the model makes (many combining marks): the writer checks and escapes it.
    auto color = [&](const Color& c) {
      if (c.kind == Color::Kind::kPalette) {
        w.unsigned_integer(c.index());
      } else {
        w.begin_array();
        w.unsigned_integer(c.r), w.unsigned_integer(c.g), w.unsigned_integer(c.b);
        w.end_array();
      }
    };
    w.begin_object();
    if (style.bold()) w.key("b"), w.boolean(true);
    if (!style.bg.is_default()) w.key("bg"), color(style.bg);
    w.key("c"), w.string(text);
    if (style.dim()) w.key("d"), w.boolean(true);
    if (!style.fg.is_default()) w.key("fg"), color(style.fg);
    if (style.inverse()) w.key("r"), w.boolean(true);
    if (style.underline()) w.key("u"), w.boolean(true);
    if (wide) w.key("w"), w.boolean(true);
    w.end_object();
    return;
  }
  char* out = buffer;
  *out++ = '{';
  if (style.bold()) out = put_text(out, R"("b":true,)");
  if (!style.bg.is_default()) {
    out = put_text(out, R"("bg":)");
    out = put_color(out, style.bg);
    *out++ = ',';
  }
  out = put_text(out, R"("c":")");
  for (const char c : text) {
    if (c == '"' || c == '\\') *out++ = '\\';
    *out++ = c;
  }
  *out++ = '"';
  if (style.dim()) out = put_text(out, R"(,"d":true)");
  if (!style.fg.is_default()) {
    out = put_text(out, R"(,"fg":)");
    out = put_color(out, style.fg);
  }
  if (style.inverse()) out = put_text(out, R"(,"r":true)");
  if (style.underline()) out = put_text(out, R"(,"u":true)");
  if (wide) out = put_text(out, R"(,"w":true)");
  *out++ = '}';
  w.raw(std::string_view(buffer, static_cast<std::size_t>(out - buffer)));
}

void write_cell_json(halvo::json::Writer& w, const Cell& cell) {
  if (cell.ch < 0x7F && (cell.ch == 0 || cell.ch >= 0x20) && cell.marks[0] == 0 && !cell.wide()) {
    // Italics have no key in the JSON, so a cell that is only italic gives the same object as an
    // unstyled one.
    if (cell.style.is_default() || (cell.style.flags == kItalic && cell.style.fg.is_default() && cell.style.bg.is_default())) {
      w.raw(kPlainCells.text[cell.ch]);
      return;
    }
    const char text = static_cast<char>(cell.ch);
    write_cell_json(w, cell.ch == 0 ? std::string_view() : std::string_view(&text, 1), cell.style, false);
    return;
  }
  std::string utf8;  // at most 12 bytes: no allocation
  cell.append_text(utf8);
  write_cell_json(w, utf8, cell.style, cell.wide());
}

void write_full_row(halvo::json::Writer& w, std::span<const Cell> row, std::size_t used_width) {
  w.begin_array();
  // A width beyond the row is clamped; the output is not padded to reach it.
  const std::size_t end = std::min(used_width, row.size());
  for (std::size_t c = 0; c < end; ++c) {
    if (row[c].wide_continuation()) continue;
    write_cell_json(w, row[c]);
  }
  w.end_array();
}

void write_screen_row(halvo::json::Writer& w, std::span<const Cell> row) {
  // Only the tail is cut; blank cells between others stay, so columns keep their places. A wide
  // character in the last two columns loses its right half here, but its left half has text and
  // stops the loop.
  std::size_t length = row.size();
  while (length > 0 && (row[length - 1].wide_continuation() || !row[length - 1].has_content())) --length;
  write_full_row(w, row, length);
}

}  // namespace jux::screen
