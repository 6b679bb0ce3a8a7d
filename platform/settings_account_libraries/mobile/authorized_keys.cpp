#include "platform/settings_account_libraries/mobile/authorized_keys.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/settings_account_libraries/text_rules.h"

namespace halvo::mobile {

namespace {

using account_libraries::Base64Alphabet;

constexpr const char* kAuthorizedKeys = "authorized_keys";
constexpr const char* kSshDirectory = ".ssh";
constexpr const char* kBackups = "Backups";
constexpr std::size_t kMaxUserNameBytes = 256;

ServiceError unconfirmed() { return ssh_error(kUpdateUnconfirmed).with_unconfirmed(); }

// The lines of the file, each without its line feed.
std::vector<std::string_view> lines_of(std::string_view bytes) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    out.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool same_identity(int a, int b) {
  auto first = identity_of(a);
  auto second = identity_of(b);
  return first && second && *first == *second;
}

ServiceResult<void> sync_file(int fd) {
  if (::fsync(fd) != 0) return fail(unconfirmed());
  return {};
}

// Creates `name` in `directory` exclusively, checks it, writes `bytes` and flushes them.
ServiceResult<void> write_new_file(int directory, const std::string& name, std::string_view bytes, uid_t uid) {
  auto fd = open_in_directory(directory, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return fail(unconfirmed());
  if (!check_private_file(fd->get(), uid)) return fail(unconfirmed());
  if (!write_all(fd->get(), bytes)) return fail(unconfirmed());
  return sync_file(fd->get());
}

ServiceResult<std::string> fresh_uuid() {
  auto id = Uuid::random_v4();
  if (!id) return fail(unconfirmed());
  return id->to_string();
}

}  // namespace

ServiceResult<SshUser> resolve_ssh_user() {
  auto refuse = [] { return fail(ssh_error(kSshPaths)); };
  const uid_t uid = ::getuid();
  if (uid != ::geteuid()) return refuse();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16'384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int r = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (r == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (r != 0 || !found) return refuse();
    break;
  }
  SshUser user;
  user.uid = uid;
  user.name = found->pw_name ? found->pw_name : "";
  user.home = found->pw_dir ? found->pw_dir : "";
  if (user.name.empty() || user.name.size() > kMaxUserNameBytes || !is_valid_utf8(user.name) ||
      text_has_control_character(user.name))
    return refuse();
  if (!user.home.starts_with('/') || user.home == "/") return refuse();
  return user;
}

ServiceResult<SshDirectoryLock> lock_ssh_directory(const SshUser& user) {
  auto refuse = [] { return fail(ssh_error(kSshPaths)); };
  SshDirectoryLock lock;
  lock.home = HALVO_TRY(open_directory_chain(user.home, user.uid, false));
  if (::mkdirat(lock.home.get(), kSshDirectory, 0700) != 0 && errno != EEXIST) return refuse();
  auto ssh = open_in_directory(lock.home.get(), kSshDirectory, O_RDONLY | O_DIRECTORY, 0);
  if (!ssh) return refuse();
  lock.ssh = std::move(*ssh);
  HALVO_TRY(check_private_directory(lock.ssh.get(), user.uid, false));
  auto file = open_in_directory(lock.ssh.get(), kLockFileName, O_RDWR | O_CREAT, 0600);
  if (!file) return refuse();
  lock.lock = std::move(*file);
  HALVO_TRY(check_private_file(lock.lock.get(), user.uid));
  while (::flock(lock.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail(ssh_error(kLockBusy));
    return refuse();
  }
  HALVO_TRY(verify_locked_paths(lock, user));
  return lock;
}

ServiceResult<void> verify_locked_paths(const SshDirectoryLock& lock, const SshUser& user) {
  auto now = resolve_ssh_user();
  if (!now || *now != user) return fail(ssh_error(kSshPaths));
  auto changed = [] { return fail(ssh_error(kChanged)); };
  auto home = open_directory_chain(user.home, user.uid, false);
  if (!home || !same_identity(home->get(), lock.home.get())) return changed();
  auto ssh = open_in_directory(home->get(), kSshDirectory, O_RDONLY | O_DIRECTORY, 0);
  if (!ssh || !same_identity(ssh->get(), lock.ssh.get())) return changed();
  auto file = open_in_directory(ssh->get(), kLockFileName, O_RDONLY, 0);
  if (!file || !same_identity(file->get(), lock.lock.get())) return changed();
  if (!check_private_directory(lock.home.get(), user.uid, false) ||
      !check_private_directory(lock.ssh.get(), user.uid, false) || !check_private_file(lock.lock.get(), user.uid))
    return changed();
  return {};
}

ServiceResult<AuthorizedKeysSnapshot> read_authorized_keys(const SshDirectoryLock& lock, const SshUser& user) {
  HALVO_TRY(verify_locked_paths(lock, user));
  auto fd = open_in_directory(lock.ssh.get(), kAuthorizedKeys, O_RDONLY, 0);
  if (!fd) {
    if (fd.error() == ENOENT) return AuthorizedKeysSnapshot();
    return fail(ssh_error(kSshPaths));
  }
  auto before = HALVO_TRY(check_private_file(fd->get(), user.uid));
  if (static_cast<std::size_t>(before.size) > kMaxAuthorizedKeysBytes) return fail(ssh_error(kTooLarge));
  std::string bytes(kMaxAuthorizedKeysBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(ssh_error(kChanged));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  auto after = identity_of(fd->get());
  auto again = open_in_directory(lock.ssh.get(), kAuthorizedKeys, O_RDONLY, 0);
  if (got != static_cast<std::size_t>(before.size) || !after || *after != before || !again ||
      !same_identity(again->get(), fd->get()))
    return fail(ssh_error(kChanged));
  return AuthorizedKeysSnapshot(AuthorizedKeysFile{before, std::move(bytes)});
}

ServiceResult<void> ensure_unchanged(const SshDirectoryLock& lock, const SshUser& user,
                                     const AuthorizedKeysSnapshot& snapshot) {
  auto now = read_authorized_keys(lock, user);
  if (!now || *now != snapshot) return fail(ssh_error(kChanged));
  return {};
}

std::optional<std::string> parse_device_id(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id || !equals_ignoring_ascii_case(id->to_string(), text)) return std::nullopt;
  return std::string(text);
}

std::optional<ManagedDeviceKey> parse_managed_line(std::string_view line) {
  if (!is_valid_utf8(line)) return std::nullopt;
  auto parts = split_at_blanks(line);
  if (parts.size() < 3 || !parts[2].starts_with(kManagedMarker)) return std::nullopt;
  auto id = parse_device_id(parts[2].substr(kManagedMarker.size()));
  if (!id) return std::nullopt;
  auto key = canonical_ed25519_key(std::string(parts[0]) + " " + std::string(parts[1]));
  if (!key) return std::nullopt;
  ManagedDeviceKey managed{*id, std::string(kManagedMarker) + *id, *key};
  if (parts.size() >= 4) {
    auto decoded = account_libraries::base64_decode_canonical(parts[3], Base64Alphabet::url_safe, false);
    if (decoded && is_valid_utf8(*decoded))
      if (auto name = validate_device_name(*decoded)) managed.name = *name;
  }
  return managed;
}

std::vector<ManagedDeviceKey> managed_keys(std::string_view bytes) {
  std::vector<ManagedDeviceKey> out;
  for (auto line : lines_of(bytes))
    if (auto key = parse_managed_line(line)) out.push_back(std::move(*key));
  return out;
}

bool authorized_outside_halvo(std::string_view bytes, std::string_view canonical_key) {
  for (auto raw : lines_of(bytes)) {
    if (parse_managed_line(raw)) continue;
    std::string_view line = trim_blanks(raw);
    if (line.empty() || line.starts_with('#')) continue;
    std::size_t first_end = line.find_first_of(" \t");
    if (line.substr(0, first_end) != "ssh-ed25519") {
      // An options field: it ends at the first blank outside double quotes.
      bool quoted = false;
      std::size_t at = 0;
      for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '\\') {
          ++at;
          continue;
        }
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == ' ' || c == '\t')) break;
      }
      line = at < line.size() ? line.substr(at) : std::string_view();
    }
    auto parts = split_at_blanks(line);
    if (parts.size() < 2) continue;
    auto key = canonical_ed25519_key(std::string(parts[0]) + " " + std::string(parts[1]));
    if (key && *key == canonical_key) return true;
  }
  return false;
}

