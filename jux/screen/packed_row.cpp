/*
 * Packs a row of cells into a compact string, unpacks it, and rewraps packed rows to a new width
 * without building cells. After the header come runs, each with style bytes, a two-byte cell count
 * and one token per character. The packer, the unpacker and the piece walker each spell out this
 * layout, so a change to it must reach all three. Both readers take bytes beyond the end as zero.
 */
#include "jux/screen/packed_row.h"

#include <algorithm>

namespace jux::screen {

namespace {

// Cell tokens.
constexpr std::uint8_t kEmptyCell = 0x00;
// Tokens share their values with control characters: text of U+0003 or U+0004 would be read back
// as a prefix or a marker, so cells must not hold them.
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

// No bounds check here: pack_row sizes the buffer beforehand.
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

// Plain ASCII costs one byte. An e with U+0301 becomes 04 01 65 CC 81: marker, one mark, base,
// mark. An empty wide cell is 03 00.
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
  // Reading past the end gives 0 and leaves the position alone, so a truncated row decodes to
  // zeros and the loops over it still end.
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
  // The lead byte decides how many bytes follow: for E2 82 AC it is two, and the value grows from
  // 0x2 to 0x82 to 0x20AC.
  char32_t code_point() {
    const std::uint8_t lead = byte();
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    while (extra-- > 0) cp = (cp << 6) | (byte() & 0x3F);
    return cp;
  }
};

}  // namespace

