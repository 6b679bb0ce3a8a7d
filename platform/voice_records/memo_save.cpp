// Saving a voice memo pair, its note text and link, and the recovery of an interrupted save.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/save_errors.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/wav.h"

namespace halvo::voice {

namespace {

// The staging paths a save created; removed when the guard ends unless kept for recovery.
class TemporaryGuard {
 public:
  // Covers the early returns of save_memo_audio: staging disappears unless a stored record may
  // still need it.
  ~TemporaryGuard() {
    if (!keep) clear();
  }
  // Each naming attempt adds the same staged note path again, so duplicates are dropped to keep
  // one entry per file.
  void add(const std::filesystem::path& path) {
    for (const auto& p : paths_)
      if (p == path) return;
    paths_.push_back(path);
  }
  // Unlink errors are ignored, since this runs while another result is already being returned.
  void clear() {
    for (const auto& p : paths_) ::unlink(p.c_str());
  }
  // Set once the pending receipt is written, because recovery needs the staged files from then on,
  // and cleared again when a rollback has removed the records.
  bool keep = false;

 private:
  std::vector<std::filesystem::path> paths_;
};

std::string trim_ascii_and_unicode(std::string_view text) {
  // White space at both ends as Rust's trim sees it: ASCII and the common Unicode spaces.
  auto white_at_front = [](std::string_view s) -> std::size_t {
    // Yields the byte length of one leading white space character, or 0. The loops below strip one
    // character at a time until they get 0.
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                 "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                 "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                 "\u3000"};
    for (auto w : kWide)
      if (s.starts_with(w)) return w.size();
    return 0;
  };
  auto white_at_back = [&](std::string_view s) -> std::size_t {
    // The listed spaces take at most three bytes in UTF-8, so tails of one to three bytes are
    // tried. A tail counts only if one space fills it whole: for "a" followed by U+00A0 the tail
    // A0 fails, then C2 A0 matches with length 2. This keeps a multibyte character from being cut
    // in half.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      std::string_view tail = s.substr(s.size() - n);
      if (white_at_front(tail) == n) return n;
    }
    return 0;
  };
  while (std::size_t n = white_at_front(text)) text.remove_prefix(n);
  while (std::size_t n = white_at_back(text)) text.remove_suffix(n);
  return std::string(text);
}

// Creating, linking or removing a name is durable only after its directory is synced, so the save
// and the recovery call this between steps whose order must survive a crash.
SaveResult<void> sync(const std::filesystem::path& directory) {
  if (auto synced = sync_directory(directory); !synced) return save_file(synced.error(), SaveStage::DirectorySync);
  return {};
}

}  // namespace

// Builds a relative link, so the notes and audio directories can be moved together without
// breaking it. Both directories must exist, because canonical resolves symbolic links on disk; the
// audio file itself need not exist yet, which matters as the note is written before the audio is
// published.
SaveResult<std::string> audio_link(const std::filesystem::path& notes, const std::filesystem::path& audio_path) {
  std::error_code error;
  const auto parent = audio_path.has_parent_path() ? audio_path.parent_path() : std::filesystem::path(".");
  const auto directory = std::filesystem::canonical(parent, error);
  if (error) return save_os(error.value(), SaveStage::Destination);
  if (!audio_path.has_filename())
    return save_fail("The audio destination has no filename.", IoKind::InvalidInput, SaveStage::Destination);
  // Only the parent was resolved; the filename is added back unresolved because nothing may exist
  // under it yet.
  const auto target = directory / audio_path.filename();
  const auto base = std::filesystem::canonical(notes, error);
  if (error) return save_os(error.value(), SaveStage::Destination);
  std::vector<std::string> a, b;
  for (const auto& part : base) a.push_back(part.string());
  for (const auto& part : target) b.push_back(part.string());
  // Counts equal leading components. For notes in /home/u/Notes and audio at /home/u/Audio/m.wav
  // the components "/", "home" and "u" match, so shared is 3; one notes component is left, giving
  // one "..", and the link becomes ../Audio/m.wav.
  std::size_t shared = 0;
  while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) ++shared;
  std::string link;
  if (shared > 0) {
    std::vector<std::string> parts;
    for (std::size_t i = shared; i < a.size(); ++i) parts.push_back("..");
    for (std::size_t i = shared; i < b.size(); ++i) parts.push_back(b[i]);
    for (std::size_t i = 0; i < parts.size(); ++i) link += (i ? "/" : "") + parts[i];
  } else {
    link = target.string();
    for (char& c : link)
      if (c == '\\') c = '/';
  }
  // The link stands between angle brackets in the note, so brackets and line breaks in a filename
  // would end it early. The percent sign is encoded too, so that a file named a%20b does not turn
  // into a name with a space. Spaces may stay as they are within the brackets.
  std::string encoded;
  for (char c : link) {
    switch (c) {
      case '%': encoded += "%25"; break;
      case '<': encoded += "%3C"; break;
      case '>': encoded += "%3E"; break;
      case '\n': encoded += "%0A"; break;
      case '\r': encoded += "%0D"; break;
      default: encoded.push_back(c);
    }
  }
  return encoded;
}

