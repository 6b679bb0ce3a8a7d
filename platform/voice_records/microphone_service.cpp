/*
 * Holds the shared microphone session behind a service object, produces status snapshots of it,
 * and moves recording drafts and dictated text between memory and a recovery directory. Session
 * fields are guarded by the core mutex and speech fields by a nested speech mutex; where both are
 * held, the core mutex is taken first. During recording, dictation is persisted as a baseline text
 * file plus a journal holding a patch against it. At recovery, manifests, WAV files and journals
 * are cross-checked before an interrupted session is installed. Failed checks are returned as
 * errors, and conflicting dictation bytes stay on disk.
 */
#include "platform/voice_records/microphone_service.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "platform/private_storage/private_storage.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/wav.h"

namespace halvo::audio {

// Only stores the path; the directory is not created or read here, and recovery treats a missing
// one as nothing to recover.
MicrophoneService::MicrophoneService(std::filesystem::path directory)
    : directory_(std::move(directory)),
      core_(std::make_shared<MicrophoneCore>()),
      persistence_(std::make_shared<std::mutex>()) {}

SharedMicrophoneService new_microphone_session(std::filesystem::path directory) {
  return std::make_shared<MicrophoneService>(std::move(directory));
}

// The caller must hold core.mutex, so that phase, owner, token and segments all come from the same
// moment.
RecordingStatus status_locked(MicrophoneCore& core) {
  const MicrophoneSession& s = core.session;
  RecordingStatus status;
  status.failure = s.failure;
  {
    // Speech state has its own lock, taken inside core.mutex. Code needing both must keep this
    // order, or two threads could deadlock.
    std::lock_guard speech(core.speech.mutex);
    status.speech_owner = core.speech.owner;
    status.speech_token = core.speech.token;
    status.transcript = *core.speech.transcript;
    status.speech_revision = core.speech.speech_revision;
  }
  // Elapsed time is the finished segments plus the frames captured so far by a live stream. The
  // live part is added only with a known, positive sample rate.
  status.elapsed = recorded_duration(*s.segments);
  if (s.stream && s.format && s.format->sample_rate > 0)
    status.elapsed += segment_duration(s.stream->frames_captured.load(), s.format->sample_rate);
  status.level = s.stream ? s.stream->level.load() : 0.0f;
  status.segments = s.segments;
  status.capture_time = s.capture_time;
  status.owner = s.owner;
  status.token = s.token;
  status.microphone_access = s.microphone_access;
  status.phase = s.phase;
  status.recovered_dictation = s.recovered_dictation;
  return status;
}

RecordingStatus recording_status(MicrophoneCore& core) {
  std::lock_guard lock(core.mutex);
  return status_locked(core);
}

// Returns the session to idle and clears the speech state with it. The caller holds core.mutex;
// microphone_access is left as it was.
void reset_session_locked(MicrophoneCore& core) {
  MicrophoneSession& s = core.session;
  // A new empty list is installed instead of clearing the old one, because earlier status
  // snapshots may still share that list.
  s.segments = std::make_shared<const std::vector<AudioSegment>>();
  s.owner.reset();
  s.token.reset();
  s.capture_time.reset();
  s.phase = MicrophonePhase::Idle;
  s.failure.reset();
  s.stream.reset();
  s.format.reset();
  s.saved_cleanup_pending = false;
  s.recovered_dictation.reset();
  {
    std::lock_guard speech(core.speech.mutex);
    core.speech.reset_locked();
  }
  core.changed.notify_all();
}

}  // namespace halvo::audio

