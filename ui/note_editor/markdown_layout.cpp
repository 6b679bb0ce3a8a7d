/*
 * Styles note text line by line and does the arithmetic that turns styled spans and soft-wrap
 * points into rows, run pieces, scroll offsets and selection quads. The spans are built through
 * one merging helper, so neighbours with equal flags become one span; the splice goes through it
 * too, so a patched list comes out as a full pass would leave it. Only the fence state passes from
 * one line to the next, which lets a caller restyle a few lines given the state they begin in.
 * Spans must stay sorted and without gaps, because later steps find them by binary search on their
 * ends.
 */
#include "ui/note_editor/markdown_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "glaze/platform/fatal.h"
#include "foundation/utf8.h"

namespace halvo::editor {
namespace {

// Indentation of any depth is skipped, and both markers count alike, since markdown_lines flips
// one fence state for either.
bool is_fence_line(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::string_view rest = line.substr(first);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

bool is_heading(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  // The space is required and must be on the line: "## a" is a heading, while "##", "##a" and
  // seven hashes are not.
  return hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ';
}

// Where the next Markdown marker ("*", "`" or "[") lies, found a character kind at a time with
// memchr, so that plain lines cost a search, not a step per byte.
class MarkerFinder {
 public:
  explicit MarkerFinder(std::string_view text) : text_(text) {}
  // Calls must come with `start` never decreasing. A remembered position at or after `start` is
  // still the first marker of its kind there, so each kind's searches pass over the text about
  // once in all; going back would miss markers before the remembered one.
  bool any_in(std::size_t start, std::size_t end) {
    for (std::size_t k = 0; k < kMarkers.size(); ++k) {
      if (!searched_[k] || next_[k] < start) {
        searched_[k] = true;
        const void* found = start < text_.size() ? std::memchr(text_.data() + start, kMarkers[k], text_.size() - start)
                                                 : nullptr;
        // A kind with no marker left is parked at the text's size, which no `end` within the text
        // exceeds, so it is neither reported nor searched for again.
        next_[k] = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) : text_.size();
      }
      if (next_[k] < end) return true;
    }
    return false;
  }

 private:
  static constexpr std::string_view kMarkers = "*`[";
  std::string_view text_;
  std::size_t next_[3] = {0, 0, 0};
  bool searched_[3] = {false, false, false};
};

// `rest` must not be empty. A stray continuation byte counts as one, and a character cut off by
// the end is shortened to what is left, so the step never leaves the line.
std::size_t char_length(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(n, rest.size());
}

void push_span(std::vector<MarkdownSpan>& spans, std::size_t start, std::size_t end, SpanFlags flags) {
  if (!spans.empty() && spans.back().flags == flags && spans.back().end == start) {
    spans.back().end = end;
    return;
  }
  spans.push_back({start, end, flags});
}

std::size_t to_unsigned(double value) {
  // Written as a negation so that NaN gives 0 as well. The bound below matters because casting a
  // double beyond the integer's range is undefined.
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(value);
}

}  // namespace

std::vector<MarkdownSpan> markdown_spans(std::string_view text) {
  std::vector<MarkdownSpan> spans;
  std::vector<std::uint8_t> fences;
  (void)markdown_lines(text, 0, text.size(), false, spans, fences);
  return spans;
}

bool markdown_lines(std::string_view all, std::size_t from, std::size_t to, bool in_fence,
                    std::vector<MarkdownSpan>& spans, std::vector<std::uint8_t>& fences) {
  // The markers are looked for up to `to` only: a short stretch of a long note costs itself.
  const std::string_view text = all.substr(0, std::min(to, all.size()));
  MarkerFinder markers(text);
  std::size_t line_start = from;
  while (line_start < text.size()) {
    // Recorded before this line can flip the state. An empty last line after a final line break
    // gets no entry here; the callers in layout_update add it.
    fences.push_back(in_fence ? 1 : 0);
    const std::size_t newline = text.find('\n', line_start);
    const std::size_t line_end = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(line_start, line_end - line_start);
    const std::string_view bare = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
    const bool fence = is_fence_line(bare);
    // Taken before the flip, so the opening and the closing fence line are both styled as code.
    const bool code_block = in_fence || fence;
    if (fence) in_fence = !in_fence;
    // The flags start afresh on each line, so an unclosed marker styles no further than its own
    // line end.
    SpanFlags f{is_heading(bare), false, code_block, false};
    // A line with no marker styles as one piece (most lines of a long note are plain prose), and
    // so does a line of a code block, where no marker counts.
    if (code_block || !markers.any_in(line_start, line_end)) {
      if (!line.empty()) push_span(spans, line_start, line_end, f);
      line_start = line_end;
      continue;
    }
    std::size_t pos = 0;
    while (pos < line.size()) {
      const std::string_view rest = line.substr(pos);
      if (rest.empty()) glaze::fatal("nonempty Markdown remainder");
      std::size_t step;
      // Tested before the single "*", which would otherwise take the pair as two emphasis flips.
      // The flip comes before the push, so an opening marker has the new style and a closing one
      // the old surroundings': "a **b** c" gives [0, 2) plain, [2, 5) strong and [5, 9) plain.
      if (!f.code && rest.starts_with("**")) {
        f.strong = !f.strong;
        step = 2;
      } else if (!code_block && rest.starts_with("`")) {
        f.code = !f.code;
        step = 1;
      } else if (!f.code && rest.starts_with("*")) {
        f.emphasis = !f.emphasis;
        step = 1;
      } else {
        step = char_length(rest);
      }
      // A link needs "](" further on in the same line. It is set before the push and cleared after
      // it, so both "[" and ")" are in the link: "[a](b) c" gives a link over [0, 6) and plain
      // text over [6, 8).
      if (!f.code && rest.starts_with("[") && rest.find("](") != std::string_view::npos) f.link = true;
      push_span(spans, line_start + pos, line_start + pos + step, f);
      if (f.link && rest.starts_with(")")) f.link = false;
      pos += step;
    }
    line_start = line_end;
  }
  return in_fence;
}

void splice_spans(std::vector<MarkdownSpan>& spans, std::size_t from, std::size_t old_to, std::size_t new_to,
                  const std::vector<MarkdownSpan>& fresh) {
  // Index of the first span that ends beyond `at`, which is the one holding that byte when there
  // is one.
  const auto ending_after = [&](std::size_t at) {
    return static_cast<std::size_t>(
        std::upper_bound(spans.begin(), spans.end(), at, [](std::size_t offset, const MarkdownSpan& s) { return offset < s.end; }) -
        spans.begin());
  };
  const auto moved = [&](std::size_t at) { return at - old_to + new_to; };
  // Spans [first, last) are rebuilt: the one before the stretch (to merge with), those the
  // stretch touches and the one after it.
  std::size_t first = ending_after(from);
  std::size_t touched_end = ending_after(old_to);
  std::vector<MarkdownSpan> rebuilt;
  rebuilt.reserve(fresh.size() + 4);
  const std::size_t start = first > 0 ? first - 1 : first;
  for (std::size_t i = start; i < first; ++i) push_span(rebuilt, spans[i].start, spans[i].end, spans[i].flags);
  // The part of a span cut by the start of the stretch survives. One span can be cut at both ends:
  // with [0, 10) plain, a stretch [4, 6) replaced by a strong [4, 7) leaves [0, 4) plain, [4, 7)
  // strong and [7, 11) plain.
  if (first < spans.size() && spans[first].start < from) push_span(rebuilt, spans[first].start, from, spans[first].flags);
  for (const MarkdownSpan& span : fresh) push_span(rebuilt, span.start, span.end, span.flags);
  std::size_t last = touched_end;
  // This span is rebuilt even if it starts right at `old_to`, since its flags may now equal those
  // of the last fresh span. The spans after it still differ from their neighbours and just move.
  if (touched_end < spans.size()) {
    const MarkdownSpan& straddling = spans[touched_end];
    push_span(rebuilt, straddling.start < old_to ? new_to : moved(straddling.start), moved(straddling.end),
              straddling.flags);
    last = touched_end + 1;
  }
  // The list is resized at `last` by this difference, so the copy at the end fills exactly the
  // slots from `start` up to the moved tail. In the example above three spans replace one, so two
  // slots are inserted.
  const std::ptrdiff_t grown = static_cast<std::ptrdiff_t>(rebuilt.size()) - static_cast<std::ptrdiff_t>(last - start);
  for (std::size_t i = last; i < spans.size(); ++i) {
    spans[i].start = moved(spans[i].start);
    spans[i].end = moved(spans[i].end);
  }
  if (grown > 0) spans.insert(spans.begin() + static_cast<std::ptrdiff_t>(last), static_cast<std::size_t>(grown), MarkdownSpan{});
  else spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(last) + grown, spans.begin() + static_cast<std::ptrdiff_t>(last));
  std::copy(rebuilt.begin(), rebuilt.end(), spans.begin() + static_cast<std::ptrdiff_t>(start));
}

