/*
 * Creates one folder or one empty note beneath a connected root and confirms that the entry
 * reached by path is the one just made. Both run functions check the names as text, open the root,
 * open the parent from the root's descriptor, create relative to that parent's descriptor, and
 * compare identities afterwards. A note creation then reloads the whole library. Failures come
 * back as user-facing text, while an empty optional means cancelled before anything was touched.
 */
#include "platform/notes_library/creation.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/utf8.h"
#include "platform/notes_library/path_rules.h"

namespace halvo::notes_library {
namespace {

// Null unless a test sets it, so both run functions test it before calling. It is a plain pointer
// without a lock, so set it before a creation starts on another thread.
void (*g_before_create)(const std::string&) = nullptr;

// ".." is refused because lies_under compares components as text: "/notes/../etc" would otherwise
// count as lying under "/notes".
bool absolute_plain(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (auto part : path_parts(path))
    if (part == "..") return false;
  return true;
}

// The enum value is the index, so kScanIssueNames must keep the order of ScanIssue.
std::string issue_text(ScanIssue issue) {
  return std::string(kScanIssueNames[static_cast<std::size_t>(issue)]);
}

// The pattern is known only at run time, so fmt cannot check it while compiling; a malformed one
// throws.
std::string format1(std::string_view pattern, std::string_view value) {
  return fmt::format(fmt::runtime(pattern), value);
}

}  // namespace

void set_creation_hook_for_testing(void (*before_create)(const std::string& folder)) { g_before_create = before_create; }

bool valid_entry_name(std::string_view name) { return is_safe_entry_name(name); }

// Only the text after the last dot counts: "a.MD" stays as it is, while "v1.2" becomes "v1.2.md".
std::string note_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && equals_ignoring_ascii_case(name.substr(dot + 1), "md")) return std::string(name);
  return std::string(name) + ".md";
}

// Compares whole components, so "/notes2" does not lie under "/notes". The size test must come
// first, since std::equal reads as many parts of the path as the folder has.
bool lies_under(std::string_view path, std::string_view folder, bool or_equal) {
  auto p = path_parts(path), f = path_parts(folder);
  if (p.size() < f.size() || (!or_equal && p.size() == f.size())) return false;
  return std::equal(f.begin(), f.end(), p.begin());
}

std::optional<std::string> root_for(const std::vector<std::string>& roots, std::string_view folder) {
  std::optional<std::string> best;
  std::size_t depth = 0;
  for (const auto& root : roots) {
    if (!lies_under(folder, root, true)) continue;
    const auto d = path_parts(root).size();
    // With roots "/n" and "/n/work", the folder "/n/work/x" gets "/n/work", because depth 2 beats
    // depth 1.
    if (!best || d >= depth) {
      best = root;
      depth = d;
    }
  }
  return best;
}