std::string managed_line(std::string_view canonical_key, std::string_view device_id, std::string_view name) {
  return std::string(canonical_key) + " " + std::string(kManagedMarker) + std::string(device_id) + " " +
         account_libraries::base64_encode(name, Base64Alphabet::url_safe, false) + "\n";
}

std::string append_line(std::string_view bytes, std::string_view line) {
  std::string out(bytes);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out.append(line);
  return out;
}

ServiceResult<void> replace_authorized_keys(const SshDirectoryLock& lock, const SshUser& user,
                                            const AuthorizedKeysSnapshot& previous, std::string_view new_bytes,
                                            const SshUser& expected, const BeforeMove& before_move) {
  if (new_bytes.size() > kMaxAuthorizedKeysBytes) return fail(ssh_error(kTooLarge));
  HALVO_TRY(ensure_unchanged(lock, user, previous));
  if (previous) {
    if (::mkdirat(lock.ssh.get(), kBackups, 0700) != 0 && errno != EEXIST) return fail(unconfirmed());
    auto backups = open_in_directory(lock.ssh.get(), kBackups, O_RDONLY | O_DIRECTORY, 0);
    if (!backups || !check_private_directory(backups->get(), user.uid, false)) return fail(unconfirmed());
    const std::string name = "halvo-authorized_keys-" + HALVO_TRY(fresh_uuid()) + ".bak";
    HALVO_TRY(write_new_file(backups->get(), name, previous->bytes, user.uid));
  }
  const std::string temporary = ".authorized_keys.halvo-" + HALVO_TRY(fresh_uuid()) + ".tmp";
  auto drop_temporary = [&] { ::unlinkat(lock.ssh.get(), temporary.c_str(), 0); };
  if (auto written = write_new_file(lock.ssh.get(), temporary, new_bytes, user.uid); !written) {
    drop_temporary();
    return written;
  }
  auto before_move_checks = [&]() -> ServiceResult<void> {
    if (before_move) HALVO_TRY(before_move());
    HALVO_TRY(verify_locked_paths(lock, user));
    auto now = resolve_ssh_user();
    if (!now || *now != expected) return fail(ssh_error(kReconnectAccount));
    auto current = open_in_directory(lock.ssh.get(), kAuthorizedKeys, O_RDONLY, 0);
    if (previous) {
      auto id = current ? identity_of(current->get()) : std::unexpected(errno);
      if (!id || *id != previous->identity) return fail(ssh_error(kChanged));
    } else if (current || current.error() != ENOENT) {
      return fail(ssh_error(kChanged));
    }
    return {};
  };
  if (auto ready = before_move_checks(); !ready) {
    drop_temporary();
    return ready;
  }
  if (previous) {
    if (::renameat(lock.ssh.get(), temporary.c_str(), lock.ssh.get(), kAuthorizedKeys) != 0) {
      drop_temporary();
      return fail(unconfirmed());
    }
  } else {
    // A hard link fails if a file of that name has appeared meanwhile.
    if (::linkat(lock.ssh.get(), temporary.c_str(), lock.ssh.get(), kAuthorizedKeys, 0) != 0) {
      drop_temporary();
      return fail(unconfirmed());
    }
    drop_temporary();
  }
  HALVO_TRY(sync_file(lock.ssh.get()));
  auto back = read_authorized_keys(lock, user);
  if (!back || !*back || (*back)->bytes != new_bytes) return fail(unconfirmed());
  return {};
}

