/*
 * Keeps secrets as one file per key in a directory private to this user, and checks owner, mode,
 * links and identity around each read and write. DirectoryHandle::open creates the directory and
 * pins it by descriptor, device and inode; the free functions then work relative to that handle,
 * and PrivateStore adds a size limit. write_private and read_private_data share one order:
 * validate the key, take the handle's lock, verify the directory, then touch the entry. The entry
 * functions neither lock nor validate keys themselves, so whoever calls them directly must have
 * done both.
 */
#include "platform/private_storage/private_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "foundation/uuid/uuid.h"

namespace halvo::private_storage {

namespace {

constexpr std::string_view kTraversal = "Choose an absolute credential directory without path traversal.";
constexpr std::string_view kNotCreated = "The private credential directory could not be created.";
constexpr std::string_view kNotOpened = "The private credential directory could not be opened.";
constexpr std::string_view kDirectoryNotInspected = "The private credential directory could not be inspected.";
constexpr std::string_view kAncestry = "The credential directory ancestry could not be verified.";
constexpr std::string_view kUserLink = "Credential directories cannot follow user-owned symbolic links.";
constexpr std::string_view kNotPrivate =
    "Credential storage must be owned by this user with private permissions and no links.";
// A private folder or file of this user that only lacks its owner's write permission (made
// read-only with chmod): owner, privacy and links are as they must be, so the cause is named.
constexpr std::string_view kNotWritable =
    "Credential storage is not writable: this user's private folder or file lacks its owner's write permission.";
constexpr std::string_view kRemoved = "The credential directory was removed or replaced.";
constexpr std::string_view kHeldNotInspected = "The credential directory could not be inspected.";
constexpr std::string_view kReplaced = "The credential directory was replaced. Reopen its private store.";
constexpr std::string_view kUnsafeKey = "Credential keys must be safe single filenames.";
constexpr std::string_view kReservedKey = "Credential keys cannot use reserved device names.";
constexpr std::string_view kEntryNotInspected = "The private credential could not be inspected.";
constexpr std::string_view kEntryUnavailable = "The credential is unavailable or uses a symbolic link.";
constexpr std::string_view kEntryReplaced = "The credential file was replaced during inspection.";
constexpr std::string_view kEntryTooLarge = "The private credential exceeds its storage limit.";
constexpr std::string_view kDataTooLarge = "Private data exceeds its storage limit.";
constexpr std::string_view kTemporaryNotCreated = "A private credential replacement could not be created.";
constexpr std::string_view kTemporaryNotPrivate = "The credential replacement could not be made private.";
constexpr std::string_view kTemporaryNotInspected = "The credential replacement could not be inspected.";
constexpr std::string_view kNotSaved = "The private credential replacement could not be saved.";
constexpr std::string_view kNotRenamed = "The private credential could not be replaced atomically.";
constexpr std::string_view kNotConfirmed = "The credential directory update could not be confirmed.";
constexpr std::string_view kStoreUnavailable = "Private storage is unavailable.";
constexpr std::string_view kDataNotRead = "Private data could not be read.";

constexpr unsigned kModeBits = 07777;  // set-user-id, set-group-id and sticky included
// Size of the stack buffer that read_entry_bytes reads through and wipes; a longer entry takes
// several reads.
constexpr std::size_t kReadChunk = 65536;

// ServiceError::credential also sets `reauthenticate`, so each refusal built here asks the user to
// sign in or import again.
std::unexpected<ServiceError> refuse(std::string_view message) {
  return std::unexpected(ServiceError::credential(std::string(message)));
}

// A write the system refused says why, so a full or read-only disk is told apart from the
// store's own refusals: "…could not be saved: No space left on device."
std::unexpected<ServiceError> refuse_write(std::string_view message, int error) {
  std::string text(message);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return std::unexpected(ServiceError::credential(fmt::format("{}: {}.", text, std::strerror(error))));
}

// Spelled out as ranges, so the locale has no influence and a byte above 127 is simply not a
// letter or digit.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The named components of an absolute path, "." and empty ones dropped; none for a path that
// is relative, has a ".." component or names no component.
std::optional<std::vector<std::string>> absolute_components(std::string_view path) {
  // This test also guards front(), which needs at least one character.
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> components;
  std::size_t start = 0;
  // `<=` allows one last turn with start equal to the size, which yields an empty part and ends
  // the loop. "/a/./b" gives the parts "", "a", "." and "b", of which "a" and "b" are kept.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    // Refused rather than resolved in the text: below a symbolic link the kernel's ".." can lead
    // somewhere else than the shortened string.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = slash + 1;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

// Joins the first `count` components: for {"a", "b"}, 1 gives "/a" and 2 gives "/a/b".
// DirectoryHandle::open uses these prefixes to create parents before children.
std::string join_components(const std::vector<std::string>& components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += "/" + components[i];
  return path.empty() ? "/" : path;
}

// "/a/b" becomes "/a" and "/a" becomes "/". The root is its own parent, so a loop that climbs with
// this must stop at "/" itself.
std::string parent_path(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// Both numbers are needed, because an inode number is unique only within one device.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary name and closes its descriptor on every exit after its creation.
class TemporaryFile {
 public:
  TemporaryFile(int directory, std::string name, UniqueFd fd)
      : directory_(directory), name_(std::move(name)), fd_(std::move(fd)) {}
  ~TemporaryFile() {
    fd_.reset();
    ::unlinkat(directory_, name_.c_str(), 0);  // after a rename nothing is left under this name
  }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

 private:
  // Borrowed from the DirectoryHandle, which must outlive this object; only fd_ is owned here.
  int directory_;
  std::string name_;
  UniqueFd fd_;
};

// Repeats after short writes and interrupted calls until nothing is left. On false, errno still
// holds the cause, which replace_entry reports. Empty input succeeds without a system call.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// ---- lock

ServiceResult<LockGuard> DirectoryHandle::lock(std::string_view broken_message) const {
  // No guard comes back once an earlier operation unwound while holding the lock, and from then on
  // the handle refuses all work that needs it. A moved-from handle has no lock object, so this
  // must not be called on one.
  auto guard = lock_->acquire();
  if (!guard) return refuse(broken_message);
  return std::move(*guard);
}

// ---- steps

ServiceResult<void> validate_key(std::string_view key) {
  // The empty test comes first because front() and back() need a character. Demanding a letter or
  // digit in front also keeps keys apart from the temporaries, whose names begin with a dot.
  bool safe = !key.empty() && key.size() <= kMaxKeyBytes && is_ascii_alnum(key.front()) && key.back() != '.' &&
              key.find("..") == std::string_view::npos;
  for (std::size_t i = 0; safe && i < key.size(); ++i) {
    char c = key[i];
    // '/' and the zero byte fail here, so a valid key stays within the directory and survives the
    // conversion to a C string whole.
    safe = is_ascii_alnum(c) || c == '.' || c == '-' || c == '_';
  }
  if (!safe) return refuse(kUnsafeKey);
  std::string stem;
  // Without a dot, find returns npos and the whole key is the stem. "con.json" gives "CON" and is
  // reserved, while "CON-1" stays "CON-1" and passes.
  for (char c : key.substr(0, key.find('.'))) stem.push_back(ascii_upper(c));
  // The device number is exactly one digit from 1 to 9: "com7" is reserved, "com0" is out of range
  // and "lpt10" has a five-character stem.
  bool reserved = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                  (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
                   stem[3] <= '9');
  if (reserved) return refuse(kReservedKey);
  return {};
}

// Climbs from the directory to "/" by cutting the text, so it expects the normalised absolute path
// that DirectoryHandle::open builds.
ServiceResult<void> check_ancestry(const std::string& directory) {
  std::string path = directory;
  bool itself = true;
  for (;;) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) {
      // A missing component is accepted because open() calls this before it creates anything.
      // Other failures, such as a parent that may not be searched, are refused.
      if (errno != ENOENT) return refuse(kAncestry);
    } else if (S_ISLNK(status.st_mode) && (itself || status.st_uid != 0)) {
      // `itself` is true only on the first turn: a root-owned link passes as a parent but not as
      // the directory.
      return refuse(kUserLink);
    }
    if (path == "/") return {};
    path = parent_path(path);
    itself = false;
  }
}

// Modes are compared for equality, so an extra set-group-id or sticky bit fails just as group
// access does. A file's link count must be 1 because a second name could reach the same bytes from
// outside the directory.
ServiceResult<void> check_owner_private(const struct stat& status, bool as_directory) {
  bool ok = status.st_uid == ::geteuid();
  if (as_directory)
    ok = ok && S_ISDIR(status.st_mode) && (status.st_mode & kModeBits) == kPrivateDirectoryMode;
  else
    ok = ok && S_ISREG(status.st_mode) && (status.st_mode & kModeBits) == kPrivateFileMode && status.st_nlink == 1;
  if (ok) return {};
  // The check has already failed; what follows only picks the message.
  const unsigned mode = status.st_mode & kModeBits;
  const unsigned wanted = as_directory ? kPrivateDirectoryMode : kPrivateFileMode;
  const bool right_kind = as_directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode) && status.st_nlink == 1;
  // Adds the owner's write bit and compares again: 0400 becomes 0600 and 0500 becomes 0700, so
  // only that bit was missing. 0550 becomes 0750, which is still too wide and gets the general
  // message.
  if (status.st_uid == ::geteuid() && right_kind && (mode | S_IWUSR) == wanted) return refuse(kNotWritable);
  return refuse(kNotPrivate);
}

ServiceResult<DirectoryHandle> DirectoryHandle::open(std::string_view directory) {
  auto components = absolute_components(directory);
  if (!components) return refuse(kTraversal);
  std::string path = join_components(*components, components->size());
  // Checked before creation, because mkdir follows links in the parents and could otherwise create
  // folders behind a user's link.
  HALVO_TRY_STATUS(check_ancestry(path));
  for (std::size_t count = 1; count <= components->size(); ++count) {
    std::string step = join_components(*components, count);
    // EEXIST counts as success even when the name is not a directory; O_DIRECTORY in the open
    // below refuses that case.
    if (::mkdir(step.c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) return refuse(kNotCreated);
  }
  // Checked again because a component may have appeared or changed while the directories were
  // being made.
  HALVO_TRY_STATUS(check_ancestry(path));
  // O_NOFOLLOW covers only the last component, so links in the parents are left to check_ancestry.
  // O_CLOEXEC keeps the descriptor out of programs this process starts.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return refuse(kNotOpened);
  struct stat status{};
  // Inspects the descriptor and not the path, so the directory that is checked, recorded and used
  // later is one and the same.
  if (::fstat(fd.get(), &status) != 0) return refuse(kDirectoryNotInspected);
  HALVO_TRY_STATUS(check_owner_private(status, true));
  DirectoryHandle handle;
  handle.directory_ = std::move(path);
  handle.identity_ = fmt::format("{}:{}", static_cast<std::uint64_t>(status.st_dev),
                                 static_cast<std::uint64_t>(status.st_ino));
  handle.descriptor_ = std::move(fd);
  handle.device_ = status.st_dev;
  handle.inode_ = status.st_ino;
  handle.lock_ = std::make_unique<BreakableLock>();
  // Hidden temporaries found here are left alone: one may belong to a write another process is
  // still making, and removing it would fail that write's rename. Those of a process that died
  // mid-write stay hidden and are never read as entries.
  return handle;
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&&) noexcept = default;
DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&&) noexcept = default;
DirectoryHandle::~DirectoryHandle() = default;

// Compares two views of the directory, what the path names now and what the descriptor holds, with
// the identity recorded at open. Entry operations use the descriptor, so without the view by path
// they would go on working in a directory that was moved away.
ServiceResult<void> open_directory(const DirectoryHandle& handle) {
  HALVO_TRY_STATUS(check_ancestry(handle.directory()));
  struct stat by_path{};
  // check_ancestry accepts a missing name, so a removed or renamed directory is noticed here.
  if (::lstat(handle.directory().c_str(), &by_path) != 0) return refuse(kRemoved);
  struct stat held{};
  if (::fstat(handle.descriptor(), &held) != 0) return refuse(kHeldNotInspected);
  // Ownership and mode come before identity: a replacement with a wider mode is reported as not
  // private, a private one as replaced.
  HALVO_TRY_STATUS(check_owner_private(by_path, true));
  HALVO_TRY_STATUS(check_owner_private(held, true));
  for (const auto* status : {&by_path, &held})
    if (status->st_dev != handle.device() || status->st_ino != handle.inode()) return refuse(kReplaced);
  return {};
}

ServiceResult<std::optional<UniqueFd>> read_entry(const DirectoryHandle& handle, std::string_view key,
                                                  std::uint64_t limit) {
  std::string name(key);
  struct stat before{};
  // Without AT_SYMLINK_NOFOLLOW a link would be judged by its target; with it the link itself
  // fails the regular-file test.
  if (::fstatat(handle.descriptor(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<UniqueFd>();
    return refuse(kEntryNotInspected);
  }
  HALVO_TRY_STATUS(check_owner_private(before, false));
  // O_NONBLOCK matters if the name turns into a FIFO after the inspection: a plain open for
  // reading would then wait for a writer.
  UniqueFd fd(::openat(handle.descriptor(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Removed between inspection and opening, which is treated like an entry that never existed.
    if (errno == ENOENT) return std::optional<UniqueFd>();
    return refuse(kEntryUnavailable);
  }
  struct stat opened{};
  if (::fstat(fd.get(), &opened) != 0) return refuse(kEntryNotInspected);
  HALVO_TRY_STATUS(check_owner_private(opened, false));
  // Both inspections can pass on two different files, so a swap in between shows only in the
  // identity.
  if (!same_file(before, opened)) return refuse(kEntryReplaced);
  // With a limit of 64, 64 bytes pass and 65 are refused.
  if (static_cast<std::uint64_t>(opened.st_size) > limit) return refuse(kEntryTooLarge);
  return std::optional<UniqueFd>(std::move(fd));
}

ServiceResult<void> replace_entry(const DirectoryHandle& handle, std::string_view key, std::string_view bytes,
                                  std::uint64_t limit) {
  if (bytes.size() > limit) return refuse(kDataTooLarge);
  HALVO_TRY(read_entry(handle, key, limit));  // a link, foreign or oversized entry is never replaced
  auto nonce = Uuid::random_v4();
  if (!nonce) return refuse(kTemporaryNotCreated);
  // The random part keeps writers in other processes, which this handle's lock does not cover,
  // from choosing the same name. O_EXCL makes a clash fail instead of reusing a file.
  std::string name = fmt::format(".{}.{}.tmp", key, nonce->to_string());
  UniqueFd fd(::openat(handle.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kPrivateFileMode));
  if (!fd) return refuse_write(kTemporaryNotCreated, errno);
  TemporaryFile temporary(handle.descriptor(), std::move(name), std::move(fd));
  // The umask can remove bits from the mode given to openat, so the exact mode is set before the
  // check below demands it.
  if (::fchmod(temporary.fd(), kPrivateFileMode) != 0) return refuse(kTemporaryNotPrivate);
  struct stat status{};
  if (::fstat(temporary.fd(), &status) != 0) return refuse(kTemporaryNotInspected);
  HALVO_TRY_STATUS(check_owner_private(status, false));
  // The bytes must reach the disk before the rename; otherwise a power cut could leave the entry's
  // name on incomplete data.
  if (!write_all(temporary.fd(), bytes) || ::fsync(temporary.fd()) != 0) return refuse_write(kNotSaved, errno);
  // Directory and entry are verified again because writing and syncing can take long enough for
  // either to change.
  HALVO_TRY_STATUS(open_directory(handle));
  HALVO_TRY(read_entry(handle, key, limit));
  std::string target(key);
  // Source and target share one directory, so the rename swaps the entry in a single step and a
  // reader finds either the old file or the new one.
  if (::renameat(handle.descriptor(), temporary.name().c_str(), handle.descriptor(), target.c_str()) != 0)
    return refuse_write(kNotRenamed, errno);
  // Syncing the file does not cover its name; the directory is synced to make the rename itself
  // durable.
  if (::fsync(handle.descriptor()) != 0) return refuse_write(kNotConfirmed, errno);
  return open_directory(handle);
}

ServiceResult<std::optional<SecretBytes>> read_entry_bytes(const DirectoryHandle& handle, std::string_view key,
                                                           std::uint64_t limit, std::string_view read_failed,
                                                           std::string_view too_large) {
  auto fd = HALVO_TRY(read_entry(handle, key, limit));
  if (!fd) return std::optional<SecretBytes>();
  // One allocation of limit + 1 bytes at most, whatever the file grew to since inspection.
  std::uint64_t bound = limit + 1;
  struct stat status{};
  // A 10-byte file under a limit of 64 reserves min(65, 11) = 11 bytes. If fstat fails, the buffer
  // starts at 1 byte and grows below.
  std::uint64_t expected = ::fstat(fd->get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) + 1 : 1;
  SecretBytes bytes = SecretBytes::with_capacity(static_cast<std::size_t>(std::min(bound, expected)));
  char chunk[kReadChunk];
  bool failed = false;
  // Reads up to one byte past the limit, so an oversized file shows: with a limit of 64, a file
  // grown to 100 bytes yields 65 and is refused below.
  while (bytes.size() < bound) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, bound - bytes.size()));
    ssize_t n = ::read(fd->get(), chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Leaves the loop instead of returning, so the chunk is still wiped.
      failed = true;
      break;
    }
    if (n == 0) break;
    if (bytes.capacity() - bytes.size() < static_cast<std::size_t>(n)) {
      // The file grew since it was inspected: grow by doubling, never past limit + 1.
      std::uint64_t target = std::min<std::uint64_t>(
          bound, std::max<std::uint64_t>(2 * bytes.capacity(), bytes.size() + static_cast<std::size_t>(n)));
      // With a limit of 64, 11 of 11 bytes used and 20 just read, the target is max(22, 31) = 31
      // and 20 more bytes are requested.
      bytes.reserve_more(static_cast<std::size_t>(target - bytes.size()));
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  // The stack copy holds secret bytes too, so it is wiped before the failure and size returns
  // below.
  wipe_memory(chunk, sizeof chunk);
  fd->reset();
  if (failed) return refuse(read_failed);
  if (bytes.size() > limit) return refuse(too_large);
  return std::optional<SecretBytes>(std::move(bytes));
}

// ---- data stores

ServiceResult<PrivateStore> PrivateStore::open(std::string_view directory, std::uint64_t limit) {
  // The limit belongs to this object and is not stored in the directory. Reopening with a smaller
  // one makes larger existing entries refuse both reading and replacing.
  auto handle = HALVO_TRY(DirectoryHandle::open(directory));
  return PrivateStore(std::move(handle), limit);
}

ServiceResult<void> write_private(const PrivateStore& store, std::string_view key, std::string_view bytes) {
  HALVO_TRY_STATUS(validate_key(key));
  if (bytes.size() > store.limit()) return refuse(kDataTooLarge);
  // The guard lives until the function returns, so the lock also covers the rename and the final
  // directory check.
  auto guard = HALVO_TRY(store.handle().lock(kStoreUnavailable));
  HALVO_TRY_STATUS(open_directory(store.handle()));
  return replace_entry(store.handle(), key, bytes, store.limit());
}

}  // namespace halvo::private_storage

namespace halvo::private_store {

ServiceResult<std::optional<SecretBytes>> read_private_data(const private_storage::PrivateStore& store,
                                                            std::string_view key) {
  using namespace private_storage;
  HALVO_TRY_STATUS(validate_key(key));
  auto guard = HALVO_TRY(store.handle().lock(kStoreUnavailable));
  HALVO_TRY_STATUS(open_directory(store.handle()));
  auto bytes = HALVO_TRY(read_entry_bytes(store.handle(), key, store.limit(), kDataNotRead, kDataTooLarge));
  // `bytes` is the optional here: a missing entry is a success without a value, not an error.
  if (!bytes) return bytes;
  // Bytes are handed out only if the path still leads to the opened directory after the read;
  // otherwise the buffer is dropped and the caller gets the error.
  HALVO_TRY_STATUS(open_directory(store.handle()));
  return bytes;
}

}  // namespace halvo::private_store
