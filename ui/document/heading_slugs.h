#pragma once
// The headings of a Markdown note as navigation targets: each heading's lowercased text, its
// numbered slug and the byte where its source begins.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::ui::document {

struct NoteHeading {
  std::string text;  // trimmed and lowercased
  std::string slug;  // numbered: "setup", "setup-1", ...
  std::size_t offset = 0;
};

std::vector<NoteHeading> note_headings(std::string_view markdown);

// The target as navigation compares it: percent-decoded unless literal, trimmed and lowercased;
// none when the decoding fails.
std::optional<std::string> decode_heading_target(std::string_view target, bool literal);

// The first heading whose text or slug equals the decoded target.
std::optional<std::size_t> find_heading(std::string_view markdown, std::string_view target, bool literal);

}  // namespace halvo::ui::document