// Two unstyled cells "hi" pack to ten bytes: header 00 02 00, style 00 00 00, count 02 00, then 68
// 69.
std::string pack_row(const Cell* cells, std::size_t count, bool wrapped, bool keep_width) {
  std::size_t used = count;
  // A right half is never trimmed, even when it looks blank: the width would end inside its wide
  // character, and unpacking at that width would replace the character with a blank.
  while (!keep_width && used > 0 && cells[used - 1].ch == 0 && cells[used - 1].style.is_default() &&
         !cells[used - 1].wide_continuation())
    --used;
  thread_local std::vector<char> buffer;
  // The bound assumes a run of its own for every cell, 26 bytes each, so 80 cells need 2,083. The
  // buffer only grows and is reused by later calls on the thread.
  buffer.resize(std::max(buffer.size(), kHeaderBytes + used * (kMaxRunHeaderBytes + kMaxCellBytes)));
  char* out = buffer.data();
  *out++ = static_cast<char>(wrapped ? kWrappedFlag : 0);
  // The width (at most 65,535 cells: a row is never wider than the screen).
  *out++ = static_cast<char>(used & 0xFF);
  *out++ = static_cast<char>((used >> 8) & 0xFF);
  std::size_t i = 0;
  while (i < used) {
    const Style style = cells[i].style;
    // A right half joins the current run whatever its own style is. It is counted but gets no
    // token, and unpacking gives it the style of the run.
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
  // The low byte comes first: 50 01 is 0x0150, or 336 cells.
  return static_cast<std::uint8_t>(packed[1]) | std::size_t(static_cast<std::uint8_t>(packed[2])) << 8;
}

namespace {

// Writes the row's cells into `out`, which holds `cols` blank cells.
bool unpack_cells(std::string_view packed, std::size_t cols, Cell* out) {
  Reader in{packed};
  const bool wrapped = in.byte() & kWrappedFlag;
  // The stored width is skipped; the caller's column count alone limits what is written to the
  // output.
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
      // Only peeked at, because for ordinary text this byte is already the first of the code
      // point.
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
        // Clamped to the size of the marks array, which the loop below would otherwise overrun.
        const int marks = std::min<int>(in.byte(), kMaxCombiningMarks);
        cell.ch = in.code_point();
        for (int m = 0; m < marks; ++m) cell.marks[m] = in.code_point();
      } else {
        cell.ch = in.code_point();
      }
      done += wide ? 2 : 1;
      // The token has been consumed and counted by now, so the rest of the run is read through and
      // dropped.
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
          // A wide character with one column left cannot be split, so a blank in its style takes
          // that column. With 80 columns this happens at column 79.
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

// Every cell is reset first, so a shorter row ends in default blanks and a longer one is cut at
// the new width.
bool unpack_row(std::string_view packed, std::uint16_t cols, std::vector<Cell>& out) {
  out.assign(cols, Cell{});
  return unpack_cells(packed, cols, out.data());
}

bool append_packed_cells(std::string_view packed, std::vector<Cell>& out) {
  const std::size_t from = out.size();
  const std::size_t width = packed_width(packed);
  // Resizing may move the storage, so the output pointer is taken only afterwards.
  out.resize(from + width);
  // At the row's own width every cell fits, wide ones included.
  return unpack_cells(packed, width, out.data() + from);
}

}  // namespace jux::screen

namespace jux::screen {

namespace {

// These limits have to agree with Reader::code_point, or the walker and the unpacker would lose
// step on the same bytes.
std::size_t code_point_bytes(std::uint8_t lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

// Counts the kind byte too. An unknown kind has no further bytes, just as Reader::color treats it.
std::size_t color_bytes(std::uint8_t kind) {
  if (kind == static_cast<std::uint8_t>(Color::Kind::kPalette)) return 2;
  if (kind == static_cast<std::uint8_t>(Color::Kind::kRgb)) return 4;
  return 1;
}

std::uint8_t at(std::string_view d, std::size_t p) { return p < d.size() ? static_cast<std::uint8_t>(d[p]) : 0; }

// Bytes of the cell token at `p`.
std::size_t token_bytes(std::string_view d, std::size_t p) {
  const std::uint8_t b = at(d, p);
  // The prefix belongs to the token after it: 03 E6 BC A2 is one token of four bytes.
  if (b == kWidePrefix) return 1 + token_bytes(d, p + 1);
  if (b == kMarkedCell) {
    std::size_t q = p + 2;
    const int points = 1 + std::min<int>(at(d, p + 1), kMaxCombiningMarks);
    for (int i = 0; i < points && q < d.size(); ++i) q += code_point_bytes(at(d, q));
    return q - p;
  }
  return code_point_bytes(b);
}

// The empty-cell token passes as well, so blanks and ASCII text share one stretch.
bool single_byte(std::uint8_t b) { return b < 0x80 && b != kWidePrefix && b != kMarkedCell; }

// Calls `fn(style, piece, cells, bytes_are_cells)` for the cell tokens of a packed row, in order:
// `style` the bytes of their run's style; `piece` either a stretch of one-byte tokens, one cell
// each (`bytes_are_cells`), or one longer token of `cells` 1 or 2.
template <class Fn>
void for_each_piece(std::string_view d, Fn&& fn) {
  std::size_t pos = kHeaderBytes;
  while (pos + 1 < d.size()) {
    const std::size_t style_start = pos;
    pos += 1;
    pos += color_bytes(at(d, pos));
    pos += color_bytes(at(d, pos));
    // This view points into the packed row itself; rewrap_packed tells runs apart by its address.
    const std::string_view style = d.substr(style_start, std::min(pos, d.size()) - style_start);
    const std::size_t n = at(d, pos) | std::size_t(at(d, pos + 1)) << 8;
    pos += 2;
    for (std::size_t done = 0; done < n && pos < d.size();) {
      if (single_byte(at(d, pos))) {
        std::size_t end = pos;
        while (end < d.size() && done + (end - pos) < n && single_byte(static_cast<std::uint8_t>(d[end]))) ++end;
        fn(style, d.substr(pos, end - pos), end - pos, true);
        done += end - pos;
        pos = end;
        continue;
      }
      const std::size_t bytes = std::min(token_bytes(d, pos), d.size() - pos);
      const std::size_t cells = at(d, pos) == kWidePrefix ? 2 : 1;
      fn(style, d.substr(pos, bytes), cells, false);
      pos += bytes;
      done += cells;
    }
  }
}

}  // namespace

// The source rows are joined into one line and their wrapped flags ignored; each output row but
// the last is marked wrapped. The column count must be at least 1, since a stretch of cells
// advances only by the free columns.
void rewrap_packed(const std::string* const* rows, std::size_t count, std::uint16_t cols,
                   const std::function<void(std::string)>& emit) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length += packed_width(*rows[i]);
  // A line that fits the new width keeps all its cells. Otherwise blanks after the text count only
  // up to one row: at 40 columns, 100 cells with text ending at 10 give a limit of 40, and with
  // text ending at 90 a limit of 90, so rows of 40, 40 and 10.
  std::size_t limit = length;
  if (length > cols) {
    // Past the text only as far as the new width reaches.
    std::size_t cell = 0, text_end = 0;
    for (std::size_t i = 0; i < count; ++i)
      for_each_piece(*rows[i], [&](std::string_view, std::string_view piece, std::size_t cells, bool bytes_are_cells) {
        if (bytes_are_cells) {
          for (std::size_t b = piece.size(); b-- > 0;)
            if (piece[b] != static_cast<char>(kEmptyCell)) {
              text_end = cell + b + 1;
              break;
            }
        } else if (static_cast<std::uint8_t>(piece.back()) != kEmptyCell || piece.size() > 2) {
          // Among longer tokens only 03 00, an empty wide cell, counts as blank.
          text_end = cell + cells;
        }
        cell += cells;
      });
    limit = std::max<std::size_t>(text_end, cols);
  }
  // Built in one buffer; each finished row is copied out at its own size.
  thread_local std::string row;
  auto start_row = [&] {
    row.clear();
    row.append(kHeaderBytes, '\0');
  };
  start_row();
  // The place of the open run's count is kept as an offset, because appending may move the row's
  // storage.
  std::size_t row_cells = 0, run_cells = 0, count_at = 0, placed = 0;
  const char* open_style = nullptr;
  auto close_run = [&] {
    if (!open_style) return;
    row[count_at] = static_cast<char>(run_cells & 0xFF);
    row[count_at + 1] = static_cast<char>(run_cells >> 8);
    open_style = nullptr;
  };
  auto finish_row = [&](bool wrapped) {
    close_run();
    row[0] = static_cast<char>(wrapped ? kWrappedFlag : 0);
    row[1] = static_cast<char>(row_cells & 0xFF);
    row[2] = static_cast<char>((row_cells >> 8) & 0xFF);
    emit(std::string(row));
    start_row();
    row_cells = 0;
  };
  auto place = [&](std::string_view style, std::string_view bytes, std::size_t cells) {
    // Runs are compared by address, not content, so each source run starts a new header even if
    // its style equals the one before.
    if (open_style != style.data()) {
      close_run();
      row.append(style);
      count_at = row.size();
      row.append(2, '\0');
      run_cells = 0;
      open_style = style.data();
    }
    row.append(bytes);
    run_cells += cells;
    row_cells += cells;
    placed += cells;
  };
  for (std::size_t i = 0; i < count; ++i) {
    for_each_piece(*rows[i], [&](std::string_view style, std::string_view piece, std::size_t cells, bool bytes_are_cells) {
      if (!bytes_are_cells) {
        if (placed >= limit) return;
        // A wide character that does not fit moves whole to the next row: at 5 columns with 4
        // filled, the row ends at 4. The check for a non-empty row keeps a one-column width from
        // emitting empty rows.
        if (row_cells > 0 && row_cells + cells > cols) finish_row(true);
        place(style, piece, cells);
        return;
      }
      while (!piece.empty() && placed < limit) {
        // A full row is closed only when another cell arrives, so 80 cells at 40 columns give two
        // rows and no empty third.
        if (row_cells >= cols) finish_row(true);
        const std::size_t take = std::min({piece.size(), std::size_t(cols) - row_cells, limit - placed});
        place(style, piece.substr(0, take), take);
        piece.remove_prefix(take);
      }
    });
  }
  // Runs even when nothing was placed, so the callback receives at least one row.
  finish_row(false);
}

}  // namespace jux::screen
