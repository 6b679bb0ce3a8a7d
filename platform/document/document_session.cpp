/*
 * Keeps a document's newest text in memory and writes it to disk from one background thread. A
 * submit numbers the text and leaves it in a single pending slot, where it waits out a quiet
 * period; the writer then takes it, saves it with the lock released and records the result. A
 * flush makes the pending request due at once and waits for that result. Session and writer meet
 * only in the shared state, under its lock, and one condition variable signals changes both ways.
 * Destroying a session flushes first and then stops the writer.
 */
#include "platform/document/document_session.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "foundation/thread_name.h"

namespace halvo::document {

// Owned jointly by the session and the writer, so a detached writer can still use it after the
// session is gone.
struct DocumentSession::Shared {
  struct Request {
    SharedText text;
    std::uint64_t revision = 0;
    Clock::time_point due;
  };
  mutable std::mutex lock;
  // The writer and flushing callers wait on this same variable, hence notify_all: notify_one could
  // wake the wrong one.
  std::condition_variable changed;
  SharedText current_text;
  // Revision 0 is the text read at open; submits count from 1.
  std::uint64_t latest_revision = 0;
  SharedText saved_text;
  std::uint64_t saved_revision = 0;
  std::optional<Request> pending;
  std::optional<std::uint64_t> in_flight;
  // Advances on failure as well as success, which lets a flush tell a failed attempt from one that
  // has not run yet.
  std::uint64_t last_finished = 0;
  std::optional<SavedDocument> last_outcome;
  std::optional<DocumentSaveError> last_error;
  std::deque<DocumentSaveError> history;
  std::uint64_t dropped_errors = 0;
  std::uint64_t superseded = 0;
  std::uint64_t failures = 0;
  bool shutdown_requested = false;
  bool writer_stopped = false;
  Clock::duration quiet = kAutosaveQuietPeriod;
  bool unsaved() const { return latest_revision > saved_revision; }
};

namespace {

using Shared = DocumentSession::Shared;

DocumentSaveError make_error(const DocumentPaths& paths, SaveStage stage, IoKind kind, std::string_view message,
                             std::uint64_t revision) {
  return DocumentSaveError{paths.requested, std::string(message), paths.generation, revision, false, stage, kind};
}

// `baseline` belongs to this thread alone and is carried from save to save, so it needs no lock.
void writer_loop(std::shared_ptr<Shared> shared, DocumentPaths paths, DocumentBaseline baseline) {
  set_current_thread_name("halvo-file-autosave");
  std::unique_lock guard(shared->lock);
  for (;;) {
    while (true) {
      if (!shared->pending) {
        // Tested only when nothing is pending, so a shutdown still writes the last request before
        // the thread ends.
        if (shared->shutdown_requested) {
          shared->writer_stopped = true;
          shared->changed.notify_all();
          return;
        }
        shared->changed.wait(guard);
        continue;
      }
      if (shared->shutdown_requested || Clock::now() >= shared->pending->due) break;
      // The loop looks again after each wake, because a newer submit may have replaced the request
      // and moved its due time.
      shared->changed.wait_until(guard, shared->pending->due);
    }
    auto request = std::move(*shared->pending);
    shared->pending.reset();
    // Set before the lock is released; otherwise a flush would see unsaved text with no request
    // and queue it twice.
    shared->in_flight = request.revision;
    guard.unlock();
    // Starts out as a failure, so a save that throws leaves a proper error behind.
    std::expected<SavedDocument, DocumentSaveError> result =
        std::unexpected(make_error(paths, SaveStage::Worker, IoKind::Other, kWriterPanicked, request.revision));
    try {
      result = save_document_once(paths, request.text, request.revision, baseline);
    } catch (const std::exception&) {
      // Kept as the Worker error above; the writer goes on.
    }
    guard.lock();
    shared->last_finished = request.revision;
    shared->in_flight.reset();
    if (result) {
      shared->saved_text = request.text;
      // May already trail the latest: if revision 5 arrives while 4 is being written, this becomes
      // 4 and the document stays unsaved.
      shared->saved_revision = request.revision;
      shared->last_outcome = std::move(*result);
      shared->last_error.reset();
    } else {
      std::fprintf(stderr, "Halvo document save failed: %s\n", result.error().display().c_str());
      ++shared->failures;
      // Copied here because the error is moved into the history below. A failed save is not
      // retried by this loop; a later submit or flush queues the text again.
      shared->last_error = result.error();
      if (shared->history.size() >= kErrorHistoryLimit) {
        shared->history.pop_front();
        ++shared->dropped_errors;
      }
      shared->history.push_back(std::move(result.error()));
    }
    shared->changed.notify_all();
  }
}

}  // namespace

std::expected<SessionHandle, DocumentSaveError> open_writable_document(std::string_view path_text) {
  auto opened = read_writable_document(path_text);
  if (!opened) return std::unexpected(opened.error());
  auto shared = std::make_shared<Shared>();
  shared->current_text = opened->baseline.bytes;
  shared->saved_text = opened->baseline.bytes;
  // Built before the thread starts: if that fails, `writer_` is not joinable and the destructor
  // returns at once.
  SessionHandle session(new DocumentSession(opened->paths, shared));
  try {
    session->writer_ = std::thread(writer_loop, shared, opened->paths, std::move(opened->baseline));
  } catch (const std::system_error& e) {
    shared->writer_stopped = true;
    return std::unexpected(make_error(opened->paths, SaveStage::Worker, IoKind::Other, e.what(), 0));
  }
  return session;
}

// One deadline covers both the flushes and the wait for the writer to stop.
DocumentSession::~DocumentSession() {
  if (!writer_.joinable()) return;
  const auto deadline = Clock::now() + kSessionEndDeadline;
  auto flushed = flush(generation(), deadline);
  while (flushed) {
    {
      std::lock_guard guard(shared_->lock);
      // The lock was free between the flush and this check. If 7 was flushed and 8 submitted
      // meanwhile, another round is needed.
      if (shared_->latest_revision <= flushed->requested_revision) break;
    }
    flushed = flush(generation(), deadline);
  }
  std::optional<DocumentSaveError> failure;
  if (!flushed) failure = flushed.error();
  if (!failure) {
    std::unique_lock guard(shared_->lock);
    shared_->shutdown_requested = true;
    shared_->changed.notify_all();
    // Waits on the flag rather than joining straight away, since join has no time limit.
    if (!shared_->changed.wait_until(guard, deadline, [&] { return shared_->writer_stopped; }))
      failure = make_error(paths_, SaveStage::Deadline, IoKind::TimedOut, kWorkerNotStopped, shared_->latest_revision);
  }
  if (!failure) {
    writer_.join();
    return;
  }
  std::fprintf(stderr, "Halvo document remains unsaved: %s\n", failure->display().c_str());
  {
    // A failed flush skipped the shutdown request above, so it is made here; without it the
    // detached writer would never end.
    std::lock_guard guard(shared_->lock);
    shared_->shutdown_requested = true;
    if (shared_->pending) shared_->pending->due = Clock::now();
    shared_->changed.notify_all();
  }
  // The writer writes what is pending and stops on its own.
  writer_.detach();
}

// Affects later submits only; a request already pending keeps its due time.
void DocumentSession::set_quiet_period_for_testing(Clock::duration period) {
  std::lock_guard guard(shared_->lock);
  shared_->quiet = period;
}

// Copies the shared fields under one lock, so that revisions, texts and errors belong to the same
// moment.
DocumentSnapshot DocumentSession::snapshot() const {
  std::lock_guard guard(shared_->lock);
  const auto& s = *shared_;
  DocumentSnapshot out;
  out.in_flight_revision = s.in_flight;
  if (s.pending) out.pending_revision = s.pending->revision;
  out.requested_path = paths_.requested;
  out.canonical_path = paths_.canonical;
  out.last_outcome = s.last_outcome;
  out.last_error = s.last_error;
  out.current_text = s.current_text;
  out.saved_text = s.saved_text;
  out.generation = paths_.generation;
  out.latest_revision = s.latest_revision;
  out.saved_revision = s.saved_revision;
  out.last_finished_revision = s.last_finished;
  out.superseded_requests = s.superseded;
  out.failures = s.failures;
  out.dropped_errors = s.dropped_errors;
  out.unsaved = s.unsaved();
  out.shutdown_requested = s.shutdown_requested;
  out.writer_stopped = s.writer_stopped;
  return out;
}

SharedText DocumentSession::current_text() const {
  std::lock_guard guard(shared_->lock);
  return shared_->current_text;
}

std::optional<DocumentSaveError> DocumentSession::check_generation(const Uuid& generation) const {
  if (generation == paths_.generation) return std::nullopt;
  return make_error(paths_, SaveStage::StaleToken, IoKind::InvalidInput, kStaleGeneration, 0);
}

std::optional<DocumentSaveError> DocumentSession::submit(const Uuid& generation, SharedText text) {
  if (auto stale = check_generation(generation)) return stale;
  // Declared outside the locked block so that the superseded request is destroyed after the lock
  // is released.
  std::optional<Shared::Request> replaced;
  {
    std::lock_guard guard(shared_->lock);
    auto& s = *shared_;
    if (s.shutdown_requested || s.writer_stopped)
      return make_error(paths_, SaveStage::Submit, IoKind::BrokenPipe, kStoreClosing, s.latest_revision);
    // One more increment would wrap to 0, and the new text would then compare as already saved.
    if (s.latest_revision == std::numeric_limits<std::uint64_t>::max())
      return make_error(paths_, SaveStage::Submit, IoKind::Other, kRevisionsExhausted, s.latest_revision);
    ++s.latest_revision;
    s.current_text = text;
    if (s.pending) {
      ++s.superseded;
      replaced = std::move(s.pending);
    }
    // Each submit restarts the quiet period, so a steady run of edits keeps postponing the write
    // until a pause or a flush.
    s.pending = Shared::Request{std::move(text), s.latest_revision, Clock::now() + s.quiet};
    s.changed.notify_all();
  }
  return std::nullopt;
}

std::expected<SavedDocument, DocumentSaveError> DocumentSession::flush(const Uuid& generation,
                                                                       Clock::time_point deadline) {
  if (auto stale = check_generation(generation)) return std::unexpected(*stale);
  std::unique_lock guard(shared_->lock);
  auto& s = *shared_;
  // With nothing unsaved, even an expired deadline lets the flush succeed.
  if (s.unsaved() && Clock::now() >= deadline)
    return std::unexpected(
        make_error(paths_, SaveStage::Deadline, IoKind::TimedOut, kFlushDeadlinePassed, s.latest_revision));
  std::uint64_t target = s.latest_revision;
  bool reached = false;
  if (s.writer_stopped) {
    if (s.saved_revision >= s.latest_revision) {
      reached = true;
    } else {
      if (s.last_error) return std::unexpected(*s.last_error);
      return std::unexpected(make_error(paths_, SaveStage::Worker, IoKind::BrokenPipe, kWorkerStopped, s.latest_revision));
    }
  } else {
    // Unsaved text that is neither pending nor in flight is left from a failed save, so it is
    // queued again under its old revision.
    if (s.pending) s.pending->due = Clock::now();
    else if (!s.in_flight && s.unsaved())
      s.pending = Shared::Request{s.current_text, s.latest_revision, Clock::now()};
    s.changed.notify_all();
  }
  // Fixed here, so submits made during the wait do not prolong it; a save of a newer revision also
  // satisfies it.
  target = s.latest_revision;
  while (!reached) {
    if (s.saved_revision >= target) break;
    // After a failure of revision 3 is queued again, `last_finished` is already 3. Without the
    // other two tests the old error would be returned before the new attempt ran.
    if (s.last_finished >= target && !s.in_flight && !s.pending) {
      if (s.last_error) return std::unexpected(*s.last_error);
      return std::unexpected(make_error(paths_, SaveStage::Worker, IoKind::Other, kCompletedWithoutSave, target));
    }
    if (s.changed.wait_until(guard, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      // A save that completed just as the deadline passed still counts.
      if (s.saved_revision >= target) break;
      return std::unexpected(make_error(paths_, SaveStage::Deadline, IoKind::TimedOut, kSaveMissedDeadline, target));
    }
  }
  if (s.last_outcome) {
    auto out = *s.last_outcome;
    out.requested_revision = target;
    return out;
  }
  // No save has succeeded since opening, so the target is revision 0 and nothing was written.
  return SavedDocument{paths_.requested, paths_.canonical, std::nullopt, paths_.generation, target, s.saved_revision,
                       s.saved_text->size(), false};
}

std::expected<SavedDocument, DocumentSaveError> flush_document(DocumentSession& session, const Uuid& generation,
                                                               Clock::time_point deadline) {
  return session.flush(generation, deadline);
}

// Ending a session can block until its deadline, so that happens on a separate thread.
void close_document_session(SessionHandle session) {
  if (!session) return;
  // Held through a shared pointer so the session is still available here when the thread cannot be
  // started.
  auto job = std::make_shared<SessionHandle>(std::move(session));
  try {
    std::thread([job] {
      set_current_thread_name("halvo-document-close");
      job->reset();
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("Halvo document cleanup worker could not start; the save worker is retained.\n", stderr);
    // Kept alive for the rest of the process, so its writer keeps running.
    static std::mutex kept_lock;
    // Never deleted, so process exit does not run the destructors of the kept sessions.
    static std::vector<SessionHandle>* kept = new std::vector<SessionHandle>();
    std::lock_guard guard(kept_lock);
    kept->push_back(std::move(*job));
  }
}

}  // namespace halvo::document
