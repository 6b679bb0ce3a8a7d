#pragma once
// The worker path scope: a worker touches only files below its project's workspace, inside the
// relative paths saved for it, with at most the three file tools. Secret-bearing and hidden
// names are never reachable. Every failure is one short code, returned as the error message.
//
//   auto admitted = scope::admit({workspace, bot.relative_paths, bot.allowed_tool_ids});
//   if (!admitted) fail_task("... " + admitted.error().message);   // e.g. "project_path_forbidden"
//   ...
//   HALVO_TRY_STATUS(scope::check_scope_unchanged(scope, admitted->workspace.get()));

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::projects::scope {

inline constexpr std::string_view kScopeInvalid = "project_scope_invalid";
inline constexpr std::string_view kPathForbidden = "project_path_forbidden";
inline constexpr std::string_view kPathUnavailable = "project_path_unavailable";
inline constexpr std::string_view kFileTooLarge = "project_file_too_large";
inline constexpr std::string_view kScopeChanged = "project_scope_changed";

inline constexpr std::size_t kMaxPathBytes = 2048;
inline constexpr std::size_t kMaxAllowedPaths = 32;
inline constexpr std::size_t kMaxTools = 3;
inline constexpr std::size_t kMaxFileBytes = 65'536;

struct Scope {
  std::string workspace;
  std::vector<std::string> allowed_paths;
  std::vector<std::string> tools;
};

struct Admitted {
  UniqueFd workspace;  // pins the checked directory
};

// Protected entry names: hidden names, secret stores and key files (ASCII case ignored).
bool is_protected_name(std::string_view name);
Result<std::vector<std::string>> check_relative_path(std::string_view path);
Result<UniqueFd> open_entry(int directory, std::string_view name, int flags);
Status check_file(int descriptor);
Result<UniqueFd> open_workspace(std::string_view path);
Result<Admitted> admit(const Scope& scope);
// The workspace path must still name the directory admission pinned.
Status check_scope_unchanged(const Scope& scope, int pinned_workspace);

}  // namespace halvo::projects::scope
