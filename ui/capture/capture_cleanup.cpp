#include "ui/capture/capture_cleanup.h"

#include <algorithm>

#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/voice_files.h"
#include "ui/capture/capture_texts.h"

namespace halvo::capture {
namespace {

// A segment recovered after a crash is marked interrupted, which does not make it other audio.
bool same_draft_audio(const std::vector<audio::AudioSegment>& a, const std::vector<audio::AudioSegment>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](audio::AudioSegment x, audio::AudioSegment y) {
    x.interrupted = y.interrupted = false;
    return x == y;
  });
}

bool same_memo(const voice::SavedVoiceMemo& a, const voice::SavedVoiceMemo& b) {
  return a.id == b.id && a.owner == b.owner && a.audio_sha256 == b.audio_sha256 && a.note_sha256 == b.note_sha256 &&
         a.editor_text_sha256 == b.editor_text_sha256;
}

// The completion proof: the private receipt and the published audio read back, the proof
// written beside the recording and verified against the accepted marker (which also clears the
// pair's pending journal and private pointers), then the proof itself goes, since a proof left
// behind would hold the saved note to its saved bytes for good.
std::optional<std::string> prove_cleanup(const std::filesystem::path& recording, const voice::SavedVoiceMemo& receipt,
                                         const voice::RecordingReservation& lease) {
  auto pointer = voice::read_accepted_receipt(recording, voice::accepted_pointer_path(recording, receipt.id));
  if (!pointer) return pointer.error().message;
  const voice::MemoDestinations destinations{pointer->notes, pointer->memos};
  auto accepted = voice::verify_accepted_audio(destinations, receipt.accepted_marker_path);
  if (!accepted) return accepted.error().message;
  if (!(*accepted == pointer->journal)) return std::string(kProofOfAnotherMemo);
  auto directory = voice::accepted_segment_paths(accepted->segments);
  if (!directory) return directory.error().message;
  if (*directory != recording) return std::string(kCleanupLeaseOfAnother);
  const auto proof = voice::cleaned_proof_path(*directory, receipt.id);
  if (auto written = voice::write_recording_receipt(destinations, *accepted, proof); !written)
    return written.error().message;
  auto completed = voice::verify_cleanup_completion(*directory, proof, lease);
  if (!completed) return completed.error().message;
  if (!same_memo(*completed, receipt)) return std::string(kProofOfAnotherMemo);
  if (auto removed = voice::remove_if_present(proof); !removed) return removed.error().message;
  if (auto synced = voice::sync_directory(*directory); !synced) return synced.error().message;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> run_cleanup(const audio::SharedMicrophoneService& service,
                                       const voice::SavedVoiceMemo& receipt) {
  if (!receipt.note_path.has_parent_path()) return std::string("The saved note has no destination directory.");
  if (!receipt.audio_path.has_parent_path()) return std::string("The saved audio has no destination directory.");
  // The receipt still belongs to its note folder and its original recording root.
  if (receipt.segments.empty() || !receipt.segments.front().path.has_parent_path())
    return std::string("The accepted receipt has no private recording root.");
  const auto original = receipt.segments.front().path.parent_path();
  auto pointer = voice::read_accepted_receipt(original, voice::accepted_pointer_path(original, receipt.id));
  if (!pointer) return pointer.error().message;
  const voice::MemoDestinations destinations{receipt.note_path.parent_path(), receipt.audio_path.parent_path()};
  if (auto belongs = voice::verify_receipt_destination(destinations, receipt.accepted_marker_path, pointer->journal);
      !belongs)
    return belongs.error().message;

  const auto status = audio::recording_status(*service->core());
  if (audio::is_active(status.phase)) return std::string(kRecordingStillActive);
  const bool exact = status.segments && same_draft_audio(*status.segments, receipt.segments);
  const bool cleanup_pending = status.failure && status.failure->kind == audio::AudioErrorKind::SavedCleanup;
  const bool receipts_draft = !status.token || std::any_of(receipt.segments.begin(), receipt.segments.end(),
                                                            [&](const auto& s) { return s.token == *status.token; });
  const bool none_held = (!status.segments || status.segments->empty()) && receipts_draft;
  if (exact) {
    // Marks the draft audio accepted and deletes it under that marker.
    auto accepted = voice::accept_saved_audio(*service, receipt.owner, receipt.segments, receipt.source_sha256);
    if (!accepted) return accepted.error().message;
  } else if (cleanup_pending) {
    auto cleaned = voice::cleanup_saved_audio(*service, receipt.owner);
    if (!cleaned) return cleaned.error().message;
  } else if (!none_held) {
    return std::string(kAcceptedSetMismatch);
  }

  // Only this capture's own recordings are cleaned, under its reservation.
  const auto& recording = service->directory();
  for (const auto& segment : receipt.segments)
    if (segment.owner != receipt.owner || segment.path.parent_path() != recording)
      return std::string(kCleanupLeaseOfAnother);
  auto lease = voice::lock_recording_reservation(recording, receipt.owner);
  if (!lease) return lease.error().message;
  return prove_cleanup(recording, receipt, *lease);
}

}  // namespace halvo::capture
