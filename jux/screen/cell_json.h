#pragma once
// Screen cells as the JSON cells of a capture: a trimmed live row, or a row over a given width.

#include <cstdint>
#include <span>

#include "jux/screen/cell.h"

namespace halvo::json {
class Writer;
}

namespace jux::screen {

// One cell: "c" always, "fg"/"bg" unless default, the flags only when set, keys ascending.
void write_cell_json(halvo::json::Writer& w, std::string_view text, const Style& style, bool wide);
void write_cell_json(halvo::json::Writer& w, const Cell& cell);

// A live row: trailing cells without content dropped, right halves of wide characters skipped.
void write_screen_row(halvo::json::Writer& w, std::span<const Cell> row);
// A row over `used_width` columns, right halves of wide characters skipped.
void write_full_row(halvo::json::Writer& w, std::span<const Cell> row, std::size_t used_width);

}  // namespace jux::screen
