/*
 * Decides whether a capture's recording files may go, through a chain of checks in which the first
 * failure returns its message and the deletion callback is never reached. Durability is awaited
 * first, then the owner's reservation is taken, and the receipt and the completion proof are each
 * compared with the committed memo. The deletion itself is passed in as a function, which
 * microphone_deletion builds over a service.
 */
#include "ui/workspace/capture_pruning.h"

#include "platform/voice_records/voice_entries.h"

namespace halvo::workspace {

bool ticket_durable(const persistence::WorkerHandle<retained::RetainedState>& store, std::uint64_t ticket,
                    std::chrono::steady_clock::time_point deadline) {
  if (!store) return false;
  auto status = store.status();
  for (;;) {
    // Tested before the exit and the deadline, so a ticket already committed counts even if the
    // worker has exited or time is up.
    if (status.committed >= ticket) return true;
    // Everything assigned was written and the ticket's revision was not committed: it failed,
    // and no later write will carry it.
    const bool settled = status.finished >= status.last_assigned && !status.queued && !status.in_flight;
    // With ticket 7, committed 6 and finished 7, this gives up if 7 was the last assigned; if 8 is
    // still pending it waits, since committing 8 also covers 7.
    if ((settled && status.finished >= ticket) || status.exited) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    status = store.worker().wait_for_change(status, deadline);
  }
}

std::optional<std::string> capture_pruning_job(const persistence::WorkerHandle<retained::RetainedState>& store,
                                               const CapturePruning& job,
                                               const std::function<std::optional<std::string>(const Uuid&)>& delete_recordings,
                                               std::chrono::steady_clock::time_point deadline) {
  if (!ticket_durable(store, job.ticket, deadline)) return std::string(kPruningTicketNotDurable);
  // Held in a local until return, so it spans the verification and the deletion below.
  auto reservation = voice::lock_recording_reservation(job.recording_directory, job.owner);
  if (!reservation) return reservation.error().message;
  auto receipt = voice::read_accepted_receipt(job.recording_directory, job.proof);
  if (!receipt) return receipt.error().message;
  const auto& journal = receipt->journal;
  if (journal.owner != job.owner)
    return std::string(kAcknowledgmentOutsideReservation);
  const auto& memo = job.memo;
  if (journal.id != memo.id || journal.audio_sha256 != memo.audio_sha256 || journal.note_sha256 != memo.note_sha256 ||
      journal.editor_text_sha256 != memo.editor_text_sha256 || journal.draft_revision != memo.draft_revision)
    return std::string(kAcknowledgmentReceiptStale);
  // The receipt check above compares no paths; this one adds the audio and note paths.
  auto verified = voice::verify_cleanup_completion(job.recording_directory, job.proof, *reservation);
  if (!verified) return verified.error().message;
  if (verified->id != memo.id || verified->owner != memo.owner || verified->audio_path != memo.audio_path ||
      verified->note_path != memo.note_path || verified->audio_sha256 != memo.audio_sha256 ||
      verified->note_sha256 != memo.note_sha256)
    return std::string(kAcknowledgmentProofStale);
  return delete_recordings(job.owner);
}

std::function<std::optional<std::string>(const Uuid&)> microphone_deletion(audio::MicrophoneService& service) {
  // The service is captured by reference and must outlive the returned function.
  return [&service](const Uuid& owner) -> std::optional<std::string> {
    auto deleted = voice::delete_accepted_recordings(service, owner);
    if (!deleted) return deleted.error().message;
    return std::nullopt;
  };
}

}  // namespace halvo::workspace
