#pragma once
// One opened document shared by the interface and its writer thread: the interface hands every
// new text over as a numbered revision and returns at once; the writer ("halvo-file-autosave")
// saves a revision once 900 ms passed without a newer one, one save at a time, with the
// conflict-checked save of document_storage.h. Ending a session flushes it within 2 seconds,
// stops and joins the writer; `close_document_session` does that on a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/document/document_storage.h"

namespace halvo::document {

inline constexpr auto kAutosaveQuietPeriod = std::chrono::milliseconds(900);
inline constexpr auto kSessionEndDeadline = std::chrono::seconds(2);
inline constexpr std::size_t kErrorHistoryLimit = 16;

inline constexpr std::string_view kStaleGeneration = "An edit from a different document generation was refused.";
inline constexpr std::string_view kStoreClosing = "The document store is closing.";
inline constexpr std::string_view kRevisionsExhausted = "Document revision space exhausted.";
inline constexpr std::string_view kFlushDeadlinePassed =
    "The flush deadline has passed; the pending document remains unsaved.";
inline constexpr std::string_view kSaveMissedDeadline =
    "Document save did not finish before the deadline; retain the edited page.";
inline constexpr std::string_view kWorkerNotStopped = "Saved document worker has not stopped before the deadline.";
inline constexpr std::string_view kWorkerStopped = "The document worker stopped.";
inline constexpr std::string_view kCompletedWithoutSave = "Revision completed without an accepted save.";

using Clock = std::chrono::steady_clock;

struct DocumentSnapshot {
  std::optional<std::uint64_t> in_flight_revision;
  std::optional<std::uint64_t> pending_revision;
  std::filesystem::path requested_path;
  std::filesystem::path canonical_path;
  std::optional<SavedDocument> last_outcome;
  std::optional<DocumentSaveError> last_error;
  SharedText current_text;
  SharedText saved_text;
  Uuid generation;
  std::uint64_t latest_revision = 0;
  std::uint64_t saved_revision = 0;
  std::uint64_t last_finished_revision = 0;
  std::uint64_t superseded_requests = 0;
  std::uint64_t failures = 0;
  std::uint64_t dropped_errors = 0;
  bool unsaved = false;
  bool shutdown_requested = false;
  bool writer_stopped = false;
};

class DocumentSession {
 public:
  struct Shared;
  ~DocumentSession();
  DocumentSession(const DocumentSession&) = delete;
  DocumentSession& operator=(const DocumentSession&) = delete;

  const DocumentPaths& paths() const { return paths_; }
  const Uuid& generation() const { return paths_.generation; }
  DocumentSnapshot snapshot() const;
  SharedText current_text() const;
  std::optional<DocumentSaveError> check_generation(const Uuid& generation) const;
  // Hands a new text over as the next revision, due 900 ms from now.
  std::optional<DocumentSaveError> submit(const Uuid& generation, SharedText text);
  // Makes the writer save now and waits until the latest revision is on disk, or failed.
  std::expected<SavedDocument, DocumentSaveError> flush(const Uuid& generation, Clock::time_point deadline);

  // For the tests: the quiet period of this session (900 ms in the program).
  void set_quiet_period_for_testing(Clock::duration period);

 private:
  friend std::expected<std::shared_ptr<DocumentSession>, DocumentSaveError> open_writable_document(std::string_view);
  DocumentSession(DocumentPaths paths, std::shared_ptr<Shared> shared) : paths_(std::move(paths)), shared_(std::move(shared)) {}

  DocumentPaths paths_;
  std::shared_ptr<Shared> shared_;
  std::thread writer_;
};

using SessionHandle = std::shared_ptr<DocumentSession>;

// Resolves, reads and checks the file and starts its writer.
std::expected<SessionHandle, DocumentSaveError> open_writable_document(std::string_view path_text);

std::expected<SavedDocument, DocumentSaveError> flush_document(DocumentSession& session, const Uuid& generation,
                                                               Clock::time_point deadline);

// Drops `session` on a "halvo-document-close" thread, so that its end never blocks the caller.
void close_document_session(SessionHandle session);

}  // namespace halvo::document
