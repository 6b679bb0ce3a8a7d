// The recording reservation and the private receipts, save journal and accepted marker.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/save_errors.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/wav.h"

namespace halvo::voice {

namespace {

// An errno without a case becomes Other, while save_os still puts its text into the message.
// EWOULDBLOCK has its own kind because a reservation held elsewhere is worth a retry.
IoKind kind_of(int error) {
  switch (error) {
    case ENOENT: return IoKind::NotFound;
    case EEXIST: return IoKind::AlreadyExists;
    case EWOULDBLOCK: return IoKind::WouldBlock;
    case EINVAL: return IoKind::InvalidData;
    case ENOTSUP: return IoKind::Unsupported;
    default: return IoKind::Other;
  }
}

}  // namespace

// Returns std::unexpected rather than a finished result, so one call converts to whichever
// SaveResult type the caller returns.
std::unexpected<VoiceSaveError> save_fail(std::string message, IoKind kind, SaveStage stage) {
  return std::unexpected(VoiceSaveError{std::move(message), kind, stage});
}
std::unexpected<VoiceSaveError> save_os(int error, SaveStage stage) {
  return save_fail(os_error_text(error), kind_of(error), stage);
}
// An os_error of zero means that no system error was recorded, so the failure counts as
// InvalidData. With ENOENT, for example, the kind becomes NotFound.
std::unexpected<VoiceSaveError> save_file(const FileError& error, SaveStage stage) {
  return save_fail(error.message, error.os_error ? kind_of(error.os_error) : IoKind::InvalidData, stage);
}

void encode_journal(const Journal& journal, json::Writer& writer) { json::DefaultKind<Journal>::write(writer, journal); }

// Writes a key and its array, so the caller must have an object open in the writer. An empty span
// still yields the key, with an empty array.
void encode_segments_field(json::Writer& writer, std::span<const audio::AudioSegment> segments) {
  writer.key("segments");
  writer.begin_array();
  for (const auto& segment : segments) json::DefaultKind<audio::AudioSegment>::write(writer, segment);
  writer.end_array();
}

// The pending journal and the accepted marker both store this text, which is why both read back
// through parse_record as a Journal.
Result<std::string> journal_text(const Journal& journal) {
  json::Writer writer(128);
  encode_journal(journal, writer);
  return std::move(writer).finish();
}

// The three pointer names for one id share the private recording directory and hold a
// RecordingReceipt. read_accepted_receipt rebuilds them from the id inside the record, so a
// renamed file is refused.
std::filesystem::path pending_pointer_path(const std::filesystem::path& recording, const Uuid& id) {
  return recording / fmt::format("halvo-pending-voice-{}.json", id.to_string());
}
std::filesystem::path accepted_pointer_path(const std::filesystem::path& recording, const Uuid& id) {
  return recording / fmt::format("halvo-accepted-voice-{}.json", id.to_string());
}
// scan_cleanup_proofs finds these files by prefix and extension; change the name in both places
// together.
std::filesystem::path cleaned_proof_path(const std::filesystem::path& recording, const Uuid& id) {
  return recording / fmt::format("halvo-cleaned-voice-{}.json", id.to_string());
}
// The journal and the marker lie in the notes folder and hold a bare Journal, without the
// destination paths that a private receipt carries.
std::filesystem::path pending_journal_path(const std::filesystem::path& notes, const Uuid& id) {
  return notes / fmt::format(".halvo-voice-{}.pending.json", id.to_string());
}
std::filesystem::path accepted_marker_path(const std::filesystem::path& notes, const Uuid& id) {
  return notes / fmt::format(".halvo-voice-{}.accepted.json", id.to_string());
}
// Staged notes and audio use fixed names per id, so verify_cleanup_completion can find leftovers
// without listing a folder. sweep_record_temporaries doesn't match these names.
std::filesystem::path staged_note_path(const std::filesystem::path& notes, const Uuid& id) {
  return notes / fmt::format(".halvo-voice-{}.md.tmp", id.to_string());
}
std::filesystem::path staged_audio_path(const std::filesystem::path& audio, const Uuid& id) {
  return audio / fmt::format(".halvo-voice-{}.wav.tmp", id.to_string());
}
// Suffix 1 means the bare stem; suffix 2 gives the stem followed by -2. The note and its audio
// share this name and differ only in folder and extension.
std::string memo_name(const Journal& journal) {
  return journal.suffix == 1 ? journal.stem : fmt::format("{}-{}", journal.stem, journal.suffix);
}

// Matches pending and accepted pointers only. A halvo-cleaned-voice file gives false.
bool is_voice_receipt_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return (name.starts_with("halvo-accepted-voice-") || name.starts_with("halvo-pending-voice-")) &&
         name.ends_with(".json");
}

