/*
 * Turns the user's picked path into a pending connection or a status sentence. import_connection
 * reads the file into secret memory under a size bound, then hands the text to the review for its
 * kind. Each failure becomes an ImportRefused carrying the message of the step that failed, and
 * nothing is written to disk.
 */
#include "platform/settings_account/connection_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/json/value.h"
#include "foundation/utf8.h"
#include "platform/accounts/chat_credential.h"

namespace halvo::settings_account {
namespace {

// Closes the connection file on every path out of the read.
class ConnectionFileDescriptor {
 public:
  explicit ConnectionFileDescriptor(int fd) : fd_(fd) {}
  ~ConnectionFileDescriptor() {
    // A failed open leaves a negative descriptor, which the caller tests through get and which
    // must not be closed.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number twice, possibly hitting a file opened in
  // between.
  ConnectionFileDescriptor(const ConnectionFileDescriptor&) = delete;
  ConnectionFileDescriptor& operator=(const ConnectionFileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<Error> refuse_import(std::string_view message) { return std::unexpected(Error(std::string(message))); }

}  // namespace

Result<SecretBytes> read_connection_file(const std::string& path) {
  // Non-blocking, so opening a FIFO without a writer returns at once instead of waiting for
  // one; the type is then checked on the descriptor itself, never on the path again.
  ConnectionFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return refuse_import(kFileNotOpened);
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return refuse_import(kFileNotInspected);
  if (!S_ISREG(info.st_mode)) return refuse_import(kNotRegularFile);

  // One byte past the bound tells a file that is too large from one exactly at it.
  constexpr std::size_t kReadBytes = kMaxConnectionFileBytes + 1;
  auto buffer = SecretBytes::with_capacity(kReadBytes);
  char chunk[4096];
  while (buffer.size() < kReadBytes) {
    // For a file over the bound, four full chunks give 16,384 bytes and the fifth read asks for
    // just one more, so the buffer never passes kReadBytes.
    std::size_t want = std::min(sizeof chunk, kReadBytes - buffer.size());
    ssize_t got = ::read(file.get(), chunk, want);
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so the same read is repeated.
      if (errno == EINTR) continue;
      // The stack chunk still holds file text that may be secret, so it is wiped on the error path
      // as well as after the loop.
      wipe_memory(chunk, sizeof chunk);
      return refuse_import(kFileNotRead);
    }
    if (got == 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  wipe_memory(chunk, sizeof chunk);
  if (buffer.size() > kMaxConnectionFileBytes) return refuse_import(kFileTooLarge);
  return buffer;
}

Result<ImportedSession> review_exported_session(std::string_view bytes, std::string_view gateway_origin) {
  if (!is_valid_utf8(bytes)) return refuse_import(kSessionInvalid);
  std::size_t start = bytes.find_first_not_of(" \t\r\n");
  // Text that does not start as a JSON object, such as a bare token, gets its own message. An
  // empty or blank file ends here too.
  if (start == std::string_view::npos || bytes[start] != '{') return refuse_import(kBearerNotSession);
  bytes.remove_prefix(start);
  // The gateway check runs before the origin is extracted, and its own message is passed on.
  auto credential = chat::load_saved_credential(gateway_origin, bytes);
  if (!credential) return std::unexpected(Error(credential.error().message));
  auto document = json::parse(bytes);
  if (!document || !document->is_object()) return refuse_import(kSessionInvalid);
  const json::Value* origin = document->find("origin");
  if (origin == nullptr || !origin->is_string()) return refuse_import(kSessionNoOrigin);
  // Keeps a copy of the text without its leading whitespace, so the result does not depend on the
  // caller's buffer.
  return ImportedSession{origin->as_string(), SecretBytes(bytes)};
}

Result<platform::chat::InvitationWire> review_chat_invitation(std::string_view bytes) {
  auto invitation = platform::chat::import_invitation(bytes);
  if (!invitation) return std::unexpected(Error(invitation.error().message));
  return std::move(*invitation);
}

ImportOutcome import_connection(ImportKind kind, const PickedPaths& picked, std::string_view gateway_origin) {
  if (std::holds_alternative<PromptCancelled>(picked)) return ImportSilent{};
  const auto* paths = std::get_if<std::vector<std::string>>(&picked);
  // A failed prompt holds no path list, so it gets the same message as picking no file or several.
  if (paths == nullptr || paths->size() != 1) return ImportRefused{std::string(kPickOneFile)};
  auto bytes = read_connection_file(paths->front());
  if (!bytes) return ImportRefused{bytes.error().message};
  if (kind == ImportKind::account_session) {
    auto session = review_exported_session(bytes->view(), gateway_origin);
    if (!session) return ImportRefused{session.error().message};
    return std::move(*session);
  }
  auto invitation = review_chat_invitation(bytes->view());
  if (!invitation) return ImportRefused{invitation.error().message};
  return PendingInvitation{std::move(*invitation), std::move(*bytes)};
}

std::string connection_active_notice(std::string_view connection_name) {
  return std::string(connection_name) + std::string(kConnectionActiveSuffix);
}

}  // namespace halvo::settings_account
