#pragma once
// Which folder to open, and which entry to select in it, for a path; and which paths of a list
// are existing directories. Blocking file-system queries, no state.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/file_error.h"

namespace halvo::files {

inline constexpr std::string_view kHomeUnavailable = "Home folder is unavailable";
inline constexpr std::string_view kNoParentFolder = "File has no parent folder";

// "~" and "~/..." against HOME; a relative path joined to the working directory; "." dropped and
// ".." removing the component before it, lexically.
std::expected<std::string, FileError> expand_home_path(const std::string& path);

struct FolderLocation {
  std::string folder;
  std::optional<std::string> select;
  friend bool operator==(const FolderLocation&, const FolderLocation&) = default;
};
std::expected<FolderLocation, FileError> folder_for_path(const std::string& path);

// The paths that name existing directories (links followed), order kept.
std::vector<std::string> retain_directories(std::vector<std::string> paths);

}  // namespace halvo::files
