/*
 * Opens a text file as a baseline of identity and bytes, and later replaces that file only after a
 * fresh read has matched the baseline. read_writable_document builds the paths and the first
 * baseline; save_document_once takes both, checks, stages a temporary, checks again, renames,
 * reads the result back and stores the next baseline. The reads, the temporary and the rename of
 * one save go through a single directory descriptor, so a folder renamed meanwhile cannot split
 * the save across two places. The baseline belongs to the caller and has no lock here, so saves
 * that share one must run one after another.
 */
#include "platform/document/document_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>

#include <fmt/format.h>

#include "foundation/unique_fd.h"
#include "foundation/utf8.h"

namespace halvo::document {

namespace {

// Atomic because a test may set the hook while a save on another thread loads it; null means no
// hook is called.
std::atomic<SaveStepHook> save_step_hook{nullptr};

std::unexpected<IoError> errno_error() { return std::unexpected(io_error_from_errno(errno)); }
std::unexpected<IoError> io_fail(IoKind kind, std::string_view message) {
  return std::unexpected(IoError{kind, std::string(message)});
}

// The error names the requested path, not the resolved one, so a message shows the link the user
// opened. `replaced` tells the caller that the rename had already happened when the step failed.
DocumentSaveError save_error(const DocumentPaths& paths, SaveStage stage, std::uint64_t revision, IoError io,
                             bool replaced = false) {
  return DocumentSaveError{paths.requested, std::move(io.message), paths.generation, revision, replaced, stage, io.kind};
}

// The directory of `path` opened for reading and syncing, without following a final link.
std::expected<UniqueFd, IoError> open_parent(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  // A bare name such as "a.md" has no parent and is refused here; callers are expected to pass a
  // path with a directory in it.
  if (parent.empty() || !path.has_filename()) return io_fail(IoKind::InvalidInput, kNotRegular);
  // O_NOFOLLOW covers just the last component of the parent; links further up would still be
  // followed, which is why saves pass the canonical path.
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!dir) return errno_error();
  return dir;
}

std::expected<UniqueFd, IoError> open_document_at(int directory, const std::string& name) {
  struct stat st {};
  // The type is checked before opening, so a FIFO or device is turned away without being opened.
  // The entry can still change before the openat below: O_NOFOLLOW then refuses a link, O_NONBLOCK
  // keeps a FIFO from hanging the open, and document_identity checks the type again on the
  // descriptor.
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_error();
  if (!S_ISREG(st.st_mode)) return io_fail(IoKind::InvalidInput, kNotRegular);
  UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd) return errno_error();
  return fd;
}

// A dot-name beside the document, with random letters and digits.
std::string temporary_name(const std::string& name) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[12];
  arc4random_buf(random, sizeof random);
  // Cutting the name to 200 bytes leaves room for the additions: 1 + 200 + 1 + 12 + 4 = 218 bytes
  // at most, below the usual limit of 255 for one name.
  std::string out = "." + name.substr(0, 200) + ".";
  for (unsigned char byte : random) out.push_back(kAlphabet[byte % 36]);
  return out + ".tmp";
}

// write may accept fewer bytes than offered, so the view shrinks by what was taken: of 10 bytes
// with 4 accepted, the next call offers the last 6. An empty text makes no call and succeeds.
std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes the temporary unless it was committed.
struct TemporaryGuard {
  // Borrowed, not owned: the descriptor must stay open until the guard is destroyed.
  int directory;
  std::string name;
  bool armed = true;
  ~TemporaryGuard() {
    if (armed) (void)::unlinkat(directory, name.c_str(), 0);
  }
};

}  // namespace

void set_save_step_hook_for_testing(SaveStepHook hook) { save_step_hook.store(hook); }

// Device and inode reveal a file swapped in under the same name, while size, time and mode reveal
// a change in place. Two missing times compare equal; a missing and a present one differ.
bool identity_changed(const DocumentIdentity& a, const DocumentIdentity& b) {
  return a.size != b.size || a.mode != b.mode || a.device != b.device || a.inode != b.inode || a.modified != b.modified;
}

