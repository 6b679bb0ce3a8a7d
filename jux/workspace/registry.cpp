/*
 * Opens the storage root one directory at a time and keeps the registry file in it consistent
 * between processes. Loading takes an exclusive flock on the lock file, then reads and decodes the
 * registry and returns lock and state together, so the caller has to hold the lock until its save
 * is done. Saving writes a new staging file and renames it over the old registry, so a reader
 * finds either the old or the new text. The lock file also carries a mark that a registry once
 * existed here, which stops a lost registry from being replaced by an empty one.
 */
#include "foundation/private_file.h"
#include "jux/workspace/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "jux/tolv/uuid.h"

namespace jux::workspace {
namespace {

// With O_DIRECTORY and O_NOFOLLOW together, a symbolic link standing where a directory is expected
// fails to open instead of leading elsewhere.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

std::string errno_text() { return std::strerror(errno); }

bool plain_name(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

halvo::Result<std::string> read_all(int fd) {
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return halvo::fail(errno_text());
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    // Tested after each chunk, so the text passes the limit by at most one chunk before the read
    // fails. This also catches a file that grew after load_registry looked at its size.
    if (text.size() > supervisor_records::kMaxRegistryBytes)
      return halvo::fail(std::string(supervisor_records::kRegistryLimitExceeded));
  }
}

}  // namespace

ProtocolError io_failure(const halvo::Error& error) { return ProtocolError::io(error.message); }

// Call this directly after the failing call: any later system call, even a close, may overwrite
// errno.
ProtocolError errno_io() { return ProtocolError::io(std::strerror(errno)); }

// Each component is resolved against a directory already held open, so renaming a parent during
// the walk cannot redirect it. Intermediate directories are only opened or created; the owner and
// mode test applies to the last one.
halvo::Result<RegistryHandle> open_storage_root(const std::string& path) {
  if (!path.starts_with("/")) return halvo::fail("absolute registry path required");
  halvo::UniqueFd current(::open("/", kDirectoryFlags));
  if (!current) return halvo::fail(errno_text());
  bool root = true;
  for (const auto& part : std::filesystem::path(path)) {
    if (root) {
      root = false;
      continue;
    }
    const std::string& name = part.native();
    // A trailing slash yields an empty last element, which adds no step.
    if (name.empty()) continue;
    if (!plain_name(name)) return halvo::fail("path traversal rejected");
    halvo::UniqueFd next(::openat(current.get(), name.c_str(), kDirectoryFlags));
    if (!next && errno == ENOENT) {
      // EEXIST means another process created the directory since the failed open. That is
      // accepted, and the second open decides whether it really is a directory.
      if (::mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return halvo::fail(errno_text());
      next.reset(::openat(current.get(), name.c_str(), kDirectoryFlags));
    }
    if (!next) return halvo::fail(errno_text());
    current = std::move(next);
  }
  struct stat info{};
  if (::fstat(current.get(), &info) != 0) return halvo::fail(errno_text());
  // The mask covers every group and other bit: 0700 passes, 0750 is refused.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
    return halvo::fail("registry must be private and owned by current user");
  for (const char* area : {"blobs", "temporary", "quarantine"}) HALVO_TRY_STATUS(ensure_private_dir(current.get(), area));
  return RegistryHandle{path, std::move(current)};
}

// A directory that already exists is not repaired: with the wrong owner or mode it is refused, and
// opening the root fails with it.
halvo::Status ensure_private_dir(int root, const std::string& name) {
  if (::mkdirat(root, name.c_str(), 0700) != 0 && errno != EEXIST) return halvo::fail(errno_text());
  halvo::UniqueFd area(::openat(root, name.c_str(), kDirectoryFlags));
  if (!area) return halvo::fail(errno_text());
  struct stat info{};
  if (::fstat(area.get(), &info) != 0) return halvo::fail(errno_text());
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return halvo::fail("unsafe storage directory");
  return {};
}

// The whole path is split and checked before anything is opened, so a bad later component has no
// side effects. Failed opens carry the plain errno text, which load_registry and
// open_workspace_custody compare with the text for ENOENT; adding a prefix here would break both.
halvo::Result<halvo::UniqueFd> open_beneath(int directory, const std::string& relative, int flags, mode_t mode) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(relative)) {
    const std::string& name = part.native();
    if (name.empty()) continue;
    if (name.find('\0') != std::string::npos) return halvo::fail("invalid path");
    if (!plain_name(name) || name == "/") return halvo::fail("path traversal rejected");
    parts.push_back(name);
  }
  if (parts.empty()) return halvo::fail("empty relative path");
  halvo::UniqueFd current;
  int at = directory;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    halvo::UniqueFd next(::openat(at, parts[i].c_str(), kDirectoryFlags));
    if (!next) return halvo::fail(errno_text());
    // This closes the previous directory, which must stay open until the openat above has used it.
    current = std::move(next);
    at = current.get();
  }
  // O_NONBLOCK keeps the open from waiting when the name turns out to be a FIFO; the type is left
  // for the caller to check. The mode counts only when the flags contain O_CREAT.
  halvo::UniqueFd last(::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!last) return halvo::fail(errno_text());
  return last;
}

