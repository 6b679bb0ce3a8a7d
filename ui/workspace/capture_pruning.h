#pragma once
// The job that deletes a capture's recording files once its cleanup proof was committed: only
// after the retained state that no longer names those recordings reached durable storage, and
// only when the proof still verifies against the saved audio and the private pointers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "foundation/uuid/uuid.h"
#include "platform/persistence/worker_handle.h"
#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/microphone_service.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::workspace {

inline constexpr auto kCapturePruningDeadline = std::chrono::seconds(3);
inline constexpr std::string_view kPruningTicketNotDurable = "The capture pruning ticket has not reached durable storage.";
inline constexpr std::string_view kAcknowledgmentOutsideReservation =
    "The cleanup acknowledgment points outside its private reservation.";
inline constexpr std::string_view kAcknowledgmentReceiptStale =
    "The cleanup acknowledgment is stale. Its original proof was retained.";
inline constexpr std::string_view kAcknowledgmentProofStale =
    "The cleanup acknowledgment is stale. Its actual completion proof was retained.";

struct CapturePruning {
  // The capture's recording directory, its cleanup proof there and its owner.
  std::filesystem::path recording_directory;
  std::filesystem::path proof;
  Uuid owner;
  // The revision of the retained-state write that committed the cleanup.
  std::uint64_t ticket = 0;
  // The saved memo whose cleanup was committed, as its proof was verified then.
  voice::SavedVoiceMemo memo;
};

// Waits until the worker's committed revision reaches `ticket`: true then; false once the
// worker finished everything assigned without committing it, or at `deadline`. It reads the
// worker's counters and never flushes, so the worker's own thread or any other may run it.
bool ticket_durable(const persistence::WorkerHandle<retained::RetainedState>& store, std::uint64_t ticket,
                    std::chrono::steady_clock::time_point deadline);

// The pruning job: none on success, else why the recording files were kept. The proof must
// still be the owner's, inside the reservation the job holds, and still answer the committed
// memo, both as it reads now and as it verifies against the saved audio.
// `delete_recordings` deletes the capture's accepted recording files (the microphone service's
// cleanup); tests pass their own.
std::optional<std::string> capture_pruning_job(const persistence::WorkerHandle<retained::RetainedState>& store,
                                               const CapturePruning& job,
                                               const std::function<std::optional<std::string>(const Uuid&)>& delete_recordings,
                                               std::chrono::steady_clock::time_point deadline);

// The microphone service's deletion of a capture's accepted recordings, as the job takes it.
std::function<std::optional<std::string>(const Uuid&)> microphone_deletion(audio::MicrophoneService& service);

}  // namespace halvo::workspace
