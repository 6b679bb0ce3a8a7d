#pragma once
// The background halves of a note's recording: publishing the retained draft as one float WAV
// with its receipt beside the note, the cleanup retry of an attached recording, and the start of
// the note player. Each returns its refusal text; none deletes recorded audio.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/records/note_audio_receipt.h"
#include "platform/voice_records/audio_player.h"
#include "platform/voice_records/notes_audio.h"

namespace halvo::ui::document_notes {

using notes_audio::NoteAudioDraft;

inline constexpr std::string_view kNothingRecorded = "No microphone audio was recorded. The note was not changed.";
inline constexpr std::string_view kSegmentsNotOneRecording =
    "The audio segments do not belong to one ordered note recording.";
inline constexpr std::string_view kSegmentChanged = "A retained audio segment changed; it was not attached.";
inline constexpr std::string_view kDurationOverflow = "The recording duration overflowed.";
inline constexpr std::string_view kOverTenMinutes = "The recording exceeds the ten-minute audio limit.";
inline constexpr std::string_view kDifferentOwner =
    "The published attachment has a different owner; original PCM was retained.";
inline constexpr std::string_view kUnsupportedEncoding =
    "The retained WAV encoding is unsupported; source audio was retained.";
inline constexpr std::string_view kNonFiniteSample = "The retained WAV contains a non-finite PCM sample.";
inline constexpr std::string_view kSourceChanged = "An audio source changed during export; original files were retained.";
inline constexpr std::string_view kCleanupOfAnotherNote = "The cleanup receipt belongs to another original note.";
inline constexpr std::string_view kPlaybackSuperseded = "The note was hidden or playback was superseded before it started.";
inline constexpr std::string_view kPlayerProgram = "pw-play";

// A verified attach: the receipt, the acknowledgement's refusal (none when the draft audio was
// accepted), the recording's status text and the note it belongs to.
struct NoteAudioAcknowledgement {
  records::NoteAudioReceipt receipt;
  std::optional<std::string> acknowledgement;
  std::optional<std::string> status;
  Uuid note;
};

// The saved link of attachment `id`.
std::string attachment_link(std::string_view id);

// Stops the draft's capture (7 s), checks its segments and publishes `<id>.wav` and `<id>.json`
// in the note's `.halvo-attachments`, or finds what an earlier try published.
std::variant<records::NoteAudioReceipt, std::string> publish_recording(const NoteAudioDraft& draft);

// The text appended to a note's `text` for an attachment of `duration_millis` with `link`: the
// separator, the Duration line, a blank line and the link. Empty when a line already is the link.
std::string attachment_insertion(std::string_view text, std::uint64_t duration_millis, std::string_view link);
// True when a line of `text` (split at "\n", one trailing "\r" removed) equals `line`.
bool has_line(std::string_view text, std::string_view line);

// Acknowledges the attached audio again and, when that leaves a text, deletes the draft audio
// directly. None on success.
std::optional<std::string> run_audio_cleanup(const NoteAudioDraft& draft, const records::NoteAudioReceipt& receipt);

// Starts `pw-play` on the receipt's audio for request `generation`, after stopping any player.
// None on success.
std::optional<std::string> start_player(const records::NoteAudioReceipt& receipt, const audio::SharedPlayerOwner& owner,
                                        std::uint64_t generation);

}  // namespace halvo::ui::document_notes