std::vector<MarkdownSpan> plain_spans(std::string_view text) {
  if (text.empty()) return {};
  return {MarkdownSpan{0, text.size(), {}}};
}

std::vector<RunPiece> run_pieces(const std::vector<MarkdownSpan>& spans, std::size_t start, std::size_t end,
                                 std::optional<std::pair<std::size_t, std::size_t>> marked) {
  std::vector<RunPiece> pieces;
  auto first = std::upper_bound(spans.begin(), spans.end(), start,
                                [](std::size_t offset, const MarkdownSpan& s) { return offset < s.end; });
  for (auto it = first; it != spans.end() && it->start < end; ++it) {
    const std::size_t s = std::max(it->start, start), e = std::min(it->end, end);
    if (s >= e) continue;
    std::vector<std::size_t> cuts{s, e};
    if (marked) {
      // Only ends strictly inside the piece cut it. A row [2, 8) in one span with [3, 6) marked
      // gives [2, 3), [3, 6) underlined and [6, 8).
      for (std::size_t p : {marked->first, marked->second})
        if (p > s && p < e) cuts.push_back(p);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const bool composed = marked && cuts[i] >= marked->first && cuts[i + 1] <= marked->second;
      pieces.push_back({cuts[i], cuts[i + 1], it->flags, it->flags.link || composed});
    }
  }
  // Reached for a blank row too, so a caller gets at least one piece.
  if (pieces.empty()) pieces.push_back({start, end, {}, false});
  return pieces;
}

