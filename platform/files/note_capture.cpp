/*
 * Saves a note by writing it to a uniquely named temporary file in the target folder, then
 * hard-linking that file to the first free name built from the capture time. Once the folder is
 * open, files are created, linked and removed through its descriptor. Linking fails on a taken
 * name instead of overwriting it, so a collision just moves on to the next number. If links are
 * refused, the remaining attempts create the final name exclusively and write the text into it.
 */
#include "platform/files/note_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "foundation/unique_fd.h"
#include "foundation/uuid/uuid.h"

namespace halvo::files {
namespace {

std::atomic<seams::LinkAt> link_function{nullptr};

int link_name(int dir, const char* from, const char* to) {
  // The pointer is loaded once, so the test and the call see the same value; null selects the real
  // linkat.
  if (auto replaced = link_function.load()) return replaced(dir, from, dir, to, 0);
  return ::linkat(dir, from, dir, to, 0);
}

// Works on bytes and knows only ASCII white space: empty text is blank, while a lone no-break
// space (bytes C2 A0) counts as content.
bool blank(std::string_view text) {
  for (unsigned char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

std::unexpected<FileError> from_errno(int error_number) { return std::unexpected(system_error(error_number)); }

// Writes all of `text` to a file created exclusively at `name`, synced and closed; on failure
// the file is removed again.
std::expected<void, FileError> write_new_file(int dir, const std::string& name, std::string_view text) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  // A taken name fails here with EEXIST, ahead of the removal below, so a file this call did not
  // create is not deleted.
  if (!fd) return from_errno(errno);
  int failed = 0;
  if (auto written = write_all(fd.get(), text); !written) failed = errno ? errno : EIO;
  if (failed == 0 && ::fsync(fd.get()) != 0) failed = errno;
  // release() hands the descriptor over so that it is closed once, and an error reported by close
  // still fails the write.
  if (failed == 0 && ::close(fd.release()) != 0) failed = errno;
  if (failed != 0) {
    ::unlinkat(dir, name.c_str(), 0);
    return from_errno(failed);
  }
  return {};
}

std::string candidate_name(const std::string& stamp, std::uint32_t n) {
  return n == 1 ? stamp + ".md" : fmt::format("{}-{}.md", stamp, n);
}

}  // namespace

namespace seams {
void set_link_for_testing(LinkAt link) { link_function.store(link); }
}  // namespace seams

std::string capture_stamp(const LocalDateTime& when) {
  return fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}", when.year, when.month, when.day, when.hour, when.minute,
                     when.second);
}

std::expected<std::string, FileError> write_captured_note(const std::string& folder, const LocalDateTime& when,
                                                          std::string_view text) {
  // Tested before the folder is created, so a blank note leaves nothing on disk.
  if (blank(text)) return std::unexpected(FileError{FileErrorKind::invalid_input, std::string(kBlankNoteMessage)});
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return from_errno(created.value());
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return from_errno(errno);

  const std::string stamp = capture_stamp(when);
  auto id = Uuid::random_v4();
  if (!id) return std::unexpected(FileError{FileErrorKind::system, id.error().message});
  const std::string temporary = ".halvo-note-" + id->to_string() + ".tmp";
  if (auto staged = write_new_file(dir.get(), temporary, text); !staged) return std::unexpected(staged.error());

  std::optional<std::string> claimed;
  // Folders that refuse hard links (FAT and exFAT on a memory stick) get the final name created
  // exclusively instead: still never an existing note replaced, only the text written twice.
  bool without_links = false;
  for (std::uint32_t n = 1; n <= kMaxCaptureNameAttempts && !claimed; ++n) {
    std::string name = candidate_name(stamp, n);
    if (!without_links) {
      if (link_name(dir.get(), temporary.c_str(), name.c_str()) == 0) {
        claimed = std::move(name);
        break;
      }
      int err = errno;
      // With "S.md" and "S-2.md" taken for a stamp S, n = 3 claims "S-3.md".
      if (err == EEXIST) continue;
      if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return from_errno(err);
      }
      without_links = true;
    }
    // Reached with the same n whose link was refused, so no number is skipped.
    auto written = write_new_file(dir.get(), name, text);
    if (written) {
      claimed = std::move(name);
      break;
    }
    if (written.error().kind == FileErrorKind::already_exists) continue;
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return std::unexpected(written.error());
  }
  ::unlinkat(dir.get(), temporary.c_str(), 0);
  if (!claimed) return std::unexpected(FileError{FileErrorKind::already_exists, std::string(kCaptureCollisionMessage)});
  // Syncing the file does not cover its directory entry; this makes the new name durable too.
  if (::fsync(dir.get()) != 0) return from_errno(errno);
  return (std::filesystem::path(folder) / *claimed).string();
}

}  // namespace halvo::files
