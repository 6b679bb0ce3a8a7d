/*
 * Builds a note's attachment list from its link lines, finds an unfinished recording and stops the
 * player. load_note_attachments resolves the note's path, then turns each audio link into a
 * receipt, read from disk for a saved attachment or computed from the audio file for a native
 * link. Both kinds pass the same note check and open_attachment before they are listed.
 * recover_audio_drafts and stop_note_player stand apart from that path; the latter works on the
 * owner and generation counter that start_player also uses.
 */
#include "ui/document/note_audio.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "foundation/json/record.h"
#include "platform/voice_records/microphone_service.h"
#include "platform/voice_records/voice_entries.h"
#include "platform/voice_records/voice_files.h"
#include "platform/voice_records/wav.h"

namespace halvo::ui::document_notes {

namespace {

// The id becomes a file name in saved_entry, so nothing but 64 hex digits may pass. That is the
// length of a SHA-256 in hex; upper case is accepted too.
bool is_hex64(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Passes each line without its ending: "a\nb\r\n" gives "a", "b" and a last empty line, and empty
// text gives one empty line. The callback cannot end the walk, so a caller that wants to stop has
// to ignore the remaining lines itself. The views point into text.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// Resolves symbolic links and needs an existing path. On failure the result is empty and the
// system's text is in failure, which is otherwise left alone.
std::optional<std::filesystem::path> canonical(const std::filesystem::path& path, std::string& failure) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) {
    failure = voice::os_error_text(error.value());
    return std::nullopt;
  }
  return resolved;
}

// Frames over the rate as whole seconds and sub-second nanoseconds, in milliseconds (truncated).
std::uint64_t duration_millis(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(audio::wav_duration(rate, frames)).count());
}

// A native link's entry, built as the verification will check it.
std::variant<records::NoteAudioReceipt, std::string> native_entry(const std::filesystem::path& note,
                                                                  const std::filesystem::path& folder,
                                                                  std::string_view line, const std::string& target) {
  std::string failure;
  auto audio = canonical(folder / target, failure);
  if (!audio) return failure;
  auto wav = audio::read_wav(*audio);
  if (!wav) return wav.error().message;
  // Refused before duration_millis divides by the rate.
  if (wav->format.sample_rate == 0) return std::string("The audio source is not a regular WAV file.");
  auto digest = notes_audio::digest_attachment_audio(*audio);
  if (!digest) return digest.error().message;
  records::NoteAudioReceipt entry;
  // Version 0 marks an entry computed here, where a published receipt has 1. It gets no owner and
  // no source digests, as no recording draft stands behind it.
  entry.version = 0;
  entry.id = notes_audio::native_attachment_id(note, *audio, *digest);
  entry.note = note;
  entry.audio = *audio;
  entry.link = std::string(line);
  entry.frames = wav->frames;
  entry.duration_millis = duration_millis(wav->frames, wav->format.sample_rate);
  entry.audio_sha256 = *digest;
  return entry;
}

// A saved attachment's receipt beside the note. It lies in the user's folder, maybe synced or
// shared: read as voice records are (regular file, no link followed, never blocking on a FIFO,
// at most the receipt bound), as the verification reads it again.
std::variant<records::NoteAudioReceipt, std::string> saved_entry(const std::filesystem::path& folder,
                                                                 std::string_view id) {
  auto path = folder / ".halvo-attachments";
  path /= fmt::format("{}.json", id);
  auto bytes = voice::read_bounded_record(path, notes_audio::kReceiptLimitBytes);
  if (!bytes) return bytes.error().message;
  auto decoded = json::decode<records::NoteAudioReceipt>(*bytes);
  if (!decoded) return decoded.error().message;
  return std::move(*decoded);
}

}  // namespace

// Selects by prefix only and opens no file. The panel compares these lines to decide on a reload,
// so typing elsewhere in the note keeps the loaded list.
std::vector<std::string> audio_link_lines(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    if (line.starts_with(kAudioLinkPrefix)) out.emplace_back(line);
  });
  return out;
}

