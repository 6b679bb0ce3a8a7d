#pragma once
// Scrollback rows are kept packed: trailing blank cells dropped, one style per run of cells, and
// one byte per ASCII cell. A row of 80 plain characters costs about 90 bytes instead of 1,920.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jux/screen/cell.h"

namespace jux::screen {

std::string pack_row(const Cell* cells, std::size_t count, bool wrapped);

// The row's wrapped flag and its width in cells (right halves of wide characters counted, trailing
// blank cells not), read from the row's header without walking its cells.
bool packed_wrapped(std::string_view packed);
std::size_t packed_width(std::string_view packed);

// Appends the row's cells as they were packed (its width of them) and returns the wrapped flag.
bool append_packed_cells(std::string_view packed, std::vector<Cell>& out);

// Unpacks into exactly `cols` cells (padding with blank cells or cutting at `cols`, a wide
// character that no longer fits becoming blank) and returns the wrapped flag.
bool unpack_row(std::string_view packed, std::uint16_t cols, std::vector<Cell>& out);

}  // namespace jux::screen