// The result is hashed into the journal, so the same bytes must go into the staged note. Recovery
// checks those stored bytes by digest and does not build the text again.
std::string memo_note_text(std::chrono::nanoseconds duration, std::string_view link, std::string_view editor_text) {
  // For example, 12,340,000,000 nanoseconds give 12.34, printed as 12.3 seconds.
  const double seconds = static_cast<double>(duration.count()) / 1e9;
  std::string body = trim_ascii_and_unicode(editor_text);
  // Text of nothing but white space also ends up here, since the trim has already run.
  if (body.empty()) body = "No speech was transcribed.";
  return fmt::format("# Voice memo\n\nDuration: {:.1f} seconds\n\n[Audio recording](<{}>)\n\n{}\n", seconds, link, body);
}

SavedVoiceMemo saved_memo_of(const MemoDestinations& destinations, const Journal& j) {
  SavedVoiceMemo memo;
  memo.id = j.id;
  memo.owner = j.owner;
  const std::string name = memo_name(j);
  memo.audio_path = destinations.audio / (name + ".wav");
  memo.note_path = destinations.notes / (name + ".md");
  memo.accepted_marker_path = accepted_marker_path(destinations.notes, j.id);
  memo.segments = j.segments;
  memo.source_sha256 = j.source_sha256;
  memo.audio_sha256 = j.audio_sha256;
  memo.note_sha256 = j.note_sha256;
  memo.editor_text_sha256 = j.editor_text_sha256;
  memo.draft_revision = j.draft_revision;
  memo.duration = audio::segment_duration(j.frames, j.format.sample_rate);
  // A time that cannot be converted falls back to a default CaptureTime instead of failing, as
  // this function has no error to return.
  memo.captured = audio::capture_time_from(j.captured_unix_nanos, j.captured_offset_seconds).value_or(audio::CaptureTime{});
  // If the audio file is absent or cannot be looked up, audio_modified stays empty.
  if (auto seen = look(memo.audio_path); seen && *seen)
    memo.audio_modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds((*seen)->st_mtim.tv_sec) + std::chrono::nanoseconds((*seen)->st_mtim.tv_nsec)));
  return memo;
}

// Syncs the notes directory even when there was no journal to remove, so success means that its
// absence is durable.
SaveResult<void> remove_save_journal(const MemoDestinations& destinations, const Journal& journal) {
  if (auto r = remove_if_present(pending_journal_path(destinations.notes, journal.id)); !r)
    return save_file(r.error(), SaveStage::Staging);
  return sync(destinations.notes);
}

// The pointer lives beside the source recording, not in the destinations, so its directory is
// worked out from the segments and synced separately.
SaveResult<void> remove_pending_pointer(const Journal& journal) {
  auto directory = accepted_segment_paths(journal.segments);
  if (!directory) return std::unexpected(directory.error());
  if (auto r = remove_if_present(pending_pointer_path(*directory, journal.id)); !r)
    return save_file(r.error(), SaveStage::Staging);
  return sync(*directory);
}

