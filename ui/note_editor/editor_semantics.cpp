// What input methods and accessibility learn of the editor, always from its last complete
// paint: range geometry, the character under a point, the text-run node of every painted row
// and the editor's own node with its selection.

#include "ui/note_editor/editor_semantics.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "glaze/window/geometry.h"
#include "ui/input/glyph_positions.h"
#include "ui/input/text_offsets.h"
#include "ui/semantic/semantic_id.h"

namespace halvo::editor {

using semantic::SceneError;

namespace {

// A hard line's row includes its line break, a soft-wrapped one has none. In "ab\ncd" the first
// row ends at 2 and its text at 3, so the break can be selected as a character of that row.
std::size_t row_text_end(const EditorRow& row) { return row.end + (row.hard_break ? 1 : 0); }

}  // namespace

// Byte offsets at which the row's characters begin, plus its end. For "aé" the result is 0, 1, 3,
// as "é" takes two bytes. An empty row gives just 0. A grapheme longer than
// `kMaxRunCharacterBytes` is cut into several pieces, since a run stores its lengths in single
// bytes.
std::vector<std::size_t> run_boundaries(std::string_view row_text) {
  const std::vector<std::size_t> clusters = input::grapheme_boundaries(row_text);
  std::vector<std::size_t> out{0};
  for (std::size_t i = 1; i < clusters.size(); ++i) {
    std::size_t at = clusters[i - 1];
    while (clusters[i] - at > kMaxRunCharacterBytes) {
      // The cut moves back to the start of a UTF-8 character, so a piece may be shorter than the
      // limit but does not end inside a character.
      const std::size_t cut = floor_char_boundary(row_text, at + kMaxRunCharacterBytes);
      if (cut <= at) break;  // a character longer than a piece cannot happen in UTF-8
      out.push_back(cut);
      at = cut;
    }
    out.push_back(clusters[i]);
  }
  return out;
}

// Keeps a view of the text and a reference to the scene, so it must not outlive either, and the
// text must not be edited while it is in use. In paint it lasts for one call.
RowCapture::RowCapture(std::string_view text, std::string binding_key, semantic::SemanticScene& scene)
    : text_(text), key_(std::move(binding_key)), scene_(scene) {}

// Describes one painted row to the scene and returns what the editor needs to find it again. It
// has to be called while the content mask of the paint is in force.
std::expected<std::optional<PaintedTextRun>, SceneError> RowCapture::capture(const EditorRow& row, std::size_t index,
                                                                             const glaze::ShapedLine& line,
                                                                             glaze::Point<float> origin,
                                                                             float line_height, glaze::Window& window) {
  // An empty row has no width, so it is given the caret's. Without that it would count as
  // invisible below, and a caret on an empty line would have no run to point to.
  const glaze::Bounds<float> text_bounds{origin, {std::max(line.width(), kCaretWidthPixels), line_height}};
  const glaze::Bounds<float> visible = glaze::intersect(text_bounds, window.content_mask().bounds);
  // Written as "not greater than zero" so that a size that is not a number is turned away too.
  if (!(visible.size.width > 0) || !(visible.size.height > 0)) return std::nullopt;
  // A text too long to describe has no runs; the editor's own node says why (its provider).
  if (text_.size() > kMaxAccessibleEditorBytes) return std::nullopt;

  const std::size_t end = row_text_end(row);
  // These checks come before the `substr` calls, which need a start inside the text and an end
  // that is not before it.
  if (row.start > row.end || end > text_.size() || !is_char_boundary(text_, row.start) || !is_char_boundary(text_, end))
    return std::unexpected(SceneError::factory("painted row escapes source document"));
  // Offsets and glyph positions are useful only if the line was shaped from these very bytes. Rows
  // with widened tabs pass because `with_tab_stops` gave them their own text back.
  if (text_.substr(row.start, row.end - row.start) != line.text.view() || line.len() != row.end - row.start)
    return std::unexpected(SceneError::factory("painted row differs from its source snapshot"));
  // Asked at the row's ends only: a row costs its own text, not the whole document's.
  if (input::clamp_to_grapheme(text_, row.start) != row.start || input::clamp_to_grapheme(text_, end) != end)
    return std::unexpected(SceneError::factory("wrapped row splits a selectable grapheme"));

  const std::string_view row_text = text_.substr(row.start, end - row.start);
  std::vector<std::size_t> boundaries = run_boundaries(row_text);
  const std::vector<std::size_t> clusters = input::grapheme_boundaries(row_text);
  bool long_cluster = false;
  // Pieces of a cut grapheme have no glyphs of their own, so a row holding one is described
  // without positions, widths or direction.
  for (std::size_t i = 1; i < clusters.size(); ++i) long_cluster |= clusters[i] - clusters[i - 1] > kMaxRunCharacterBytes;

  semantic::SemanticTextRun run;
  // The narrowing to one byte relies on `run_boundaries` having limited the length of each piece.
  for (std::size_t i = 1; i < boundaries.size(); ++i)
    run.character_lengths.push_back(static_cast<std::uint8_t>(boundaries[i] - boundaries[i - 1]));
  if (!long_cluster && line.layout) {
    // Right-to-left rows are described too: each character where its glyphs were painted. The
    // row's line break has no glyph: it sits at the row's end.
    std::vector<std::size_t> on_line = boundaries;
    // For "ab" with its line break the boundaries 0, 1, 2, 3 become 0, 1, 2, 2: the break starts
    // and ends where the shaped text does.
    for (std::size_t& b : on_line) b = std::min(b, line.len());
    const input::LinePositions positions(*line.layout);
    auto geometry = input::grapheme_geometry(*line.layout, positions, on_line);
    if (!geometry) return std::unexpected(SceneError::factory("unsupported editor character geometry"));
    run.character_positions = std::move(geometry->positions);
    run.character_widths = std::move(geometry->widths);
    run.text_direction = geometry->direction;
  } else if (!long_cluster) {
    // With no layout to measure, zeros keep both lists as long as the list of lengths.
    run.character_positions.emplace(run.character_lengths.size(), 0.0f);
    run.character_widths.emplace(run.character_lengths.size(), 0.0f);
  }

  // Named after the byte at which the row starts: binding key "note" and a row from byte 120 give
  // "note.text.120". An edit above the row changes its name.
  std::string key = fmt::format("{}.text.{}", key_, row.start);
  if (auto id = semantic::node_id_from_key(key); !id) return std::unexpected(std::move(id.error()));
  semantic::PaintedSemantics node;
  node.author_key = key;
  node.role = semantic::Role::TextRun;
  node.value = semantic::PaintedValue::of(std::string(row_text));
  node.text_run = std::move(run);
  if (auto added = scene_.capture_painted_text(key_, std::move(node), text_bounds, window); !added)
    return std::unexpected(std::move(added.error()));
  // The boundaries are returned unclamped, with the line break, so `selection_endpoint` can place
  // an offset after the break.
  return PaintedTextRun{std::move(key), std::move(boundaries), index, row.start};
}

// --- the editor's side

const PaintedLine* EditorLayout::line_for_row(std::size_t row) const {
  // Holds only the rows shaped for the last frame, so null is a normal answer for a row far
  // outside the view.
  if (!lines) return nullptr;
  for (const PaintedLine& line : *lines)
    if (line.row == row) return &line;
  return nullptr;
}

// True while the last complete paint still shows this text at this scroll and place. The selection
// is left out on purpose of geometry: moving the caret does not move the characters, so pointer
// positions can still be resolved.
bool Editor::paint_is_current() const {
  return layout_is_current() && painted_state_ && painted_state_->revision == core_.revision() &&
         painted_state_->scroll == scroll_y_ && bounds_ && painted_state_->bounds == *bounds_;
}

bool Editor::paint_matches_selection() const {
  return paint_is_current() && painted_state_->selection == core_.selection();
}

std::optional<std::size_t> Editor::index_for_position(glaze::Point<float> point) const {
  if (!paint_is_current() || !bounds_) return std::nullopt;
  // From window to document coordinates. With the view at y = 100 and a scroll of 40, a point at y
  // = 130 lies 70 px down the document, in the fourth row if rows are 20 px high.
  return layout_->rows.index_for_point(point.x - bounds_->x, point.y - bounds_->y + scroll_y_);
}

std::optional<glaze::Bounds<float>> Editor::ime_bounds_for_range(glaze::Utf16Range range) const {
  if (!paint_is_current() || !bounds_) return std::nullopt;
  const std::string& text = core_.text();
  const std::size_t a = input::utf16_to_utf8_offset(text, range.start);
  // A range whose end lies before its start is treated as empty at its start.
  const std::size_t b = std::max(a, input::utf16_to_utf8_offset(text, range.end));
  const std::size_t start = input::clamp_to_grapheme(text, a);
  std::size_t end = start;
  if (b > a) {
    end = input::clamp_to_grapheme(text, b);
    // When clamping moved the end back, the range is widened to take in the whole grapheme. For
    // "e" with a two-byte combining accent, an end at byte 1 clamps to 0 and then moves to 3.
    if (end < b) end = input::next_grapheme_boundary(text, end);
  }
  const RowLayout& rows = layout_->rows;
  const auto p1 = rows.caret_point(start);
  const auto p2 = rows.caret_point(end);
  if (!p1 || !p2) return std::nullopt;
  // Over several rows, the rectangle covers the first one only, from the start of the range to the
  // right edge of the view.
  float width = p1->y == p2->y ? p2->x - p1->x : bounds_->width - p1->x;
  // Keeps the rectangle visible for an empty range, and for right-to-left text, where the end can
  // lie left of the start.
  width = std::max(width, 1.0f);
  return glaze::Bounds<float>{{bounds_->x + p1->x, bounds_->y + p1->y - scroll_y_}, {width, metrics().line_height}};
}

std::optional<std::size_t> Editor::ime_index_for_point(glaze::Point<float> point) const {
  if (!bounds_) return std::nullopt;
  const Quad& b = *bounds_;
  // The right and bottom edges count as outside. `index_for_position` has no such test of its own,
  // so the check belongs here.
  if (point.x < b.x || point.y < b.y || point.x >= b.x + b.width || point.y >= b.y + b.height) return std::nullopt;
  const auto index = index_for_position(point);
  if (!index) return std::nullopt;
  return core_.utf16_of(*index);
}

// Turns a byte offset into the run that shows it and the number of characters before it in that
// run. With a row starting at 10 and boundaries 0, 1, 3, offset 13 gives character 2, while offset
// 12 falls inside a character and is refused.
std::expected<std::pair<semantic::SemanticId, std::size_t>, std::string> Editor::selection_endpoint(
    std::size_t offset) const {
  if (!layout_) return std::unexpected("editor has no current layout");
  const auto r = layout_->rows.row_for_offset(offset);
  if (!r) return std::unexpected("selection outside document rows");
  // Runs exist for rows that were visible, so an end of the selection that is scrolled out of view
  // has no run and ends in an error.
  const auto run = std::find_if(painted_runs_.begin(), painted_runs_.end(),
                                [&](const PaintedTextRun& p) { return p.row == *r; });
  if (run == painted_runs_.end()) return std::unexpected("selection endpoint is outside current painted rows");
  // Has to precede the subtraction below, which is unsigned and would wrap round to a huge number.
  if (offset < run->row_start) return std::unexpected("selection precedes text run");
  const auto at = std::lower_bound(run->boundaries.begin(), run->boundaries.end(), offset - run->row_start);
  if (at == run->boundaries.end() || *at != offset - run->row_start)
    return std::unexpected("selection splits a selectable grapheme");
  auto id = semantic::node_id_from_key(run->key);
  if (!id) return std::unexpected(id.error().text());
  return std::pair{*id, static_cast<std::size_t>(at - run->boundaries.begin())};
}

// Requires the painted selection to match as well, because the node names the selection in terms
// of the runs of that same paint.
std::expected<semantic::PaintedSemantics, SceneError> Editor::semantic_node() const {
  if (!paint_matches_selection()) return std::unexpected(SceneError::factory("editor changed since its captured paint"));
  // The same limit at which `RowCapture::capture` stops describing rows, so a text that is too
  // long is reported here as an error and not as an editor without runs.
  if (core_.text().size() > kMaxAccessibleEditorBytes)
    return std::unexpected(SceneError(semantic::SceneErrorKind::PayloadLimit));
  semantic::PaintedSemantics node;
  const std::string key = binding_ ? binding_->key : std::string();
  node.author_key = key;
  node.label = binding_ ? binding_->label : std::string();
  node.role = semantic::Role::MultilineTextInput;
  node.focus_handle = focus_handle_.id();
  node.actions.push_back({semantic::ActionKind::Focus, {}});
  node.actions.push_back({semantic::ActionKind::Click, key});
  node.read_only = core_.read_only();
  // Actions that change the text are offered only when the editor can be edited; focus, click and
  // selection stay open to a read-only one.
  if (!core_.read_only()) {
    node.actions.push_back({semantic::ActionKind::SetValue, key});
    node.actions.push_back({semantic::ActionKind::ReplaceSelectedText, key});
  }
  node.value = semantic::PaintedValue::of(core_.text());
  const Selection s = core_.selection();
  const auto anchor = selection_endpoint(s.anchor);
  const auto head = selection_endpoint(s.head);
  // Both ends must lie in painted runs. If one is scrolled away, the node still carries its value,
  // but it offers no selection action and its description says that the selection is unavailable.
  if (anchor && head) {
    node.text_selection = semantic::SemanticSelection{anchor->first, anchor->second, head->first, head->second};
    node.actions.push_back({semantic::ActionKind::SetTextSelection, key});
  } else {
    node.description = std::string(kSelectionUnavailableDescription);
  }
  return node;
}

}  // namespace halvo::editor
