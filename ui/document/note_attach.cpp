/*
 * Publishes a stopped recording beside its note, retries the cleanup of the draft audio and starts
 * the player. publish_recording checks and hashes the segments, derives the id from them, copies
 * them into a temporary WAV, hard-links that to its final name and writes the receipt last. A
 * retry with the same segments therefore arrives at the same id and can pick up what an earlier
 * try left. The text helpers build the lines that go into the note. start_player shares the player
 * owner with the stop path and relies on its lock and generation counter.
 */
#include "ui/document/note_attach.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/json/record.h"
#include "foundation/utf8.h"
#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/voice_entries.h"
#include "platform/voice_records/wav.h"

namespace halvo::ui::document_notes {

using namespace halvo::notes_audio;

namespace {

constexpr auto kStopDeadline = std::chrono::seconds(7);
// Samples per block, not bytes: at four bytes a float, copy_segment holds 64 KiB of samples at a
// time however long the segment is.
constexpr std::size_t kCopySamples = 16'384;

// Removes the publish's temporary audio on every way out; a failed removal is ignored.
struct TemporaryFile {
  // An empty path disarms the destructor. After a successful link the file has two names, and
  // removing this one leaves the published audio in place.
  std::filesystem::path path;
  ~TemporaryFile() {
    if (!path.empty()) (void)::unlink(path.c_str());
  }
};

// Order matters: digests are compared position by position, so the same segments in another order
// do not match.
bool same_digests(const std::vector<json::Digest>& a, const std::vector<voice::Digest>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Copies one segment's samples into the published WAV as 32-bit floats, in bounded blocks.
std::optional<std::string> copy_segment(const std::filesystem::path& path, audio::WavWriter& writer) {
  auto reader = audio::WavSampleReader::open(path);
  if (!reader) return reader.error().message;
  const auto& layout = reader->layout();
  // Float samples must be 32 bits wide; integer samples may have 8 to 32 bits. The reader's own
  // verdict is required as well.
  const bool supported = layout.floating ? layout.bits == 32 : (layout.bits >= 8 && layout.bits <= 32);
  if (!supported || !reader->supported()) return std::string(kUnsupportedEncoding);
  std::vector<float> block(kCopySamples);
  for (;;) {
    auto n = reader->read(block);
    if (!n) return n.error().message;
    if (*n == 0) break;
    // The block is checked before it is appended, so a NaN or infinity stops the export without
    // reaching the writer.
    for (std::size_t i = 0; i < *n; ++i)
      if (!std::isfinite(block[i])) return std::string(kNonFiniteSample);
    if (auto wrote = writer.append(std::span<const float>(block.data(), *n)); !wrote) return wrote.error().message;
  }
  return std::nullopt;
}

}  // namespace

std::string attachment_link(std::string_view id) {
  return fmt::format("[Audio recording](<.halvo-attachments/{}.wav>)", id);
}

// Text that ends in a newline has one more, empty line after it, and empty text counts as one
// empty line; both match an empty wanted.
bool has_line(std::string_view text, std::string_view wanted) {
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == wanted) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// The separator tops the text up to one blank line: none after an empty text or "\n\n", one
// newline after "\n", two otherwise. The seconds are cut to tenths, not rounded: 65,470 ms gives
// 65 and 470 / 100 = 4, so "65.4 seconds".
std::string attachment_insertion(std::string_view text, std::uint64_t duration_millis, std::string_view link) {
  if (has_line(text, link)) return {};
  std::string_view separator = "\n\n";
  if (text.empty() || text.ends_with("\n\n")) separator = "";
  else if (text.ends_with('\n')) separator = "\n";
  return fmt::format("{}Duration: {}.{} seconds\n\n{}\n", separator, duration_millis / 1000, duration_millis % 1000 / 100,
                     link);
}

std::variant<records::NoteAudioReceipt, std::string> publish_recording(const NoteAudioDraft& draft) {
  auto stopped = audio::stop_recording(draft.service, draft.owner, std::chrono::steady_clock::now() + kStopDeadline);
  if (!stopped) return stopped.error().message;
  const auto& segments = stopped->segments ? *stopped->segments : std::vector<audio::AudioSegment>{};
  // A capture failure is reported only when it left no segments. With segments present, what was
  // recorded is still published.
  if (segments.empty()) {
    if (stopped->failure) return stopped->failure->message;
    return std::string(kNothingRecorded);
  }
  const auto format = segments.front().format;
  // The segments are joined under one WAV header, so owner and format must agree. Sequence numbers
  // must rise strictly, which rejects duplicates and wrong order but allows gaps: 1, 2, 4 passes
  // and 1, 2, 2 does not.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    if (s.owner != draft.owner || s.frames == 0 || s.format != format ||
        (i > 0 && s.sequence <= segments[i - 1].sequence))
      return std::string(kSegmentsNotOneRecording);
  }
  // The id covers the owner and each segment's token and bytes: two notes of one folder that
  // record the same audio (a muted microphone) still get ids of their own.
  std::string identity(reinterpret_cast<const char*>(draft.owner.bytes().data()), 16);
  std::vector<voice::Digest> digests;
  std::uint64_t frames = 0;
  for (const auto& s : segments) {
    auto wav = audio::read_wav(s.path);
    if (!wav) return wav.error().message;
    // The file's own header must agree with what the recorder reported, since the duration and the
    // receipt are computed from the reported frames.
    if (wav->format != s.format || wav->frames != s.frames) return std::string(kSegmentChanged);
    auto digest = voice::sha256_file(s.path);
    if (!digest) return digest.error().message;
    digests.push_back(*digest);
    identity.append(reinterpret_cast<const char*>(s.token.bytes().data()), 16);
    identity.append(reinterpret_cast<const char*>(digest->data()), digest->size());
    // Tested before the addition, because an unsigned sum would wrap silently and could then pass
    // the duration limit below.
    if (frames > std::numeric_limits<std::uint64_t>::max() - s.frames) return std::string(kDurationOverflow);
    frames += s.frames;
  }
  const std::chrono::nanoseconds duration = audio::wav_duration(format.sample_rate, frames);
  if (duration > std::chrono::seconds(audio::kRecordingLimitSeconds)) return std::string(kOverTenMinutes);
  const std::string id = voice::hex(voice::sha256_bytes(identity));

