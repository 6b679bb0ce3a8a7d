/*
 * Saves a voice memo as an audio file and a note linking to it, so that an interrupted save can be
 * finished later. One Journal describes one save: it is stored under the notes directory while the
 * save is open, and receipts beside the source recording carry it with its destinations.
 * save_memo_audio stages both files, writes the pending records, publishes by hard link, writes
 * the accepted receipt and then removes the staging. read_recovery_journal resumes from a stored
 * Journal. Both work under a reservation lock for the owner and recording directory, and failures
 * carry the stage they happened in.
 */
#pragma once
// Voice memo records: the save journal and the private receipts, the recording reservation,
// their durable never-replacing writes and checked readers, the memo save and its recovery.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "platform/voice_records/segments.h"

namespace halvo::voice {

// A journal of exactly this size, 512 KiB, is still read; read_recovery_journal refuses one byte
// more before it loads anything.
inline constexpr std::uint64_t kRecordLimitBytes = 524'288;
// Inclusive upper bound: the save tries suffixes 1 to 10,000, and recovery refuses a journal with
// 0 or 10,001. Lowering it would make stored journals with higher suffixes unrecoverable.
inline constexpr std::uint32_t kMaxNameSuffix = 10'000;

// The facts needed to finish or check a save without the editor or the microphone. Its digests tie
// the published files to the exact source segments, so a stored journal must keep its values once
// files are published.
struct Journal {
  std::uint8_t version = 1;
  Uuid id;
  Uuid owner;
  // Nanoseconds since the Unix epoch; a signed 64-bit count would run out in the year 2262.
  __int128 captured_unix_nanos = 0;
  std::int32_t captured_offset_seconds = 0;
  // Must equal the stem recomputed from the capture time and offset above, or recovery rejects the
  // journal.
  std::string stem;
  // Counts naming attempts from 1. The memo name depends on it, and so do the note's link and
  // note_sha256.
  std::uint32_t suffix = 1;
  audio::PcmFormat format;
  // Sum over the segments, in frames rather than samples: 48,000 stereo frames are 96,000 samples.
  std::uint64_t frames = 0;
  json::Digest audio_sha256{};
  json::Digest note_sha256{};
  // One digest for each entry of segments, in the same order.
  std::vector<json::Digest> source_sha256;
  // Taken over the editor text as passed in, before the note trims it.
  json::Digest editor_text_sha256{};
  std::optional<std::uint64_t> draft_revision;
  std::vector<audio::AudioSegment> segments;
  friend bool operator==(const Journal&, const Journal&) = default;
};

// The journal with the two directories it was published to, so that verify_receipt_destination can
// refuse a receipt presented with other destinations.
struct RecordingReceipt {
  std::uint8_t version = 1;
  std::filesystem::path notes;
  // The audio directory: it is compared with MemoDestinations::audio.
  std::filesystem::path memos;
  Journal journal;
  friend bool operator==(const RecordingReceipt&, const RecordingReceipt&) = default;
};

constexpr auto json_table(std::type_identity<Journal>) {
  using namespace json;
  using J = Journal;
  // A field added to Journal must be added here as well, or it is not part of the table.
  // draft_revision is the one member that may be absent.
  return record<J>("Journal", lenient, required("version", &J::version), required("id", &J::id),
                   required("owner", &J::owner), required("captured_unix_nanos", &J::captured_unix_nanos),
                   required("captured_offset_seconds", &J::captured_offset_seconds), required("stem", &J::stem),
                   required("suffix", &J::suffix), required("format", &J::format), required("frames", &J::frames),
                   required("audio_sha256", &J::audio_sha256), required("note_sha256", &J::note_sha256),
                   required("source_sha256", &J::source_sha256),
                   required("editor_text_sha256", &J::editor_text_sha256),
                   optional("draft_revision", &J::draft_revision), required("segments", &J::segments));
}
constexpr auto json_table(std::type_identity<RecordingReceipt>) {
  using namespace json;
  using R = RecordingReceipt;
  return record<R>("RecordingReceipt", lenient, required("version", &R::version), required("notes", &R::notes),
                   required("memos", &R::memos), required("journal", &R::journal));
}

// Writes the journal's fifteen members in order through `writer`.
void encode_journal(const Journal& journal, json::Writer& writer);
// Writes "segments" and its array into an object the caller has opened.
void encode_segments_field(json::Writer& writer, std::span<const audio::AudioSegment> segments);
Result<std::string> journal_text(const Journal& journal);

// AlreadyExists marks collisions with other files or receipts, InvalidInput a request that cannot
// be saved as given, and InvalidData stored content that contradicts its record.
enum class IoKind : std::uint8_t { Other, NotFound, AlreadyExists, WouldBlock, InvalidInput, InvalidData, Unsupported };

// The values are written out, so reordering the names does not change a stage's number.
enum class SaveStage : std::uint8_t {
  Input = 0,
  Destination = 1,
  StagedAudio = 2,
  Staging = 3,
  Publication = 4,
  Naming = 5,
  DirectorySync = 6,
  Consistency = 7,
  StoredRecord = 8,
};

struct VoiceSaveError {
  std::string message;
  IoKind io_kind = IoKind::Other;
  SaveStage stage = SaveStage::Input;
  friend bool operator==(const VoiceSaveError&, const VoiceSaveError&) = default;
};
template <class T>
using SaveResult = std::expected<T, VoiceSaveError>;

// Publishing uses hard links, which cannot cross file systems, so each staged file lives in the
// directory it is published to.
struct MemoDestinations {
  std::filesystem::path notes;
  std::filesystem::path audio;
};

// The held reservation lock; released when the value goes.
struct RecordingReservation {
  // Recovery compares this with the lock path it expects for the journal's owner and recording
  // directory.
  std::filesystem::path path;
  Uuid owner;
  UniqueFd fd;
};

// Describes a published memo. A value in cleanup_note means the memo itself was saved but some
// staging could not be removed.
struct SavedVoiceMemo {
  Uuid id;
  Uuid owner;
  std::filesystem::path audio_path;
  std::filesystem::path note_path;
  std::filesystem::path accepted_marker_path;
  std::vector<audio::AudioSegment> segments;
  std::vector<json::Digest> source_sha256;
  json::Digest audio_sha256{};
  json::Digest note_sha256{};
  json::Digest editor_text_sha256{};
  std::optional<std::uint64_t> draft_revision;
  std::chrono::nanoseconds duration{0};
  audio::CaptureTime captured;
  // The published audio file's modification time, read when the outcome was built.
  std::optional<std::chrono::system_clock::time_point> audio_modified;
  std::optional<std::string> cleanup_note;
};

// A failed save after publication began says what already exists.
struct SaveFailure {
  VoiceSaveError error;
  bool audio_published = false;
  bool note_published = false;
};

SaveResult<RecordingReservation> lock_recording_reservation(const std::filesystem::path& directory, const Uuid& owner);
SaveResult<RecordingReservation> reserve_receipt_recording(const Journal& journal);
// Despite the plural name it yields one path, which callers use as the segments' common recording
// directory.
SaveResult<std::filesystem::path> accepted_segment_paths(std::span<const audio::AudioSegment> segments);
SaveResult<RecordingReceipt> read_accepted_receipt(const std::filesystem::path& directory,
                                                   const std::filesystem::path& receipt);
SaveResult<Journal> verify_accepted_audio(const MemoDestinations& destinations, const std::filesystem::path& marker);
SaveResult<void> write_recording_receipt(const MemoDestinations& destinations, const Journal& journal,
                                         const std::filesystem::path& final_path);
// With accepted false this writes the pending receipt, which must come before any file is
// published.
SaveResult<void> write_private_receipt(const MemoDestinations& destinations, const Journal& journal, bool accepted);
SaveResult<void> write_accepted_receipt(const MemoDestinations& destinations, const Journal& journal);
SaveResult<void> write_save_journal(const MemoDestinations& destinations, const Journal& journal);
SaveResult<void> check_recording_cleaned(const std::filesystem::path& directory,
                                         std::span<const audio::AudioSegment> segments);
// Kept for a caller that wants the whole directory's proofs or none: the capture recovery walks
// the proofs itself and answers each one, where this stops at the first failure.
SaveResult<std::vector<SavedVoiceMemo>> scan_cleanup_proofs(const std::filesystem::path& directory);
SaveResult<SavedVoiceMemo> verify_cleanup_completion(const std::filesystem::path& directory,
                                                     const std::filesystem::path& proof,
                                                     const RecordingReservation& reservation);
bool is_voice_receipt_name(const std::filesystem::path& path);

// Pointers and proofs take the recording directory, while the journal and the accepted marker take
// the notes directory. Swapping the two makes recovery look in the wrong place.
std::filesystem::path pending_pointer_path(const std::filesystem::path& recording, const Uuid& id);
std::filesystem::path accepted_pointer_path(const std::filesystem::path& recording, const Uuid& id);
std::filesystem::path cleaned_proof_path(const std::filesystem::path& recording, const Uuid& id);
std::filesystem::path pending_journal_path(const std::filesystem::path& notes, const Uuid& id);
std::filesystem::path accepted_marker_path(const std::filesystem::path& notes, const Uuid& id);
std::filesystem::path staged_note_path(const std::filesystem::path& notes, const Uuid& id);
std::filesystem::path staged_audio_path(const std::filesystem::path& audio, const Uuid& id);
std::string memo_name(const Journal& journal);

// Memo saving and its recovery.
std::expected<SavedVoiceMemo, SaveFailure> save_memo_audio(const MemoDestinations& destinations,
                                                           const audio::CaptureTime& capture_start,
                                                           std::string_view editor_text,
                                                           std::span<const audio::AudioSegment> segments,
                                                           std::optional<std::uint64_t> draft_revision);
// Pass null for held to let the call take the lock itself; a caller that already holds it must
// pass its reservation.
SaveResult<SavedVoiceMemo> read_recovery_journal(const MemoDestinations& destinations,
                                                 const std::filesystem::path& journal_path,
                                                 const RecordingReservation* held);
SaveResult<void> verify_receipt_destination(const MemoDestinations& destinations,
                                            const std::filesystem::path& marker, const Journal& journal);
SaveResult<void> publish_recovered_file(const std::filesystem::path& staged, const std::filesystem::path& published);
// Compares against the staged files, so it has to run before remove_staging.
SaveResult<SavedVoiceMemo> verify_published_pair(const MemoDestinations& destinations, const Journal& journal);
SaveResult<void> remove_staging(const MemoDestinations& destinations, const Journal& journal);
SaveResult<void> remove_save_journal(const MemoDestinations& destinations, const Journal& journal);
SaveResult<void> remove_pending_pointer(const Journal& journal);

// The link from the notes directory to the published audio, percent-encoded for the note.
SaveResult<std::string> audio_link(const std::filesystem::path& notes, const std::filesystem::path& audio_path);
std::string memo_note_text(std::chrono::nanoseconds duration, std::string_view link, std::string_view editor_text);

// Shared by the readers and the save.
SaveResult<void> check_digest(const std::filesystem::path& path, const json::Digest& expected);
// Builds the description from the journal alone and checks no digest; callers verify first.
SavedVoiceMemo saved_memo_of(const MemoDestinations& destinations, const Journal& journal);
// Removes the leftover record temporaries of one memo id (under its held reservation).
void sweep_record_temporaries(const std::filesystem::path& directory, const Uuid& id);

}  // namespace halvo::voice