// Called once the accepted receipt is written. If it stops after a failure, a journal still in
// place leads read_recovery_journal to the accepted marker, a branch that needs no staged files
// and calls this again.
SaveResult<void> remove_staging(const MemoDestinations& destinations, const Journal& journal) {
  HALVO_TRY_STATUS(remove_save_journal(destinations, journal));
  for (const auto& path : {staged_audio_path(destinations.audio, journal.id), staged_note_path(destinations.notes, journal.id)})
    if (auto r = remove_if_present(path); !r) return save_file(r.error(), SaveStage::Staging);
  HALVO_TRY_STATUS(sync(destinations.audio));
  HALVO_TRY_STATUS(sync(destinations.notes));
  // The pending pointer goes last, after the removal of the journal and both staged files has been
  // synced.
  HALVO_TRY_STATUS(remove_pending_pointer(journal));
  durable_step("staging removal");
  return {};
}

// Can be repeated after a crash: a destination that is already the same file as the staged one
// counts as published, while a different file under that name is an error and stays untouched.
SaveResult<void> publish_recovered_file(const std::filesystem::path& staged, const std::filesystem::path& published) {
  auto seen = look(published);
  if (!seen) return save_file(seen.error(), SaveStage::StoredRecord);
  if (*seen) {
    auto same = same_regular_file(staged, published);
    if (!same) return save_file(same.error(), SaveStage::Consistency);
    if (!*same)
      return save_fail("The recovery destination belongs to another file. Both files were preserved.",
                       IoKind::AlreadyExists, SaveStage::Consistency);
    return {};
  }
  // A hard link fails if the name has appeared since the lookup above, so it cannot replace
  // another file as a rename could.
  if (::link(staged.c_str(), published.c_str()) != 0) return save_os(errno, SaveStage::StoredRecord);
  return {};
}

// Checks identity first and contents second. Both staged files must still exist, because they are
// what the published names are compared with.
SaveResult<SavedVoiceMemo> verify_published_pair(const MemoDestinations& destinations, const Journal& journal) {
  const std::string name = memo_name(journal);
  const auto audio = destinations.audio / (name + ".wav");
  const auto note = destinations.notes / (name + ".md");
  for (const auto& [staged, published] : {std::pair{staged_audio_path(destinations.audio, journal.id), audio},
                                          std::pair{staged_note_path(destinations.notes, journal.id), note}}) {
    auto same = same_regular_file(staged, published);
    if (!same) return save_file(same.error(), SaveStage::Consistency);
    if (!*same)
      return save_fail("A published memo changed before its save receipt was accepted.", IoKind::AlreadyExists,
                       SaveStage::Consistency);
  }
  // Identity alone is not enough: staged and published names share one file, so an edit made
  // through either name shows in both. Only the digest reveals it.
  HALVO_TRY_STATUS(check_digest(audio, journal.audio_sha256));
  HALVO_TRY_STATUS(check_digest(note, journal.note_sha256));
  return saved_memo_of(destinations, journal);
}

