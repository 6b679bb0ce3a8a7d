#include "jux/screen/packed_row.h"

#include <algorithm>

namespace jux::screen {

namespace {

// Cell tokens.
constexpr std::uint8_t kEmptyCell = 0x00;
constexpr std::uint8_t kWidePrefix = 0x03;  // the next cell is wide; its right half is implied
constexpr std::uint8_t kMarkedCell = 0x04;  // count byte, then that many + 1 code points

constexpr std::uint8_t kWrappedFlag = 1;
// The flag byte and the row's width in cells (two bytes, little-endian).
constexpr std::size_t kHeaderBytes = 3;

// Writers into a buffer sized for the worst case of the row.
char* pack_color(char* out, const Color& c) {
  *out++ = static_cast<char>(c.kind);
  if (c.kind == Color::Kind::kPalette) {
    *out++ = static_cast<char>(c.r);
  } else if (c.kind == Color::Kind::kRgb) {
    *out++ = static_cast<char>(c.r);
    *out++ = static_cast<char>(c.g);
    *out++ = static_cast<char>(c.b);
  }
  return out;
}

char* pack_code_point(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

char* pack_cell(char* out, const Cell& cell) {
  if (cell.ch != 0 && cell.ch < 0x80 && cell.width_flags == 0 && cell.marks[0] == 0) {
    *out++ = static_cast<char>(cell.ch);
    return out;
  }
  if (cell.wide()) *out++ = static_cast<char>(kWidePrefix);
  if (cell.ch == 0) {
    *out++ = static_cast<char>(kEmptyCell);
  } else if (cell.marks[0] != 0) {
    *out++ = static_cast<char>(kMarkedCell);
    const std::uint8_t marks = cell.marks[1] != 0 ? 2 : 1;
    *out++ = static_cast<char>(marks);
    out = pack_code_point(out, cell.ch);
    for (int i = 0; i < marks; ++i) out = pack_code_point(out, cell.marks[i]);
  } else {
    out = pack_code_point(out, cell.ch);
  }
  return out;
}

// Style (9 bytes) and count (2) per run; a cell at most 1 + 2 + 3 * 4 bytes.
constexpr std::size_t kMaxRunHeaderBytes = 11;
constexpr std::size_t kMaxCellBytes = 15;

struct Reader {
  std::string_view data;
  std::size_t pos = 0;
  bool empty() const { return pos >= data.size(); }
  std::uint8_t byte() { return pos < data.size() ? static_cast<std::uint8_t>(data[pos++]) : 0; }
  Color color() {
    Color c;
    c.kind = static_cast<Color::Kind>(byte());
    if (c.kind == Color::Kind::kPalette) {
      c.r = byte();
    } else if (c.kind == Color::Kind::kRgb) {
      c.r = byte();
      c.g = byte();
      c.b = byte();
    } else {
      c.kind = Color::Kind::kDefault;
    }
    return c;
  }
  char32_t code_point() {
    const std::uint8_t lead = byte();
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    while (extra-- > 0) cp = (cp << 6) | (byte() & 0x3F);
    return cp;
  }
};

}  // namespace

std::string pack_row(const Cell* cells, std::size_t count, bool wrapped) {
  std::size_t used = count;
  while (used > 0 && cells[used - 1].ch == 0 && cells[used - 1].style.is_default() &&
         !cells[used - 1].wide_continuation())
    --used;
  thread_local std::vector<char> buffer;
  buffer.resize(std::max(buffer.size(), kHeaderBytes + used * (kMaxRunHeaderBytes + kMaxCellBytes)));
  char* out = buffer.data();
  *out++ = static_cast<char>(wrapped ? kWrappedFlag : 0);
  // The width (at most 65,535 cells: a row is never wider than the screen).
  *out++ = static_cast<char>(used & 0xFF);
  *out++ = static_cast<char>((used >> 8) & 0xFF);
  std::size_t i = 0;
  while (i < used) {
    const Style style = cells[i].style;
    std::size_t j = i;
    while (j < used && (cells[j].wide_continuation() || cells[j].style == style)) ++j;
    *out++ = static_cast<char>(style.flags);
    out = pack_color(out, style.fg);
    out = pack_color(out, style.bg);
    // Number of cells in the run (right halves included), two bytes little-endian.
    const std::size_t n = j - i;
    *out++ = static_cast<char>(n & 0xFF);
    *out++ = static_cast<char>(n >> 8);
    for (std::size_t k = i; k < j; ++k)
      if (!cells[k].wide_continuation()) out = pack_cell(out, cells[k]);
    i = j;
  }
  return std::string(buffer.data(), out);
}

bool packed_wrapped(std::string_view packed) {
  return !packed.empty() && (static_cast<std::uint8_t>(packed[0]) & kWrappedFlag) != 0;
}

std::size_t packed_width(std::string_view packed) {
  if (packed.size() < kHeaderBytes) return 0;
  return static_cast<std::uint8_t>(packed[1]) | std::size_t(static_cast<std::uint8_t>(packed[2])) << 8;
}

namespace {

// Writes the row's cells into `out`, which holds `cols` blank cells.
bool unpack_cells(std::string_view packed, std::size_t cols, Cell* out) {
  Reader in{packed};
  const bool wrapped = in.byte() & kWrappedFlag;
  in.pos = kHeaderBytes;
  std::size_t col = 0;
  while (!in.empty() && col < cols) {
    Style style;
    style.flags = in.byte();
    style.fg = in.color();
    style.bg = in.color();
    std::size_t n = in.byte();
    n |= std::size_t(in.byte()) << 8;
    std::size_t done = 0;
    while (done < n && !in.empty()) {
      bool wide = false;
      std::uint8_t token = static_cast<std::uint8_t>(in.data[in.pos]);
      if (token == kWidePrefix) {
        wide = true;
        ++in.pos;
        token = in.empty() ? 0 : static_cast<std::uint8_t>(in.data[in.pos]);
      }
      Cell cell;
      cell.style = style;
      if (token == kEmptyCell) {
        ++in.pos;
      } else if (token == kMarkedCell) {
        ++in.pos;
        const int marks = std::min<int>(in.byte(), kMaxCombiningMarks);
        cell.ch = in.code_point();
        for (int m = 0; m < marks; ++m) cell.marks[m] = in.code_point();
      } else {
        cell.ch = in.code_point();
      }
      done += wide ? 2 : 1;
      if (col >= cols) continue;
      if (wide) {
        if (col + 1 < cols) {
          cell.width_flags = Cell::kWide;
          out[col] = cell;
          Cell right;
          right.style = style;
          right.width_flags = Cell::kWideContinuation;
          out[col + 1] = right;
        } else {
          out[col] = Cell{};
          out[col].style = style;
        }
        col += 2;
      } else {
        out[col++] = cell;
      }
    }
  }
  return wrapped;
}

}  // namespace

bool unpack_row(std::string_view packed, std::uint16_t cols, std::vector<Cell>& out) {
  out.assign(cols, Cell{});
  return unpack_cells(packed, cols, out.data());
}

bool append_packed_cells(std::string_view packed, std::vector<Cell>& out) {
  const std::size_t from = out.size();
  const std::size_t width = packed_width(packed);
  out.resize(from + width);
  // At the row's own width every cell fits, wide ones included.
  return unpack_cells(packed, width, out.data() + from);
}

}  // namespace jux::screen