namespace halvo::speech {

namespace {
audio::AudioResult<void> recovery_failure(std::string message, const audio::AudioSegment& segment) {
  return audio::audio_fail(audio::AudioErrorKind::Recovery, std::move(message), segment.token);
}
}  // namespace

// Writes the current dictation for one segment to disk and publishes the result in memory. Success
// can also mean there was nothing to write: the segment is no longer current, cleanup is pending,
// or the transcript is empty.
audio::AudioResult<void> persist_dictation_recovery(const std::filesystem::path& directory,
                                                    const audio::MicrophoneService& service,
                                                    const audio::AudioSegment& segment) {
  // Held to the end, so two calls cannot interleave their baseline, journal and pruning steps. The
  // state mutexes are held only briefly, which keeps file work from blocking status readers.
  std::lock_guard persistence(service.persistence_lock());
  audio::MicrophoneCore& core = *service.core();
  {
    std::lock_guard lock(core.mutex);
    const auto& s = core.session;
    if (s.saved_cleanup_pending || !s.owner || !s.token || *s.owner != segment.owner || *s.token != segment.token)
      return {};
  }
  SharedText transcript, draft;
  std::uint64_t speech_revision = 0, draft_revision = 0;
  std::optional<DictationComposer> composer;
  SharedRecovered reuse;
  {
    std::lock_guard lock(core.speech.mutex);
    auto& st = core.speech;
    if (!st.owner || !st.token || *st.owner != segment.owner || *st.token != segment.token || st.transcript->empty())
      return {};
    if (!st.binding)
      return recovery_failure(
          "The latest dictated words lack their typed-draft owner and revision. Recording recovery was retained; the "
          "stop barrier cannot confirm a complete draft.",
          segment);
    // The cached result is reused only if both revisions and the baseline text match. The text is
    // compared too, so a changed draft under an unchanged revision is still written out.
    if (st.cached && st.cached->speech_revision == st.speech_revision &&
        st.cached->draft_revision == st.binding->draft_revision && *st.cached->baseline == *st.binding->text) {
      reuse = st.cached;
    } else {
      // Snapshot taken under the lock; everything below works on these values. The composer is
      // copied as well, so update() runs on the local one.
      transcript = st.transcript;
      speech_revision = st.speech_revision;
      draft = st.binding->text;
      draft_revision = st.binding->draft_revision;
      composer = st.binding->composer;
    }
  }
  SharedRecovered recovered = reuse;
  if (!recovered) {
    const std::string composed = composer->update(*draft, *transcript);
    DraftPatch patch = compute_draft_patch(*draft, composed);
    // The patch is applied once before anything is written, so one that does not fit its baseline
    // never reaches the journal.
    if (auto checked = apply_draft_patch(patch, *draft); !checked) return recovery_failure(checked.error().message, segment);
    auto existing = read_stored_dictation(directory, segment.token);
    if (!existing) return recovery_failure(existing.error().message, segment);
    if (*existing) {
      const auto& e = **existing;
      // Revisions may stay equal or grow, never go back: a stored speech revision of 7 refuses a
      // write at 6 but accepts 7 or 8.
      if (e.segment.owner != segment.owner || e.segment.token != segment.token ||
          e.segment.sequence != segment.sequence || e.speech_revision > speech_revision ||
          e.draft_revision > draft_revision)
        return recovery_failure("The dictation journal changed owner or revision. Its bytes were preserved.", segment);
    }
    const voice::Digest digest = voice::sha256_bytes(*draft);
    auto store = private_storage::PrivateStore::open(directory.string(), kBaselineLimitBytes);
    if (!store) return recovery_failure(store.error().message, segment);
    // The name includes the digest of the draft, so a changed draft gets a new file and the
    // baseline used by the current journal is not overwritten.
    const std::string baseline_name = dictation_baseline_name(segment.token, digest);
    auto present = private_store::read_private_data(*store, baseline_name);
    if (!present) return recovery_failure(present.error().message, segment);
    if (!*present) {
      // The baseline goes to disk before the journal that refers to it. In the opposite order, an
      // interruption could leave a journal whose baseline does not exist.
      if (auto w = private_storage::write_private(*store, baseline_name, *draft); !w)
        return recovery_failure(w.error().message, segment);
    } else if ((*present)->view() != *draft) {
      return recovery_failure("A dictation baseline with this identity changed. Its bytes were preserved.", segment);
    }
    StoredDictation record{1, segment, speech_revision, draft_revision, *transcript, digest, draft->size(), patch};
    auto text = encode_stored_dictation(record);
    if (!text) return recovery_failure(text.error().message, segment);
    // Checked before writing, so an oversized record leaves the earlier journal in place.
    if (text->size() > kJournalLimitBytes)
      return recovery_failure("The dictation recovery metadata exceeds its bounded size.", segment);
    if (auto w = private_storage::write_private(*store, dictation_journal_name(segment.token), *text); !w)
      return recovery_failure(w.error().message, segment);
    // The old baseline is pruned only once the new journal has replaced the one that needed it.
    // With equal digests both journals share one file, which must stay.
    if (*existing && (*existing)->baseline_sha256 != digest) {
      const auto previous = directory / dictation_baseline_name(segment.token, (*existing)->baseline_sha256);
      auto old = voice::sha256_file(previous);
      if (!old) return recovery_failure(old.error().message, segment);
      // The file is deleted only if its content still hashes to the digest the old journal
      // recorded.
      if (*old != (*existing)->baseline_sha256)
        return recovery_failure("The previous dictation baseline changed before pruning. It was retained.", segment);
      if (auto removed = voice::remove_if_present(previous); !removed)
        return recovery_failure(removed.error().message, segment);
      if (auto synced = voice::sync_directory(directory); !synced) return recovery_failure(synced.error().message, segment);
    }
    auto fresh = std::make_shared<RecoveredDictation>();
    fresh->transcript = transcript;
    fresh->baseline = draft;
    fresh->segment = segment;
    fresh->speech_revision = speech_revision;
    fresh->draft_revision = draft_revision;
    fresh->patch = std::move(patch);
    recovered = std::move(fresh);
  }
  {
    std::lock_guard lock(core.speech.mutex);
    // Ownership is checked again because the locks were released during file work and the session
    // may have been reset. An empty owner or token compares unequal, so a reset session receives
    // nothing.
    if (core.speech.owner == segment.owner && core.speech.token == segment.token) core.speech.cached = recovered;
  }
  {
    std::lock_guard lock(core.mutex);
    if (core.session.owner == segment.owner && core.session.token == segment.token)
      core.session.recovered_dictation = recovered;
  }
  return {};
}

}  // namespace halvo::speech