ServiceResult<void> add_managed_key(const SshUser& expected, std::string_view canonical_key, std::string_view name,
                                    const BeforeMove& check) {
  auto user = HALVO_TRY(resolve_ssh_user());
  auto lock = HALVO_TRY(lock_ssh_directory(user));
  auto snapshot = HALVO_TRY(read_authorized_keys(lock, user));
  const std::string_view bytes = snapshot ? std::string_view(snapshot->bytes) : std::string_view();
  for (const auto& key : managed_keys(bytes)) {
    if (key.public_key != canonical_key) continue;
    if (check) HALVO_TRY(check());
    return ensure_unchanged(lock, user, snapshot);
  }
  if (authorized_outside_halvo(bytes, canonical_key)) return fail(ssh_error(kAuthorizedOutside));
  auto id = Uuid::random_v4();
  if (!id) return fail(unconfirmed());
  const std::string next = append_line(bytes, managed_line(canonical_key, id->to_string(), name));
  return replace_authorized_keys(lock, user, snapshot, next, expected, [&]() -> ServiceResult<void> {
    if (check) HALVO_TRY(check());
    return ensure_unchanged(lock, user, snapshot);
  });
}

ServiceResult<ReviewedKeys> review_authorized_keys() {
  auto user = HALVO_TRY(resolve_ssh_user());
  auto lock = HALVO_TRY(lock_ssh_directory(user));
  ReviewedKeys reviewed;
  reviewed.snapshot = HALVO_TRY(read_authorized_keys(lock, user));
  reviewed.keys = managed_keys(reviewed.snapshot ? std::string_view(reviewed.snapshot->bytes) : std::string_view());
  std::set<std::string> ids;
  for (const auto& key : reviewed.keys)
    if (!ids.insert(key.device_id).second) return fail(ssh_error(kChanged));
  return reviewed;
}

ServiceResult<void> remove_managed_key(const ManagedDeviceKey& reviewed) {
  auto user = HALVO_TRY(resolve_ssh_user());
  auto lock = HALVO_TRY(lock_ssh_directory(user));
  auto snapshot = HALVO_TRY(read_authorized_keys(lock, user));
  if (!snapshot) return fail(ssh_error(kChanged));
  std::string next;
  next.reserve(snapshot->bytes.size());
  bool removed = false;
  std::string_view bytes = snapshot->bytes;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end + 1;
    const std::string_view line = bytes.substr(at, (end == std::string_view::npos ? bytes.size() : end) - at);
    auto managed = parse_managed_line(line);
    if (managed && managed->device_id == reviewed.device_id) {
      if (*managed != reviewed) return fail(ssh_error(kChanged));
      removed = true;
    } else {
      next.append(bytes.substr(at, stop - at));
    }
    at = stop;
  }
  if (!removed)
    return fail(ssh_error("That reviewed Halvo-managed key was not found. Refresh the key list."));
  if (next.size() > kMaxAuthorizedKeysBytes) return fail(ssh_error(kTooLarge));
  return replace_authorized_keys(lock, user, snapshot, next, user, {});
}

}  // namespace halvo::mobile
