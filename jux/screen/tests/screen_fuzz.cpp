// Fuzz target for the parser and screen model (built only with clang). The first bytes choose
// the size and how the input is cut into chunks; every few chunks the screen is resized, read
// back at a scrollback offset, and its redraw bytes are replayed into a second model.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "jux/screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint16_t rows = 1 + data[0] % 40;
  const std::uint16_t cols = 1 + data[1] % 100;
  const std::size_t chunk = 1 + data[2] % 64;
  const std::uint8_t flags = data[3];
  std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);

  jux::screen::Screen screen(rows, cols, 50);
  std::vector<jux::screen::Cell> scratch;
  std::size_t pieces = 0;
  while (!input.empty()) {
    const std::size_t n = std::min(chunk, input.size());
    screen.feed(input.substr(0, n));
    input.remove_prefix(n);
    if ((flags & 1) && ++pieces % 7 == 0) {
      screen.resize(static_cast<std::uint16_t>(1 + (rows + pieces) % 40), static_cast<std::uint16_t>(1 + (cols * pieces) % 100));
    }
    if (flags & 2) {
      screen.set_scrollback_offset(pieces % 60);
      for (std::uint16_t r = 0; r < screen.rows(); ++r) {
        // Where a row's cells end is remembered across writes; it must match a fresh scan.
        const jux::screen::RowRef row = screen.view_row(r, scratch);
        if (row.used != jux::screen::occupied_end(row.cells)) __builtin_trap();
      }
      screen.set_scrollback_offset(0);
    }
  }
  for (std::size_t i = 0; i < screen.line_count(); ++i) (void)screen.line(i, scratch);
  jux::screen::Screen copy(screen.rows(), screen.cols(), 0);
  copy.feed(screen.formatted_contents());
  return 0;
}