FolderCreation run_folder_creation(const std::string& root_path, const std::string& parent, const std::string& name,
                                   const std::atomic<bool>& cancel) {
  using Fail = std::unexpected<std::string>;
  // The only look at the cancel flag: once past it, the creation runs to its end and reports what
  // happened.
  if (cancel.load()) return std::nullopt;
  if (!valid_entry_name(name)) return Fail(std::string(kFolderNameInvalid));
  if (!absolute_plain(root_path) || !absolute_plain(parent) || !lies_under(parent, root_path, true))
    return Fail(std::string(kParentChanged));
  auto root = open_root(root_path);
  if (!root)
    return Fail(format1(kRootOpenFailed, root.error().os_error ? std::string(std::strerror(root.error().os_error))
                                                               : issue_text(root.error().issue)));
  auto chain = open_directory_chain(parent, root->path, root->fd.get());
  if (!chain) {
    if (chain.error().os_error) return Fail(format1(kParentOpenFailed, std::strerror(chain.error().os_error)));
    return Fail(std::string(kParentChanged));
  }
  // The descriptor stays owned by the chain or the root, so both must outlive its last use below.
  const int folder_fd = chain->deepest(root->fd.get());
  // The second walk catches a parent that was moved while the first was under way.
  if (reach_folder(*root, folder_fd, parent) || reach_folder(*root, folder_fd, parent)) return Fail(std::string(kParentChanged));
  if (g_before_create) g_before_create(parent);
  if (auto made = make_folder(folder_fd, name); !made) return Fail(format1(kFolderCreateFailed, made.error().message));
  // From here on a folder exists on disk, so the later failures say that one may remain. A link
  // put in its place is not followed.
  UniqueFd created(open_subfolder(folder_fd, name));
  if (!created) return Fail(format1(kFolderUnverified, std::strerror(errno)));
  auto own = descriptor_identity(created.get(), false);
  if (!own) return Fail(format1(kFolderUnverified, own.error()));
  // Compares the name's entry with the open descriptor by device and inode only, since times and
  // size may change as others use the folder. The second round catches a swap during the first.
  for (int round = 0; round < 2; ++round) {
    auto by_name = entry_identity(folder_fd, name);
    if (!by_name || !S_ISDIR(by_name->mode) || by_name->device != own->device || by_name->inode != own->inode ||
        reach_folder(*root, folder_fd, parent))
      return Fail(std::string(kFolderChangedWhileCreating));
  }
  return join_path(parent, name);
}

NoteCreation run_note_creation(const std::string& root_path, const std::string& folder, const std::string& name,
                               const std::vector<std::string>& roots, const std::atomic<bool>& cancel) {
  using Fail = std::unexpected<std::string>;
  if (cancel.load()) return std::nullopt;
  if (!valid_entry_name(name)) return Fail(std::string(kNoteNameInvalid));
  const std::string file = note_file_name(name);
  if (!absolute_plain(root_path) || !absolute_plain(folder) || !lies_under(folder, root_path, true))
    return Fail(std::string(kFolderChanged));
  auto root = open_root(root_path);
  if (!root) return Fail(std::string(kFolderChanged));
  auto chain = open_directory_chain(folder, root->path, root->fd.get());
  if (!chain) return Fail(std::string(kFolderChanged));
  const int folder_fd = chain->deepest(root->fd.get());
  if (reach_folder(*root, folder_fd, folder)) return Fail(std::string(kFolderChanged));
  if (g_before_create) g_before_create(folder);
  // c_str() ends at the first NUL, so a name such as "a", NUL, "b" would create "a.md"-less "a"
  // instead of the name asked for.
  if (file.find('\0') != std::string::npos) return Fail(format1(kNoteCreateFailed, std::strerror(EINVAL)));
  // One exclusive step beneath the folder, no link followed anywhere on the way.
  struct open_how how {};
  // O_EXCL makes the call fail with EEXIST when the name is taken, even by a dangling link, so an
  // existing note is neither opened nor truncated.
  how.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  how.mode = 0600;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // Called through syscall, so a failure is -1 with errno set. There is no fallback: a kernel
  // without openat2 makes the creation fail.
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, folder_fd, file.c_str(), &how, sizeof how)));
  if (!fd) return Fail(format1(kNoteCreateFailed, std::strerror(errno)));
  auto own = descriptor_identity(fd.get(), true);
  auto by_name = entry_identity(folder_fd, file);
  if (!own || !by_name || !S_ISREG(by_name->mode) || by_name->device != own->device || by_name->inode != own->inode ||
      reach_folder(*root, folder_fd, folder))
    return Fail(std::string(kNoteChangedWhileCreating));
  fd.reset();
  NoteCreated created{join_path(folder, file), std::nullopt};
  if (cancel.load()) return created;
  // Stays false, so the caller's cancel flag no longer reaches the reload once it has started.
  std::atomic<bool> fresh{false};
  created.library = load_library(roots, fresh);
  return created;
}

}  // namespace halvo::notes_library
