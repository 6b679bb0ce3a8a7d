#include "platform/catalogue/exclusion.h"

#include <fnmatch.h>

#include <cstdlib>

#include "foundation/utf8.h"

namespace halvo::catalogue {
namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

// Path lies at or under base when base's components begin path's components.
bool component_prefix(std::string_view path, std::string_view base) {
  auto p = components(path);
  auto b = components(base);
  if (b.size() > p.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (p[i] != b[i]) return false;
  return true;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool home_library_excludes(std::string_view path, const sources::ExclusionConfiguration& configuration,
                           const std::string& home) {
  bool home_is_root = false;
  for (const auto& root : configuration.roots)
    if (root == home) home_is_root = true;
  if (!home_is_root) return false;
  std::string library = home + "/Library";
  if (path != library && !path.starts_with(library + "/")) return false;
  for (const auto& root : configuration.roots)
    if (root != home && component_prefix(root, library) && component_prefix(path, root)) return false;
  if (component_prefix(path, library + "/CloudStorage") || component_prefix(path, library + "/Mobile Documents"))
    return false;
  return true;
}

}  // namespace

bool path_within(std::string_view path, std::string_view folder) {
  if (folder != "/")
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") return path.starts_with("/");
  if (path == folder) return true;
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

namespace sources {

bool match_pattern(std::string_view pattern, std::string_view text) {
  if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) return false;
  std::string p(pattern), t(text);
  return ::fnmatch(p.c_str(), t.c_str(), FNM_CASEFOLD) == 0;
}

bool is_excluded(std::string_view path, const ExclusionConfiguration& configuration) {
  const char* home = std::getenv("HOME");
  std::optional<std::string> value;
  if (home && is_valid_utf8(home)) value = home;
  return is_excluded(path, configuration, value);
}

bool is_excluded(std::string_view path, const ExclusionConfiguration& configuration,
                 const std::optional<std::string>& home) {
  if (home && home_library_excludes(path, configuration, *home)) return true;
  for (const auto& folder : configuration.excluded_directories)
    if (path_within(path, folder)) return true;
  // Hidden names count only below the deepest root that holds the path.
  const std::string* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& root : configuration.roots) {
    if (!component_prefix(path, root)) continue;
    std::size_t depth = components(root).size();
    if (!best || depth >= best_depth) {
      best = &root;
      best_depth = depth;
    }
  }
  auto parts = components(path);
  for (std::size_t i = best ? best_depth : 0; i < parts.size(); ++i)
    if (parts[i].starts_with(".")) return true;
  auto segs = segments(path);
  for (auto segment : segs)
    for (const auto& name : configuration.excluded_names)
      if (segment == name) return true;
  for (auto segment : segs) {
    std::string lowered = ascii_lowercase(segment);
    if (lowered.ends_with(".app")) return true;
  }
  for (const auto& pattern : configuration.ignored_patterns) {
    if (pattern.find('\0') != std::string::npos) continue;
    if (pattern.find('/') != std::string::npos) {
      if (match_pattern(pattern, path)) return true;
    } else {
      for (auto segment : segs)
        if (match_pattern(pattern, segment)) return true;
    }
  }
  return false;
}

}  // namespace sources
}  // namespace halvo::catalogue
