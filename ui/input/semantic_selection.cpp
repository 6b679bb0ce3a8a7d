#include "ui/input/semantic_selection.h"

#include <cmath>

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
