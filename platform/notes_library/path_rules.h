#pragma once
// The rules the notes gallery and the Markdown notes library share for touching a library tree:
// which names a new note or folder may carry, opening a library-relative path one directory at a
// time from the open root without ever following a link, creating a folder relative to an open
// directory, the texts these refuse with, and whether a scan report covers the whole library.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::notes_library {

inline constexpr std::string_view kFolderChanged = "The Notes root or folder changed. Refresh the library and try again.";
inline constexpr std::string_view kParentChanged =
    "The Notes root or parent folder changed. Refresh the library and try again.";
inline constexpr std::string_view kEntryChanged = "The note or folder changed. Refresh the library and try again.";
inline constexpr std::string_view kTemplateDestinationChanged =
    "The template or Notes destination changed; no existing template was replaced.";
inline constexpr std::string_view kRootListRefused =
    "Choose at most 128 absolute Markdown library roots without parent path components.";
inline constexpr std::string_view kScanSuperseded = "The Markdown library scan was superseded.";

inline constexpr std::string_view folder_changed_text() { return kFolderChanged; }
inline constexpr std::string_view parent_changed_text() { return kParentChanged; }

// The display names of the scan's issue kinds, by kind number.
inline constexpr std::string_view kScanIssueNames[] = {
    "MissingRoot", "NotDirectory", "LinkedRoot",  "LinkedEntry",     "MountPoint",     "Hidden",
    "Package",     "NotRegular",   "TooLarge",    "InvalidUtf8",     "Changed",        "Unreadable",
    "Metadata",    "DisabledSnippet", "SnapshotBudget", "TraversalLimit", "FolderBudget", "UnsupportedPlatform"};

// The library error codes 5 (root list refused) and 6 (scan superseded) are this module's; the
// others are the Markdown library's.
std::string_view scan_error_text(std::uint8_t code);

bool is_safe_entry_name(std::string_view name);

// The directories of a path below the library root, each opened relative to the one before it;
// owns the descriptors and closes them all when dropped. Empty for the root itself.
struct DirectoryChain {
  std::vector<UniqueFd> directories;
  int deepest(int root_fd) const { return directories.empty() ? root_fd : directories.back().get(); }
};

struct ChainRefusal {
  std::string text;   // kEntryChanged
  int os_error = 0;   // the failed open's error number, when one failed
};

std::expected<DirectoryChain, ChainRefusal> open_directory_chain(std::string_view path, std::string_view root_path,
                                                                 int root_fd);

// mkdirat(directory, name, 0700); a name holding NUL fails as an invalid argument.
Status make_folder(int directory, std::string_view name);

// What the completeness test reads of a library scan report.
struct ScanReportMarks {
  bool stop_flags[4] = {false, false, false, false};
  std::vector<std::optional<std::uint8_t>> entry_problems;  // one per scanned entry, in list order
  std::map<std::uint8_t, std::uint64_t> skip_counts;
};

inline constexpr std::uint8_t kIncompleteSkipKinds[] = {10, 11, 12};

// True when the report does not cover the whole library. The first stop flag is the refresh's
// own concern and does not count here.
bool scan_incomplete(const ScanReportMarks& report);

// The non-empty components of a slash-separated path, in order.
std::vector<std::string_view> path_parts(std::string_view path);
// `name` below `folder`, with one slash between them.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace halvo::notes_library
