/*
 * Names the stages of a save, sorts errno values into the coarse kinds callers test, and builds
 * the sentences that error reports show.
 */
#include "platform/document/document_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace halvo::document {

std::string_view stage_name(SaveStage stage) {
  switch (stage) {
    case SaveStage::Open: return "Open";
    case SaveStage::InvalidUtf8: return "InvalidUtf8";
    case SaveStage::Submit: return "Submit";
    case SaveStage::StaleToken: return "StaleToken";
    case SaveStage::Conflict: return "Conflict";
    case SaveStage::Stage: return "Stage";
    case SaveStage::Write: return "Write";
    case SaveStage::Permissions: return "Permissions";
    case SaveStage::SyncFile: return "SyncFile";
    case SaveStage::Commit: return "Commit";
    case SaveStage::VerifyCommit: return "VerifyCommit";
    case SaveStage::SyncDirectory: return "SyncDirectory";
    case SaveStage::Deadline: return "Deadline";
    case SaveStage::Worker: return "Worker";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; it reads as
  // Worker.
  return "Worker";
}

IoError io_error_from_errno(int error) {
  IoKind kind = IoKind::Other;
  // ENOTDIR counts as not found: when a middle part of the path is a plain file, nothing can exist
  // below it.
  if (error == ENOENT || error == ENOTDIR) kind = IoKind::NotFound;
  else if (error == EACCES || error == EPERM) kind = IoKind::PermissionDenied;
  else if (error == EINVAL || error == ELOOP || error == EISDIR) kind = IoKind::InvalidInput;
  else if (error == ETIMEDOUT) kind = IoKind::TimedOut;
  else if (error == EPIPE) kind = IoKind::BrokenPipe;
  return IoError{kind, fmt::format("{} (os error {})", std::strerror(error), error)};
}

std::string too_large_message() {
  // The division is exact only while the limit is a whole number of MiB: 16777216 / 1048576 gives
  // 16.
  return fmt::format("The file is larger than {} MiB ({} bytes), the most a writable document may hold.",
                     kMaxDocumentBytes / (1024 * 1024), kMaxDocumentBytes);
}

// Assembles the report from the stored fields; `kind`, `replaced` and the generation are left out
// of the text.
std::string DocumentSaveError::display() const {
  return fmt::format("{}: {} for revision {}: {}", path.string(), stage_name(stage), revision, message);
}

}  // namespace halvo::document