  // The parent of a root path is the path itself, hence the second test.
  if (!draft.note.has_parent_path() || draft.note.parent_path() == draft.note) return std::string("The note has no parent.");
  if (!is_valid_utf8(draft.note.native())) return std::string("path contains invalid UTF-8 characters");
  const auto folder = draft.note.parent_path() / ".halvo-attachments";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return voice::os_error_text(error.value());
  const auto audio_path = folder / (id + ".wav");
  const auto receipt_path = folder / (id + ".json");

  // An earlier try got as far as the receipt: reuse it when it is this recording's.
  auto existing = voice::read_bounded_record(receipt_path, kReceiptLimitBytes);
  if (existing) {
    auto decoded = json::decode<records::NoteAudioReceipt>(*existing);
    if (!decoded) return decoded.error().message;
    // The receipt must match this draft's note, owner and segment digests, in order. Otherwise
    // nothing is overwritten and the caller gets a refusal.
    if (decoded->note != draft.note || !decoded->owner || *decoded->owner != draft.owner ||
        !same_digests(decoded->source_sha256, digests))
      return std::string(kDifferentOwner);
    if (auto opened = open_attachment(*decoded); !opened) return opened.error().message;
    return std::move(*decoded);
  }
  // Only a missing receipt leads to a fresh publish. A receipt that exists but could not be read
  // ends the attempt here.
  if (existing.error().os_error != ENOENT) return existing.error().message;