namespace {

// Joins the segments into the staged WAV: streamed, every sample checked.
SaveResult<void> write_staged_audio(const std::filesystem::path& staged, const Journal& journal) {
  auto fail_staged = [](std::string message, IoKind kind) { return save_fail(std::move(message), kind, SaveStage::StagedAudio); };
  auto fd = audio::create_segment_file(staged);
  if (!fd) return save_file(fd.error(), SaveStage::StagedAudio);
  auto writer = audio::WavWriter::start(std::move(*fd), journal.format);
  if (!writer) return save_file(writer.error(), SaveStage::StagedAudio);
  // The segments stream through one block of 65,536 floats, so memory use does not grow with the
  // length of the recording.
  std::vector<float> block(65'536);
  for (const auto& segment : journal.segments) {
    auto reader = audio::WavSampleReader::open(segment.path);
    if (!reader) return save_file(reader.error(), SaveStage::StagedAudio);
    const auto& layout = reader->layout();
    // Compares samples with frames times channels: a stereo segment of 48,000 frames must hold
    // 96,000 samples. A file that grew, shrank or changed format since the segment was recorded is
    // refused before any of its audio is appended.
    if (layout.format != segment.format || layout.samples != segment.frames * segment.format.channels)
      return fail_staged("The retained recording changed or its microphone format does not match.", IoKind::InvalidData);
    if (!reader->supported())
      return fail_staged("The retained WAV encoding is not supported. Its source bytes were preserved.", IoKind::Unsupported);
    for (;;) {
      auto n = reader->read(block);
      if (!n) return save_file(n.error(), SaveStage::StagedAudio);
      if (*n == 0) break;
      // One infinite or NaN sample fails the whole save; the staged file is then removed by the
      // caller's guard and the sources stay as they were.
      for (std::size_t i = 0; i < *n; ++i)
        if (!std::isfinite(block[i]))
          return fail_staged("The retained audio contains a non-finite PCM sample.", IoKind::InvalidData);
      if (auto w = writer->append(std::span<const float>(block.data(), *n)); !w)
        return save_file(w.error(), SaveStage::StagedAudio);
    }
  }
  if (auto c = writer->checkpoint(); !c) return save_file(c.error(), SaveStage::StagedAudio);
  return {};
}

SaveResult<void> write_staged_note(const std::filesystem::path& path, std::string_view text) {
  // A second naming attempt finds the note of the first one here. It must go, because O_EXCL
  // refuses an existing file.
  if (auto r = remove_if_present(path); !r) return save_file(r.error(), SaveStage::Staging);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return save_os(errno, SaveStage::Staging);
  if (auto w = write_all_fd(fd.get(), text); !w) return save_file(w.error(), SaveStage::Staging);
  // The contents have to be on disk before the journal records their digest, or a crash could
  // leave a journal whose note is empty or cut short.
  if (::fsync(fd.get()) != 0) return save_os(errno, SaveStage::Staging);
  return {};
}

}  // namespace

// Validates the segments, takes the owner's lock, stages the joined audio once, then tries names
// until both files can be linked. Errors before the pending receipt is stored remove the staging;
// once publication has begun they keep it and report which names exist. On success the accepted
// receipt is already written, even if cleanup_note is set.
std::expected<SavedVoiceMemo, SaveFailure> save_memo_audio(const MemoDestinations& destinations,
                                                           const audio::CaptureTime& capture_start,
                                                           std::string_view editor_text,
                                                           std::span<const audio::AudioSegment> segments,
                                                           std::optional<std::uint64_t> draft_revision) {
  using Failure = std::unexpected<SaveFailure>;
  auto early = [](VoiceSaveError error) { return Failure(SaveFailure{std::move(error), false, false}); };
  auto input = [&](std::string message) {
    return early(VoiceSaveError{std::move(message), IoKind::InvalidInput, SaveStage::Input});
  };
  if (segments.empty()) return input("No microphone audio was recorded. Save the retained transcript as a note.");
  const auto& first = segments.front();
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    // The segments are joined into one file under one header, so a mixed format cannot be
    // represented, and all must belong to the owner whose lock is taken below.
    if (s.owner != first.owner || s.format != first.format || s.frames == 0)
      return input("The audio segments do not belong to one draft and microphone format.");
  }
  // Sequences must strictly increase, but gaps are fine: 1, 3, 7 passes, while 1, 1 and 3, 2 are
  // refused.
  for (std::size_t i = 1; i < segments.size(); ++i)
    if (segments[i].sequence <= segments[i - 1].sequence)
      return input("The audio segments are not in their original recording order.");
  // The checked addition matters because a wrapped total could slip under the duration limit
  // below.
  for (const auto& s : segments)
    if (__builtin_add_overflow(frames, s.frames, &frames)) return input("The recording duration overflowed.");
  if (auto format = audio::make_pcm_format(first.format.sample_rate, first.format.channels); !format)
    return input(format.error().message);
  // The rate is widened to 64 bits before the multiplication. A recording of exactly the limit
  // passes.
  if (frames > std::uint64_t{first.format.sample_rate} * audio::kRecordingLimitSeconds)
    return input("The audio exceeds the ten-minute memo limit.");
  if (!first.path.has_parent_path() || first.path.parent_path().empty())
    return input("The source recording has no private directory.");
  const auto recording = first.path.parent_path();

  // Taken before the receipts are scanned and held until the function returns, so another save for
  // this owner and directory cannot pass the same scan in between.
  auto reservation = lock_recording_reservation(recording, first.owner);
  if (!reservation) return early(reservation.error());

