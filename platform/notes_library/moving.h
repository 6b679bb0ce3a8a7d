#pragma once
// Moving a note into another folder of the same connected Notes root: refused rather than
// risked. The whole root is scanned first so that no relative link breaks (none inside the
// note, none pointing at it from another note); the note's bytes must equal what the gallery
// listed; the file changes folders in one rename between two folder descriptors opened from
// the root and proved unchanged just before, which refuses to replace an existing file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::notes_library {

inline constexpr std::string_view kAlreadyInFolder = "The note is already in this folder.";
inline constexpr std::string_view kCannotCheckLinks = "Halvo could not check the full library for note links.";
inline constexpr std::string_view kLocalLinks = "This note has local links that may break if it moves.";
inline constexpr std::string_view kNameTaken = "A file with this name already exists in that folder.";
inline constexpr std::string_view kMoveFailed = "Halvo could not move the note. {}";

inline constexpr std::string_view kMoveLeavesRoot = "Moves must stay within one connected Notes root.";

// The connected root a move runs in: of those holding both the note and the destination, the
// one with the most path components, the later among equals. None: the move would leave a root.
std::optional<std::string> move_root(const std::vector<std::string>& roots, std::string_view note_path,
                                     std::string_view destination);

// The new path, or the message that says why nothing moved.
std::expected<std::string, std::string> move_note(const std::string& root, const std::string& note_path,
                                                  const std::string& digest, const std::string& destination);

// Whether a Markdown body holds a link or image whose destination is local (relative).
bool has_local_links(std::string_view body);

}  // namespace halvo::notes_library