// All or nothing: the first bad link ends the load with its message and the entries gathered so
// far are discarded. Otherwise the list follows the order of the lines, and a link that occurs
// twice is listed twice.
std::variant<AttachmentList, std::string> load_note_attachments(const std::filesystem::path& note, std::string_view text) {
  std::string failure;
  // Receipts are compared with this resolved path, so a note opened through a symbolic link is
  // matched by its real location.
  auto c = canonical(note, failure);
  if (!c) return failure;
  if (!c->has_parent_path() || c->parent_path() == *c) return std::string(kNoteHasNoParent);
  const auto folder = c->parent_path();
  AttachmentList list;
  std::optional<std::string> stop;
  for_each_line(text, [&](std::string_view line) {
    // Skips the remaining lines after a failure, so the first message is the one returned.
    if (stop) return;
    auto target = notes_audio::parse_audio_link(line);
    if (!target) return;
    std::variant<records::NoteAudioReceipt, std::string> entry;
    const std::string_view t = *target;
    if (t.starts_with(kSavedAttachmentFolder) && t.ends_with(".wav")) {
      // Cuts the folder prefix from the front and the four characters of ".wav" from the end,
      // which leaves the bare id.
      const auto id = t.substr(kSavedAttachmentFolder.size(), t.size() - kSavedAttachmentFolder.size() - 4);
      if (!is_hex64(id)) {
        stop = std::string(kInvalidAttachmentIdentity);
        return;
      }
      entry = saved_entry(folder, id);
    } else {
      entry = native_entry(*c, folder, line, *target);
    }
    if (auto* message = std::get_if<std::string>(&entry)) {
      stop = std::move(*message);
      return;
    }
    auto& receipt = std::get<records::NoteAudioReceipt>(entry);
    // A receipt published for a note at another path, for example before the note moved.
    if (receipt.note != *c) {
      stop = std::string(kAttachmentOfAnotherNote);
      return;
    }
    if (auto verified = notes_audio::open_attachment(receipt); !verified) {
      stop = verified.error().message;
      return;
    }
    list.push_back(std::move(receipt));
  });
  if (stop) return *stop;
  return list;
}

// Returns a text on failure, monostate when there is nothing to recover and a draft otherwise. It
// touches the disk, so the panel runs it as a background job.
RecoveredDraft recover_audio_drafts(const std::filesystem::path& note) {
  std::string failure;
  auto c = canonical(note, failure);
  if (!c) return failure;
  // The draft folder is named by the hash of the note's resolved path, so a draft is looked up
  // under the path the note has now.
  const std::string key = voice::hex(voice::sha256_bytes(notes_audio::lossy_text(*c)));
  if (!c->has_parent_path() || c->parent_path() == *c) return std::string("The note has no parent folder.");
  auto present = voice::look(c->parent_path() / ".halvo-attachments" / "drafts" / key / "owner.json");
  if (!present) return present.error().message;
  // The usual case of a note without a draft ends here, before recover_attachment is called.
  if (!*present) return std::monostate{};
  auto draft = notes_audio::recover_attachment(*c);
  if (!draft) return draft.error().message;
  auto status = audio::recording_status(*draft->service->core());
  // A draft without segments holds no audio to offer, so it counts as nothing to recover and not
  // as an error.
  if (!status.segments || status.segments->empty()) return std::monostate{};
  return std::move(*draft);
}

// Callers raise the generation first and pass the new value. This may wait for the lock while
// start_player works. The outcome can have neither failure nor stopped set, which the panel's
// settle treats as nothing to announce.
StopOutcome stop_note_player(const audio::SharedPlayerOwner& owner, std::uint64_t generation) {
  StopOutcome out;
  auto guard = owner->lock.lock();
  if (guard.poisoned()) {
    out.failure = std::string(audio::kPlayerOwnerUnavailable);
    return out;
  }
  // A newer request or stop has moved the counter on and now decides about the player. Stopping
  // here could end playback that was asked for after this call.
  if (owner->generation.load() != generation) {
    out.superseded = true;
    return out;
  }
  auto stopped = audio::stop_player(owner->slot);
  if (!stopped) out.failure = stopped.error().message;
  else out.stopped = std::move(*stopped);
  return out;
}

}  // namespace halvo::ui::document_notes