  if (auto there = look(recording); there && *there) {
    auto names = directory_names(recording);
    if (!names) return early(VoiceSaveError{names.error().message, IoKind::Other, SaveStage::StoredRecord});
    for (const auto& name : *names) {
      if (!is_voice_receipt_name(name)) continue;
      auto receipt = read_accepted_receipt(recording, recording / name);
      if (!receipt) {
        // A receipt may vanish between listing the directory and reading it. It is skipped only
        // when the read said NotFound and a second lookup confirms that the name is gone; any
        // other unreadable receipt stops the save, since it might cover these segments.
        auto gone = look(recording / name);
        if (receipt.error().io_kind == IoKind::NotFound && gone && !*gone) continue;
        return early(receipt.error());
      }
      if (receipt->journal.owner != first.owner) continue;
      // One shared token is enough to refuse, even if the other segments differ; otherwise the
      // same audio could end up in two memos.
      for (const auto& theirs : receipt->journal.segments)
        for (const auto& ours : segments)
          if (theirs.token == ours.token)
            return early(VoiceSaveError{
                "This recording already has a pending or accepted memo pair. Reconcile its original receipt before "
                "saving again.",
                IoKind::AlreadyExists, SaveStage::Consistency});
    }
  }

  // The second directory is tried only if the first succeeded, so one error code serves both. Both
  // must exist before audio_link resolves them.
  std::error_code made;
  std::filesystem::create_directories(destinations.notes, made);
  if (!made) std::filesystem::create_directories(destinations.audio, made);
  if (made) return early(VoiceSaveError{os_error_text(made.value()), IoKind::Other, SaveStage::Destination});

  Journal journal;
  auto id = Uuid::random_v4();
  if (!id) return early(VoiceSaveError{id.error().message, IoKind::Other, SaveStage::Input});
  journal.id = *id;
  journal.owner = first.owner;
  journal.captured_unix_nanos = audio::capture_unix_nanos(capture_start);
  journal.captured_offset_seconds = capture_start.offset_seconds;
  journal.stem = audio::capture_stem(capture_start);
  journal.format = first.format;
  journal.frames = frames;
  // Hashed before the join and checked again after it, so a source that changed in the meantime is
  // noticed.
  for (const auto& s : segments) {
    auto digest = sha256_file(s.path);
    if (!digest) return early(VoiceSaveError{digest.error().message, IoKind::Other, SaveStage::Input});
    journal.source_sha256.push_back(*digest);
  }
  journal.editor_text_sha256 = sha256_bytes(editor_text);
  journal.draft_revision = draft_revision;
  journal.segments.assign(segments.begin(), segments.end());

  TemporaryGuard guard;
  const auto staged_audio = staged_audio_path(destinations.audio, journal.id);
  const auto staged_note = staged_note_path(destinations.notes, journal.id);
  // Registered before the write, so a join that fails halfway does not leave its partial file
  // behind.
  guard.add(staged_audio);
  if (auto staged = write_staged_audio(staged_audio, journal); !staged) return early(staged.error());
  durable_step("staged audio");
  // The staged audio is trusted only if each source still has the digest taken before the join.
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (auto same = check_digest(segments[i].path, journal.source_sha256[i]); !same) return early(same.error());
  auto audio_digest = sha256_file(staged_audio);
  if (!audio_digest) return early(VoiceSaveError{audio_digest.error().message, IoKind::Other, SaveStage::StagedAudio});
  journal.audio_sha256 = *audio_digest;

