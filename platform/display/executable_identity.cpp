/*
 * Computes which executable a process is running and compares such a statement with an expected
 * candidate. The hash is taken between checks of the file's metadata, so a file that changes or is
 * replaced meanwhile gives an error instead of a digest. The running process resolves its own
 * path, hashes that file and adds its source details and process id. The resulting statement
 * travels as JSON and is later tested for completeness and against an exact path, hash and source.
 */
#include "platform/display/executable_identity.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include <openssl/evp.h>

#include "foundation/json/record.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"

namespace halvo::display {

// The order of the entries is the order of the members in the serialized text. Each one is
// required, so a statement that lacks a member does not decode.
constexpr auto json_table(std::type_identity<ExecutableIdentity>) {
  using namespace halvo::json;
  return record<ExecutableIdentity>(
      "ExecutableIdentity", lenient, required("role", &ExecutableIdentity::role),
      required("protocolVersion", &ExecutableIdentity::protocol_version),
      required("sourceDigest", &ExecutableIdentity::source_digest),
      required("sourceRevision", &ExecutableIdentity::source_revision),
      required("executablePath", &ExecutableIdentity::executable_path),
      required("executableSha256", &ExecutableIdentity::executable_sha256), required("os", &ExecutableIdentity::os),
      required("arch", &ExecutableIdentity::arch), required("pid", &ExecutableIdentity::pid));
}

namespace {

constexpr char kCustodyMessage[] = "Executable custody requires a bounded nonempty regular file";
constexpr char kChangedDuring[] = "Executable changed during hashing";
constexpr char kCandidateMismatch[] = "Display helper identity does not match the exact staged candidate";

bool is_hex_digits(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Reads errno, so it must directly follow the failed call, before anything else can overwrite it.
std::unexpected<Error> system_error() { return fail(std::strerror(errno)); }

}  // namespace

// Permissions and change time are not compared: a chmod during hashing is not treated as a change
// of content.
bool same_file_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(a.st_mode) && S_ISREG(b.st_mode) &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Examines the path, then the opened descriptor, and both again after reading. All readings must
// describe the same file as the first one.
Result<std::string> hash_executable(const std::filesystem::path& path) {
  struct stat before;
  if (::lstat(path.c_str(), &before) != 0) return system_error();
  if (!S_ISREG(before.st_mode) || before.st_size < 1 || static_cast<std::uint64_t>(before.st_size) > kMaxExecutableBytes)
    return fail(kCustodyMessage);
  // O_NOFOLLOW makes the open fail if the last component has become a symbolic link since lstat
  // looked at it. Callers with a link must resolve it first.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return system_error();
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0) return system_error();
  // The path may point to another file by the time it is opened; this ties the descriptor to the
  // file whose type and size were checked.
  if (!same_file_identity(before, opened)) return fail("Executable changed before hashing");

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is unavailable");
  std::array<unsigned char, kExecutableReadBytes> buffer;
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error();
    if (n == 0) break;
    if (total + static_cast<std::uint64_t>(n) < total) return fail("Executable length overflow");
    total += static_cast<std::uint64_t>(n);
    // The size check above saw only the starting size. Counting while reading stops a file that
    // keeps growing from being read without end.
    if (total > kMaxExecutableBytes) return fail("Executable grew beyond its custody bound");
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
      return fail("SHA-256 is unavailable");
  }
  struct stat after_open, after_path;
  // The descriptor shows changes to the file that was read, while the path shows a replacement by
  // rename, which the descriptor would not notice. The byte count must also equal the size first
  // seen.
  if (total != static_cast<std::uint64_t>(before.st_size) || ::fstat(fd.get(), &after_open) != 0 ||
      !same_file_identity(before, after_open) || ::lstat(path.c_str(), &after_path) != 0 || !same_file_identity(before, after_path))
    return fail(kChangedDuring);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) return fail("SHA-256 is unavailable");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x3f becomes "3f" and the 32 bytes become 64 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

Result<ExecutableIdentity> ExecutableIdentity::current(std::string_view role, std::string_view source_digest,
                                                       std::string_view source_revision) {
  if (!is_valid_utf8(role) || text_has_control_character(role)) return fail("Invalid executable role");
  std::error_code error;
  // /proc/self/exe is itself a symbolic link, which hash_executable would refuse, so it is
  // resolved to the real path first.
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return fail(error.message());
  if (!is_valid_utf8(path.native())) return fail("Executable identity path is not UTF-8");
  ExecutableIdentity identity;
  identity.role = std::string(role);
  identity.protocol_version = kIdentityProtocolVersion;
  identity.source_digest = std::string(source_digest);
  identity.source_revision = std::string(source_revision);
  // Hashed before the path is moved into the identity on the next line, which leaves the local
  // variable unusable.
  identity.executable_sha256 = HALVO_TRY(hash_executable(path));
  identity.executable_path = std::move(path);
  identity.os = "linux";
  identity.arch = "x86_64";
  identity.pid = static_cast<std::uint32_t>(::getpid());
  return identity;
}

Result<std::string> ExecutableIdentity::serialize() const { return json::encode(*this); }

// Tests form only, not truth: it neither opens the file nor looks at the process. A build marked
// "uncommitted" has no recorded revision and so is never complete.
bool ExecutableIdentity::is_complete() const {
  return protocol_version == kIdentityProtocolVersion && !role.empty() && is_hex_digits(source_digest, 64) &&
         !source_revision.empty() && source_revision != "uncommitted" && !executable_path.empty() &&
         executable_path.native().front() == '/' && is_hex_digits(executable_sha256, 64) && !os.empty() &&
         !arch.empty() && pid != 0;
}

// Digests compare as text. Upper-case digits pass is_complete but do not equal the lower-case text
// of hash_executable. The source revision and process id are not compared with an expectation
// here.
Status ExecutableIdentity::matches_candidate(const std::filesystem::path& expected_path,
                                             std::string_view expected_sha256,
                                             std::string_view expected_source_digest) const {
  if (!is_complete() || role != "display-helper" || executable_path != expected_path ||
      executable_sha256 != expected_sha256 || source_digest != expected_source_digest || os != "linux" ||
      arch != "x86_64")
    return fail(kCandidateMismatch);
  return {};
}

}  // namespace halvo::display