namespace halvo::voice {

namespace {

audio::AudioResult<void> recovery(std::string message) {
  return audio::audio_fail(audio::AudioErrorKind::Recovery, std::move(message));
}

// Names of the directory's entries (valid UTF-8 or not), in listing order.
FileResult<std::vector<std::string>> list_names(const std::filesystem::path& directory) {
  struct CloseDirectory {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDirectory> dir(::opendir(directory.c_str()));
  if (!dir) return os_fail(errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; clearing errno first lets the check after
  // the loop tell them apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (errno != 0) return os_fail(errno);
  return names;
}


}  // namespace

FileResult<std::vector<std::string>> directory_names(const std::filesystem::path& directory) {
  return list_names(directory);
}

// Rebuilds an interrupted session from the directory. All files are checked before the session is
// touched, except that a saved marker puts it straight into the failed state.
audio::AudioResult<void> recover_recording_drafts(audio::MicrophoneService& service) {
  const auto& directory = service.directory();
  auto there = look(directory);
  if (!there) return recovery(there.error().message);
  if (!*there) return {};
  auto markers = load_saved_markers(directory);
  if (!markers) return std::unexpected(markers.error());
  audio::MicrophoneCore& core = *service.core();
  // A marker means the memo is already saved, so its audio must not be offered again as a draft.
  // The pending flag also makes persist_dictation_recovery return without writing.
  if (!markers->empty()) {
    std::lock_guard lock(core.mutex);
    auto& s = core.session;
    s.saved_cleanup_pending = true;
    s.owner = markers->front().second.owner;
    s.phase = audio::MicrophonePhase::Failed;
    s.failure = audio::AudioError{
        "A memo pair was already saved, but its draft audio cleanup is pending. Retry cleanup; do not save the pair "
        "again.",
        std::nullopt, audio::AudioErrorKind::SavedCleanup};
    core.changed.notify_all();
    return std::unexpected(*s.failure);
  }
  auto names = list_names(directory);
  if (!names) return recovery(names.error().message);
  std::vector<audio::AudioSegment> segments;
  for (const auto& name : *names) {
    if (!named_between(name, "halvo-audio-", ".json")) continue;
    const auto manifest = directory / name;
    auto bytes = read_bounded_record(manifest, audio::kManifestLimitBytes);
    if (!bytes) {
      // These prefixes depend on the wording of the reader's errors; if that changes, the raw
      // message is returned instead.
      if (bytes.error().message.starts_with("The voice recovery record exceeds") ||
          bytes.error().message.starts_with("The voice recovery record grew"))
        return recovery("The audio recovery manifest is too large.");
      return recovery(bytes.error().message);
    }
    auto segment = audio::decode_segment(*bytes);
    if (!segment) return recovery(segment.error().message);
    // The path inside the manifest and the manifest's own name must both follow from the token, so
    // a renamed or copied manifest is refused.
    if (segment->path != audio::segment_wav_path(directory, segment->token) ||
        manifest != audio::segment_manifest_path(directory, segment->token))
      return recovery("The audio recovery path does not match its reservation.");
    auto wav = audio::read_wav(segment->path);
    if (!wav) {
      // A start that ended before its first checkpoint covered a frame leaves an empty
      // reservation: nothing was recorded, so its pair goes (sidecar first) and the rest recovers.
      if (segment->frames == 0 && wav.error().message == "No microphone audio was recorded. The transcript is retained.") {
        // Once the sidecar is gone, a leftover WAV is ignored by this loop. Removing the WAV first
        // could leave a manifest with no readable audio, which would stop recovery.
        if (auto r = remove_if_present(manifest); !r) return recovery(r.error().message);
        if (auto r = sync_directory(directory); !r) return recovery(r.error().message);
        if (auto r = remove_if_present(segment->path); !r) return recovery(r.error().message);
        if (auto r = sync_directory(directory); !r) return recovery(r.error().message);
        continue;
      }
      return recovery(wav.error().message);
    }
    if (wav->format != segment->format) return recovery("The audio recovery manifest does not match its WAV format.");
    // The WAV decides the length: if the manifest says 48000 frames and the file holds 52800, the
    // segment gets 52800.
    segment->frames = wav->frames;
    segment->interrupted = true;
    segments.push_back(std::move(*segment));
  }
  std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  speech::SharedRecovered recovered;
  // Segments are in sequence order, so the last rebuilt draft wins: with drafts for sequences 0
  // and 2, the one from 2 is kept.
  for (const auto& segment : segments) {
    auto rebuilt = speech::rebuild_dictation_draft(directory, segment);
    if (!rebuilt) return recovery(rebuilt.error().message);
    if (*rebuilt) recovered = *rebuilt;
  }
  std::set<std::string> journals;
  for (const auto& segment : segments) journals.insert(speech::dictation_journal_name(segment.token));
  // Runs before the empty-list return, so a journal without audio is reported even when no segment
  // was recovered.
  for (const auto& name : *names)
    if (named_between(name, "halvo-dictation-", ".json") && !journals.contains(name))
      return recovery("Dictation recovery has no matching complete PCM reservation. Its draft bytes were preserved.");
  if (segments.empty()) return {};
  // Comparing neighbours is enough to find duplicates after sorting: sequences 2, 1, 1 become 1,
  // 1, 2 and fail at the second entry.
  for (std::size_t i = 1; i < segments.size(); ++i)
    if (segments[i].owner != segments[0].owner || segments[i].format != segments[0].format ||
        segments[i].sequence == segments[i - 1].sequence)
      return recovery("Multiple recording drafts or microphone formats need separate recovery.");
  std::lock_guard lock(core.mutex);
  auto& s = core.session;
  // Checked under the same lock as the assignments below, since the directory was read without it
  // and recording may have begun meanwhile.
  if (audio::is_active(s.phase) || !s.segments->empty())
    return recovery("An active recording draft cannot be replaced by recovered audio.");
  s.owner = segments[0].owner;
  s.format = segments[0].format;
  s.capture_time = audio::capture_time_from(segments[0].captured_unix_nanos, segments[0].captured_offset_seconds);
  // Moves the list away, so the fields taken from segments[0] must be read before this line.
  s.segments = std::make_shared<const std::vector<audio::AudioSegment>>(std::move(segments));
  s.recovered_dictation = recovered;
  s.phase = audio::MicrophonePhase::Interrupted;
  core.changed.notify_all();
  return {};
}

}  // namespace halvo::voice
