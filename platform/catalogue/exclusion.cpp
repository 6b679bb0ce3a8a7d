/*
 * Decides whether a path is left out of a walk, and finds which roots lie inside a given path. The
 * main check runs its rules one after another and stops at the first that matches, so a later rule
 * can add an exclusion but cannot cancel one. Comparisons work on the text alone, so links and
 * ".." are not resolved. Some rules compare characters and others compare components; only the
 * latter overlook repeated slashes and "." inside a path.
 */
#include "platform/catalogue/exclusion.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/utf8.h"
#include "platform/catalogue/program_folders.h"

namespace halvo::catalogue {
namespace {

// The next component of `path` at or after `start` that is neither empty nor ".": the rule asks
// this of every path a crawl meets, so it walks the text in place rather than splitting it.
bool next_component(std::string_view path, std::size_t& start, std::string_view& part) {
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    part = path.substr(start, end - start);
    // Stepping past the slash also ends the walk: after the last component start is path.size() +
    // 1, so the next call returns false.
    start = end + 1;
    if (!part.empty() && part != ".") return true;
  }
  return false;
}

// The next non-empty text between slashes ("." included).
bool next_segment(std::string_view path, std::size_t& start, std::string_view& part) {
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    part = path.substr(start, end - start);
    start = end + 1;
    if (!part.empty()) return true;
  }
  return false;
}

std::size_t count_components(std::string_view path) {
  std::size_t count = 0, at = 0;
  std::string_view part;
  while (next_component(path, at, part)) ++count;
  return count;
}

// Path lies at or under base when base's components begin path's components.
bool component_prefix(std::string_view path, std::string_view base) {
  // Both walks advance together, so "/a/b" begins "/a//b/c" but not "/a/bc". A base without
  // components, such as "/", begins every path.
  std::size_t p_at = 0, b_at = 0;
  std::string_view p, b;
  while (next_component(base, b_at, b))
    if (!next_component(path, p_at, p) || p != b) return false;
  return true;
}

bool ends_with_app(std::string_view segment) {
  if (segment.size() < 4) return false;
  std::string_view tail = segment.substr(segment.size() - 4);
  // Setting bit 0x20 lowers the letters, so "Mail.APP" matches as well.
  return tail[0] == '.' && (tail[1] | 0x20) == 'a' && (tail[2] | 0x20) == 'p' && (tail[3] | 0x20) == 'p';
}

// Keeps the home Library out when the home folder itself is a root. False means only that this
// rule does not exclude the path; is_excluded still applies the others.
bool home_library_excludes(std::string_view path, const sources::ExclusionConfiguration& configuration,
                           const std::string& home) {
  bool home_is_root = false;
  for (const auto& root : configuration.roots)
    if (root == home) home_is_root = true;
  if (!home_is_root) return false;
  std::string library = home + "/Library";
  if (path != library && !path.starts_with(library + "/")) return false;
  // A root at or inside Library reopens just what it holds: with roots /u and /u/Library/Notes,
  // Notes passes while /u/Library/Caches stays out.
  for (const auto& root : configuration.roots)
    if (root != home && component_prefix(root, library) && component_prefix(path, root)) return false;
  if (component_prefix(path, library + "/CloudStorage") || component_prefix(path, library + "/Mobile Documents"))
    return false;
  return true;
}

}  // namespace

bool path_within(std::string_view path, std::string_view folder) {
  // Dropping trailing slashes makes "/docs/" and "/docs" act alike; "/" is spared because it would
  // become empty.
  if (folder != "/")
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") return path.starts_with("/");
  if (path == folder) return true;
  // The slash must follow the prefix: "/docs" holds "/docs/a" but not "/docs2".
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

namespace sources {

std::optional<std::filesystem::path> RootsWithin::next() {
  std::string base = path_.string();
  bool base_absolute = base.starts_with("/");
  auto base_parts = path_components(base);
  while (at_ < roots_.size()) {
    // at_ moves on before the tests, so the call after a match resumes at the following root.
    const auto& root = roots_[at_++];
    std::string text = root.string();
    // Splitting drops the leading slash, so without this test "/a" and "a" would look equal.
    if (text.starts_with("/") != base_absolute) continue;
    auto parts = path_components(text);
    // The size test must come first, because std::equal reads as many root components as the base
    // has.
    if (parts.size() >= base_parts.size() && std::equal(base_parts.begin(), base_parts.end(), parts.begin()))
      return root;
  }
  return std::nullopt;
}

ExclusionConfiguration installed_exclusion(const std::vector<std::string>& roots,
                                           const std::vector<std::string>& content_roots,
                                           std::vector<std::string> excluded_directories,
                                           std::vector<std::string> ignored_patterns) {
  ExclusionConfiguration policy;
  policy.roots = roots;
  policy.roots.insert(policy.roots.end(), content_roots.begin(), content_roots.end());
  policy.excluded_directories = std::move(excluded_directories);
  policy.ignored_patterns = std::move(ignored_patterns);
  return policy;
}

bool match_pattern(std::string_view pattern, std::string_view text) {
  // A C string ends at its first NUL, so without this test fnmatch would compare only the text
  // before it.
  if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) return false;
  std::string p(pattern), t(text);
  return ::fnmatch(p.c_str(), t.c_str(), FNM_CASEFOLD) == 0;
}

bool is_excluded(std::string_view path, const ExclusionConfiguration& configuration) {
  const char* home = std::getenv("HOME");
  // Stays empty when HOME is unset or not valid UTF-8, which turns the home library rule off.
  std::optional<std::string> value;
  if (home && is_valid_utf8(home)) value = home;
  return is_excluded(path, configuration, value);
}

bool is_excluded(std::string_view path, const ExclusionConfiguration& configuration,
                 const std::optional<std::string>& home) {
  for (const auto& folder : program_folders())
    if (path_within(path, folder)) return true;
  if (home && home_library_excludes(path, configuration, *home)) return true;
  for (const auto& folder : configuration.excluded_directories)
    if (path_within(path, folder)) return true;
  // Hidden names count only below the deepest root that holds the path.
  const std::string* best = nullptr;
  // Remains 0 when no root holds the path; a dot name at any level then excludes it.
  std::size_t best_depth = 0;
  for (const auto& root : configuration.roots) {
    if (!component_prefix(path, root)) continue;
    std::size_t depth = count_components(root);
    if (!best || depth >= best_depth) {
      best = &root;
      best_depth = depth;
    }
  }
  {
    std::size_t at = 0, index = 0;
    std::string_view part;
    // With root /u/.notes the depth is 2: /u/.notes/a passes, while /u/.notes/.git has a dot name
    // at index 2 and is excluded.
    for (; next_component(path, at, part); ++index)
      if (index >= best_depth && part.starts_with(".")) return true;
  }
  std::string_view segment;
  for (std::size_t at = 0; next_segment(path, at, segment);) {
    for (const auto& name : configuration.excluded_names)
      if (segment == name) return true;
    if (ends_with_app(segment)) return true;
  }
  for (const auto& pattern : configuration.ignored_patterns) {
    if (pattern.find('\0') != std::string::npos) continue;
    if (pattern.find('/') != std::string::npos) {
      if (match_pattern(pattern, path)) return true;
    } else {
      for (std::size_t at = 0; next_segment(path, at, segment);)
        if (match_pattern(pattern, segment)) return true;
    }
  }
  return false;
}

}  // namespace sources
}  // namespace halvo::catalogue