namespace {

// The temporaries of one record write carry a random part, so a temporary left by a crash
// never blocks the next write of the same record.
SaveResult<std::filesystem::path> record_temporary(const std::filesystem::path& directory, std::string_view prefix) {
  auto random = Uuid::random_v4();
  if (!random) return save_fail(random.error().message, IoKind::Other, SaveStage::Staging);
  // sweep_record_temporaries recognises this shape by length: the prefix, a dash, 36 characters of
  // UUID and .tmp. A change here has to be made there too.
  return directory / fmt::format("{}-{}.tmp", prefix, random->to_string());
}

// The stem is derived again from the capture time and offset, not taken on trust, because
// memo_name turns it into a file name. The suffix must lie between 1 and kMaxNameSuffix, both
// included.
bool valid_identity(const Journal& j) {
  if (j.version != 1) return false;
  auto local = audio::capture_time_from(j.captured_unix_nanos, j.captured_offset_seconds);
  if (!local) return false;
  if (audio::capture_stem(*local) != j.stem) return false;
  return j.suffix >= 1 && j.suffix <= kMaxNameSuffix;
}

// True for an empty list, so verify_accepted_audio tests for missing segments separately.
bool segments_match_format(const Journal& j) {
  return std::all_of(j.segments.begin(), j.segments.end(), [&](const audio::AudioSegment& s) {
    return s.owner == j.owner && s.format == j.format;
  });
}

// Reads a stored record of at most kRecordLimitBytes. A missing file is an error here, reported as
// NotFound, so callers for which absence is normal ask exists first.
SaveResult<std::string> read_record(const std::filesystem::path& path, const char* not_bounded) {
  auto seen = look(path);
  if (!seen) return save_file(seen.error(), SaveStage::StoredRecord);
  if (!*seen) return save_os(ENOENT, SaveStage::StoredRecord);
  // A size equal to the limit is still accepted. The test comes before the read so that a wrong
  // file type or size is reported with the caller's own message.
  if (!S_ISREG((*seen)->st_mode) || static_cast<std::uint64_t>((*seen)->st_size) > kRecordLimitBytes)
    return save_fail(not_bounded, IoKind::InvalidData, SaveStage::StoredRecord);
  // The limit is passed again because the file may have grown since it was looked at.
  auto bytes = read_bounded_record(path, kRecordLimitBytes);
  if (!bytes) return save_file(bytes.error(), SaveStage::StoredRecord);
  return std::move(*bytes);
}

template <class T>
SaveResult<T> parse_record(std::string_view bytes) {
  auto value = json::decode<T>(bytes);
  if (!value) return save_fail(value.error().message, IoKind::InvalidData, SaveStage::StoredRecord);
  return std::move(*value);
}

// Keeps a failed look apart from absence. Treating an unreadable folder as empty would let the
// callers skip their comparison with an existing record.
SaveResult<bool> exists(const std::filesystem::path& path, SaveStage stage) {
  auto seen = look(path);
  if (!seen) return save_file(seen.error(), stage);
  return seen->has_value();
}

}  // namespace

// Hashes the whole file, so the cost grows with the recording. A file that can't be read and a
// digest that differs both fail at the Consistency stage.
SaveResult<void> check_digest(const std::filesystem::path& path, const json::Digest& expected) {
  auto digest = sha256_file(path);
  if (!digest) return save_file(digest.error(), SaveStage::Consistency);
  if (*digest != expected)
    return save_fail("A staged or published memo changed after its complete bytes were captured. The recovery files were retained.",
                     IoKind::InvalidData, SaveStage::Consistency);
  return {};
}

