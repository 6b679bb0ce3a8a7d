/*
 * Copies a chosen Markdown file into the "Templates" folder of a destination without replacing a
 * file already there. The source is read completely before anything is created, and the folder is
 * then made or reused. The bytes go to a temporary file that is synced and hard-linked to the
 * final name, so under that name the template appears whole or not at all. Folders that refuse
 * hard links get an exclusive direct write instead.
 */
#include "platform/notes_library/templates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/notes_library/library.h"
#include "platform/notes_library/path_rules.h"

namespace halvo::notes_library {
namespace {

int write_all_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  // write() may take only part of the bytes, so the loop goes on from where it stopped; an
  // interrupted call is repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Both the temporary file and the direct write go through this pointer, so a test can make either
// fail. Passing null to the setter restores the real writer.
int (*g_write_all)(int, const std::string&) = write_all_bytes;

// Writes and syncs a new file, created exclusively; 0 or the error number. On failure the
// file stays for the caller to remove.
int write_new(int dir, const std::string& name, const std::string& bytes, bool& created) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Tells the caller whether the file is its own to remove. When the name already exists, O_EXCL
  // fails the open and this stays false.
  created = fd.valid();
  if (!fd) return errno;
  if (int err = g_write_all(fd.get(), bytes)) return err;
  if (::fsync(fd.get()) != 0) return errno;
  return 0;
}

}  // namespace

void set_template_write_for_testing(int (*write_all)(int, const std::string&)) {
  g_write_all = write_all ? write_all : write_all_bytes;
}

std::expected<std::string, std::string> import_template(const std::string& destination, const std::string& chosen) {
  using Fail = std::unexpected<std::string>;
  const auto changed = [] { return Fail(std::string(kTemplateDestinationChanged)); };
  bool plain = !chosen.empty() && chosen.front() == '/';
  for (std::size_t start = 0; plain && start < chosen.size();) {
    auto slash = chosen.find('/', start);
    // Compares whole components, so "/a/../b.md" is refused and "/a/..b.md" is not. For the last
    // component the length is huge and substr cuts it at the end.
    if (chosen.substr(start, slash - start) == "..") plain = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const auto dot = chosen.rfind('.');
  const auto last_slash = chosen.rfind('/');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension and is refused.
  if (!plain || dot == std::string::npos || (last_slash != std::string::npos && dot < last_slash) ||
      !equals_ignoring_ascii_case(std::string_view(chosen).substr(dot + 1), "md"))
    return Fail(std::string(kChooseMarkdownFile));
  const std::string parent = last_slash == 0 ? "/" : chosen.substr(0, last_slash);
  const std::string name = chosen.substr(last_slash + 1);
  if (parent.empty()) return Fail(std::string(kTemplateNoParent));
  if (name.empty()) return Fail(std::string(kTemplateNoName));

  auto source = open_root(parent);
  if (!source) return changed();
  auto listed = entry_identity(source->fd.get(), name);
  if (!listed) return changed();
  // Type and size are tested on the entry itself before any content is read.
  if (!S_ISREG(listed->mode) || listed->size > kMaxNoteBytes) return Fail(std::string(kTemplateNotRegular));
  std::atomic<bool> never{false};
  auto read = read_note(*source, source->fd.get(), chosen, *listed, never);
  if (!read) return changed();

  auto target_root = open_root(destination);
  if (!target_root) return changed();
  // An existing folder makes this fail too, which is fine as long as the name is a real directory.
  // AT_SYMLINK_NOFOLLOW keeps a symbolic link from passing as one, and the error reported is that
  // of the failed creation.
  if (auto made = make_folder(target_root->fd.get(), "Templates"); !made) {
    struct stat st {};
    if (::fstatat(target_root->fd.get(), "Templates", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return Fail(made.error().message);
  }
  UniqueFd templates(open_subfolder(target_root->fd.get(), "Templates"));
  if (!templates) return changed();
  const std::string folder = destination + (destination.ends_with('/') ? "" : "/") + "Templates";
  if (reach_folder(*target_root, templates.get(), folder)) return changed();
  const std::string target = folder + "/" + name;

  auto id = Uuid::random_v4();
  if (!id) return Fail(fmt::format(fmt::runtime(kTemplateIncomplete), target, id.error().message));
  // It must lie in the same folder, since a hard link cannot cross file systems; the random part
  // keeps two imports from meeting on one name.
  const std::string temporary = ".halvo-template-" + id->to_string() + ".tmp";
  bool created = false;
  if (int err = write_new(templates.get(), temporary, *read->text, created)) {
    if (created) ::unlinkat(templates.get(), temporary.c_str(), 0);
    return Fail(fmt::format(fmt::runtime(kTemplateIncomplete), target, std::strerror(err)));
  }
  std::optional<std::string> failure;
  // Unlike a plain rename, linkat fails when the name exists, so the test and the publication are
  // one step.
  if (::linkat(templates.get(), temporary.c_str(), templates.get(), name.c_str(), 0) != 0) {
    // Saved at once, because later calls may overwrite errno.
    const int err = errno;
    if (err == EEXIST) {
      failure = fmt::format(fmt::runtime(kTemplateExists), std::strerror(err));
    } else if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP) {
      // A folder that refuses hard links gets the final name created exclusively instead; a
      // failed write removes what this import itself created.
      bool own = false;
      if (int werr = write_new(templates.get(), name, *read->text, own)) {
        if (werr == EEXIST) failure = fmt::format(fmt::runtime(kTemplateExists), std::strerror(werr));
        else failure = fmt::format(fmt::runtime(kTemplateIncomplete), target, std::strerror(werr));
        // `own` is false when the name was already taken, so another file of that name is left
        // alone.
        if (own) ::unlinkat(templates.get(), name.c_str(), 0);
      }
    } else {
      failure = fmt::format(fmt::runtime(kTemplateIncomplete), target, std::strerror(err));
    }
  }
  ::unlinkat(templates.get(), temporary.c_str(), 0);
  // Returned only after the temporary name is gone, so success and failure clean up alike.
  if (failure) return Fail(std::move(*failure));
  (void)::fsync(templates.get());
  // If the folder was moved or replaced in the meantime, the path about to be returned would not
  // lead to the new file, so the import reports a change.
  if (reach_folder(*target_root, templates.get(), folder)) return changed();
  return target;
}

}  // namespace halvo::notes_library
