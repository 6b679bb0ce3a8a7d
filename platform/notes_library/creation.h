#pragma once
// Creating a note or a folder inside a connected Notes folder without ever overwriting or
// following a link: the parent is reached from the root's descriptor one component at a time,
// the entry is created exclusively relative to the parent, and what the folder now holds is
// verified before success is reported. Nothing is removed after a partial creation.

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notes_library/library.h"

namespace halvo::notes_library {

inline constexpr std::string_view kNoteNameInvalid = "Choose a valid, visible file name without path separators.";
inline constexpr std::string_view kFolderNameInvalid = "Choose a valid, visible folder name without path separators.";
inline constexpr std::string_view kNoteCreateFailed = "Could not create the note securely without overwriting: {}";
inline constexpr std::string_view kNoteChangedWhileCreating =
    "The note or folder changed while creating the note; an empty file may remain in the original folder.";
inline constexpr std::string_view kRootOpenFailed = "Could not open the Notes root: {}";
inline constexpr std::string_view kParentOpenFailed = "Could not open the parent folder securely: {}";
inline constexpr std::string_view kFolderCreateFailed = "Could not create the folder without overwriting: {}";
inline constexpr std::string_view kFolderUnverified = "The folder was created but could not be verified: {}; a folder may remain.";
inline constexpr std::string_view kFolderChangedWhileCreating =
    "The folder or its parent changed while creating it; a folder may remain in the original parent.";

bool valid_entry_name(std::string_view name);
// The file name of a new note: the name itself when it ends in ".md" in any case, else name + ".md".
std::string note_file_name(std::string_view name);
// The connected root that holds `folder` with the most components; the later among equals.
std::optional<std::string> root_for(const std::vector<std::string>& roots, std::string_view folder);
bool lies_under(std::string_view path, std::string_view folder, bool or_equal);

struct NoteCreated {
  std::string path;
  std::optional<std::expected<NotesLibrary, std::string>> library;  // absent when cancelled after creating
};
// None: cancelled before anything was created.
using NoteCreation = std::optional<std::expected<NoteCreated, std::string>>;
using FolderCreation = std::optional<std::expected<std::string, std::string>>;

NoteCreation run_note_creation(const std::string& root, const std::string& folder, const std::string& name,
                               const std::vector<std::string>& roots, const std::atomic<bool>& cancel);
FolderCreation run_folder_creation(const std::string& root, const std::string& parent, const std::string& name,
                                   const std::atomic<bool>& cancel);

// Kept for tests: swaps the folder between the parent's check and the entry's creation (the
// race the creation must survive); the program sets no hook.
void set_creation_hook_for_testing(void (*before_create)(const std::string& folder));

}  // namespace halvo::notes_library
