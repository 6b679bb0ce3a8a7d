#pragma once
// The three file tools a worker may ask the host for, executed inside the run's tool grant:
// paths are opened one component at a time below the pinned workspace, never following links.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::projects::tools {

inline constexpr std::size_t kMaxFileBytes = 65'536;
inline constexpr std::size_t kMaxDirectoryReads = 1024;
inline constexpr std::size_t kMaxListedEntries = 128;

// Kept by the host, never sent to the worker.
struct ToolGrant {
  int directory = -1;  // the pinned workspace directory
  std::vector<std::string> prefixes;
  std::vector<std::string> tools;
};

// A relative tool path, normalised, or "project_path_forbidden".
Result<std::string> check_project_path(std::string_view path);
// Opens `path` below `directory` (intermediate components as directories, no links followed).
Result<UniqueFd> open_beneath(int directory, std::string_view path, int flags);
// A file opened for reading: regular, one link, at most 64 KiB.
Status check_opened_file(int descriptor);

// The tool's result object, or {"ok": false, "error": code} for a refusal answered to the
// worker; `grant_check` re-checks the grant against the project's scope.
json::Value execute_tool(const ToolGrant& grant, std::string_view name, const json::Value& arguments,
                         const std::function<Status()>& grant_check);

}  // namespace halvo::projects::tools