std::expected<DocumentIdentity, IoError> document_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error();
  if (!S_ISREG(st.st_mode)) return io_fail(IoKind::InvalidInput, kNotRegular);
  DocumentIdentity id;
  // A nanosecond part outside 0 to 999999999 leaves `modified` empty rather than failing the call.
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000)
    id.modified = FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.mode = static_cast<std::uint32_t>(st.st_mode);
  id.owner = st.st_uid;
  id.group = st.st_gid;
  return id;
}

std::expected<std::filesystem::path, IoError> normalize_document_path(std::string_view text) {
  std::filesystem::path given;
  // Just "~" and "~/..." expand; "~other/a.md" is taken as an ordinary relative name.
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return io_fail(IoKind::NotFound, kHomeUnavailable);
    given = std::filesystem::path(home);
    if (text.size() > 2) given /= std::filesystem::path(std::string(text.substr(2)));
  } else {
    given = std::filesystem::path(std::string(text));
  }
  if (given.empty()) return io_fail(IoKind::InvalidInput, "The document path is empty.");
  // A relative HOME also ends up here and is placed under the working directory.
  if (!given.is_absolute()) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return errno_error();
    given = std::filesystem::path(cwd) / given;
  }
  std::filesystem::path out("/");
  for (const auto& part : given.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing left to drop, so "/../x" becomes "/x". Elsewhere the last
      // name goes without a look at the disk, even if it is a link to another folder.
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

std::expected<std::filesystem::path, IoError> resolve_document_path(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  // realpath fails when the file does not exist, so a missing document is refused here and not
  // created.
  if (::realpath(path.c_str(), resolved) == nullptr) return errno_error();
  return std::filesystem::path(resolved);
}

// Proves that the bytes belong to one state of the file: identity before and after the read on the
// same descriptor, then the identity of whatever the name leads to now. The first pair catches
// writes in place, the last one a rename over the name.
std::expected<DocumentRead, IoError> read_document_at(int directory, const std::string& name) {
  auto first = open_document_at(directory, name);
  if (!first) return std::unexpected(first.error());
  auto before = document_identity(first->get());
  if (!before) return std::unexpected(before.error());
  // Checked before reading, so a huge file is never held whole.
  if (before->size > kMaxDocumentBytes) return io_fail(IoKind::InvalidInput, too_large_message());
  const std::uint32_t mode = before->mode;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(before->size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(first->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The size check above saw one moment only; a file that grows during the read is stopped here,
    // at most one buffer past the limit.
    if (bytes.size() > kMaxDocumentBytes) return io_fail(IoKind::InvalidInput, too_large_message());
  }
  auto after = document_identity(first->get());
  if (!after) return std::unexpected(after.error());
  if (identity_changed(*before, *after) || bytes.size() != after->size)
    return io_fail(IoKind::Other, kChangedWhileReading);
  auto again = open_document_at(directory, name);
  if (!again) {
    // The name was a regular file a moment ago, so finding it gone or of another type means
    // replacement, and is reported as that. Other errors, such as a denied permission, pass
    // through unchanged.
    if (again.error().message == kNotRegular || again.error().kind == IoKind::NotFound)
      return io_fail(IoKind::Other, kReplacedWhileReading);
    return std::unexpected(again.error());
  }
  auto second = document_identity(again->get());
  if (!second) return std::unexpected(second.error());
  if (identity_changed(*after, *second)) return io_fail(IoKind::Other, kReplacedWhileReading);
  return DocumentRead{std::move(bytes), *after, mode};
}

std::expected<DocumentRead, IoError> read_document(const std::filesystem::path& path) {
  auto dir = open_parent(path);
  if (!dir) return std::unexpected(dir.error());
  return read_document_at(dir->get(), path.filename().string());
}

std::optional<DocumentSaveError> check_selected_path(const DocumentPaths& paths, std::uint64_t revision) {
  auto resolved = resolve_document_path(paths.requested);
  if (!resolved) return save_error(paths, SaveStage::Conflict, revision, resolved.error());
  // Compares component by component. A link now leading to another file stops the save, even
  // though the file first opened may be unchanged.
  if (!std::equal(resolved->begin(), resolved->end(), paths.canonical.begin(), paths.canonical.end()))
    return save_error(paths, SaveStage::Conflict, revision, IoError{IoKind::Other, std::string(kPathRetargeted)});
  return std::nullopt;
}

namespace {
// Takes the open directory so that save_document_once can run it twice on the descriptor it later
// renames in. The returned mode is the one just read.
std::expected<std::uint32_t, DocumentSaveError> check_at(const DocumentPaths& paths, int directory,
                                                        std::uint64_t revision, const DocumentBaseline& baseline) {
  if (auto moved = check_selected_path(paths, revision)) return std::unexpected(*moved);
  auto read = read_document_at(directory, paths.canonical.filename().string());
  if (!read) return std::unexpected(save_error(paths, SaveStage::Conflict, revision, read.error()));
  // The bytes are compared as well, because an edit of equal length with its time put back would
  // leave the identity equal.
  if (identity_changed(read->identity, baseline.identity) || read->bytes != *baseline.bytes) {
    return std::unexpected(
        save_error(paths, SaveStage::Conflict, revision, IoError{IoKind::Other, std::string(kChangedOutside)}));
  }
  return read->mode;
}
}  // namespace

// The same check for a caller that is not saving; it opens the directory itself and writes
// nothing.
std::expected<std::uint32_t, DocumentSaveError> check_before_save(const DocumentPaths& paths, std::uint64_t revision,
                                                                  const DocumentBaseline& baseline) {
  auto dir = open_parent(paths.canonical);
  if (!dir) return std::unexpected(save_error(paths, SaveStage::Conflict, revision, dir.error()));
  return check_at(paths, dir->get(), revision, baseline);
}

std::expected<OpenedDocument, DocumentSaveError> read_writable_document(std::string_view path_text) {
  // Made first because the later errors carry it; if this fails, the error has an empty
  // generation.
  auto generation = Uuid::random_v4();
  if (!generation)
    return std::unexpected(DocumentSaveError{std::string(path_text), generation.error().message, {}, 0, false,
                                             SaveStage::Open, IoKind::Other});
  auto requested = normalize_document_path(path_text);
  if (!requested)
    return std::unexpected(DocumentSaveError{std::string(path_text), requested.error().message, *generation, 0, false,
                                             SaveStage::Open, requested.error().kind});
  DocumentPaths paths{*requested, {}, *generation};
  auto canonical = resolve_document_path(paths.requested);
  if (!canonical) return std::unexpected(save_error(paths, SaveStage::Open, 0, canonical.error()));
  paths.canonical = *canonical;
  auto read = read_document(paths.canonical);
  if (!read) return std::unexpected(save_error(paths, SaveStage::Open, 0, read.error()));
  // A link may have been retargeted while the file was being read. This failure has stage
  // Conflict, not Open.
  if (auto moved = check_selected_path(paths, 0)) return std::unexpected(*moved);
  if (!is_valid_utf8(read->bytes))
    return std::unexpected(
        save_error(paths, SaveStage::InvalidUtf8, 0, IoError{IoKind::InvalidData, std::string(kInvalidUtf8)}));
  // The baseline keeps this shared copy, while the returned text is a separate string the caller
  // may change.
  auto bytes = std::make_shared<const std::string>(std::move(read->bytes));
  return OpenedDocument{std::move(paths), *bytes, DocumentBaseline{read->identity, bytes}};
}

std::expected<SavedDocument, DocumentSaveError> save_document_once(const DocumentPaths& paths, const SharedText& text,
                                                                  std::uint64_t revision, DocumentBaseline& baseline) {
  auto dir = open_parent(paths.canonical);
  if (!dir) return std::unexpected(save_error(paths, SaveStage::Conflict, revision, dir.error()));
  const std::string name = paths.canonical.filename().string();
  auto mode = check_at(paths, dir->get(), revision, baseline);
  if (!mode) return std::unexpected(mode.error());
  // Equal text skips the temporary and the rename but still reaches the directory sync below.
  const bool written = *text != *baseline.bytes;
  if (written) {
    // Created private and given the document's bits only once written: the new text is never
    // readable by anyone the document does not allow.
    TemporaryGuard temp{dir->get(), temporary_name(name)};
    UniqueFd out(::openat(dir->get(), temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) {
      // Creation failed, so the name is not ours: with O_EXCL it may be another program's file,
      // which the guard must not remove.
      temp.armed = false;
      return std::unexpected(save_error(paths, SaveStage::Stage, revision, io_error_from_errno(errno)));
    }
    if (auto w = write_all(out.get(), *text); !w)
      return std::unexpected(save_error(paths, SaveStage::Write, revision, w.error()));
    // The owner is kept where this user may keep it; elsewhere the new file is this user's.
    if (baseline.identity.owner != ::geteuid() || baseline.identity.group != ::getegid())
      (void)::fchown(out.get(), baseline.identity.owner, baseline.identity.group);
    // Comes after fchown, since a change of owner can clear the set-user and set-group bits. The
    // mask drops the file type: 0100644 becomes 0644.
    if (::fchmod(out.get(), static_cast<mode_t>(*mode & 07777)) != 0)
      return std::unexpected(save_error(paths, SaveStage::Permissions, revision, io_error_from_errno(errno)));
    if (::fsync(out.get()) != 0)
      return std::unexpected(save_error(paths, SaveStage::SyncFile, revision, io_error_from_errno(errno)));
    if (auto hook = save_step_hook.load()) hook(paths);
    // Writing and syncing take time in which another program may have saved, so the whole check
    // runs again just before the rename. A conflict here leaves the document untouched and the
    // guard removes the temporary.
    if (auto again = check_at(paths, dir->get(), revision, baseline); !again) return std::unexpected(again.error());
    if (::fsync(out.get()) != 0 || ::renameat(dir->get(), temp.name.c_str(), dir->get(), name.c_str()) != 0)
      return std::unexpected(save_error(paths, SaveStage::Commit, revision, io_error_from_errno(errno)));
    temp.armed = false;
    // The rename gave the document a new inode, so its identity has to be read anew for the next
    // check. If this read fails or differs, the old baseline stays and the next save is compared
    // with that.
    auto back = read_document_at(dir->get(), name);
    if (!back) return std::unexpected(save_error(paths, SaveStage::VerifyCommit, revision, back.error(), true));
    if (back->bytes != *text)
      return std::unexpected(save_error(paths, SaveStage::VerifyCommit, revision,
                                        IoError{IoKind::Other, std::string(kChangedAfterReplace)}, true));
    // Set before the directory sync: if that sync fails, saving the same text again matches this
    // baseline, skips the rename and retries the sync alone.
    baseline = DocumentBaseline{back->identity, text};
  }
  if (paths.canonical.parent_path().empty())
    return std::unexpected(save_error(paths, SaveStage::SyncDirectory, revision,
                                      IoError{IoKind::Other, std::string(kNoParentDirectory)}, written));
  // Makes the rename itself durable, as syncing the file does not cover its directory entry. On
  // failure `written` tells whether the new text is already in place.
  if (::fsync(dir->get()) != 0)
    return std::unexpected(save_error(paths, SaveStage::SyncDirectory, revision, io_error_from_errno(errno), written));
  return SavedDocument{paths.requested, paths.canonical, std::chrono::system_clock::now(), paths.generation, revision,
                       revision, text->size(), written};
}

}  // namespace halvo::document
