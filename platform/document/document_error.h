#pragma once
// What one document operation reports: the step that failed, the error's category and its
// sentence, tied to the document's generation and the revision it concerned.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/uuid/uuid.h"

namespace halvo::document {

// Every text a document ever holds stays readable in the 32 MiB retained state as a draft, so a
// file larger than this is refused at open rather than read whole.
inline constexpr std::uint64_t kMaxDocumentBytes = 16ull * 1024 * 1024;

enum class SaveStage : std::uint8_t {
  Open = 0,
  InvalidUtf8 = 1,
  Submit = 2,
  StaleToken = 3,
  Conflict = 4,
  Stage = 5,
  Write = 6,
  Permissions = 7,
  SyncFile = 8,
  Commit = 9,
  VerifyCommit = 10,
  SyncDirectory = 11,
  Deadline = 12,
  Worker = 13,
};
std::string_view stage_name(SaveStage stage);

enum class IoKind : std::uint8_t { NotFound, InvalidInput, InvalidData, TimedOut, BrokenPipe, PermissionDenied, Other };

// An I/O failure before it is tied to a document step.
struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;
};
IoError io_error_from_errno(int error);

inline constexpr std::string_view kNotRegular = "A writable document must be a regular file.";
inline constexpr std::string_view kChangedWhileReading = "The file changed while it was being read.";
inline constexpr std::string_view kReplacedWhileReading = "The file was replaced while it was being read.";
inline constexpr std::string_view kHomeUnavailable = "Home folder is unavailable";
inline constexpr std::string_view kInvalidUtf8 = "The full file is not valid UTF-8; no writable prefix was opened.";
inline constexpr std::string_view kPathRetargeted =
    "The selected path now resolves to a different file; reopen it before saving.";
inline constexpr std::string_view kChangedOutside =
    "The file changed outside this document. Your edited page remains intact; reopen or resolve the conflict "
    "before saving.";
inline constexpr std::string_view kChangedAfterReplace =
    "The file changed again immediately after replacement; the save could not be accepted.";
inline constexpr std::string_view kNoParentDirectory = "Document has no parent directory.";
inline constexpr std::string_view kWriterPanicked = "Document writer panicked; retain the edited page.";
std::string too_large_message();

struct DocumentSaveError {
  std::filesystem::path path;
  std::string message;
  Uuid generation;
  std::uint64_t revision = 0;
  bool replaced = false;
  SaveStage stage = SaveStage::Open;
  IoKind kind = IoKind::Other;

  // "{path}: {stage} for revision {revision}: {message}"
  std::string display() const;
  friend bool operator==(const DocumentSaveError&, const DocumentSaveError&) = default;
};

struct SavedDocument {
  std::filesystem::path requested_path;
  std::filesystem::path canonical_path;
  std::optional<std::chrono::system_clock::time_point> saved_at;
  Uuid generation;
  std::uint64_t requested_revision = 0;
  std::uint64_t saved_revision = 0;
  std::uint64_t byte_length = 0;
  bool written = false;
};

}  // namespace halvo::document