// Takes an exclusive lock for one owner in one directory, without waiting. The lock belongs to the
// descriptor in the returned reservation and lasts as long as that stays open, so the caller must
// keep the object alive while it works. The lock file itself stays on disk.
SaveResult<RecordingReservation> lock_recording_reservation(const std::filesystem::path& directory, const Uuid& owner) {
  const auto path = directory / fmt::format(".halvo-voice-owner-{}.lock", owner.to_string());
  constexpr const char* kNotRegular = "The recording reservation lock is not a regular file.";
  auto seen = look(path);
  // Turns away an existing special file before it is opened. A failed look isn't reported here;
  // the open below decides.
  if (seen && *seen && !S_ISREG((*seen)->st_mode)) return save_fail(kNotRegular, IoKind::InvalidData, SaveStage::Consistency);
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, O_NONBLOCK keeps the open from waiting on a
  // special file, and O_CLOEXEC keeps the lock from living on in a program started by this
  // process.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == ELOOP) return save_fail(kNotRegular, IoKind::InvalidData, SaveStage::Consistency);
    return save_os(errno, SaveStage::Destination);
  }
  struct stat st{};
  // The path may have been replaced between the look and the open, so the type is checked again on
  // the descriptor that will be locked.
  if (::fstat(fd.get(), &st) != 0) return save_os(errno, SaveStage::Destination);
  if (!S_ISREG(st.st_mode)) return save_fail(kNotRegular, IoKind::InvalidData, SaveStage::Consistency);
  // flock treats two separate opens as rivals even within one process. A caller that already holds
  // this owner's reservation therefore gets WouldBlock from a second call.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return save_fail("Another Halvo capture worker owns this draft's save or recovery reservation. Retry after it finishes.",
                       IoKind::WouldBlock, SaveStage::Consistency);
    return save_os(errno, SaveStage::Consistency);
  }
  return RecordingReservation{path, owner, std::move(fd)};
}

SaveResult<RecordingReservation> reserve_receipt_recording(const Journal& journal) {
  if (journal.segments.empty() || !journal.segments.front().path.has_parent_path())
    return save_fail("The accepted receipt has no recording reservation.", IoKind::InvalidData, SaveStage::StoredRecord);
  const auto directory = journal.segments.front().path.parent_path();
  // One reservation covers one owner in one directory, so a receipt that mixes either can't be
  // protected by a single lock and is refused.
  for (const auto& s : journal.segments)
    if (s.owner != journal.owner || s.path.parent_path() != directory)
      return save_fail("The accepted receipt contains another recording owner or directory.", IoKind::InvalidData,
                       SaveStage::Consistency);
  return lock_recording_reservation(directory, journal.owner);
}

// Returns the directory shared by the segments, judged by the path text alone: no file has to
// exist. The readers and writers of receipts use it to find where the private pointers belong.
SaveResult<std::filesystem::path> accepted_segment_paths(std::span<const audio::AudioSegment> segments) {
  if (segments.empty() || !segments.front().path.has_parent_path())
    return save_fail("The accepted receipt has no private recording directory.", IoKind::InvalidData,
                     SaveStage::StoredRecord);
  const auto directory = segments.front().path.parent_path();
  auto shared = [&] {
    // The comparisons below are textual, so relative paths and dot parts are ruled out first;
    // otherwise one directory could be spelled in several ways.
    if (!directory.native().starts_with("/")) return false;
    for (const auto& part : directory)
      if (part == "." || part == "..") return false;
    for (const auto& s : segments) {
      if (s.path.parent_path() != directory) return false;
      // Two file names are allowed: the one segment_wav_path builds from the token, and
      // sequence-token.wav, such as 3-T.wav for sequence 3 and token T.
      if (s.path != audio::segment_wav_path(directory, s.token) &&
          s.path != directory / fmt::format("{}-{}.wav", s.sequence, s.token.to_string()))
        return false;
    }
    return true;
  };
  if (!shared())
    return save_fail("The accepted segments do not share one absolute recording directory.", IoKind::InvalidData,
                     SaveStage::StoredRecord);
  return directory;
}