  auto random = Uuid::random_v4();
  if (!random) return random.error().message;
  // Created in the destination folder because a hard link cannot cross file systems. The random
  // name keeps two attempts from sharing a temporary file.
  TemporaryFile temporary{folder / fmt::format(".{}.wav", random->to_string())};
  auto fd = audio::create_segment_file(temporary.path);
  if (!fd) {
    // This call did not create the file, so the destructor must not unlink that path.
    temporary.path.clear();
    return fd.error().message;
  }
  auto writer = audio::WavWriter::start(std::move(*fd), format);
  if (!writer) return writer.error().message;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (auto failed = copy_segment(segments[i].path, *writer)) return *failed;
    // Hashing again after the copy catches a segment that changed since its first digest, which
    // both the id and the receipt rely on.
    auto again = voice::sha256_file(segments[i].path);
    if (!again) return again.error().message;
    if (*again != digests[i]) return std::string(kSourceChanged);
  }
  if (auto synced = writer->checkpoint(); !synced) return synced.error().message;
  auto audio_digest = voice::sha256_file(temporary.path);
  if (!audio_digest) return audio_digest.error().message;
  // link refuses to replace an existing name, unlike rename. EEXIST is accepted when the present
  // file has the same digest, as after a try that ended between this link and the receipt;
  // different contents are left alone and reported.
  if (::link(temporary.path.c_str(), audio_path.c_str()) != 0) {
    const int link_error = errno;
    if (link_error != EEXIST) return voice::os_error_text(link_error);
    auto present = voice::sha256_file(audio_path);
    if (!present || *present != *audio_digest) return voice::os_error_text(link_error);
  }

  records::NoteAudioReceipt receipt;
  receipt.version = 1;
  receipt.id = id;
  receipt.owner = draft.owner;
  receipt.note = draft.note;
  receipt.audio = audio_path;
  receipt.metadata = receipt_path;
  receipt.link = attachment_link(id);
  receipt.frames = frames;
  receipt.duration_millis = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  receipt.audio_sha256 = *audio_digest;
  for (const auto& d : digests) receipt.source_sha256.push_back(d);
  receipt.segments.assign(segments.begin(), segments.end());
  auto text = json::encode(receipt);
  if (!text) return text.error().message;
  // The receipt goes last, so its presence tells a later call that the audio was already linked.
  // Writing it earlier would break the reuse branch above.
  if (auto published = publish_new_file(receipt_path, *text); !published) return published.error().message;
  if (auto opened = open_attachment(receipt); !opened) return opened.error().message;
  return receipt;
}

// The receipt must name this draft's note and owner, and its attachment must open, before any
// draft audio may go. If the direct cleanup succeeds, the acknowledgement's error is dropped; both
// texts are returned only when both steps fail.
std::optional<std::string> run_audio_cleanup(const NoteAudioDraft& draft, const records::NoteAudioReceipt& receipt) {
  if (receipt.note != draft.note || !receipt.owner || *receipt.owner != draft.owner)
    return std::string(kCleanupOfAnotherNote);
  if (auto opened = open_attachment(receipt); !opened) return opened.error().message;
  auto acknowledged = acknowledge_attachment(draft, receipt);
  if (acknowledged) return std::nullopt;
  auto cleaned = voice::cleanup_saved_audio(*draft.service, draft.owner);
  if (cleaned) return std::nullopt;
  return acknowledged.error().message + "\n" + cleaned.error().message;
}

std::optional<std::string> start_player(const records::NoteAudioReceipt& receipt, const audio::SharedPlayerOwner& owner,
                                        std::uint64_t generation) {
  // Held until the slot is filled, so a stop waits for a start in progress and then finds the new
  // player in the slot.
  auto guard = owner->lock.lock();
  if (guard.poisoned()) return std::string(audio::kPlayerOwnerUnavailable);
  // Checked under the lock, since the request may have waited for it. If playback was requested as
  // generation 5 and a settle has since moved the counter to 6, this start refuses and leaves the
  // slot untouched.
  if (!owner->playback_wanted.load() || owner->generation.load() != generation) return std::string(kPlaybackSuperseded);
  // A player that cannot be stopped ends the start, because filling the slot would lose track of
  // it. Once this succeeds, a later refusal leaves the old player stopped.
  if (auto stopped = audio::stop_player(owner->slot); !stopped) return stopped.error().message;
  if (auto opened = open_attachment(receipt); !opened) return opened.error().message;
  ChildSpec launch;
  launch.program = std::string(kPlayerProgram);
  launch.args = {receipt.audio.string()};
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioNull{};
  launch.close_other_descriptors = true;
  auto child = spawn_child(launch);
  if (!child) return fmt::format("Audio playback could not start ({}): {}", kPlayerProgram, child.error().message);
  owner->slot = audio::PlayerProcess{child->pid, receipt.audio, std::nullopt};
  return std::nullopt;
}

}  // namespace halvo::ui::document_notes
