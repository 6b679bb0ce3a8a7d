#pragma once
// The storage under the document panel: an existing text file opened whole as a writable
// document, and new text written back to it only while the file still equals what this program
// last knew to be there. Files are reached through their directory's descriptor, never through
// a link; the new text goes into a private dot-name temporary beside the document, which takes
// the document's permission bits only once written and is renamed over it.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/document/document_error.h"

namespace halvo::document {

using SharedText = std::shared_ptr<const std::string>;

struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct DocumentIdentity {
  std::optional<FileTime> modified;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  // Kept so a save can give the new file the document's owner; not part of the comparison.
  uid_t owner = 0;
  gid_t group = 0;
};

bool identity_changed(const DocumentIdentity& a, const DocumentIdentity& b);
std::expected<DocumentIdentity, IoError> document_identity(int fd);

struct DocumentRead {
  std::string bytes;
  DocumentIdentity identity;
  std::uint32_t mode = 0;
};

struct DocumentBaseline {
  DocumentIdentity identity;
  SharedText bytes;
};

// The two paths of an open document and its generation.
struct DocumentPaths {
  std::filesystem::path requested;
  std::filesystem::path canonical;
  Uuid generation;
};

// "~" expanded from HOME, made absolute against the working directory and normalised lexically.
std::expected<std::filesystem::path, IoError> normalize_document_path(std::string_view text);
// Every symbolic link resolved.
std::expected<std::filesystem::path, IoError> resolve_document_path(const std::filesystem::path& path);
// The whole regular file at `path` (whose last component is not followed if it is a link),
// proved unchanged across the read; refused above `kMaxDocumentBytes`.
std::expected<DocumentRead, IoError> read_document(const std::filesystem::path& path);
std::expected<DocumentRead, IoError> read_document_at(int directory, const std::string& name);

std::optional<DocumentSaveError> check_selected_path(const DocumentPaths& paths, std::uint64_t revision);
// The document's current mode word, or the Conflict error.
std::expected<std::uint32_t, DocumentSaveError> check_before_save(const DocumentPaths& paths, std::uint64_t revision,
                                                                  const DocumentBaseline& baseline);

struct OpenedDocument {
  DocumentPaths paths;
  std::string text;  // revision 0
  DocumentBaseline baseline;
};
// Resolves, reads and checks the file; starting its writer is the session's (document_session.h).
std::expected<OpenedDocument, DocumentSaveError> read_writable_document(std::string_view path_text);

// Writes one revision; on success the baseline becomes the verified result.
std::expected<SavedDocument, DocumentSaveError> save_document_once(const DocumentPaths& paths, const SharedText& text,
                                                                  std::uint64_t revision, DocumentBaseline& baseline);

// Kept for tests: changes the file between the save's steps (temporary written, second check
// not yet run), the race a save must notice; the program sets no hook.
using SaveStepHook = void (*)(const DocumentPaths&);
void set_save_step_hook_for_testing(SaveStepHook hook);

}  // namespace halvo::document
