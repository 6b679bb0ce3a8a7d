#pragma once
// Every read and write of the user's ~/.ssh/authorized_keys: the user's SSH paths, the lock
// that serializes changes between processes, the bounded identity-checked read, the
// Halvo-managed lines, and the atomic replacement with a backup and a confirming read-back.
// Lines Halvo did not write are never changed.
//
//   auto user = HALVO_TRY(mobile::resolve_ssh_user());
//   auto lock = HALVO_TRY(mobile::lock_ssh_directory(user));
//   auto snapshot = HALVO_TRY(mobile::read_authorized_keys(lock, user));
//   HALVO_TRY(mobile::replace_authorized_keys(lock, user, snapshot, new_bytes, user, {}));

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/service_error.h"
#include "foundation/unique_fd.h"
#include "platform/settings_account_libraries/mobile/ssh_keys.h"

namespace halvo::mobile {

inline constexpr std::size_t kMaxAuthorizedKeysBytes = 4'194'304;
inline constexpr std::string_view kManagedMarker = "halvo-iphone:";
inline constexpr const char* kLockFileName = ".halvo-authorized-keys.lock";

inline constexpr std::string_view kLockBusy = "Another SSH key change is in progress. Try again after it finishes.";
inline constexpr std::string_view kTooLarge = "The SSH authorization file exceeds the safe editing limit.";
inline constexpr std::string_view kChanged =
    "The SSH authorization file changed or is unavailable. Review the keys again.";
inline constexpr std::string_view kUpdateUnconfirmed =
    "The SSH authorization update could not be confirmed. Review managed keys.";
inline constexpr std::string_view kAuthorizedOutside =
    "That public key is already authorized outside Halvo. It was not changed.";
inline constexpr std::string_view kReconnectAccount =
    "Reconnect your current native Halvo account before using Mobile.";

struct SshUser {
  std::string home;
  std::string name;
  uid_t uid = 0;
  friend bool operator==(const SshUser&, const SshUser&) = default;
};

struct SshDirectoryLock {
  UniqueFd home;
  UniqueFd ssh;
  UniqueFd lock;  // holds the exclusive advisory lock; closing it unlocks
};

struct AuthorizedKeysFile {
  FileIdentity identity;
  std::string bytes;
  friend bool operator==(const AuthorizedKeysFile&, const AuthorizedKeysFile&) = default;
};
// None when there is no authorized_keys file.
using AuthorizedKeysSnapshot = std::optional<AuthorizedKeysFile>;

struct ManagedDeviceKey {
  std::string device_id;
  std::string name;
  std::string public_key;
  friend bool operator==(const ManagedDeviceKey&, const ManagedDeviceKey&) = default;
};

ServiceResult<SshUser> resolve_ssh_user();
ServiceResult<SshDirectoryLock> lock_ssh_directory(const SshUser& user);
ServiceResult<void> verify_locked_paths(const SshDirectoryLock& lock, const SshUser& user);
ServiceResult<AuthorizedKeysSnapshot> read_authorized_keys(const SshDirectoryLock& lock, const SshUser& user);
ServiceResult<void> ensure_unchanged(const SshDirectoryLock& lock, const SshUser& user,
                                     const AuthorizedKeysSnapshot& snapshot);

// The identifier of a "halvo-iphone:" comment: a UUID whose lower-case hyphenated form equals
// the text without regard to ASCII case.
std::optional<std::string> parse_device_id(std::string_view text);
std::optional<ManagedDeviceKey> parse_managed_line(std::string_view line);
std::vector<ManagedDeviceKey> managed_keys(std::string_view bytes);
// Whether a line Halvo did not write already holds `canonical_key` (options skipped).
bool authorized_outside_halvo(std::string_view bytes, std::string_view canonical_key);
// "<key> halvo-iphone:<id> <name in URL-safe Base64>\n"
std::string managed_line(std::string_view canonical_key, std::string_view device_id, std::string_view name);
// The file with the line appended, after a line feed when the last line lacks one.
std::string append_line(std::string_view bytes, std::string_view line);

// Runs just before the new file is moved into place; a failure leaves the file as it was.
using BeforeMove = std::function<ServiceResult<void>()>;

ServiceResult<void> replace_authorized_keys(const SshDirectoryLock& lock, const SshUser& user,
                                            const AuthorizedKeysSnapshot& previous, std::string_view new_bytes,
                                            const SshUser& expected, const BeforeMove& before_move);

// The pairing's write: leaves the file alone when a managed line already holds the key, refuses
// a key authorized outside Halvo, otherwise appends a managed line with a new device id.
// `check` runs at the last moment before the file would change (or right after the scan when
// nothing needs writing).
ServiceResult<void> add_managed_key(const SshUser& expected, std::string_view canonical_key, std::string_view name,
                                    const BeforeMove& check);

// The reviewed managed keys of the current file, in file order.
struct ReviewedKeys {
  AuthorizedKeysSnapshot snapshot;
  std::vector<ManagedDeviceKey> keys;
};
ServiceResult<ReviewedKeys> review_authorized_keys();
// Removes the managed line of `reviewed` when it is still exactly as reviewed.
ServiceResult<void> remove_managed_key(const ManagedDeviceKey& reviewed);

}  // namespace halvo::mobile
