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

// Unpacks into exactly `cols` cells (padding with blank cells or cutting at `cols`, a wide
// character that no longer fits becoming blank) and returns the wrapped flag.
bool unpack_row(std::string_view packed, std::uint16_t cols, std::vector<Cell>& out);

}  // namespace jux::screen
