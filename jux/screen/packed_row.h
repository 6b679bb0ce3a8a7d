#pragma once
// Scrollback rows are kept packed: trailing blank cells dropped, one style per run of cells, and
// one byte per ASCII cell. A row of 80 plain characters costs about 90 bytes instead of 1,920.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "jux/screen/cell.h"

namespace jux::screen {

// Trailing blank cells are dropped unless `keep_width` (a row that wraps keeps its gaps, so that
// the line reads the same when its rows are joined again).
std::string pack_row(const Cell* cells, std::size_t count, bool wrapped, bool keep_width = false);

// The row's wrapped flag and its width in cells (right halves of wide characters counted, trailing
// blank cells not), read from the row's header without walking its cells.
bool packed_wrapped(std::string_view packed);
std::size_t packed_width(std::string_view packed);

// Lays out again at `cols` columns the line made of `count` packed rows (each but the last
// wrapping into the next), without unpacking its cells: every new row goes to `emit`, each but the
// last wrapped. A wide character never straddles two rows, and coloured blank cells past the text
// are kept only as far as the new width reaches.
void rewrap_packed(const std::string* const* rows, std::size_t count, std::uint16_t cols,
                   const std::function<void(std::string)>& emit);

// Appends the row's cells as they were packed (its width of them) and returns the wrapped flag.
bool append_packed_cells(std::string_view packed, std::vector<Cell>& out);

// Unpacks into exactly `cols` cells (padding with blank cells or cutting at `cols`, a wide
// character that no longer fits becoming blank) and returns the wrapped flag.
bool unpack_row(std::string_view packed, std::uint16_t cols, std::vector<Cell>& out);

}  // namespace jux::screen
