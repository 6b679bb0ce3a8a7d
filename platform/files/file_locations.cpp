/*
 * Resolves a path to the folder to open. folder_for_path expands the text with expand_home_path,
 * asks the file system what it names, and for anything but a directory returns the parent with the
 * entry to select. retain_directories filters a list by the same directory test.
 */
#include "platform/files/file_locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace halvo::files {

std::expected<std::string, FileError> expand_home_path(const std::string& path) {
  std::string absolute;
  if (path == "~" || path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as missing; otherwise "~/a" would become "/a".
    if (home == nullptr || *home == '\0') return std::unexpected(FileError{FileErrorKind::not_found, std::string(kHomeUnavailable)});
    absolute = std::string(home) + path.substr(1);
  } else if (!path.starts_with("/")) {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return std::unexpected(system_error(errno));
    absolute = std::string(buffer) + "/" + path;
  } else {
    absolute = path;
  }
  // The parts are views into `absolute`, which must stay unchanged until they are joined.
  // "/a/./b/../c/" leaves a and c, giving "/a/c".
  std::vector<std::string_view> parts;
  std::string_view rest(absolute);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so "/../a" is "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

std::expected<FolderLocation, FileError> folder_for_path(const std::string& path) {
  auto expanded = expand_home_path(path);
  if (!expanded) return std::unexpected(expanded.error());
  struct stat status{};
  if (::stat(expanded->c_str(), &status) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(status.st_mode)) return FolderLocation{*expanded, std::nullopt};
  auto slash = expanded->rfind('/');
  if (slash == std::string::npos || *expanded == "/")
    return std::unexpected(FileError{FileErrorKind::invalid_input, std::string(kNoParentFolder)});
  // A file directly under the root, such as "/a", has its slash at 0, and a plain cut would give
  // an empty folder.
  std::string parent = slash == 0 ? std::string("/") : expanded->substr(0, slash);
  return FolderLocation{parent, *expanded};
}

std::vector<std::string> retain_directories(std::vector<std::string> paths) {
  std::erase_if(paths, [](const std::string& path) {
    // Any stat failure, not just a missing path, drops the entry.
    struct stat status{};
    return ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode);
  });
  return paths;
}

}  // namespace halvo::files
