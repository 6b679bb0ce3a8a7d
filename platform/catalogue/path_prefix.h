#pragma once
// Whether one path lies at or below another, compared component by component, so that
// "/a/b" holds "/a/b/c" but not "/a/bc".

#include <algorithm>
#include <filesystem>
#include <vector>

namespace halvo::paths {

// True when at least one path of `list` starts with `path` (a path starts with itself).
inline bool any_starts_with(const std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
  return std::ranges::any_of(list, [&](const std::filesystem::path& item) {
    return std::mismatch(path.begin(), path.end(), item.begin(), item.end()).first == path.end();
  });
}

}  // namespace halvo::paths
