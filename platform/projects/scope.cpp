/*
 * Decides whether a worker's saved scope may be used. admit checks counts, tool names and relative
 * paths as plain text, then opens the workspace one directory at a time from the root and walks
 * the allowed paths below it. The descriptor it returns pins the workspace, and
 * check_scope_unchanged later compares it with whatever the path names by then. Text rules run
 * before file system calls, so malformed input is refused without touching the disk.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "foundation/private_file.h"
#include "foundation/utf8.h"

namespace halvo::projects::scope {
namespace {

std::unexpected<Error> code(std::string_view text) { return fail(std::string(text)); }

constexpr std::array<std::string_view, 13> kProtectedNames = {
    "library",  "secrets",   "credentials", "credentials.json", "credentials.toml", "keychains",           "id_rsa",
    "id_ed25519", "id_ecdsa", "auth.json",  "token.json",       "tokens.json",      "service-account.json"};
constexpr std::array<std::string_view, 6> kProtectedSuffixes = {".pem", ".key", ".p12", ".pfx", ".keychain",
                                                                ".keychain-db"};
constexpr std::array<std::string_view, 7> kSystemRoots = {"/System", "/Library", "/etc", "/private/etc",
                                                          "/dev",    "/proc",    "/sys"};
constexpr std::array<std::string_view, 3> kTools = {"read_file", "list_directory", "write_file"};

// Backslash, colon, and the C0 and C1 controls (U+0000 to U+001F, U+007F to U+009F).
bool has_refused_character(std::string_view text) {
  return text.find_first_of("\\:") != std::string_view::npos || ascii::has_c0_or_c1(text);
}

// Keeps empty parts so that callers can refuse them: "a//b" gives "a", "" and "b", and an empty
// path gives one empty part. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Matches whole components: "/etc" and "/etc/x" count, "/etcetera" does not. Equality is tested
// first, so in the second test the path is longer than the root and the index is in range.
bool is_system_path(std::string_view path) {
  for (std::string_view root : kSystemRoots)
    if (path == root || (path.starts_with(root) && path[root.size()] == '/')) return true;
  return false;
}

}  // namespace

bool is_protected_name(std::string_view name) {
  std::string lower = ascii::lower(name);
  if (lower.starts_with('.')) return true;
  for (std::string_view exact : kProtectedNames)
    if (lower == exact) return true;
  for (std::string_view suffix : kProtectedSuffixes)
    if (lower.ends_with(suffix)) return true;
  return false;
}

// One bad part refuses the whole path: "src/.env/x" fails on ".env", and "src/" fails on the empty
// part after the slash.
Result<std::vector<std::string>> check_relative_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes || has_refused_character(path)) return code(kPathForbidden);
  std::vector<std::string> components;
  for (std::string_view part : split(path)) {
    if (part.empty() || part == "." || part == ".." || is_protected_name(part)) return code(kPathForbidden);
    components.emplace_back(part);
  }
  return components;
}

// O_NOFOLLOW guards only the last component, so callers pass a single component at a time.
// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
Result<UniqueFd> open_entry(int directory, std::string_view name, int flags) {
  // c_str() would stop at an embedded NUL and open a shorter name than the one given.
  if (name.find('\0') != std::string_view::npos) return code(kPathForbidden);
  std::string text(name);
  UniqueFd fd(::openat(directory, text.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kPrivateFileMode));
  if (!fd) return code(kPathUnavailable);
  return fd;
}

Status check_file(int descriptor) {
  struct stat status{};
  if (::fstat(descriptor, &status) != 0) return code(kPathUnavailable);
  // A link count above one means the file has another name, possibly outside the workspace.
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return code(kPathForbidden);
  if (static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) return code(kFileTooLarge);
  return {};
}

Result<UniqueFd> open_workspace(std::string_view path) {
  if (!is_valid_utf8(path) || path.empty() || path.front() != '/' || path.size() > kMaxPathBytes ||
      has_refused_character(path))
    return code(kScopeInvalid);
  // With the leading slash cut, "/" leaves one empty part and is refused, as is a trailing slash.
  std::vector<std::string_view> parts = split(path.substr(1));
  for (std::string_view part : parts)
    if (part.empty() || part == "." || part == "..") return code(kScopeInvalid);
  std::string text(path);
  // The path must already be canonical: one that passes through a symbolic link is refused, not
  // resolved. A null result counts as different, and free accepts null.
  char* canonical = ::realpath(text.c_str(), nullptr);
  bool same = canonical && text == canonical;
  std::free(canonical);
  if (!same || is_system_path(path)) return code(kScopeInvalid);
  // Only the home directory itself is refused here; directories below it can pass.
  if (const char* home = std::getenv("HOME"); home && text == home) return code(kScopeInvalid);
  for (std::string_view part : parts)
    if (part != ".worktrees" && is_protected_name(part)) return code(kScopeInvalid);
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return code(kPathUnavailable);
  // Each component is opened from the previous descriptor without following links, so one swapped
  // for a link after the realpath check fails here.
  for (std::string_view part : parts) current = HALVO_TRY(open_entry(current.get(), part, O_RDONLY | O_DIRECTORY));
  struct stat status{};
  if (::fstat(current.get(), &status) != 0 || status.st_uid != ::geteuid()) return code(kScopeInvalid);
  return current;
}

Result<Admitted> admit(const Scope& scope) {
  // A scope without paths must have no tools either; a scope with paths may still have no tools.
  bool shape_ok = scope.allowed_paths.empty() ? scope.tools.empty()
                                              : scope.allowed_paths.size() <= kMaxAllowedPaths &&
                                                    scope.tools.size() <= kMaxTools;
  std::set<std::string_view> seen;
  for (const auto& tool : scope.tools) {
    bool known = false;
    for (std::string_view candidate : kTools) known = known || tool == candidate;
    shape_ok = shape_ok && known && seen.insert(tool).second;
  }
  if (!shape_ok) return code(kScopeInvalid);
  std::vector<std::vector<std::string>> walks;
  for (const auto& path : scope.allowed_paths) walks.push_back(HALVO_TRY(check_relative_path(path)));
  Admitted admitted{HALVO_TRY(open_workspace(scope.workspace))};
  for (const auto& components : walks) {
    // The walk starts on a duplicate, because moving down replaces current and would otherwise
    // close the pinned descriptor.
    UniqueFd current(::fcntl(admitted.workspace.get(), F_DUPFD_CLOEXEC, 0));
    if (!current) return code(kPathUnavailable);
    for (std::size_t i = 0; i < components.size(); ++i) {
      const std::string& name = components[i];
      auto opened = open_entry(current.get(), name, O_RDONLY);
      if (!opened) {
        struct stat status{};
        // A missing entry ends this walk without an error, so a path that does not exist yet is
        // admitted.
        if (::fstatat(current.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) break;
        return code(kScopeInvalid);  // a symbolic link, or an entry that cannot be opened
      }
      struct stat status{};
      if (::fstat(opened->get(), &status) != 0) return code(kScopeInvalid);
      if (S_ISDIR(status.st_mode)) {
        current = std::move(*opened);
      } else if (S_ISREG(status.st_mode)) {
        HALVO_TRY_STATUS(check_file(opened->get()));
        // A regular file may only be the last component: for "a/b", a file named "a" is refused.
        if (i + 1 != components.size()) return code(kScopeInvalid);
      } else {
        return code(kScopeInvalid);
      }
    }
  }
  return admitted;
}

Status check_scope_unchanged(const Scope& scope, int pinned_workspace) {
  // Runs the full workspace check again, then compares device and inode, so another directory put
  // under the same path is noticed.
  UniqueFd reopened = HALVO_TRY(open_workspace(scope.workspace));
  struct stat pinned{};
  struct stat now{};
  if (::fstat(pinned_workspace, &pinned) != 0 || ::fstat(reopened.get(), &now) != 0 || pinned.st_dev != now.st_dev ||
      pinned.st_ino != now.st_ino)
    return code(kScopeChanged);
  return {};
}

}  // namespace halvo::projects::scope
