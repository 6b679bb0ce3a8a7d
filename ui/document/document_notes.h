#pragma once
// The links of the note open in the document panel, read from the notes library's index: the
// links that leave the note with how each resolves, then the notes that link to it; at most 200
// link entries, with a notice when some were left out.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/notes_library/library.h"

namespace halvo::ui::document_notes {

inline constexpr std::size_t kMaxLinkEntries = 200;
inline constexpr std::size_t kLinkLabelCharacters = 160;
inline constexpr std::string_view kLinksOmitted = "Some note links were omitted by the library limit.";

struct NoteLinkEntry {
  std::string label;
  std::optional<std::string> path;      // the link's target as written, or the linking note's path
  std::optional<std::string> resolved;  // the resolved note of an outgoing link
};

// The list for the note at `path`; empty without an index.
std::vector<NoteLinkEntry> note_links(const halvo::notes_library::NotesIndex* index, const std::string& path);

}  // namespace halvo::ui::document_notes