// Reads a pending, accepted or cleaned pointer and returns it only if its fields agree with each
// other and with its location. It doesn't open the audio or the note, so callers that depend on
// those check them separately.
SaveResult<RecordingReceipt> read_accepted_receipt(const std::filesystem::path& directory,
                                                   const std::filesystem::path& path) {
  auto bytes = read_record(path, "The private accepted receipt is not a bounded regular file.");
  if (!bytes) return std::unexpected(bytes.error());
  auto receipt = parse_record<RecordingReceipt>(*bytes);
  if (!receipt) return receipt;
  const Journal& j = receipt->journal;
  auto invalid = [] {
    return save_fail("The private accepted receipt has an invalid owner, recording identity, or original destination.",
                     IoKind::InvalidData, SaveStage::StoredRecord);
  };
  if (receipt->version != 1 || j.version != 1) return invalid();
  // Binds the file name to the id inside, so a record copied under another memo's name is refused.
  if (path != accepted_pointer_path(directory, j.id) && path != pending_pointer_path(directory, j.id) &&
      path != cleaned_proof_path(directory, j.id))
    return invalid();
  auto derived = accepted_segment_paths(j.segments);
  if (!derived) return std::unexpected(derived.error());
  if (*derived != directory) return invalid();
  if (!receipt->notes.native().starts_with("/") || !receipt->memos.native().starts_with("/")) return invalid();
  if (!valid_identity(j)) return invalid();
  // The two lists run in parallel, one source digest per segment.
  if (j.segments.size() != j.source_sha256.size()) return invalid();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < j.segments.size(); ++i) {
    const auto& s = j.segments[i];
    if (s.owner != j.owner || s.format != j.format || s.frames == 0) return invalid();
    // Sequences must rise strictly, but gaps are allowed: 1, 2, 5 passes and 1, 2, 2 doesn't.
    if (i > 0 && s.sequence <= j.segments[i - 1].sequence) return invalid();
    // Rising sequences don't rule out a repeated token, so each token is compared with those
    // before it.
    for (std::size_t k = 0; k < i; ++k)
      if (j.segments[k].token == s.token) return invalid();
    // Without the overflow check, huge frame counts could wrap around to a total that equals
    // j.frames.
    if (__builtin_add_overflow(total, s.frames, &total)) return invalid();
  }
  if (total != j.frames) return invalid();
  // Only the validity of the rate and channel count matters here; the resulting format isn't used
  // further.
  auto format = audio::make_pcm_format(j.format.sample_rate, j.format.channels);
  if (!format) return save_file(format.error(), SaveStage::StoredRecord);
  // Widened to 64 bits before multiplying, so a high sample rate can't overflow the limit. A
  // recording of exactly the limit passes.
  if (j.frames > std::uint64_t{j.format.sample_rate} * audio::kRecordingLimitSeconds)
    return save_fail("The accepted receipt exceeds the recording duration limit.", IoKind::InvalidData,
                     SaveStage::StoredRecord);
  return receipt;
}

// Checks a marker and the published pair it describes, then returns the journal. Success says the
// pair is intact, not that it is the expected one, so callers compare the result with their own
// journal.
SaveResult<Journal> verify_accepted_audio(const MemoDestinations& destinations, const std::filesystem::path& marker) {
  auto bytes = read_record(marker, "The accepted voice receipt is not a bounded regular file.");
  if (!bytes) return std::unexpected(bytes.error());
  auto journal = parse_record<Journal>(*bytes);
  if (!journal) return journal;
  const Journal& j = *journal;
  // The list sizes and the formats are checked before any file is hashed, and the marker's path
  // must be the one its own id yields.
  if (j.version != 1 || marker != accepted_marker_path(destinations.notes, j.id) || !valid_identity(j) ||
      j.segments.empty() || j.segments.size() != j.source_sha256.size() || !segments_match_format(j))
    return save_fail("The accepted voice receipt has an invalid capture identity.", IoKind::InvalidData,
                     SaveStage::StoredRecord);
  const std::string name = memo_name(j);
  HALVO_TRY_STATUS(check_digest(destinations.audio / (name + ".wav"), j.audio_sha256));
  HALVO_TRY_STATUS(check_digest(destinations.notes / (name + ".md"), j.note_sha256));
  auto wav = audio::read_wav(destinations.audio / (name + ".wav"));
  if (!wav) return save_file(wav.error(), SaveStage::StoredRecord);
  // The digests tie the files to the journal; this ties the journal's own format and frame count
  // to what the WAV really contains.
  if (wav->format != j.format || wav->frames != j.frames)
    return save_fail("The accepted audio does not match its complete PCM receipt.", IoKind::InvalidData,
                     SaveStage::StoredRecord);
  return journal;
}