std::vector<EditorRow> rows_from_wraps(std::string_view text, const LineWraps& wraps) {
  std::vector<EditorRow> rows;
  rows.reserve(wraps.lines() + wraps.points.size());
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < wraps.lines(); ++k) {
    const std::size_t newline = text.find('\n', line_start);
    const bool followed = newline != std::string_view::npos;
    const std::size_t length = (followed ? newline : text.size()) - line_start;
    const std::string_view line = text.substr(line_start, length);
    std::size_t prev = 0;
    const auto row_to = [&](std::size_t e) {
      // A point inside a character moves back to its start, and never before the previous row's
      // end. Each point still yields a row, even an empty one, because layout_update finds line
      // k's first row by counting points and lines.
      const std::size_t end = std::max(prev, floor_char_boundary(line, std::min(e, length)));
      // The line feed belongs to no row: "abcdefgh ijk\nlm" wrapped at 9 gives [0, 9), [9, 12)
      // with a hard break, and [13, 15).
      rows.push_back({line_start + prev, line_start + end, end == length && followed});
      prev = end;
    };
    for (std::size_t i = wraps.first[k]; i < wraps.first[k + 1]; ++i) row_to(wraps.points[i]);
    row_to(length);
    line_start += length + (followed ? 1 : 0);
    if (line_start > text.size()) break;
  }
  return rows;
}

float frame_scroll(std::size_t row_count, float line_height, float viewport_height, float scroll_y, bool autoscroll,
                   std::optional<std::size_t> caret_row) {
  // Content shorter than the viewport leaves 0, so it cannot scroll.
  const float max_scroll = std::max(0.0f, static_cast<float>(row_count) * line_height - viewport_height);
  float scroll = std::clamp(scroll_y, 0.0f, max_scroll);
  // Scrolls just far enough to show the whole caret row: with 10 rows of 20 in a viewport of 100
  // at scroll 0, caret row 6 ends at 140 and the scroll becomes 40.
  if (autoscroll && caret_row) {
    const float top = static_cast<float>(*caret_row) * line_height;
    if (top < scroll)
      scroll = top;
    else if (top + line_height > scroll + viewport_height)
      scroll = std::clamp(top + line_height - viewport_height, 0.0f, max_scroll);
  }
  return scroll;
}

std::pair<std::size_t, std::size_t> shaped_rows(std::size_t row_count, float line_height, float viewport_height,
                                                float scroll) {
  const std::size_t top = to_unsigned(std::floor(scroll / line_height));
  const std::size_t first = top > kRowsShapedAbove ? top - kRowsShapedAbove : 0;
  const std::size_t bottom = to_unsigned(std::ceil((scroll + viewport_height) / line_height));
  // `bottom` may already be saturated, so adding the margin unchecked could wrap to a small
  // number.
  const std::size_t last = std::min(row_count, bottom > std::numeric_limits<std::size_t>::max() - kRowsShapedBelow
                                                   ? std::numeric_limits<std::size_t>::max()
                                                   : bottom + kRowsShapedBelow);
  // A scroll far past the content would put `first` beyond `last`; this gives an empty range
  // instead.
  return {std::min(first, last), last};
}

std::optional<Quad> selection_quad(const EditorRow& row, Selection selection, float line_height,
                                   const std::function<float(std::size_t)>& x_of, float line_width) {
  const std::size_t lo = selection.lo(), hi = selection.hi();
  const std::size_t s = std::min(std::max(row.start, lo), row.end);
  const std::size_t e = std::min(row.end, hi);
  // The selection takes in the row's line break, so the quad runs past the text and a selected
  // blank line still shows. Soft-wrapped rows have no break to show. With 10 px per byte, row [9,
  // 12) and selection 10 to 14 give x 10 and width 28.
  const bool past_end = lo <= row.end && row.hard_break && hi > row.end;
  // A bare caret, or a selection that misses the row, ends here.
  if (!(s < e || past_end)) return std::nullopt;
  const float x1 = x_of(s - row.start);
  const float x2 = past_end ? line_width + kSelectionPastBreakPixels : x_of(e - row.start);
  return Quad{x1, 0, std::max(x2 - x1, kMinSelectionQuadWidth), line_height};
}

}  // namespace halvo::editor
