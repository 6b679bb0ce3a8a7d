/*
 * Builds and rewrites drafts so that both ends of the selection stay on character boundaries of
 * the text they belong to.
 */
#include "domain/state/draft.h"

#include <algorithm>
#include <limits>

namespace halvo {

std::uint64_t clamp_to_char_boundary(std::string_view text, std::uint64_t index) {
  std::uint64_t offset = std::min<std::uint64_t>(index, text.size());
  // Bytes 0x80 to 0xBF continue a character, so the walk goes back to its lead byte: in "aé" (61
  // C3 A9) index 2 becomes 1.
  while (offset > 0 && offset < text.size()) {
    auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80 || byte > 0xBF) break;
    --offset;
  }
  return offset;
}

Draft Draft::with_text(std::string text) {
  Draft draft;
  draft.selection = {text.size(), text.size()};
  draft.text = std::move(text);
  return draft;
}

void Draft::replace_text(std::string new_text, std::uint64_t anchor, std::uint64_t head) {
  if (new_text != text && revision != std::numeric_limits<std::uint64_t>::max()) ++revision;
  // Both ends are clamped while new_text still holds the bytes, before the move below gives them
  // away.
  selection.anchor = clamp_to_char_boundary(new_text, anchor);
  selection.head = clamp_to_char_boundary(new_text, head);
  text = std::move(new_text);
}

void Draft::replace_text_caret_at_end(std::string new_text) {
  std::uint64_t end = new_text.size();
  replace_text(std::move(new_text), end, end);
}

}  // namespace halvo