  // Used for failures after the pending receipt exists. It keeps the staging for recovery and
  // looks up the current name, so the caller learns which of the two files is already there.
  auto published = [&](VoiceSaveError error) {
    guard.keep = true;
    const std::string name = memo_name(journal);
    auto a = look(destinations.audio / (name + ".wav"));
    auto n = look(destinations.notes / (name + ".md"));
    return Failure(SaveFailure{std::move(error), a && *a, n && *n});
  };
  // Withdraws one naming attempt. The guard may delete staging again only after the journal and
  // the pointer are both gone, because a surviving record would still refer to those files.
  auto rollback = [&]() -> SaveResult<void> {
    HALVO_TRY_STATUS(remove_save_journal(destinations, journal));
    HALVO_TRY_STATUS(remove_pending_pointer(journal));
    guard.keep = false;
    return {};
  };
  const auto duration = audio::segment_duration(frames, journal.format.sample_rate);
  // The joined audio is reused for each suffix, but the note is rebuilt, because its link contains
  // the memo name and its digest changes with it.
  for (std::uint32_t suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
    journal.suffix = suffix;
    const std::string name = memo_name(journal);
    const auto note_path = destinations.notes / (name + ".md");
    const auto audio_path = destinations.audio / (name + ".wav");
    auto taken = look(note_path);
    if (!taken) return early(VoiceSaveError{taken.error().message, IoKind::Other, SaveStage::Naming});
    // Nothing has been stored for this name yet, so no rollback is needed. A taken audio name
    // shows up later, when the link fails.
    if (*taken) continue;
    auto link = audio_link(destinations.notes, audio_path);
    if (!link) return early(link.error());
    const std::string text = memo_note_text(duration, *link, editor_text);
    journal.note_sha256 = sha256_bytes(text);
    if (auto w = write_staged_note(staged_note, text); !w) return early(w.error());
    guard.add(staged_note);
    durable_step("staged note");
    // The pending receipt comes before the journal and both come before the first link, so a
    // published file has a stored record to explain it after a crash.
    if (auto w = write_private_receipt(destinations, journal, false); !w) return early(w.error());
    // From here the staged files are what recovery would publish, so returning must no longer
    // delete them.
    guard.keep = true;
    durable_step("pending pointer");
    if (auto w = write_save_journal(destinations, journal); !w) return published(w.error());
    durable_step("journal");
    // The link claims the name in one step and fails with EEXIST if somebody else has it. That
    // case withdraws the records and moves on to the next suffix; other errors keep everything for
    // recovery.
    if (::link(staged_audio.c_str(), audio_path.c_str()) != 0) {
      if (errno != EEXIST) return published(VoiceSaveError{os_error_text(errno), IoKind::Other, SaveStage::Publication});
      if (auto r = rollback(); !r) return published(r.error());
      continue;
    }
    // The audio name is made durable before the note appears, so a crash does not leave a note
    // whose link points to nothing.
    if (auto s = sync(destinations.audio); !s) return published(s.error());
    durable_step("audio link");
    if (::link(staged_note.c_str(), note_path.c_str()) != 0) {
      if (errno != EEXIST) return published(VoiceSaveError{os_error_text(errno), IoKind::Other, SaveStage::Publication});
      // The note name was taken after the lookup at the top of the loop, so the published audio
      // must be withdrawn. Checking that it is still the staged file comes first, to avoid
      // deleting a file that someone else put there.
      auto same = same_regular_file(staged_audio, audio_path);
      if (!same) return published(VoiceSaveError{same.error().message, IoKind::Other, SaveStage::Consistency});
      if (!*same)
        return published(VoiceSaveError{"The published audio changed during a filename collision. Recovery files were retained.",
                                        IoKind::AlreadyExists, SaveStage::Consistency});
      // Removes just the published name. The staged name still holds the same data for the next
      // attempt.
      if (::unlink(audio_path.c_str()) != 0)
        return published(VoiceSaveError{os_error_text(errno), IoKind::Other, SaveStage::Publication});
      if (auto s = sync(destinations.audio); !s) return published(s.error());
      if (auto r = rollback(); !r) return published(r.error());
      continue;
    }
    if (auto s = sync(destinations.notes); !s) return published(s.error());
    durable_step("note link");
    auto memo = verify_published_pair(destinations, journal);
    if (!memo) return published(memo.error());
    // Written only after both files were verified, and before the staging goes: until it exists,
    // the staged files are the means to finish the save.
    if (auto w = write_accepted_receipt(destinations, journal); !w) return published(w.error());
    // The memo is already accepted, so a cleanup failure becomes a note on the result and not an
    // error.
    if (auto r = remove_staging(destinations, journal); !r) memo->cleanup_note = r.error().message;
    return std::move(*memo);
  }
  // The outcome is ignored, as the naming error is returned either way. Keep is false here, so the
  // guard removes both staged files on return.
  auto gone = remove_save_journal(destinations, journal);
  (void)gone;
  return early(VoiceSaveError{"Too many recordings share this date.", IoKind::AlreadyExists, SaveStage::Naming});
}