// Can be repeated: an identical receipt already at final_path counts as success, and a different
// one is left in place and reported.
SaveResult<void> write_recording_receipt(const MemoDestinations& destinations, const Journal& journal,
                                         const std::filesystem::path& final_path) {
  auto directory = accepted_segment_paths(journal.segments);
  if (!directory) return std::unexpected(directory.error());
  RecordingReceipt receipt{1, destinations.notes, destinations.audio, journal};
  auto text = json::encode(receipt);
  if (!text) return save_fail(text.error().message, IoKind::InvalidData, SaveStage::Staging);
  // read_record refuses anything larger, so an oversized receipt would be published and then be
  // unreadable.
  if (text->size() > kRecordLimitBytes)
    return save_fail("The private accepted voice receipt exceeds its bounded size.", IoKind::InvalidData,
                     SaveStage::Staging);
  auto present = exists(final_path, SaveStage::Staging);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    auto existing = read_accepted_receipt(*directory, final_path);
    if (!existing) return std::unexpected(existing.error());
    // The comparison covers the destinations as well as the journal, so the same memo saved to
    // other folders doesn't match.
    if (*existing == receipt) return {};
    return save_fail("The private accepted receipt belongs to another memo pair.", IoKind::InvalidData,
                     SaveStage::Consistency);
  }
  auto temporary = record_temporary(*directory, fmt::format(".halvo-accepted-voice-{}", journal.id.to_string()));
  if (!temporary) return std::unexpected(temporary.error());
  auto published = publish_by_link(*temporary, final_path, *text);
  if (!published) {
    // EEXIST here means that another writer published between the exists check and the link. Its
    // receipt is accepted only if it is equal to this one.
    if (published.error().os_error != EEXIST) return save_file(published.error(), SaveStage::Staging);
    auto existing = read_accepted_receipt(*directory, final_path);
    if (!existing) return std::unexpected(existing.error());
    if (!(*existing == receipt))
      return save_fail("A concurrent private receipt belongs to another memo pair.", IoKind::InvalidData,
                       SaveStage::Consistency);
  }
  // Also runs after a lost race, so the name is on disk before success is reported, whoever
  // created it.
  if (auto synced = sync_directory(*directory); !synced) return save_file(synced.error(), SaveStage::DirectorySync);
  return {};
}

// Pending and accepted receipts have the same content; only the file name tells them apart.
SaveResult<void> write_private_receipt(const MemoDestinations& destinations, const Journal& journal, bool accepted) {
  auto directory = accepted_segment_paths(journal.segments);
  if (!directory) return std::unexpected(directory.error());
  return write_recording_receipt(destinations, journal,
                                 accepted ? accepted_pointer_path(*directory, journal.id)
                                          : pending_pointer_path(*directory, journal.id));
}

