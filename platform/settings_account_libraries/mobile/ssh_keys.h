#pragma once
// The checks every SSH key and SSH file passes on its way through mobile pairing: the
// canonical Ed25519 OpenSSH public key, its fingerprint, the device name beside it, the host's
// own key, and opening files and directories so that a link, a foreign owner or a replaced
// file is never followed.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/service_error.h"
#include "foundation/unique_fd.h"

namespace halvo::mobile {

inline constexpr std::size_t kMaxKeyTextBytes = 8'192;
inline constexpr std::size_t kEd25519BlobBytes = 51;
inline constexpr std::size_t kMaxDeviceNameCharacters = 64;
inline constexpr std::size_t kMaxHostKeyFileBytes = 16'384;
inline constexpr std::string_view kHostKeyDirectory = "/etc/ssh";
inline constexpr std::string_view kHostKeyFile = "ssh_host_ed25519_key.pub";

inline constexpr std::string_view kNotCanonicalKey = "The public key is not a canonical Ed25519 OpenSSH key.";
inline constexpr std::string_view kBadDeviceName =
    "Use a device name of at most 64 characters without control characters.";
inline constexpr std::string_view kHostKeyUnavailable = "The SSH host key is unavailable.";
inline constexpr std::string_view kSshPaths = "The SSH paths must be owned, unlinked, and not writable by other users.";

// What fstat says of an open file; equal only when every field is.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  off_t size = 0;
  std::int64_t modified_seconds = 0;
  long modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;
  long changed_nanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::expected<FileIdentity, int> identity_of(int fd);

ServiceError ssh_error(std::string_view message);

// The fields of a line between runs of spaces and tabs (empty fields skipped), and a text
// without spaces and tabs at its ends: how key lines and header values are read.
std::vector<std::string_view> split_at_blanks(std::string_view text);
std::string_view trim_blanks(std::string_view text);

ServiceResult<std::string> canonical_ed25519_key(std::string_view text);
// The 32 raw key bytes of a canonical key (bytes 19 to 50 of its blob).
std::string ed25519_raw_key(std::string_view canonical_key);
std::string key_fingerprint(std::string_view canonical_key);
// The trimmed name. Refuses C0 and C1 controls, DEL and the bidirectional embedding, override
// and isolate controls, which could disguise the name the owner reads before granting access.
ServiceResult<std::string> validate_device_name(std::string_view text);
ServiceResult<std::string> read_host_key();

// Walks an absolute path from "/" one checked component at a time.
ServiceResult<UniqueFd> open_directory_chain(std::string_view path, uid_t owner, bool allow_root);
// Opens one name in a guarded directory without following links; the errno on failure.
std::expected<UniqueFd, int> open_in_directory(int directory, std::string_view name, int flags, mode_t mode);
// A regular file with one link, owned by `owner`, not writable by group or others.
ServiceResult<FileIdentity> check_private_file(int fd, uid_t owner);
ServiceResult<void> check_private_directory(int fd, uid_t owner, bool allow_root);

}  // namespace halvo::mobile
