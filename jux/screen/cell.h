#pragma once
// One cell of a terminal screen: its text (a base character and up to two combining marks),
// colours, attributes and the wide-character flags.

#include <cstdint>
#include <string>

namespace jux::screen {

struct Color {
  enum class Kind : std::uint8_t { kDefault, kPalette, kRgb };
  Kind kind = Kind::kDefault;
  // For a palette colour the index is in `r`.
  std::uint8_t r = 0, g = 0, b = 0;

  static constexpr Color palette(std::uint8_t index) { return Color{Kind::kPalette, index, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{Kind::kRgb, r, g, b};
  }
  bool is_default() const { return kind == Kind::kDefault; }
  std::uint8_t index() const { return r; }
  friend bool operator==(const Color&, const Color&) = default;
};

enum StyleFlag : std::uint8_t {
  kBold = 1 << 0,
  kDim = 1 << 1,
  kItalic = 1 << 2,
  kUnderline = 1 << 3,
  kInverse = 1 << 4,
};

struct Style {
  Color fg, bg;
  std::uint8_t flags = 0;

  bool bold() const { return flags & kBold; }
  bool dim() const { return flags & kDim; }
  bool italic() const { return flags & kItalic; }
  bool underline() const { return flags & kUnderline; }
  bool inverse() const { return flags & kInverse; }
  bool is_default() const { return fg.is_default() && bg.is_default() && flags == 0; }
  friend bool operator==(const Style&, const Style&) = default;
};

inline constexpr int kMaxCombiningMarks = 2;

struct Cell {
  enum WidthFlag : std::uint8_t { kWide = 1, kWideContinuation = 2 };

  // 0 for a cell that holds nothing (erased or never written).
  char32_t ch = 0;
  char32_t marks[kMaxCombiningMarks] = {0, 0};
  Style style;
  std::uint8_t width_flags = 0;

  bool has_text() const { return ch != 0; }
  bool wide() const { return width_flags & kWide; }
  bool wide_continuation() const { return width_flags & kWideContinuation; }
  // Text, colour or any of bold, dim, underline and inverse: what keeps a cell in a trimmed row.
  bool has_content() const {
    return ch != 0 || !style.fg.is_default() || !style.bg.is_default() ||
           (style.flags & (kBold | kDim | kUnderline | kInverse)) != 0;
  }
  // Anything that a reader of the row may keep: content, a mark or a half of a wide character.
  // Only cells equal to an erased cell in default colours (or differing in italics) are not.
  bool occupied() const { return has_content() || marks[0] != 0 || width_flags != 0; }
  // The cell's text as UTF-8, appended to `out`.
  void append_text(std::string& out) const;
  std::string text() const {
    std::string out;
    append_text(out);
    return out;
  }
  // Number of UTF-8 bytes of the text.
  std::size_t text_bytes() const;

  friend bool operator==(const Cell&, const Cell&) = default;
};

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace jux::screen