SaveResult<void> write_accepted_receipt(const MemoDestinations& destinations, const Journal& journal) {
  // The private pointer comes before the marker. If the process stops in between, a second call
  // finds the equal pointer, passes over it and goes on to write the marker.
  HALVO_TRY_STATUS(write_private_receipt(destinations, journal, true));
  durable_step("accepted pointer");
  const auto marker = accepted_marker_path(destinations.notes, journal.id);
  auto present = exists(marker, SaveStage::Staging);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    // An existing marker counts only if its note and audio still match their digests, so repeating
    // the call hashes both files again.
    auto existing = verify_accepted_audio(destinations, marker);
    if (!existing) return std::unexpected(existing.error());
    if (!(*existing == journal))
      return save_fail("The accepted voice receipt marker belongs to another complete pair.", IoKind::AlreadyExists,
                       SaveStage::Consistency);
    return {};
  }
  auto text = journal_text(journal);
  if (!text) return save_fail(text.error().message, IoKind::InvalidData, SaveStage::Staging);
  if (text->size() > kRecordLimitBytes)
    return save_fail("The accepted voice receipt exceeds its bounded size.", IoKind::InvalidData, SaveStage::Staging);
  auto temporary = record_temporary(destinations.notes, fmt::format(".halvo-voice-{}.accepted", journal.id.to_string()));
  if (!temporary) return std::unexpected(temporary.error());
  auto published = publish_by_link(*temporary, marker, *text);
  if (!published) {
    if (published.error().os_error != EEXIST) return save_file(published.error(), SaveStage::Staging);
    // Another writer won the race for the marker. It gets the same full check as one found at the
    // start.
    auto existing = verify_accepted_audio(destinations, marker);
    if (!existing) return std::unexpected(existing.error());
    if (!(*existing == journal))
      return save_fail("A concurrent accepted receipt belongs to another memo pair.", IoKind::InvalidData,
                       SaveStage::Consistency);
  }
  if (auto synced = sync_directory(destinations.notes); !synced) return save_file(synced.error(), SaveStage::DirectorySync);
  durable_step("accepted marker");
  return {};
}

// Unlike the receipt writers, this treats a journal that is already there as a failure, even an
// identical one: EEXIST goes back to the caller as AlreadyExists.
SaveResult<void> write_save_journal(const MemoDestinations& destinations, const Journal& journal) {
  auto text = journal_text(journal);
  if (!text) return save_fail(text.error().message, IoKind::InvalidData, SaveStage::Staging);
  if (text->size() > kRecordLimitBytes)
    return save_fail("The voice save recovery journal exceeds its bounded size. Source audio and text were retained.",
                     IoKind::InvalidData, SaveStage::Staging);
  auto temporary = record_temporary(destinations.notes, fmt::format(".halvo-voice-{}.json", journal.id.to_string()));
  if (!temporary) return std::unexpected(temporary.error());
  if (auto published = publish_by_link(*temporary, pending_journal_path(destinations.notes, journal.id), *text); !published)
    return save_file(published.error(), SaveStage::Staging);
  // Both folders are synced before success returns, so names created earlier in the audio folder
  // reach the disk as well as the journal's.
  if (auto synced = sync_directory(destinations.audio); !synced) return save_file(synced.error(), SaveStage::DirectorySync);
  if (auto synced = sync_directory(destinations.notes); !synced) return save_file(synced.error(), SaveStage::DirectorySync);
  return {};
}

// Succeeds only when nothing private is left for these segments. It looks and reports but removes
// nothing.
SaveResult<void> check_recording_cleaned(const std::filesystem::path& directory,
                                         std::span<const audio::AudioSegment> segments) {
  for (const auto& s : segments) {
    // Each segment has a sidecar with the same stem: for 3-T.wav the file 3-T.json must be gone
    // too.
    for (const auto& path : {s.path, std::filesystem::path(s.path).replace_extension(".json")}) {
      auto seen = look(path);
      if (!seen) return save_file(seen.error(), SaveStage::StoredRecord);
      if (*seen)
        return save_fail("The accepted memo still has private draft audio to clean up.", IoKind::AlreadyExists,
                         SaveStage::StoredRecord);
    }
  }
  auto names = directory_names(directory);
  if (!names) return save_file(names.error(), SaveStage::StoredRecord);
  for (const auto& s : segments) {
    // Dictation files may carry more text after the token, so the directory is searched by prefix.
    // Only .json and .draft count as leftovers; other extensions are ignored.
    const std::string prefix = fmt::format("halvo-dictation-{}", s.token.to_string());
    for (const auto& name : *names)
      if (name.starts_with(prefix) && (name.ends_with(".json") || name.ends_with(".draft")))
        return save_fail("The accepted memo still has private dictation recovery to clean up.", IoKind::AlreadyExists,
                         SaveStage::StoredRecord);
  }
  return {};
}

