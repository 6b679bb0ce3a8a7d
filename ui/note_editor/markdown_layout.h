#pragma once
// The editor's layout arithmetic: the light Markdown pass that styles note text in place (every
// marker stays visible), the cutting of styled pieces for a row, the rows from the text
// system's soft-wrap points, scrolling, and the selection quad of a row.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/note_editor/edit_core.h"

namespace halvo::editor {

inline constexpr float kSelectionPastBreakPixels = 8;
inline constexpr float kMinSelectionQuadWidth = 1;
inline constexpr float kCaretWidthPixels = 1.5f;
inline constexpr std::size_t kRowsShapedAbove = 2;
inline constexpr std::size_t kRowsShapedBelow = 3;

struct SpanFlags {
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool link = false;
  friend bool operator==(const SpanFlags&, const SpanFlags&) = default;
};

struct MarkdownSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  SpanFlags flags;
  friend bool operator==(const MarkdownSpan&, const MarkdownSpan&) = default;
};

// Spans covering the text without gaps, adjacent spans never equal in flags.
std::vector<MarkdownSpan> markdown_spans(std::string_view text);
// The lines of text[from, to) (`from` a line start, `to` a line start or the text's end) styled
// as `markdown_spans` styles them when the first begins inside a code fence (`in_fence`) or not:
// their spans are appended to `spans` (merged with the last one as it would be) and the fence
// state each line begins in to `fences`. Returns the state the line after them begins in.
bool markdown_lines(std::string_view text, std::size_t from, std::size_t to, bool in_fence,
                    std::vector<MarkdownSpan>& spans, std::vector<std::uint8_t>& fences);
// `spans` with the stretch [from, old_to) restyled as `fresh` (which covers [from, new_to)) and
// the spans after it moved by the stretch's change in length, merged as `markdown_spans` leaves
// them.
void splice_spans(std::vector<MarkdownSpan>& spans, std::size_t from, std::size_t old_to, std::size_t new_to,
                  const std::vector<MarkdownSpan>& fresh);
// Document mode: one unstyled span over the whole text.
std::vector<MarkdownSpan> plain_spans(std::string_view text);

// A styled piece of a row; `underline` for links and composed text.
struct RunPiece {
  std::size_t start = 0;
  std::size_t end = 0;
  SpanFlags flags;
  bool underline = false;
  friend bool operator==(const RunPiece&, const RunPiece&) = default;
};

// The pieces of (start, end), cut further at the marked range's ends; one unstyled piece when
// nothing overlaps.
std::vector<RunPiece> run_pieces(const std::vector<MarkdownSpan>& spans, std::size_t start, std::size_t end,
                                 std::optional<std::pair<std::size_t, std::size_t>> marked);

// Each hard line's soft-wrap boundaries (byte offsets within the line), kept flat so that a long
// note's lines are kept and spliced as two arrays: line k's boundaries are
// points[first[k]] up to points[first[k + 1]].
struct LineWraps {
  std::vector<std::size_t> points;
  std::vector<std::size_t> first{0};

  LineWraps() = default;
  LineWraps(std::initializer_list<std::vector<std::size_t>> lines) {
    for (const auto& line : lines) add_line(line.begin(), line.end());
  }
  std::size_t lines() const { return first.size() - 1; }
  template <typename It>
  void add_line(It begin, It end) {
    points.insert(points.end(), begin, end);
    first.push_back(points.size());
  }
};

// Rows of the text from each hard line's soft-wrap boundaries.
std::vector<EditorRow> rows_from_wraps(std::string_view text, const LineWraps& wraps);

// The scroll offset of a frame: clamped to the content, and when `autoscroll` the caret row
// (if any) brought into view.
float frame_scroll(std::size_t row_count, float line_height, float viewport_height, float scroll_y, bool autoscroll,
                   std::optional<std::size_t> caret_row);

// Rows first .. last - 1 are shaped for a frame.
std::pair<std::size_t, std::size_t> shaped_rows(std::size_t row_count, float line_height, float viewport_height,
                                                float scroll);

struct Quad {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Quad&, const Quad&) = default;
};

// The selection quad of one row relative to the row's top left; `x_of` gives the x of a byte
// column of the row and `line_width` the shaped row's width.
std::optional<Quad> selection_quad(const EditorRow& row, Selection selection, float line_height,
                                   const std::function<float(std::size_t)>& x_of, float line_width);

}  // namespace halvo::editor
