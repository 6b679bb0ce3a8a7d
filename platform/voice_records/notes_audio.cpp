/*
 * Ties audio files to a note on disk and refuses those whose recorded facts no longer hold.
 * recover_attachment resolves the note path, hashes it into a draft folder name, reads or creates
 * the owner.json binding there and returns a draft with its recording service. After a save,
 * acknowledge_attachment takes that draft and a receipt, puts the receipt through open_attachment,
 * and only then hands the segments to voice::accept_saved_audio. open_attachment writes nothing
 * and knows two receipt forms: version 1 with an owner and a metadata file, version 0 for a plain
 * link in the note.
 */
#include "platform/voice_records/notes_audio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "foundation/json/record.h"
#include "foundation/utf8.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/wav.h"

namespace halvo::notes_audio {

// Has to stay in Binding's namespace, where argument-dependent lookup finds it through the
// type_identity parameter. owner.json is written and read through this table, so renaming a member
// here makes existing bindings unreadable.
constexpr auto json_table(std::type_identity<Binding>) {
  using namespace json;
  return record<Binding>("Binding", lenient, required("version", &Binding::version), required("owner", &Binding::owner),
                         required("note", &Binding::note));
}

namespace {

// Exactly 64 hex digits, in either case. open_attachment asks this before it builds paths from the
// id, so no slash or dot can enter a file name that way.
bool is_hex64(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The target is relative to the note's folder. Version 1 receipts must carry exactly this text, so
// changing it makes open_attachment refuse existing ones.
std::string saved_link(std::string_view id) { return fmt::format("[Audio recording](<.halvo-attachments/{}.wav>)", id); }

}  // namespace

std::string lossy_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    std::size_t n = utf8_sequence_length(p, end);
    // Each invalid byte is replaced on its own and the loop moves on by one: the bytes 61 FF 62
    // come out as 61 EF BF BD 62.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

std::optional<std::string> parse_native_link(std::string_view link) {
  constexpr std::string_view kPrefix = "[Audio recording](<", kSuffix = ">)";
  if (!link.starts_with(kPrefix) || !link.ends_with(kSuffix) || link.size() < kPrefix.size() + kSuffix.size())
    return std::nullopt;
  std::string_view path = link.substr(kPrefix.size(), link.size() - kPrefix.size() - kSuffix.size());
  if (path.empty() || !is_valid_utf8(path) || path.find("://") != std::string_view::npos || path.starts_with("/"))
    return std::nullopt;
  const auto extension = std::filesystem::path(std::string(path)).extension().string();
  if (!equals_ignoring_ascii_case(extension, ".wav")) return std::nullopt;
  return std::string(path);
}

// A path can't contain a NUL, so the separator keeps note ab with audio c apart from note a with
// audio bc. Changing the order or the separator would invalidate the ids of existing version 0
// receipts.
std::string native_attachment_id(const std::filesystem::path& note, const std::filesystem::path& audio,
                                 const voice::Digest& digest) {
  std::string bytes = lossy_text(note);
  bytes.push_back('\0');
  bytes += lossy_text(audio);
  bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return voice::hex(voice::sha256_bytes(bytes));
}

Result<voice::Digest> digest_attachment_audio(const std::filesystem::path& path) {
  auto digest = voice::sha256_file(path);
  if (!digest) return fail(digest.error().message);
  return *digest;
}

Status open_attachment(const records::NoteAudioReceipt& r) {
  if (!is_hex64(r.id)) return fail("Invalid saved attachment identity.");
  if (r.version == 1) {
    if (!r.owner) return fail("Invalid saved attachment version or recording owner.");
    if (!r.note.has_parent_path()) return fail("The saved attachment note has no parent.");
    const auto folder = r.note.parent_path() / ".halvo-attachments";
    // Compares paths without touching the disk: note /n/a.md with id X allows only X.wav and
    // X.json in /n/.halvo-attachments. The test for a missing metadata path has to come before it
    // is dereferenced.
    if (r.audio != folder / (r.id + ".wav") || !r.metadata || *r.metadata != folder / (r.id + ".json") ||
        r.link != saved_link(r.id))
      return fail("The attachment path does not match its note owner.");
    auto digest = HALVO_TRY(digest_attachment_audio(r.audio));
    if (digest != r.audio_sha256) return fail("The saved attachment audio changed; playback was not started.");
    // The metadata lies beside the user's notes, maybe in a synced folder: bounded, no link
    // followed, never blocking on a FIFO.
    auto bytes = voice::read_bounded_record(*r.metadata, kReceiptLimitBytes);
    if (!bytes) return fail(bytes.error().message);
    auto stored = HALVO_TRY(json::decode<records::NoteAudioReceipt>(*bytes));
    // The receipt passed in must agree with the copy on disk. r.owner and r.metadata were tested
    // above; the decoded optionals are tested here before use.
    if (stored.version != 1 || stored.frames != r.frames || stored.duration_millis != r.duration_millis ||
        stored.id != r.id || !stored.owner || *stored.owner != *r.owner || stored.note != r.note ||
        stored.audio != r.audio || !stored.metadata || *stored.metadata != *r.metadata || stored.link != r.link ||
        stored.audio_sha256 != r.audio_sha256 || stored.source_sha256 != r.source_sha256 ||
        stored.segments != r.segments)
      return fail("The saved attachment metadata changed.");
    return {};
  }
  if (r.version == 0) {
    // Version 0 has no recording behind it, so any of these fields marks the receipt as
    // mislabelled.
    if (r.owner || r.metadata || !r.segments.empty() || !r.source_sha256.empty())
      return fail("Invalid saved attachment version or recording owner.");
    auto relative = parse_native_link(r.link);
    if (!relative) return fail("Invalid native audio attachment link.");
    if (!r.note.has_parent_path()) return fail("The note has no parent.");
    std::error_code error;
    // canonical follows symbolic links and fails when the target is missing, so r.audio matches
    // only if it holds the fully resolved path.
    const auto resolved = std::filesystem::canonical(r.note.parent_path() / *relative, error);
    if (error) return fail(voice::os_error_text(error.value()));
    constexpr const char* kChanged = "The native saved audio link or PCM changed; playback was not started.";
    if (resolved != r.audio) return fail(kChanged);
    auto digest = HALVO_TRY(digest_attachment_audio(r.audio));
    // The id is recomputed as well, so an id taken from another note's receipt fails even when the
    // audio is unchanged.
    if (digest != r.audio_sha256 || r.id != native_attachment_id(r.note, r.audio, r.audio_sha256)) return fail(kChanged);
    auto wav = audio::read_wav(r.audio);
    if (!wav) return fail(wav.error().message);
    return {};
  }
  return fail("Invalid saved attachment version or recording owner.");
}

// Version 0 receipts can't pass: an owner is required here, and open_attachment refuses an owner
// on version 0.
Status acknowledge_attachment(const NoteAudioDraft& draft, const records::NoteAudioReceipt& receipt) {
  if (receipt.note != draft.note || !receipt.owner || *receipt.owner != draft.owner)
    return fail("The attachment acknowledgment belongs to another note.");
  // Has to precede the accept: a missing or changed attachment then leaves the private recording
  // unaccepted.
  HALVO_TRY_STATUS(open_attachment(receipt));
  std::vector<voice::Digest> digests(receipt.source_sha256.begin(), receipt.source_sha256.end());
  auto accepted = voice::accept_saved_audio(*draft.service, draft.owner, receipt.segments, digests);
  if (!accepted) return fail(accepted.error().message);
  return {};
}

voice::FileResult<void> publish_new_file(const std::filesystem::path& destination, std::string_view bytes) {
  if (!destination.has_parent_path()) return voice::file_fail("No publication folder.");
  const auto folder = destination.parent_path();
  auto random = Uuid::random_v4();
  if (!random) return voice::file_fail(random.error().message);
  // The temporary sits in the destination's own folder because a hard link can't cross file
  // systems.
  const auto temporary = folder / fmt::format(".{}.tmp", random->to_string());
  HALVO_TRY_STATUS(voice::publish_by_link(temporary, destination, bytes));
  return voice::sync_directory(folder);
}

Result<NoteAudioDraft> recover_attachment(const std::filesystem::path& note) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(note, error);
  if (error) return fail(voice::os_error_text(error.value()));
  struct stat st{};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("The attachment owner is not a regular note file.");
  // Hashing the resolved path gives one draft folder per note however the caller spelled it. A
  // note that is moved gets a new key.
  const std::string key = voice::hex(voice::sha256_bytes(lossy_text(canonical)));
  if (!canonical.has_parent_path()) return fail("The note has no parent folder.");
  const auto draft_folder = canonical.parent_path() / ".halvo-attachments" / "drafts" / key;
  std::filesystem::create_directories(draft_folder, error);
  if (error) return fail(voice::os_error_text(error.value()));
  const auto binding_path = draft_folder / "owner.json";
  auto present = voice::look(binding_path);
  if (!present) return fail(present.error().message);
  if (!*present) {
    auto owner = HALVO_TRY(Uuid::random_v4());
    auto text = HALVO_TRY(json::encode(Binding{1, owner, canonical}));
    auto published = publish_new_file(binding_path, text);
    // EEXIST means another caller bound the note first. The read below takes the binding that
    // landed, and the owner generated here is dropped.
    if (!published && published.error().os_error != EEXIST) return fail(published.error().message);
  }
  // The binding may come from a synced or shared folder: bounded, no link, no blocking open.
  auto bytes = voice::read_bounded_record(binding_path, kBindingLimitBytes);
  if (!bytes) return fail(bytes.error().message);
  auto binding = HALVO_TRY(json::decode<Binding>(*bytes));
  if (binding.version != 1 || binding.note != canonical)
    return fail("The recovered recording belongs to a different note; its files were retained.");
  auto service = audio::new_microphone_session(draft_folder / "pcm");
  auto recovered = voice::recover_recording_drafts(*service);
  if (!recovered) {
    // SavedCleanup is the one recovery error handled here: the cleanup is finished for the bound
    // owner and the draft then opens as usual.
    if (recovered.error().kind != audio::AudioErrorKind::SavedCleanup) return fail(recovered.error().message);
    if (auto cleaned = voice::cleanup_saved_audio(*service, binding.owner); !cleaned) return fail(cleaned.error().message);
  }
  auto status = audio::recording_status(*service->core());
  // A session without an owner passes; only a recording under a different owner stops the
  // recovery.
  if (status.owner && *status.owner != binding.owner)
    return fail("The recovered audio owner does not match this note; no audio was discarded.");
  return NoteAudioDraft{canonical, std::move(service), binding.owner};
}

}  // namespace halvo::notes_audio