// Best effort: a folder that can't be listed or a file that can't be removed is passed over in
// silence. Each pattern contains the id, so temporaries of other memos stay.
void sweep_record_temporaries(const std::filesystem::path& directory, const Uuid& id) {
  auto names = directory_names(directory);
  if (!names) return;
  const std::string text = id.to_string();
  const std::string prefixes[] = {".halvo-accepted-voice-" + text + "-", ".halvo-voice-" + text + ".json-",
                                  ".halvo-voice-" + text + ".accepted-"};
  const std::string fixed[] = {".halvo-accepted-voice-" + text + ".tmp", ".halvo-voice-" + text + ".json.tmp",
                               ".halvo-voice-" + text + ".accepted.tmp"};
  for (const auto& name : *names) {
    bool ours = std::find(std::begin(fixed), std::end(fixed), name) != std::end(fixed);
    // The exact length, 36 for the UUID and 4 for .tmp, keeps out longer names that merely share
    // the prefix and the ending.
    for (const auto& prefix : prefixes)
      ours = ours || (name.size() == prefix.size() + 36 + 4 && name.starts_with(prefix) && name.ends_with(".tmp"));
    if (ours) ::unlink((directory / name).c_str());
  }
}

// Finishes a cleanup whose proof is already on disk. The checks all come before the first removal,
// so a mismatch leaves the files as they were. Records that are absent are skipped, which lets a
// run that stopped among the removals be repeated. The caller must hold the reservation of the
// journal's owner, and the proof itself stays.
SaveResult<SavedVoiceMemo> verify_cleanup_completion(const std::filesystem::path& directory,
                                                     const std::filesystem::path& proof,
                                                     const RecordingReservation& reservation) {
  auto receipt = read_accepted_receipt(directory, proof);
  if (!receipt) return std::unexpected(receipt.error());
  const Journal& j = receipt->journal;
  if (proof != cleaned_proof_path(directory, j.id) || j.owner != reservation.owner)
    return save_fail("The cleanup completion proof changed owner or private recording root.", IoKind::InvalidData,
                     SaveStage::Consistency);
  const MemoDestinations destinations{receipt->notes, receipt->memos};
  const std::string name = memo_name(j);
  HALVO_TRY_STATUS(check_digest(destinations.audio / (name + ".wav"), j.audio_sha256));
  HALVO_TRY_STATUS(check_digest(destinations.notes / (name + ".md"), j.note_sha256));
  auto wav = audio::read_wav(destinations.audio / (name + ".wav"));
  if (!wav) return save_file(wav.error(), SaveStage::StoredRecord);
  if (wav->format != j.format || wav->frames != j.frames)
    return save_fail("The saved PCM changed after cleanup completion. Its proof was retained.", IoKind::InvalidData,
                     SaveStage::StoredRecord);
  // The proof claims that the private audio is gone. If some is still there, the remaining
  // pointers must not be removed yet.
  HALVO_TRY_STATUS(check_recording_cleaned(directory, j.segments));
  const auto marker = accepted_marker_path(destinations.notes, j.id);
  auto marked = exists(marker, SaveStage::StoredRecord);
  if (!marked) return std::unexpected(marked.error());
  // The marker may be absent, but one that exists must describe the same pair.
  if (*marked) {
    auto accepted = verify_accepted_audio(destinations, marker);
    if (!accepted) return std::unexpected(accepted.error());
    if (!(*accepted == j))
      return save_fail("The accepted marker changed before cleanup completion recovery.", IoKind::InvalidData,
                       SaveStage::Consistency);
  }
  // Either pointer may already be gone after an earlier run. One that remains must repeat the
  // proof in full before it can be deleted below.
  for (const auto& pointer : {pending_pointer_path(directory, j.id), accepted_pointer_path(directory, j.id)}) {
    auto present = exists(pointer, SaveStage::StoredRecord);
    if (!present) return std::unexpected(present.error());
    if (!*present) continue;
    auto other = read_accepted_receipt(directory, pointer);
    if (!other) return std::unexpected(other.error());
    if (!(other->version == receipt->version && other->notes == receipt->notes && other->memos == receipt->memos &&
          other->journal == j))
      return save_fail("An accepted private pointer changed before cleanup completion recovery.", IoKind::InvalidData,
                       SaveStage::Consistency);
  }
  const auto journal_path = pending_journal_path(destinations.notes, j.id);
  auto journaled = exists(journal_path, SaveStage::StoredRecord);
  if (!journaled) return std::unexpected(journaled.error());
  if (*journaled) {
    auto bytes = read_record(journal_path, "The voice recovery journal is not a bounded regular file.");
    if (!bytes) return std::unexpected(bytes.error());
    auto pending = parse_record<Journal>(*bytes);
    if (!pending) return std::unexpected(pending.error());
    // A journal that differs may belong to a save with other content, so it stops the removal
    // instead of being deleted.
    if (!(*pending == j))
      return save_fail("A pending output journal changed before cleanup completion recovery.", IoKind::InvalidData,
                       SaveStage::Consistency);
  }
  const std::pair<std::filesystem::path, std::filesystem::path> staged[] = {
      {staged_audio_path(destinations.audio, j.id), destinations.audio / (name + ".wav")},
      {staged_note_path(destinations.notes, j.id), destinations.notes / (name + ".md")}};
  // A staged file may go only if it is the same file as the published one, a second name for the
  // same bytes. Removing it then leaves the published memo intact.
  for (const auto& [staging, published] : staged) {
    auto present = exists(staging, SaveStage::Consistency);
    if (!present) return std::unexpected(present.error());
    if (!*present) continue;
    auto same = same_regular_file(staging, published);
    if (!same) return save_file(same.error(), SaveStage::Consistency);
    if (!*same)
      return save_fail("A completed memo staging file changed. Its bytes and proof were preserved.", IoKind::InvalidData,
                       SaveStage::Consistency);
  }
  // Removals start here, after the last comparison. A new check belongs above this line.
  HALVO_TRY_STATUS(remove_save_journal(destinations, j));
  for (const auto& [staging, published] : staged)
    if (auto r = remove_if_present(staging); !r) return save_file(r.error(), SaveStage::Staging);
  for (const auto& pointer : {pending_pointer_path(directory, j.id), accepted_pointer_path(directory, j.id)})
    if (auto r = remove_if_present(pointer); !r) return save_file(r.error(), SaveStage::Staging);
  // Receipts leave their temporaries in the private directory, journals and markers in the notes
  // folder, so both are swept.
  sweep_record_temporaries(destinations.notes, j.id);
  sweep_record_temporaries(directory, j.id);
  // Syncing after the removals keeps deleted names from coming back after a crash.
  for (const auto& d : {destinations.audio, destinations.notes, directory})
    if (auto synced = sync_directory(d); !synced) return save_file(synced.error(), SaveStage::DirectorySync);
  return saved_memo_of(destinations, j);
}

