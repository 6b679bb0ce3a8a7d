#include "jux/screen/cell_json.h"

#include "foundation/json/writer.h"

namespace jux::screen {

namespace {
void write_color(halvo::json::Writer& w, const Color& c) {
  if (c.kind == Color::Kind::kPalette) {
    w.unsigned_integer(c.index());
  } else {
    w.begin_array();
    w.unsigned_integer(c.r), w.unsigned_integer(c.g), w.unsigned_integer(c.b);
    w.end_array();
  }
}
}  // namespace

void write_cell_json(halvo::json::Writer& w, std::string_view text, const Style& style, bool wide) {
  w.begin_object();
  if (style.bold()) w.key("b"), w.boolean(true);
  if (!style.bg.is_default()) w.key("bg"), write_color(w, style.bg);
  w.key("c"), w.string(text);
  if (style.dim()) w.key("d"), w.boolean(true);
  if (!style.fg.is_default()) w.key("fg"), write_color(w, style.fg);
  if (style.inverse()) w.key("r"), w.boolean(true);
  if (style.underline()) w.key("u"), w.boolean(true);
  if (wide) w.key("w"), w.boolean(true);
  w.end_object();
}

void write_full_row(halvo::json::Writer& w, std::span<const Cell> row, std::size_t used_width) {
  w.begin_array();
  const std::size_t end = std::min(used_width, row.size());
  for (std::size_t c = 0; c < end; ++c) {
    if (row[c].wide_continuation()) continue;
    write_cell_json(w, row[c]);
  }
  w.end_array();
}

void write_screen_row(halvo::json::Writer& w, std::span<const Cell> row) {
  std::size_t length = row.size();
  while (length > 0 && (row[length - 1].wide_continuation() || !row[length - 1].has_content())) --length;
  write_full_row(w, row, length);
}

}  // namespace jux::screen