halvo::Status check_private_file(int fd) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return halvo::fail(errno_text());
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_mode & 077) != 0 || info.st_uid != ::geteuid())
    return halvo::fail("unsafe registry file");
  return {};
}

// The lock is taken before the registry is opened, because save_registry replaces the file by
// rename: a descriptor opened earlier could still show the old contents.
RegistryOutcome<LoadedRegistry> load_registry(const RegistryHandle& handle) {
  auto lock = open_beneath(handle.root.get(), std::string(kRegistryLockName), O_RDWR | O_CREAT, 0600);
  if (!lock) return std::unexpected(io_failure(lock.error()));
  if (auto safe = check_private_file(lock->get()); !safe) return std::unexpected(io_failure(safe.error()));
  // Operations of every connection and supervisor process on this root run one at a time.
  while (::flock(lock->get(), LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(ProtocolError::io(errno_text()));

  LoadedRegistry loaded{std::move(*lock), {}};
  auto file = open_beneath(handle.root.get(), std::string(kRegistryName), O_RDONLY, 0);
  if (!file && file.error().message == std::strerror(ENOENT)) {
    struct stat info{};
    if (::fstat(loaded.lock.get(), &info) != 0) return std::unexpected(ProtocolError::io(errno_text()));
    // A lock file with contents proves that a registry was saved here before. Starting again from
    // an empty state would then reset its generation, so the load fails instead.
    if (info.st_size != 0)
      return std::unexpected(ProtocolError::io("durable registry missing; refusing to reset fencing generation"));
    // The first save comes before the mark. If the process dies between the two, the next load
    // finds a registry and an empty lock file and just adds the mark; in reverse order it would
    // find a mark without a registry and refuse.
    HALVO_TRY_STATUS(save_registry(handle, loaded.state));
  } else {
    if (!file) return std::unexpected(io_failure(file.error()));
    if (auto safe = check_private_file(file->get()); !safe) return std::unexpected(io_failure(safe.error()));
    struct stat info{};
    if (::fstat(file->get(), &info) != 0) return std::unexpected(ProtocolError::io(errno_text()));
    if (static_cast<std::uint64_t>(info.st_size) > supervisor_records::kMaxRegistryBytes)
      return std::unexpected(ProtocolError::conflict(std::string(supervisor_records::kRegistryLimitExceeded)));
    auto text = read_all(file->get());
    if (!text) return std::unexpected(ProtocolError::conflict(text.error().message));
    auto state = supervisor_records::decode_registry(*text);
    if (!state) return std::unexpected(ProtocolError::io("invalid durable registry: " + state.error().message));
    loaded.state = std::move(*state);
  }
  struct stat mark{};
  if (::fstat(loaded.lock.get(), &mark) != 0) return std::unexpected(ProtocolError::io(errno_text()));
  if (mark.st_size == 0) {
    if (auto written = halvo::write_all(loaded.lock.get(), kInitializedMark); !written)
      return std::unexpected(io_failure(written.error()));
    if (::fsync(loaded.lock.get()) != 0) return std::unexpected(ProtocolError::io(errno_text()));
  }
  return loaded;
}


// The caller should still hold the lock from load_registry, since nothing here takes it and two
// unlocked savers would overwrite each other's changes.
RegistryOutcome<void> save_registry(const RegistryHandle& handle, const WorkspaceState& state) {
  // Past its bounds the registry refuses and writes nothing: its records are the leases and
  // builds callers hold, none of them is given up to make room.
  auto text = supervisor_records::encode_registry(state);
  if (!text) {
    if (text.error().message == supervisor_records::kRegistryCapacityExceeded)
      return std::unexpected(ProtocolError::conflict(text.error().message));
    return std::unexpected(ProtocolError::internal(text.error().message));
  }
  std::string staging = std::string(kRegistryStagingPrefix) + tolv::random_uuid_hyphenated();
  // O_EXCL together with the random name ensures that no existing file is written to.
  auto file = open_beneath(handle.root.get(), staging, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::unexpected(io_failure(file.error()));
  // The error is built by the caller before this unlinks the staging file, so errno still belongs
  // to the original failure.
  auto failed = [&](ProtocolError error) -> RegistryOutcome<void> {
    ::unlinkat(handle.root.get(), staging.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (auto written = halvo::write_all(file->get(), *text); !written) return failed(io_failure(written.error()));
  // The data has to reach the disk before the rename; otherwise a crash could leave the registry
  // name pointing at incomplete contents.
  if (::fsync(file->get()) != 0) return failed(ProtocolError::io(errno_text()));
  file->reset();
  if (::renameat(handle.root.get(), staging.c_str(), handle.root.get(), std::string(kRegistryName).c_str()) != 0)
    return failed(ProtocolError::io(errno_text()));
  // Makes the rename itself durable. On failure an error is returned although the new registry is
  // already in place, and there is no staging file left to remove.
  if (::fsync(handle.root.get()) != 0) return std::unexpected(ProtocolError::io(errno_text()));
  return {};
}

}  // namespace jux::workspace
