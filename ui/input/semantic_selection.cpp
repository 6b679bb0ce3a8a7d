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
  if (!identity) return std::string(kInputNotBound);
  // A masked field shows no text, so no character of it can be named.
  if (field.masked() || field.is_linked()) return std::string(kInputActionUnsupported);
  const std::string_view text = field.text();
  // Each character (a grapheme cluster) of a run, by the byte offset it starts at.
  const auto character_starts = [](std::string_view run) {
    auto starts = grapheme_boundaries(run);
    if (!starts.empty() && starts.back() == run.size()) starts.pop_back();
    return starts;
  };
  std::uint64_t anchor = 0, focus = 0;
  if (field.multiline()) {
    // A multiline field publishes one run per painted row; each end names its row.
    const auto offset = [&](semantic::SemanticId node, std::uint64_t index) -> std::expected<std::uint64_t, std::string> {
      for (const auto& row : field.painted_rows()) {
        auto id = semantic::node_id_from_key(fmt::format("{}.{}", identity->text_id, row.row));
        if (!id || *id != node) continue;
        const auto starts = character_starts(row.text);
        if (index >= starts.size()) return std::unexpected(std::string(kSelectionOutsideRow));
        return row.start + starts[static_cast<std::size_t>(index)];
      }
      return std::unexpected(std::string(kSelectionUncapturedRow));
    };
    auto a = offset(selection.anchor_node, selection.anchor_character);
    if (!a) return a.error();
    auto f = offset(selection.focus_node, selection.focus_character);
    if (!f) return f.error();
    anchor = *a;
    focus = *f;
  } else {
    // A one-line field publishes its text as one run of its own.
    const auto run = semantic::node_id_from_key(identity->text_id);
    if (!run || selection.anchor_node != *run || selection.focus_node != *run) return std::string(kSelectionEscapesRun);
    const auto starts = character_starts(text);
    if (selection.anchor_character >= starts.size()) return std::string(kSelectionAnchorOutside);
    if (selection.focus_character >= starts.size()) return std::string(kSelectionFocusOutside);
    anchor = starts[static_cast<std::size_t>(selection.anchor_character)];
    focus = starts[static_cast<std::size_t>(selection.focus_character)];
  }
  // Rows captured at the last paint may outlast an edit that shortened the text.
  if (anchor > text.size() || focus > text.size()) return std::string(kSelectionOutsideRow);
  halvo::Draft draft{std::string(text), {}, 0};
  draft.selection.anchor = static_cast<std::size_t>(anchor);
  draft.selection.head = static_cast<std::size_t>(focus);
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