// Finishes an interrupted save. If the accepted marker exists, only cleanup is left; otherwise the
// staged files are checked, linked under the recorded name and accepted. Unlike the save, it does
// not try another suffix when the name belongs to a different file.
SaveResult<SavedVoiceMemo> read_recovery_journal(const MemoDestinations& destinations,
                                                 const std::filesystem::path& journal_path,
                                                 const RecordingReservation* held) {
  auto seen = look(journal_path);
  if (!seen) return save_file(seen.error(), SaveStage::StoredRecord);
  if (!*seen) return save_os(ENOENT, SaveStage::StoredRecord);
  // Checked before reading, so a directory, a device or an oversized file is refused without being
  // opened as a record.
  if (!S_ISREG((*seen)->st_mode) || static_cast<std::uint64_t>((*seen)->st_size) > kRecordLimitBytes)
    return save_fail("The voice recovery journal is not a bounded regular file.", IoKind::InvalidData,
                     SaveStage::StoredRecord);
  auto bytes = read_bounded_record(journal_path, kRecordLimitBytes);
  if (!bytes) return save_file(bytes.error(), SaveStage::StoredRecord);
  auto parsed = json::decode<Journal>(*bytes);
  if (!parsed) return save_fail(parsed.error().message, IoKind::InvalidData, SaveStage::StoredRecord);
  const Journal& j = *parsed;
  // The journal must sit at the path derived from its own id, so a copy under another name is not
  // accepted.
  bool identity = journal_path == pending_journal_path(destinations.notes, j.id) && j.version == 1 && j.suffix >= 1 &&
                  j.suffix <= kMaxNameSuffix;
  if (identity) {
    // The stem becomes part of published filenames, so it is recomputed from the capture time
    // instead of being taken from the record.
    auto local = audio::capture_time_from(j.captured_unix_nanos, j.captured_offset_seconds);
    identity = local && audio::capture_stem(*local) == j.stem;
  }
  for (const auto& s : j.segments) identity = identity && s.owner == j.owner && s.format == j.format;
  if (!identity)
    return save_fail("The voice recovery journal has an invalid capture identity.", IoKind::InvalidData,
                     SaveStage::StoredRecord);
  auto recording = accepted_segment_paths(j.segments);
  if (!recording) return std::unexpected(recording.error());
  // Declared outside the branch so that a lock taken here lasts until the function returns, not
  // just to the end of the block.
  std::optional<RecordingReservation> own;
  if (held) {
    // Holding some lock is not enough: it must be for this journal's owner and this recording
    // directory.
    if (held->owner != j.owner ||
        held->path != *recording / fmt::format(".halvo-voice-owner-{}.lock", j.owner.to_string()))
      return save_fail("The recovery lease belongs to another recording owner or directory.", IoKind::InvalidInput,
                       SaveStage::Consistency);
  } else {
    auto taken = reserve_receipt_recording(j);
    if (!taken) return std::unexpected(taken.error());
    own = std::move(*taken);
  }
  // Needs the lock, as temporaries with this id could otherwise belong to a save still running.
  sweep_record_temporaries(destinations.notes, j.id);
  sweep_record_temporaries(*recording, j.id);
  const auto marker = accepted_marker_path(destinations.notes, j.id);
  auto marked = look(marker);
  if (!marked) return save_file(marked.error(), SaveStage::StoredRecord);
  // The earlier run got as far as accepting the memo. The staged files may already be gone, so
  // they are not required in this branch.
  if (*marked) {
    auto accepted = verify_accepted_audio(destinations, marker);
    if (!accepted) return std::unexpected(accepted.error());
    // Both records describe the same id, so differing digests mean that one of them does not fit
    // the files. Nothing is removed in that case.
    if (accepted->owner != j.owner || accepted->source_sha256 != j.source_sha256 ||
        accepted->audio_sha256 != j.audio_sha256 || accepted->note_sha256 != j.note_sha256)
      return save_fail("The pending and accepted voice receipts disagree. Their files were preserved.",
                       IoKind::InvalidData, SaveStage::Consistency);
    SavedVoiceMemo memo = saved_memo_of(destinations, *accepted);
    if (auto r = remove_staging(destinations, j); !r) memo.cleanup_note = r.error().message;
    return memo;
  }
  const auto staged_audio = staged_audio_path(destinations.audio, j.id);
  const auto staged_note = staged_note_path(destinations.notes, j.id);
  auto wav = audio::read_wav(staged_audio);
  if (!wav) return save_file(wav.error(), SaveStage::StoredRecord);
  // Compares format and length with the journal before the digests are checked, which gives a
  // clearer message for audio of the wrong shape.
  if (wav->format != j.format || wav->frames != j.frames)
    return save_fail("The staged audio does not match its recovery receipt.", IoKind::InvalidData, SaveStage::StoredRecord);
  HALVO_TRY_STATUS(check_digest(staged_audio, j.audio_sha256));
  HALVO_TRY_STATUS(check_digest(staged_note, j.note_sha256));
  // Follows the order of save_memo_audio: pending receipt, audio link, note link, verification,
  // accepted receipt, cleanup.
  HALVO_TRY_STATUS(write_private_receipt(destinations, j, false));
  const std::string name = memo_name(j);
  HALVO_TRY_STATUS(publish_recovered_file(staged_audio, destinations.audio / (name + ".wav")));
  // As in the save, the audio name is durable before the note that links to it is published.
  HALVO_TRY_STATUS(sync(destinations.audio));
  HALVO_TRY_STATUS(publish_recovered_file(staged_note, destinations.notes / (name + ".md")));
  HALVO_TRY_STATUS(sync(destinations.notes));
  auto memo = verify_published_pair(destinations, j);
  if (!memo) return memo;
  HALVO_TRY_STATUS(write_accepted_receipt(destinations, j));
  if (auto r = remove_staging(destinations, j); !r) memo->cleanup_note = r.error().message;
  return memo;
}

