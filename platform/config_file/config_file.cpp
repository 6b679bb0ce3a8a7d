/*
 * Reads and replaces a user-chosen .config file, refusing when the file or its directory changed
 * in between. accept_path turns the given text into a ConfigTarget holding an open descriptor of
 * the parent directory, and later file operations go through that descriptor. read returns the
 * bytes with a FileIdentity, which the caller hands back as last_seen to check_unchanged or
 * export_bytes. export_bytes writes a staged file beside the destination, renames it over the
 * destination and reads the result back.
 */
#include "platform/config_file/config_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"

namespace halvo::config_file {
namespace {

// Indexed by Code, so the order must match the enumerators. The last entry has no enumerator and
// serves as the fallback in error_text.
constexpr std::array<std::string_view, 13> kTexts{
    "Choose a .config file.",
    "The configuration path is invalid or contains a linked directory.",
    "The configuration file exceeds its byte limit.",
    "Choose a regular configuration file, without links or special devices.",
    "The configuration destination changed. Its newer contents were retained; choose the destination again.",
    "The configuration file could not be read.",
    "The configuration export could not be staged. The destination was retained.",
    "The configuration export could not be written. The destination was retained.",
    "The configuration file permissions could not be preserved. The destination was retained.",
    "The configuration export durability could not be confirmed.",
    "The configuration export could not replace its destination.",
    "The configuration export bytes could not be verified after replacement.",
    "Configuration file IO is unavailable on this platform.",
};

enum Code : std::uint8_t {
  kNotConfig = 0,
  kInvalidPath = 1,
  kTooLarge = 2,
  kNotRegular = 3,
  kChanged = 4,
  kUnreadable = 5,
  kNotStaged = 6,
  kNotWritten = 7,
  kNoPermissions = 8,
  kNotDurable = 9,
  kNotReplaced = 10,
  kNotVerified = 11,
};

// The error number is cut to its low byte to fit the error record; 0 means no system error was
// recorded.
std::unexpected<ConfigFileError> refuse(std::uint8_t code, int error_number = 0) {
  return std::unexpected(ConfigFileError{code, static_cast<std::uint8_t>(error_number & 0xFF)});
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint32_t>(status.st_mode),
                      static_cast<std::uint32_t>(status.st_uid),
                      static_cast<std::uint64_t>(status.st_size),
                      static_cast<std::int64_t>(status.st_mtim.tv_sec),
                      static_cast<std::uint32_t>(status.st_mtim.tv_nsec % 1'000'000'000)};
}

// Leaves out size and modification time on purpose. Creating the staged file changes the
// directory's modification time, and the parent must still count as the same one afterwards.
bool same_file(const FileIdentity& a, const FileIdentity& b) { return a.device == b.device && a.inode == b.inode; }

// Accepts "app.config" and "app.CONFIG". A bare ".config" passes only in lower case: ".Config" has
// its dot at 0 and is refused, as are "config" and "app.config.bak".
bool has_config_name(std::string_view name) {
  if (name == ".config") return true;
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  return equals_ignoring_ascii_case(name.substr(dot + 1), "config");
}

// The parent: a real directory (not a link), equal to its canonical form, opened and read
// through the descriptor.
struct OpenedDirectory {
  FileIdentity identity;
  UniqueFd fd;
};
std::optional<OpenedDirectory> open_parent(const std::string& directory) {
  struct stat status{};
  if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  char canonical[PATH_MAX];
  // Comparing with the canonical form catches links in any ancestor, which O_NOFOLLOW does not, as
  // it covers the last component only. It also refuses relative directories, "..", and doubled or
  // trailing slashes.
  if (::realpath(directory.c_str(), canonical) == nullptr || directory != canonical) return std::nullopt;
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  // The identity comes from the descriptor, not from the earlier lstat, so it describes the
  // directory actually opened.
  return OpenedDirectory{identity_of(status), std::move(fd)};
}

// The parent is still the directory recorded at acceptance, by path and by descriptor.
bool parent_unchanged(const ConfigTarget& target) {
  auto now = open_parent(target.directory);
  // If the directory was renamed and another put in its place, the held descriptor still leads to
  // the old one; only reopening by path shows the difference.
  if (!now || !same_file(now->identity, target.directory_identity)) return false;
  struct stat status{};
  return ::fstat(target.directory_fd.get(), &status) == 0 && same_file(identity_of(status), target.directory_identity);
}

// The destination's status without following a link; none when absent.
Outcome<std::optional<FileIdentity>> destination_identity(const ConfigTarget& target) {
  struct stat status{};
  if (::fstatat(target.directory_fd.get(), target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Absence is a normal answer, not an error: it lets an export create a new file.
    if (errno == ENOENT) return std::optional<FileIdentity>();
    return refuse(kUnreadable, errno);
  }
  return std::optional<FileIdentity>(identity_of(status));
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits per byte keep leading zeros, so byte 10 becomes "0a" and a SHA-256 digest gives 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace

std::string_view error_text(std::uint8_t code) { return code < kTexts.size() ? kTexts[code] : kTexts[12]; }
std::string_view ConfigFileError::text() const { return error_text(code); }

// With HOME set to "/home/u", "~/x.config" becomes "/home/u/x.config" with directory "/home/u". A
// bare "x.config" passes the name check but is refused for lacking a directory.
Outcome<ConfigTarget> accept_path(std::string_view given) {
  auto slash = given.rfind('/');
  std::string_view name = slash == std::string_view::npos ? given : given.substr(slash + 1);
  if (!has_config_name(name)) return refuse(kNotConfig);
  // An embedded NUL would cut the path short in the C calls below, so that they would act on a
  // different name than the one checked.
  if (given.find('\0') != std::string_view::npos || !is_valid_utf8(given) || given.find("://") != std::string_view::npos)
    return refuse(kInvalidPath);
  std::string path(given);
  if (path.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return refuse(kInvalidPath);
    path = std::string(home) + path.substr(1);
  }
  slash = path.rfind('/');
  if (slash == std::string::npos) return refuse(kInvalidPath);
  // For "/x.config" the slash is at 0 and the substring would be empty, so the root is named
  // explicitly.
  std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
  auto opened = open_parent(directory);
  if (!opened) return refuse(kInvalidPath);
  return ConfigTarget{path, directory, std::string(name), opened->identity, std::move(opened->fd)};
}

// An absent file yields success with an empty optional. Otherwise the bytes are returned only if
// file, directory and name stayed the same throughout the read.
Outcome<std::optional<ConfigFileContents>> read(const ConfigTarget& target) {
  if (!parent_unchanged(target)) return refuse(kChanged);
  auto before = destination_identity(target);
  if (!before) return std::unexpected(before.error());
  if (!*before) return std::optional<ConfigFileContents>();
  if (!S_ISREG((*before)->mode)) return refuse(kNotRegular);
  // Non-blocking: a pipe put in the file's place between the check and the open cannot stall us.
  UniqueFd fd(::openat(target.directory_fd.get(), target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // With O_NOFOLLOW, ELOOP means the name is now a symbolic link.
  if (!fd) return errno == ELOOP ? refuse(kNotRegular, errno) : refuse(kChanged, errno);
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) return refuse(kUnreadable, errno);
  // Checked again on the descriptor, because the name may have been given to another file since
  // the first check.
  if (!S_ISREG(status.st_mode)) return refuse(kNotRegular);
  const FileIdentity identity = identity_of(status);
  if (identity.size > kMaxConfigFileBytes) return refuse(kTooLarge);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    // Asks for at most one byte beyond the limit, enough to notice a file that grew after fstat.
    // bytes never exceeds the limit here, so the subtraction cannot wrap and want is at least 1; a
    // return of 0 is thus a real end of file.
    std::size_t want = std::min(sizeof buffer, kMaxConfigFileBytes + 1 - bytes.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(kUnreadable, errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxConfigFileBytes) return refuse(kTooLarge);
  }
  if (bytes.size() != identity.size || ::fstat(fd.get(), &status) != 0 || identity_of(status) != identity ||
      !parent_unchanged(target))
    return refuse(kChanged);
  auto after = destination_identity(target);
  // The descriptor would keep reading a file that had been replaced, so the name must still lead
  // to the same inode.
  if (!after || !*after || !same_file(**after, identity)) return refuse(kChanged);
  return std::optional<ConfigFileContents>(ConfigFileContents{std::move(bytes), identity});
}

// An empty last_seen means no file was there: still none counts as unchanged, while one that has
// appeared since is a change.
Outcome<void> check_unchanged(const ConfigTarget& target, const std::optional<FileIdentity>& last_seen) {
  if (!parent_unchanged(target)) return refuse(kChanged);
  auto now = destination_identity(target);
  if (!now) return std::unexpected(now.error());
  if (*now != last_seen) return refuse(kChanged);
  return {};
}

// Failures before the rename leave the destination as it was. Those after it are reported with the
// replacement already done, and nothing is rolled back. On success the SHA-256 of the bytes is
// returned in hex.
Outcome<std::string> export_bytes(const ConfigTarget& target, const std::optional<FileIdentity>& last_seen,
                                  std::string_view bytes) {
  if (bytes.size() > kMaxConfigFileBytes) return refuse(kTooLarge);
  auto again = accept_path(target.path);
  if (!again) return std::unexpected(again.error());
  if (!same_file(again->directory_identity, target.directory_identity)) return refuse(kChanged);
  auto current = read(*again);
  if (!current) return std::unexpected(current.error());
  std::optional<FileIdentity> now;
  if (*current) now = (*current)->identity;
  if (now != last_seen) return refuse(kChanged);

  auto id = Uuid::random_v4();
  if (!id) return refuse(kNotStaged);
  // Staged in the destination's own directory, since a rename cannot cross file systems. O_EXCL
  // below makes a name already in use fail instead of overwriting that file.
  const std::string staged = ".halvo-config-" + id->to_string() + ".tmp";
  const int dir = target.directory_fd.get();
  UniqueFd fd(::openat(dir, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd) return refuse(kNotStaged, errno);
  // Only for use before the rename, while the staged name still exists. The errno argument is
  // evaluated before the call, so closing and unlinking cannot alter it.
  auto discard = [&](std::uint8_t code, int error_number = 0) {
    fd.reset();
    ::unlinkat(dir, staged.c_str(), 0);
    return refuse(code, error_number);
  };
  if (!parent_unchanged(target)) return discard(kChanged);
  if (!write_all(fd.get(), bytes)) return discard(kNotWritten, errno);
  // Keeps only the permission bits: mode 0100640 gives 0640. fchmod then sets them exactly,
  // whereas the mode given to openat is subject to the umask.
  const mode_t permissions = last_seen ? static_cast<mode_t>(last_seen->mode & 07777) : kPrivateFileMode;
  if (::fchmod(fd.get(), permissions) != 0) return discard(kNoPermissions, errno);
  // The data is flushed before the rename, so that a crash cannot leave the destination name on
  // contents not yet written out.
  if (::fsync(fd.get()) != 0) return discard(kNotDurable, errno);
  struct stat staged_status{};
  if (::fstat(fd.get(), &staged_status) != 0) return discard(kNotDurable, errno);
  // Repeated as late as possible, since the destination may have changed while the staged file was
  // being written and flushed.
  if (auto unchanged = check_unchanged(target, last_seen); !unchanged) return discard(unchanged.error().code);
  if (::renameat(dir, staged.c_str(), dir, target.name.c_str()) != 0) return discard(kNotReplaced, errno);
  fd.reset();

  auto written = read(target);
  // A rename keeps the inode, so the file read back must be the staged one as well as hold the
  // same bytes.
  if (!written || !*written || (*written)->bytes != bytes || !same_file((*written)->identity, identity_of(staged_status)))
    return refuse(kNotVerified);
  // The rename is an entry in the directory, so the directory needs its own flush.
  if (::fsync(dir) != 0) return refuse(kNotDurable, errno);
  return sha256_hex(bytes);
}

}  // namespace halvo::config_file
