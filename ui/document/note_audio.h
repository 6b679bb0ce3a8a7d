#pragma once
// The audio of the note open in the document panel: its attachment list, loaded from the audio
// link lines of the note's text and each entry verified before it is shown; the unfinished
// recording left in the note's drafts folder; and the stop of the note's player. These are the
// background halves; the panel runs them and applies their results on the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/records/note_audio_receipt.h"
#include "platform/voice_records/audio_player.h"
#include "platform/voice_records/notes_audio.h"

namespace halvo::ui::document_notes {

inline constexpr std::string_view kAudioLinkPrefix = "[Audio recording](<";
inline constexpr std::string_view kSavedAttachmentFolder = ".halvo-attachments/";
inline constexpr std::string_view kNoteHasNoParent = "The note has no parent.";
inline constexpr std::string_view kInvalidAttachmentIdentity = "The note contains an invalid audio attachment identity.";
inline constexpr std::string_view kAttachmentOfAnotherNote = "A saved attachment belongs to another note.";
inline constexpr std::string_view kAudioNotRecovered = "The original note audio could not be recovered; its files were retained. {}";
inline constexpr std::string_view kPlayerExitedEarly = "The audio player exited without completing playback: ";

using AttachmentList = std::vector<records::NoteAudioReceipt>;

// Each line of `text` that begins with the audio link prefix, in order (lines split at "\n",
// one trailing "\r" removed): the cheap key of the attachment list.
std::vector<std::string> audio_link_lines(std::string_view text);

// The attachment list of the note at `note` with text `text`: one verified entry per audio link
// line, or the first failure (never a partial list).
std::variant<AttachmentList, std::string> load_note_attachments(const std::filesystem::path& note, std::string_view text);

// Nothing to recover, the recovered recording of the note, or the failure text.
using RecoveredDraft = std::variant<std::monostate, notes_audio::NoteAudioDraft, std::string>;
RecoveredDraft recover_audio_drafts(const std::filesystem::path& note);

// The stop of the note player for settle request `generation`.
struct StopOutcome {
  bool superseded = false;
  std::optional<audio::StoppedPlayer> stopped;
  std::optional<std::string> failure;
};
StopOutcome stop_note_player(const audio::SharedPlayerOwner& owner, std::uint64_t generation);

}  // namespace halvo::ui::document_notes
