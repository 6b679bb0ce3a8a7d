#pragma once
// Every editable text of the workspace is a Draft: its text, a selection kept on UTF-8
// character boundaries, and a revision that moves only when the text really changes.

#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

// Byte offsets into a draft's text. Nothing orders them: head (the caret) may lie before anchor.
struct TextSelection {
  std::uint64_t anchor = 0;
  std::uint64_t head = 0;

  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

// The nearest character boundary at or before `index` (an index past the end becomes the end).
std::uint64_t clamp_to_char_boundary(std::string_view text, std::uint64_t index);

struct Draft {
  std::string text;
  TextSelection selection;
  std::uint64_t revision = 0;

  // A fresh draft holding `text` with the caret at its end, revision 0.
  static Draft with_text(std::string text);

  // The one rule by which a draft's text changes: the revision advances (saturating) only
  // when the bytes differ; the selection given is clamped to the new text either way.
  void replace_text(std::string new_text, std::uint64_t anchor, std::uint64_t head);
  // Replaces the text and puts the caret at its end.
  void replace_text_caret_at_end(std::string new_text);

  friend bool operator==(const Draft&, const Draft&) = default;
};

}  // namespace halvo