// Completes each proof in the directory and returns the memos in listing order. The first failure
// ends the scan and the memos gathered so far are not returned; a directory without proofs gives
// an empty list.
SaveResult<std::vector<SavedVoiceMemo>> scan_cleanup_proofs(const std::filesystem::path& directory) {
  auto names = directory_names(directory);
  if (!names) return save_file(names.error(), SaveStage::StoredRecord);
  std::vector<SavedVoiceMemo> memos;
  for (const auto& name : *names) {
    if (!name.starts_with("halvo-cleaned-voice-") || !name.ends_with(".json")) continue;
    const auto proof = directory / name;
    // This first read only supplies the owner to lock. verify_cleanup_completion reads the proof
    // again under the lock, since it may have changed in between.
    auto receipt = read_accepted_receipt(directory, proof);
    if (!receipt) return std::unexpected(receipt.error());
    // Lives for one pass of the loop, so the lock is released before the next proof. Two proofs of
    // the same owner would otherwise block each other.
    auto reservation = lock_recording_reservation(directory, receipt->journal.owner);
    if (!reservation) return std::unexpected(reservation.error());
    auto memo = verify_cleanup_completion(directory, proof, *reservation);
    if (!memo) return std::unexpected(memo.error());
    memos.push_back(std::move(*memo));
  }
  return memos;
}

}  // namespace halvo::voice
