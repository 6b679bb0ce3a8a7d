#include "platform/settings_account_libraries/mobile/ssh_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/utf8.h"
#include "platform/settings_account_libraries/text_rules.h"

namespace halvo::mobile {

namespace {

using account_libraries::Base64Alphabet;

constexpr unsigned char kBlobPrefix[] = {0,   0,   0,   11,  's', 's', 'h', '-', 'e', 'd',
                                         '2', '5', '5', '1', '9', 0,   0,   0,   32};

// Decodes valid UTF-8 into code points; false for invalid text.
bool code_points(std::string_view text, std::vector<std::uint32_t>& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::size_t n = *p < 0x80 ? 1 : utf8_sequence_length(p, end);
    if (n == 0) return false;
    std::uint32_t c = 0;
    if (n == 1) c = p[0];
    else if (n == 2) c = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    else if (n == 3) c = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    else c = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    out.push_back(c);
    p += n;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> split_at_blanks(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

ServiceError ssh_error(std::string_view message) {
  return ServiceError::make(ServiceErrorKind::refused, std::string(message));
}

std::expected<FileIdentity, int> identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  FileIdentity id;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.links = info.st_nlink;
  id.mode = info.st_mode;
  id.owner = info.st_uid;
  id.group = info.st_gid;
  id.size = info.st_size;
  id.modified_seconds = info.st_mtim.tv_sec;
  id.modified_nanoseconds = info.st_mtim.tv_nsec;
  id.changed_seconds = info.st_ctim.tv_sec;
  id.changed_nanoseconds = info.st_ctim.tv_nsec;
  return id;
}

ServiceResult<std::string> canonical_ed25519_key(std::string_view text) {
  auto refuse = [] { return fail(ssh_error(kNotCanonicalKey)); };
  if (text.size() > kMaxKeyTextBytes) return refuse();
  std::vector<std::uint32_t> chars;
  if (!code_points(text, chars)) return refuse();
  for (auto c : chars)
    if (c < 0x20 || c == 0x7F) return refuse();
  auto parts = split_at_blanks(text);
  if (parts.size() < 2 || parts[0] != "ssh-ed25519") return refuse();
  auto blob = account_libraries::base64_decode_canonical(parts[1], Base64Alphabet::standard, true);
  if (!blob || blob->size() != kEd25519BlobBytes || std::memcmp(blob->data(), kBlobPrefix, sizeof kBlobPrefix) != 0)
    return refuse();
  return "ssh-ed25519 " + std::string(parts[1]);
}

std::string ed25519_raw_key(std::string_view canonical_key) {
  constexpr std::string_view prefix = "ssh-ed25519 ";
  if (!canonical_key.starts_with(prefix)) return {};
  auto blob = account_libraries::base64_decode_canonical(canonical_key.substr(prefix.size()), Base64Alphabet::standard,
                                                         true);
  if (!blob || blob->size() != kEd25519BlobBytes) return {};
  return blob->substr(sizeof kBlobPrefix);
}

std::string key_fingerprint(std::string_view canonical_key) {
  constexpr std::string_view prefix = "ssh-ed25519 ";
  std::string blob;
  if (canonical_key.starts_with(prefix)) {
    if (auto decoded = account_libraries::base64_decode_canonical(canonical_key.substr(prefix.size()),
                                                                  Base64Alphabet::standard, true))
      blob = std::move(*decoded);
  }
  return "SHA256:" + account_libraries::base64_encode(account_libraries::sha256(blob), Base64Alphabet::standard, false);
}

ServiceResult<std::string> validate_device_name(std::string_view text) {
  std::string_view name = account_libraries::trim_unicode_space(text);
  std::vector<std::uint32_t> chars;
  if (name.empty() || !code_points(name, chars) || chars.size() > kMaxDeviceNameCharacters)
    return fail(ssh_error(kBadDeviceName));
  for (auto c : chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      return fail(ssh_error(kBadDeviceName));
  }
  return std::string(name);
}

ServiceResult<UniqueFd> open_directory_chain(std::string_view path, uid_t owner, bool allow_root) {
  auto refuse = [] { return fail(ssh_error(kSshPaths)); };
  if (!path.starts_with('/')) return refuse();
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current.valid()) return refuse();
  HALVO_TRY(check_private_directory(current.get(), owner, true));
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) {
      if (end == path.size()) break;
      return refuse();  // a second root ("//")
    }
    if (part == ".") continue;
    if (part == "..") return refuse();
    const std::string name(part);
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!next.valid()) return refuse();
    current = std::move(next);
    // Every ancestor may be root's; the last directory is checked by the caller's rule too.
    HALVO_TRY(check_private_directory(current.get(), owner, allow_root || at <= path.size()));
  }
  HALVO_TRY(check_private_directory(current.get(), owner, allow_root));
  return current;
}

std::expected<UniqueFd, int> open_in_directory(int directory, std::string_view name, int flags, mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(EINVAL);
  const std::string text(name);
  UniqueFd fd(::openat(directory, text.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(errno);
  return fd;
}

ServiceResult<FileIdentity> check_private_file(int fd, uid_t owner) {
  auto id = identity_of(fd);
  if (!id || !S_ISREG(id->mode) || id->links != 1 || id->owner != owner || (id->mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(ssh_error(kSshPaths));
  return *id;
}

ServiceResult<void> check_private_directory(int fd, uid_t owner, bool allow_root) {
  auto id = identity_of(fd);
  if (!id || !S_ISDIR(id->mode) || (id->mode & (S_IWGRP | S_IWOTH)) != 0 ||
      !(id->owner == owner || (allow_root && id->owner == 0)))
    return fail(ssh_error(kSshPaths));
  return {};
}

ServiceResult<std::string> read_host_key() {
  auto refuse = [] { return fail(ssh_error(kHostKeyUnavailable)); };
  auto directory = open_directory_chain(kHostKeyDirectory, 0, true);
  if (!directory) return refuse();
  auto fd = open_in_directory(directory->get(), kHostKeyFile, O_RDONLY, 0);
  if (!fd) return refuse();
  auto before = check_private_file(fd->get(), 0);
  if (!before || static_cast<std::size_t>(before->size) > kMaxHostKeyFileBytes) return refuse();
  std::string bytes(kMaxHostKeyFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxHostKeyFileBytes) return refuse();
  bytes.resize(got);
  auto after = identity_of(fd->get());
  auto again = open_in_directory(directory->get(), kHostKeyFile, O_RDONLY, 0);
  if (!after || *after != *before || !again) return refuse();
  auto second = identity_of(again->get());
  if (!second || *second != *before || !is_valid_utf8(bytes)) return refuse();
  auto key = canonical_ed25519_key(account_libraries::trim_unicode_space(bytes));
  if (!key) return refuse();
  return key;
}

}  // namespace halvo::mobile
