/*
 * Validates the pipe on standard input and then turns the bytes read from it into one of three
 * outcomes. The descriptor from prepare is passed to poll repeatedly, together with a buffer the
 * caller keeps between calls, because a frame may arrive in pieces. poll appends what it reads and
 * lets judge decide.
 */
#include "platform/display/managed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "foundation/json/value.h"
#include "platform/display/unix.h"
#include "platform/records/control_records.h"

namespace halvo::display::managed {
namespace {

constexpr std::size_t kProcLinkBuffer = 64;

}  // namespace

Status verify_managed_stdin(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
  // A named FIFO can also have a single link, so the /proc link text below must confirm that the
  // pipe is anonymous.
  bool fifo = S_ISFIFO(info.st_mode) && info.st_nlink == 1;
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[kProcLinkBuffer];
  ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  std::string_view text(target, length > 0 ? static_cast<std::size_t>(length) : 0);
  // readlink cuts long targets silently, so a result that fills all 64 bytes may be incomplete and
  // is refused.
  bool anonymous = length >= 1 && length <= 63 && text.starts_with("pipe:[") && text.ends_with("]");
  bool owned = info.st_uid == ::geteuid();
  bool private_bits = (info.st_mode & 07) == 0;
  int flags = ::fcntl(fd, F_GETFL);
  bool read_only = flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
  if (!fifo || !anonymous || !owned || !private_bits || !read_only) return fail(std::string(kNotAnonymousPipe));
  // The flag belongs to the open file description, so standard input itself becomes non-blocking
  // along with its duplicate.
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return {};
}

Result<UniqueFd> prepare(std::string_view parent_identity) {
  std::uint32_t parent = 0;
  auto [end, error] = std::from_chars(parent_identity.data(), parent_identity.data() + parent_identity.size(), parent);
  if (error != std::errc() || end != parent_identity.data() + parent_identity.size() || parent_identity.empty())
    return fail("Invalid managed parent PID");
  // getppid can return 0 when the parent is outside this PID namespace, so 0 is refused
  // explicitly.
  if (parent == 0 || static_cast<pid_t>(parent) != ::getppid())
    return fail("Managed stdin does not belong to the actual parent");
  UniqueFd duplicate(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!duplicate) return fail(os_error_text(errno));
  HALVO_TRY_STATUS(verify_managed_stdin(duplicate.get()));
  return duplicate;
}

Outcome judge(std::string& buffer) {
  std::size_t line_feed = buffer.find('\n');
  if (line_feed == std::string::npos) return Pending{};
  // The first line feed must be the last byte; even a second valid frame after it fails.
  if (line_feed + 1 != buffer.size()) return Failed{"Managed Display control contains trailing data"};
  // Strict: exactly the two members, each once.
  auto frame = json::decode<records::Shutdown>(std::string_view(buffer).substr(0, line_feed));
  if (!frame) return Failed{"Malformed managed Display control"};
  if (!records::is_known_shutdown(*frame)) return Failed{"Unknown managed Display control"};
  return Stop{};
}

Outcome poll(int fd, std::string& buffer) {
  // One byte over the limit lets a single read reveal an oversized frame: 1025 bytes fail, 1024
  // pass.
  char bytes[kMaxControlFrameBytes + 1];
  ssize_t got = ::read(fd, bytes, sizeof bytes);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Pending{};
    return Failed{os_error_text(errno)};
  }
  if (got == 0) {
    // End of input is a clean stop only between frames; leftover bytes mean the writer closed
    // midway.
    if (buffer.empty()) return Stop{};
    return Failed{"Managed Display control ended inside a frame"};
  }
  if (buffer.size() + static_cast<std::size_t>(got) > kMaxControlFrameBytes)
    return Failed{"Managed Display control exceeds 1024 bytes"};
  buffer.append(bytes, static_cast<std::size_t>(got));
  return judge(buffer);
}

}  // namespace halvo::display::managed
