#pragma once
// Note audio attachments: the layout beside a note, the checks before playback, the
// acknowledgement that hands a saved recording to cleanup, and the note's draft recording.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/records/note_audio_receipt.h"
#include "platform/voice_records/microphone_service.h"

namespace halvo::notes_audio {

inline constexpr std::uint64_t kReceiptLimitBytes = 524'288;
inline constexpr std::uint64_t kBindingLimitBytes = 16'384;

struct Binding {
  std::uint8_t version = 1;
  Uuid owner;
  std::filesystem::path note;
};

struct NoteAudioDraft {
  std::filesystem::path note;
  audio::SharedMicrophoneService service;
  Uuid owner;
};

Status open_attachment(const records::NoteAudioReceipt& receipt);
Status acknowledge_attachment(const NoteAudioDraft& draft, const records::NoteAudioReceipt& receipt);
Result<NoteAudioDraft> recover_attachment(const std::filesystem::path& note);
voice::FileResult<void> publish_new_file(const std::filesystem::path& destination, std::string_view bytes);
std::optional<std::string> parse_native_link(std::string_view link);
std::string native_attachment_id(const std::filesystem::path& note, const std::filesystem::path& audio,
                                 const voice::Digest& digest);
Result<voice::Digest> digest_attachment_audio(const std::filesystem::path& path);
// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string lossy_text(const std::filesystem::path& path);

}  // namespace halvo::notes_audio
