/*
 * Turns POSIX file calls into FileResult values: os_fail keeps errno beside its text, while checks
 * made here use file_fail with number 0. The readers check the path with lstat, open it, then
 * check the descriptor again before reading in a loop. publish_by_link combines write_all_fd and
 * sync_directory to put bytes under a final name in a fixed order. The only shared state is the
 * atomic step hook.
 */
#include "platform/voice_records/voice_files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace halvo::voice {

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }
std::unexpected<FileError> os_fail(int error) { return file_fail(os_error_text(error), error); }

// lstat turns away links and special files before anything is opened. The open flags and fstat
// repeat the check, because the path can come to name another file in between. A file of exactly
// `limit` bytes is accepted.
FileResult<std::string> read_bounded_record(const std::filesystem::path& path, std::uint64_t limit) {
  struct stat seen{};
  if (::lstat(path.c_str(), &seen) != 0) return os_fail(errno);
  if (!S_ISREG(seen.st_mode)) return file_fail("The voice recovery record is not a regular file.");
  // O_NOFOLLOW makes a link put here after the lstat fail with ELOOP, and O_NONBLOCK keeps the
  // open from waiting for a writer if the name is now a FIFO.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return file_fail("The voice recovery record is not a regular file.");
    return os_fail(errno);
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
    return file_fail("The voice recovery record exceeds its bounded regular file size.");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The size from fstat is only a snapshot, so the total is checked after each block: with a
    // limit of 100, a file that was 90 bytes and grew to 120 fails here.
    if (bytes.size() > limit) return file_fail("The voice recovery record grew beyond its bounded size.");
  }
  return bytes;
}

FileResult<void> sync_directory(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  if (::fsync(fd.get()) != 0) return os_fail(errno);
  return {};
}

namespace {
// Owns one OpenSSL context for one digest: construct, update as often as needed, finish once.
// After finish the context is finalised and takes no more data.
struct DigestContext {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  DigestContext() { EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr); }
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(context.get(), data, n); }
  Digest finish() {
    Digest out{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), out.data(), &size);
    return out;
  }
};
}  // namespace

Digest sha256_bytes(std::string_view bytes) {
  DigestContext digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish();
}

FileResult<Digest> sha256_file(const std::filesystem::path& path) {
  struct stat seen{};
  if (::lstat(path.c_str(), &seen) != 0) return os_fail(errno);
  if (!S_ISREG(seen.st_mode)) return file_fail("The voice file is not a regular owned file.");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_fail(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode)) return file_fail("The staged voice file is not regular.");
  DigestContext digest;
  auto buffer = std::make_unique<char[]>(kDigestReadBytes);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.get(), kDigestReadBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail(errno);
    if (n == 0) break;
    digest.update(buffer.get(), static_cast<std::size_t>(n));
  }
  return digest.finish();
}

std::string hex(const Digest& digest, std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes && i < digest.size(); ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 15]);
  }
  return out;
}

FileResult<std::optional<struct ::stat>> look(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    // There are two levels of result: a missing path is a success holding an empty optional, so
    // callers test the outer value for failure first and the inner one for existence.
    if (errno == ENOENT) return std::optional<struct ::stat>{};
    return os_fail(errno);
  }
  return std::optional<struct ::stat>{st};
}

FileResult<bool> same_regular_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto first = look(a);
  if (!first) return std::unexpected(first.error());
  auto second = look(b);
  if (!second) return std::unexpected(second.error());
  // A missing path on either side is an answer, not a failure. Inode numbers are unique only
  // within one device, hence the comparison of both fields.
  if (!*first || !*second) return false;
  return S_ISREG((*first)->st_mode) && S_ISREG((*second)->st_mode) && (*first)->st_dev == (*second)->st_dev &&
         (*first)->st_ino == (*second)->st_ino;
}

FileResult<void> remove_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  return {};
}

FileResult<void> write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_fail(errno);
    // A write that makes no progress becomes EIO, as retrying it could loop forever.
    if (n == 0) return os_fail(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

FileResult<void> publish_by_link(const std::filesystem::path& temporary, const std::filesystem::path& final_path,
                                 std::string_view bytes, const std::filesystem::path* directory) {
  // O_EXCL refuses a name that is already taken, and that failure returns before the unlink below,
  // so the existing file stays.
  UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_fail(errno);
  auto result = [&]() -> FileResult<void> {
    if (auto written = write_all_fd(fd.get(), bytes); !written) return written;
    // The bytes are synced before the link, so the final name never appears ahead of a successful
    // flush of its contents.
    if (::fsync(fd.get()) != 0) return os_fail(errno);
    if (!directory) fd.reset();
    if (::link(temporary.c_str(), final_path.c_str()) != 0) return os_fail(errno);
    if (directory) return sync_directory(*directory);
    return {};
  }();
  fd.reset();
  ::unlink(temporary.c_str());
  return result;
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  for (std::size_t at = 0; at < bytes.size();) {
    if (p[at] < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(p + at, end);
    if (length != 0) {
      at += length;
      continue;
    }
    // How far the bytes here go as the start of one sequence: the longest valid prefix tells a
    // sequence cut short by the end of the text from one broken inside it.
    const unsigned char lead = p[at];
    const std::size_t wanted = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    std::size_t valid = wanted == 0 ? 0 : 1;
    for (; valid > 0 && valid < wanted && at + valid < bytes.size(); ++valid) {
      const unsigned char c = p[at + valid];
      unsigned char low = 0x80, high = 0xBF;
      // The second byte has a narrower range after four leads: E0 and F0 would otherwise allow
      // overlong forms, ED would reach the surrogates and F4 would pass U+10FFFF.
      if (valid == 1 && lead == 0xE0) low = 0xA0;
      if (valid == 1 && lead == 0xED) high = 0x9F;
      if (valid == 1 && lead == 0xF0) low = 0x90;
      if (valid == 1 && lead == 0xF4) high = 0x8F;
      if (c < low || c > high) break;
    }
    // E2 82 at the end of the text has 2 valid bytes of 3 and is incomplete; E2 28 stops at 1
    // valid byte and is an invalid sequence of 1 byte.
    if (wanted != 0 && valid < wanted && at + valid == bytes.size())
      return fmt::format("incomplete utf-8 byte sequence from index {}", at);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", valid == 0 ? 1 : valid, at);
  }
  return std::nullopt;
}

namespace {
std::atomic<DurableStepHook> g_hook{nullptr};
}
void set_durable_step_hook(DurableStepHook hook) { g_hook.store(hook); }
void durable_step(std::string_view step) {
  // One load serves both the test and the call, so a hook cleared by another thread in between
  // cannot turn into a null call.
  if (auto hook = g_hook.load()) hook(step);
}

}  // namespace halvo::voice
