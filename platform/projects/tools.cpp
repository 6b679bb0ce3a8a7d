/*
 * Carries out a worker's file tool calls inside a grant and turns each outcome into a JSON object,
 * either the result or an error code. execute_tool checks the tool name, the arguments, the path
 * and the current grant in that order before a file is touched, then hands the normalised path to
 * one of three functions. Those reach the file through open_beneath, which walks down from the
 * workspace descriptor one component at a time. Writing goes through a temporary file in the
 * target directory.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "platform/projects/scope.h"

namespace halvo::projects::tools {
namespace {

std::unexpected<Error> code(std::string_view text) { return fail(std::string(text)); }

json::Value refused(std::string_view reason) {
  return json::Value::object({{"error", std::string(reason)}, {"ok", false}});
}

// The character after the prefix must be a slash: "docs" covers "docs/a" but not "docs-old/a",
// where that character is '-'. The prefix "." covers the whole workspace.
bool under_prefix(std::string_view path, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes)
    if (prefix == "." || path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/')) return true;
  return false;
}

std::pair<std::string, std::string> split_parent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// An empty path means the workspace itself, as for a file written at its top. It returns a
// duplicate, so the caller can close the result without closing the grant's descriptor.
Result<UniqueFd> open_directory_path(int directory, std::string_view path) {
  if (path.empty()) {
    UniqueFd copy(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!copy) return code(scope::kPathUnavailable);
    return copy;
  }
  return open_beneath(directory, path, O_RDONLY | O_DIRECTORY);
}

json::Value read_file(int directory, const std::string& path) {
  auto fd = open_beneath(directory, path, O_RDONLY);
  if (!fd) return refused(fd.error().message);
  // Checks the descriptor that is about to be read, so a rename in between cannot swap in another
  // file.
  if (auto checked = check_opened_file(fd->get()); !checked) return refused(checked.error().message);
  // One byte more than the limit, so a file that grew after the size check is noticed: 65,537
  // bytes read means too large.
  std::string content(kMaxFileBytes + 1, '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    ssize_t n = ::read(fd->get(), content.data() + have, content.size() - have);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxFileBytes) return refused(scope::kFileTooLarge);
  content.resize(have);
  if (!is_valid_utf8(content)) return refused("project_file_not_text");
  return json::Value::object({{"content", std::move(content)}, {"ok", true}, {"path", path}});
}

json::Value list_directory(int directory, const std::string& path) {
  auto fd = open_directory_path(directory, path == "." ? "" : path);
  if (!fd) return refused(fd.error().message);
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a duplicate
  // while fd stays usable for fstatat.
  int listing = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return refused(scope::kPathUnavailable);
  }
  std::vector<std::pair<std::string, json::Value>> entries;
  std::size_t reads = 0;
  bool too_large = false;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Counts skipped names too, so a directory full of entries that are not listed still ends the
    // scan, at the 1,025th name.
    if (++reads > kMaxDirectoryReads) {
      too_large = true;
      break;
    }
    std::string relative = path == "." ? name : path + "/" + name;
    if (!check_project_path(relative)) continue;
    struct stat status{};
    // Looks at the entry itself and not at a link's target, so symbolic links are neither file nor
    // directory and drop out below. An entry that vanished since readdir is skipped.
    if (::fstatat(fd->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool is_dir = S_ISDIR(status.st_mode);
    bool is_file = S_ISREG(status.st_mode) && status.st_nlink == 1;
    if (!is_dir && !is_file) continue;
    if (entries.size() >= kMaxListedEntries) {
      too_large = true;
      break;
    }
    entries.emplace_back(relative, json::Value::object({{"kind", is_dir ? "directory" : "file"},
                                                        {"path", relative},
                                                        {"size", static_cast<std::uint64_t>(status.st_size)}}));
  }
  ::closedir(dir);
  if (too_large) return refused("project_directory_too_large");
  // readdir promises no order, so sorting makes the listing repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Value::Array list;
  for (auto& [key, value] : entries) list.push_back(std::move(value));
  return json::Value::object({{"entries", json::Value(std::move(list))}, {"ok", true}, {"path", path}});
}

// Creates a new file and never overwrites: the content is written and synced under a random
// temporary name, then linked to the final one. A reader therefore finds either no file or the
// complete one under that name, and a failure before the link leaves the name unused.
json::Value write_file(int directory, const std::string& path, const std::string& content) {
  if (content.size() > kMaxFileBytes) return refused(scope::kFileTooLarge);
  auto [parent_path, name] = split_parent(path);
  auto parent = open_directory_path(directory, parent_path);
  if (!parent) return refused(parent.error().message);
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return refused("project_write_failed");
  std::string temporary = ".yolm-" + ascii::hex(random, sizeof random);
  UniqueFd fd(::openat(parent->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return refused("project_write_failed");
  auto cleanup = [&] { ::unlinkat(parent->get(), temporary.c_str(), 0); };
  if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) {
    cleanup();
    return refused("project_write_failed");
  }
  // linkat never replaces an existing name.
  if (::linkat(parent->get(), temporary.c_str(), parent->get(), name.c_str(), 0) != 0) {
    // Saved first, because the unlink in cleanup may change errno.
    int error = errno;
    cleanup();
    return refused(error == EEXIST ? "project_artifact_exists" : "project_write_failed");
  }
  // Until the temporary name is gone the file has two links, which check_opened_file rejects.
  // Syncing the directory makes the new name last through a crash.
  if (::unlinkat(parent->get(), temporary.c_str(), 0) != 0 || ::fsync(parent->get()) != 0)
    return refused("project_write_failed");
  return json::Value::object(
      {{"bytes", static_cast<std::uint64_t>(content.size())}, {"ok", true}, {"path", path}});
}

}  // namespace

Result<std::string> check_project_path(std::string_view path) {
  auto components = HALVO_TRY(scope::check_relative_path(path));
  std::string normalised;
  for (const auto& component : components) normalised += (normalised.empty() ? "" : "/") + component;
  return normalised;
}

// Opens "docs/a.txt" in two steps: "docs" as a directory, then "a.txt" inside it with the caller's
// flags. A failure at either step is reported as unavailable, while a malformed path is forbidden.
Result<UniqueFd> open_beneath(int directory, std::string_view path, int flags) {
  auto components = check_project_path(path);
  if (!components) return code(scope::kPathForbidden);
  UniqueFd current(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (!current) return code(scope::kPathUnavailable);
  std::string_view rest = *components;
  std::string normalised = *components;
  rest = normalised;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    auto opened = scope::open_entry(current.get(), component, last ? flags : O_RDONLY | O_DIRECTORY);
    if (!opened) return code(scope::kPathUnavailable);
    // Closes the previous directory; the first one is a duplicate, so the caller's descriptor
    // stays open.
    current = std::move(*opened);
    if (last) return current;
    rest.remove_prefix(slash + 1);
  }
}

// A link count other than one is refused because the same file then also has a name elsewhere,
// perhaps outside the granted prefixes.
Status check_opened_file(int descriptor) {
  struct stat status{};
  if (::fstat(descriptor, &status) != 0) return code(scope::kPathUnavailable);
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return code(scope::kPathForbidden);
  if (static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes) return code(scope::kFileTooLarge);
  return {};
}

json::Value execute_tool(const ToolGrant& grant, std::string_view name, const json::Value& arguments,
                         const std::function<Status()>& grant_check) {
  if (std::find(grant.tools.begin(), grant.tools.end(), name) == grant.tools.end())
    return refused("project_tool_forbidden");
  bool writes = name == "write_file";
  // The count must match exactly, so an unknown extra member is refused: a read_file call with
  // "path" and "extra" has two members where one is allowed.
  std::size_t members = writes ? 2 : 1;
  const json::Value* path = arguments.is_object() ? arguments.find("path") : nullptr;
  const json::Value* content = writes && arguments.is_object() ? arguments.find("content") : nullptr;
  if (!arguments.is_object() || arguments.as_object().size() != members || !path || !path->is_string() ||
      (writes && (!content || !content->is_string())))
    return refused("project_arguments_invalid");
  auto normalised = check_project_path(path->as_string());
  if (!normalised) return refused(normalised.error().message);
  if (!under_prefix(*normalised, grant.prefixes)) return refused(scope::kPathForbidden);
  // Runs last before the file access, so a grant that has changed since the run began stops the
  // call.
  if (auto checked = grant_check(); !checked) return refused(checked.error().message);
  if (name == "read_file") return read_file(grant.directory, *normalised);
  if (name == "list_directory") return list_directory(grant.directory, *normalised);
  if (name == "write_file") return write_file(grant.directory, *normalised, content->as_string());
  // Reached when the grant lists a tool name that has no implementation here.
  return refused("project_tool_forbidden");
}

}  // namespace halvo::projects::tools
