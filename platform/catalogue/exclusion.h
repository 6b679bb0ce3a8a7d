#pragma once
// The one rule every walker and watcher of the user's folders asks before looking at a path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::catalogue {

// True when `path` is `folder` or lies under it, compared as text.
bool path_within(std::string_view path, std::string_view folder);

// The components of a path; empty ones and "." do not count.
std::vector<std::string> path_components(std::string_view path);

namespace sources {

// The roots that lie at or below `path`, compared by components, one at a time in list order.
// Repeated "/" and a trailing "/" do not count; an absolute path never matches a relative one.
class RootsWithin {
 public:
  RootsWithin(const std::vector<std::filesystem::path>& roots, std::filesystem::path path)
      : roots_(roots), path_(std::move(path)) {}
  std::optional<std::filesystem::path> next();

 private:
  const std::vector<std::filesystem::path>& roots_;
  std::filesystem::path path_;
  std::size_t at_ = 0;
};
inline RootsWithin roots_within(const std::vector<std::filesystem::path>& roots, std::filesystem::path path) {
  return RootsWithin(roots, std::move(path));
}

// Folder names every search leaves out wherever they occur. They are names, not paths, so they
// live beside the excluded directories (which must be absolute) rather than among them.
inline constexpr const char* kAlwaysExcludedNames[] = {"node_modules", "DerivedData", "build", "dist",
                                                       "target",       "target-x",    "Pods",  "Backups"};

// The parts of a source configuration the rule reads.
struct ExclusionConfiguration {
  std::vector<std::string> roots;
  std::vector<std::string> excluded_directories;
  std::vector<std::string> ignored_patterns;
  std::vector<std::string> excluded_names;  // compared with each path component exactly
};

// The policy installed with a source configuration: what the writer's crawl and the content
// walk leave out, and so what passage search and citations leave out, so that a passage a search
// returns can be cited. Its roots are the name roots and then the content roots, so hidden names
// count below the root that holds a path (a content root may itself be a hidden folder). The
// always-excluded names belong to name search alone and are not part of it.
ExclusionConfiguration installed_exclusion(const std::vector<std::string>& roots,
                                           const std::vector<std::string>& content_roots,
                                           std::vector<std::string> excluded_directories,
                                           std::vector<std::string> ignored_patterns);

// Shell wildcard match with case folding; "*" and "?" also match "/".
bool match_pattern(std::string_view pattern, std::string_view text);

// The program's own folders (program_folders.h) are excluded before any rule of the
// configuration. Reads HOME for the home library rule.
bool is_excluded(std::string_view path, const ExclusionConfiguration& configuration);
// The same with HOME given (none: the home library rule is off).
bool is_excluded(std::string_view path, const ExclusionConfiguration& configuration,
                 const std::optional<std::string>& home);

}  // namespace sources
}  // namespace halvo::catalogue