// Confirms that a journal, its marker, its private receipt and the given destinations belong
// together. It can also restore a missing marker, so it is not a read-only check.
SaveResult<void> verify_receipt_destination(const MemoDestinations& destinations, const std::filesystem::path& marker,
                                            const Journal& journal) {
  if (marker != accepted_marker_path(destinations.notes, journal.id))
    return save_fail("The accepted voice receipt belongs to another note destination.", IoKind::InvalidInput,
                     SaveStage::Consistency);
  if (journal.segments.empty() || !journal.segments.front().path.has_parent_path())
    return save_fail("The accepted receipt has no private recording root.", IoKind::InvalidData, SaveStage::StoredRecord);
  const auto recording = journal.segments.front().path.parent_path();
  auto pointer = read_accepted_receipt(recording, accepted_pointer_path(recording, journal.id));
  if (!pointer) return std::unexpected(pointer.error());
  // The receipt beside the recording remembers where the memo was published, so matching digests
  // with other directories are still refused.
  if (pointer->notes != destinations.notes || pointer->memos != destinations.audio ||
      pointer->journal.audio_sha256 != journal.audio_sha256 || pointer->journal.note_sha256 != journal.note_sha256 ||
      pointer->journal.source_sha256 != journal.source_sha256)
    return save_fail("The private accepted receipt does not match its original publication destinations.",
                     IoKind::InvalidData, SaveStage::Consistency);
  auto marked = look(marker);
  if (!marked) return save_file(marked.error(), SaveStage::StoredRecord);
  Journal found;
  if (*marked) {
    auto accepted = verify_accepted_audio(destinations, marker);
    if (!accepted) return std::unexpected(accepted.error());
    found = std::move(*accepted);
  } else {
    const std::string name = memo_name(journal);
    // Without a marker, the private receipt alone does not prove that the files are still there.
    // Both must match their digests before the accepted receipt is written again.
    HALVO_TRY_STATUS(check_digest(destinations.audio / (name + ".wav"), journal.audio_sha256));
    HALVO_TRY_STATUS(check_digest(destinations.notes / (name + ".md"), journal.note_sha256));
    HALVO_TRY_STATUS(write_accepted_receipt(destinations, journal));
    found = journal;
  }
  // Matters when the marker was read from disk; the branch that wrote it again compares the
  // journal with itself. The segments are compared too, so a receipt listing other recordings
  // cannot pass on equal digests.
  if (found.audio_sha256 != journal.audio_sha256 || found.note_sha256 != journal.note_sha256 ||
      found.source_sha256 != journal.source_sha256 || found.segments != journal.segments)
    return save_fail("The accepted voice receipt changed before cleanup acknowledgement.", IoKind::InvalidData,
                     SaveStage::Consistency);
  return {};
}

}  // namespace halvo::voice
