#pragma once
// Private storage: one file per entry inside an owner-only directory, replaced atomically.
//
// The directory is a real directory owned by this user with mode exactly 0700; an entry is a
// regular file named by its key, owned by this user, mode exactly 0600, one hard link, within
// the store's byte limit. Every operation checks again that the directory is the one that was
// opened, and every entry is opened relative to the held directory without following links.
//
//   auto store = HALVO_TRY(private_storage::PrivateStore::open(root + "/Recovery", 33'554'432));
//   HALVO_TRY(private_storage::write_private(store, "retained-state.json", bytes));
//   auto saved = HALVO_TRY(private_store::read_private_data(store, "retained-state.json"));
//   if (saved) use(saved->view());   // the buffer is wiped when `saved` goes
//
// Every failure is a ServiceError::credential with one fixed sentence; a failed write leaves
// the entry with its old bytes.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/secret_bytes.h"
#include "foundation/service_error.h"
#include "foundation/unique_fd.h"
#include "platform/private_storage/breakable_lock.h"

namespace halvo::private_storage {

inline constexpr std::size_t kMaxKeyBytes = 100;

// The open private directory: its path, its identity ("device:inode") as opened, the
// directory descriptor and the lock that serialises every operation on the handle.
class DirectoryHandle {
 public:
  // Opens or creates the directory (missing parents too, mode 0700). An existing directory
  // with any other mode is refused, never repaired.
  static ServiceResult<DirectoryHandle> open(std::string_view directory);

  DirectoryHandle(DirectoryHandle&&) noexcept;
  DirectoryHandle& operator=(DirectoryHandle&&) noexcept;
  ~DirectoryHandle();

  const std::string& directory() const { return directory_; }
  const std::string& identity() const { return identity_; }
  int descriptor() const { return descriptor_.get(); }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // Takes the lock for one operation; a broken lock fails with `broken_message`. The lock is
  // held across the whole operation, input and output included.
  ServiceResult<LockGuard> lock(std::string_view broken_message) const;

 private:
  DirectoryHandle() = default;
  std::string directory_;
  std::string identity_;
  UniqueFd descriptor_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unique_ptr<BreakableLock> lock_;
};

// The steps every private store shares. Keys are safe single file names: 1 to 100 bytes of
// ASCII letters, digits, '.', '-' and '_', starting with a letter or digit, no ".." and no
// trailing dot, and no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) before the
// first dot.
ServiceResult<void> validate_key(std::string_view key);
// The directory and each parent: no symbolic link for the directory itself, none above it
// unless root owns it.
ServiceResult<void> check_ancestry(const std::string& directory);
// Owned by the effective user, mode bits exactly 0700 (directory) or 0600 (file), the right
// file type, and a file has exactly one hard link.
ServiceResult<void> check_owner_private(const struct stat& status, bool as_directory);
// Re-verifies that the directory is still the private directory that was opened.
ServiceResult<void> open_directory(const DirectoryHandle& handle);
// Inspects one entry and opens it; none when it does not exist.
ServiceResult<std::optional<UniqueFd>> read_entry(const DirectoryHandle& handle, std::string_view key,
                                                  std::uint64_t limit);
// Replaces one entry through a hidden temporary file and a rename. The caller holds the lock
// and has re-verified the directory.
ServiceResult<void> replace_entry(const DirectoryHandle& handle, std::string_view key, std::string_view bytes,
                                  std::uint64_t limit);
// Inspects and reads one entry whole (at most limit + 1 bytes are ever allocated); none when
// it does not exist. The caller holds the lock and has re-verified the directory. The two
// texts are the owner's messages for a failed read and for more than `limit` bytes.
ServiceResult<std::optional<SecretBytes>> read_entry_bytes(const DirectoryHandle& handle, std::string_view key,
                                                           std::uint64_t limit, std::string_view read_failed,
                                                           std::string_view too_large);

// A private data store: the directory handle and the largest entry it writes or reads.
class PrivateStore {
 public:
  static ServiceResult<PrivateStore> open(std::string_view directory, std::uint64_t limit);

  const std::string& directory() const { return handle_.directory(); }
  std::uint64_t limit() const { return limit_; }
  const DirectoryHandle& handle() const { return handle_; }

 private:
  PrivateStore(DirectoryHandle handle, std::uint64_t limit) : handle_(std::move(handle)), limit_(limit) {}
  DirectoryHandle handle_;
  std::uint64_t limit_;
};

// Creates or replaces the entry `key`: the old bytes or all the new ones, never a mix.
ServiceResult<void> write_private(const PrivateStore& store, std::string_view key, std::string_view bytes);

}  // namespace halvo::private_storage

namespace halvo::private_store {

// The bytes of the entry `key`, none when it does not exist.
ServiceResult<std::optional<SecretBytes>> read_private_data(const private_storage::PrivateStore& store,
                                                            std::string_view key);

}  // namespace halvo::private_store
