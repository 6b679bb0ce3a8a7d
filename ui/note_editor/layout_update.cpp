#include "ui/note_editor/layout_update.h"

#include <algorithm>

#include "foundation/vector_splice.h"
#include "ui/input/text_change.h"

namespace halvo::editor {
namespace {

// Line k's first row is row first[k] + k: a line has a row per wrap point and one more.
std::size_t first_row_of(const LineWraps& wraps, std::size_t line) { return wraps.first[line] + line; }

// The last line starting at or before `offset`.
std::size_t line_holding(const LineWraps& wraps, const std::vector<EditorRow>& rows, std::size_t offset) {
  std::size_t lo = 0, hi = wraps.lines();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (rows[first_row_of(wraps, mid)].start <= offset) lo = mid;
    else hi = mid;
  }
  return lo;
}

// `wraps` with its lines [from, to) replaced by the lines of `fresh`.
void splice_wraps(LineWraps& wraps, std::size_t from, std::size_t to, const LineWraps& fresh) {
  const std::size_t p0 = wraps.first[from], p1 = wraps.first[to];
  const std::size_t grown_points = fresh.points.size() - (p1 - p0);  // wraps around when fewer
  splice(wraps.points, p0, p1, fresh.points);
  // first[from + 1 .. to] are the replaced lines' ends; the fresh lines' ends take their place.
  std::vector<std::size_t> ends;
  ends.reserve(fresh.lines());
  for (std::size_t k = 1; k <= fresh.lines(); ++k) ends.push_back(p0 + fresh.first[k]);
  splice(wraps.first, from + 1, to + 1, ends);
  if (grown_points == 0) return;
  for (std::size_t k = from + 1 + ends.size(); k < wraps.first.size(); ++k) wraps.first[k] += grown_points;
}

}  // namespace

void lay_out_text(EditorLayout& layout, std::string_view text, bool document, bool keep_spans, const ShapeLines& shape) {
  bool last_fence = false;
  if (!keep_spans) {
    layout.spans.clear();
    layout.fences.clear();
    if (document) layout.spans = plain_spans(text);
    else last_fence = markdown_lines(text, 0, text.size(), false, layout.spans, layout.fences);
  } else if (!layout.fences.empty()) {
    last_fence = layout.fences.back() != 0;
  }
  layout.wraps = shape(0, text.size(), layout.spans);
  auto& rows = layout.rows.rows;
  rows.clear();
  if (layout.wraps) {
    rows = rows_from_wraps(text, *layout.wraps);
    // An empty last line (after a final line break) is styled by no span: it begins where the
    // line before left the fence.
    if (!document) layout.fences.resize(layout.wraps->lines(), last_fence ? 1 : 0);
  }
  if (rows.empty()) rows.push_back({0, text.size(), false});
}

bool lay_out_change(EditorLayout& layout, std::string_view text, bool document, ChangedStretch change,
                    MarkedRange old_marked, MarkedRange marked, const ShapeLines& shape) {
  if (!layout.wraps) return false;
  LineWraps& wraps = *layout.wraps;
  std::vector<EditorRow>& rows = layout.rows.rows;
  const std::size_t lines = wraps.lines();
  if (lines == 0 || rows.size() != wraps.points.size() + lines) return false;
  if (!document && layout.fences.size() != lines) return false;
  const std::size_t n = text.size(), old_n = change.old_size;
  std::size_t prefix = change.prefix, suffix = change.suffix;
  // A composition's underline cuts the runs of its lines: those lines are shaped again too.
  const auto widen = [&](MarkedRange range, std::size_t size) {
    if (!range) return;
    prefix = std::min(prefix, range->first);
    suffix = std::min(suffix, size - std::min(size, range->second));
  };
  widen(old_marked, old_n);
  widen(marked, n);
  if (prefix > n || prefix > old_n) return false;
  suffix = std::min({suffix, n - prefix, old_n - prefix});
  const std::size_t moved_by_old = old_n - suffix, moved_by_new = n - suffix;
  const auto to_old = [&](std::size_t new_offset) { return new_offset - moved_by_new + moved_by_old; };

  // The touched lines: from the one holding the first changed byte to the one holding the end
  // of the change (the texts agree after it, so its line ends as far on in both).
  const std::size_t first_line = line_holding(wraps, rows, prefix);
  const std::size_t line_start = rows[first_row_of(wraps, first_line)].start;
  std::size_t end = std::min(text.find('\n', moved_by_new), n);
  std::size_t end_line = line_holding(wraps, rows, to_old(end)) + 1;
  const auto stretch_end = [&](std::size_t e) { return e < n ? e + 1 : n; };
  const auto lines_to = [&](std::size_t e) {
    return input::count_line_feeds(text.substr(line_start, e - line_start), e - line_start) + 1;
  };

  if (document) {
    layout.spans = plain_spans(text);
  } else {
    std::vector<MarkdownSpan> fresh;
    std::vector<std::uint8_t> fences;
    bool after = markdown_lines(text, line_start, stretch_end(end), layout.fences[first_line] != 0, fresh, fences);
    // A fence opened or closed restyles the lines after it until one begins as it did before.
    while (end_line < lines && (after ? 1 : 0) != layout.fences[end_line]) {
      const std::size_t from = stretch_end(end);
      end = std::min(text.find('\n', from), n);
      after = markdown_lines(text, from, stretch_end(end), after, fresh, fences);
      ++end_line;
    }
    fences.resize(lines_to(end), after ? 1 : 0);
    splice_spans(layout.spans, line_start, to_old(stretch_end(end)), stretch_end(end), fresh);
    splice(layout.fences, first_line, end_line, fences);
  }

  auto fresh = shape(line_start, end, layout.spans);
  if (!fresh || fresh->lines() != lines_to(end)) return false;
  std::vector<EditorRow> fresh_rows = rows_from_wraps(text.substr(line_start, stretch_end(end) - line_start), *fresh);
  for (EditorRow& row : fresh_rows) {
    row.start += line_start;
    row.end += line_start;
  }
  const std::size_t row_from = first_row_of(wraps, first_line), row_to = first_row_of(wraps, end_line);
  // The rows after the change move by its change in length.
  for (std::size_t r = row_to; r < rows.size(); ++r) {
    rows[r].start = rows[r].start - moved_by_old + moved_by_new;
    rows[r].end = rows[r].end - moved_by_old + moved_by_new;
  }
  splice(rows, row_from, row_to, fresh_rows);
  splice_wraps(wraps, first_line, end_line, *fresh);
  return true;
}

}  // namespace halvo::editor
