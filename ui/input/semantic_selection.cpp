#include "ui/input/semantic_selection.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/input/text_input.h"
#include "ui/semantic/semantic_error.h"

namespace halvo::semantic {

std::expected<std::uint64_t, std::string> selection_source_offset(const std::vector<CapturedTextRow>& rows,
                                                                  SemanticId node, std::uint64_t index) {
  const CapturedTextRow* row = nullptr;
  for (const auto& candidate : rows) {
    auto id = node_id_from_key(candidate.node_key);
    if (id && *id == node) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return std::unexpected(std::string(kSelectionUncaptured));
  // The count and the offsets come from one capture; a short offsets list is refused like an
  // index past the count rather than read out of bounds.
  if (index >= row->characters || index >= row->source_offsets.size())
    return std::unexpected(std::string(kSelectionOutsideRun));
  const std::uint64_t offset = row->source_offsets[static_cast<std::size_t>(index)];
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(row->base, offset, &sum)) return std::unexpected(std::string(kSelectionOverflow));
  return sum;
}

input::ByteRange expand_to_boundaries(std::string_view text, std::size_t start, std::size_t end) {
  return input::snap_to_graphemes(text, {start, end});
}

}  // namespace halvo::semantic

namespace halvo::input {

std::optional<std::string> select_from_peer(TextInput& field, const semantic::SemanticSelection& selection,
                                            glaze::Context<TextInput>& cx) {
  const auto& identity = field.semantic_identity();
  // A masked field shows no text run, so no character of it can be named.
  if (field.masked() || field.is_linked() || !identity) return std::string(semantic::kSelectionUncaptured);
  const std::string_view text = field.text();
  // The runs as the field publishes them: one per field, or one per painted row of a multiline
  // field, each character a grapheme cluster. The run's end is captured as one more position,
  // so that a selection may end after its last character, as a caret at the end does.
  std::vector<semantic::CapturedTextRow> rows;
  const auto capture = [&](std::string key, std::size_t base, std::string_view run) {
    semantic::CapturedTextRow row{std::move(key), {}, 0, base};
    for (std::size_t boundary : grapheme_boundaries(run)) row.source_offsets.push_back(boundary);
    row.characters = row.source_offsets.size();
    rows.push_back(std::move(row));
  };
  if (!field.multiline()) capture(identity->text_id, 0, text);
  else
    for (const auto& row : field.painted_rows()) capture(fmt::format("{}.{}", identity->text_id, row.row), row.start, row.text);
  auto anchor = semantic::selection_source_offset(rows, selection.anchor_node, selection.anchor_character);
  if (!anchor) return anchor.error();
  auto focus = semantic::selection_source_offset(rows, selection.focus_node, selection.focus_character);
  if (!focus) return focus.error();
  // Rows captured at the last paint may outlast an edit that shortened the text.
  if (*anchor > text.size() || *focus > text.size()) return std::string(semantic::kSelectionOutsideRun);
  const ByteRange range = semantic::expand_to_boundaries(text, static_cast<std::size_t>(std::min(*anchor, *focus)),
                                                         static_cast<std::size_t>(std::max(*anchor, *focus)));
  halvo::Draft draft{std::string(text), {}, 0};
  draft.selection.anchor = *anchor > *focus ? range.end : range.start;
  draft.selection.head = *anchor > *focus ? range.start : range.end;
  if (!field.restore_draft(draft, cx)) return std::string(kSelectionWhileComposing);
  return std::nullopt;
}

}  // namespace halvo::input

namespace halvo::text {

bool layout_reusable(const TextViewLayout& view) {
  if (!view.cached_key) return false;
  if (view.cached_key->generation != view.generation || view.cached_key->text != view.text) return false;
  if (!view.measurement) return false;
  const auto& measured = *view.measurement;
  if (measured.generation != view.generation) return false;
  // NaN never equals, so a view without a real width always lays out again.
  if (!(measured.width == view.width)) return false;
  return view.bounds && *view.bounds == measured.bounds;
}

bool layout_reusable_at(const TextViewLayout& view) {
  return layout_reusable(view) && view.measurement->origin_x == view.origin_x && view.measurement->origin_y == view.origin_y;
}

}  // namespace halvo::text
