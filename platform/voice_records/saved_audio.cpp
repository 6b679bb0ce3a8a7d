/*
 * Deletes a recording's draft audio and dictation files once their contents have been accepted,
 * using a marker file in the draft directory as the durable record of what may go. Accepting
 * checks the session and file digests, publishes the marker, then runs the cleanup, which works
 * only from the markers it loads from disk. The cleanup verifies all listed files before it
 * removes the first and drops each marker after its files, so an interrupted run can be repeated.
 * Accept and cleanup both take the persistence lock before the core mutex, and that order must
 * stay the same in each.
 */
#include "platform/voice_records/saved_audio.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "foundation/json/record.h"
#include "foundation/utf8.h"

namespace halvo::voice {

// Binds the JSON keys to the fields for both encoding and decoding. A field added to the struct
// must be added here too: otherwise it is not written, and the equality test against an existing
// marker compares it with its default.
constexpr auto json_table(std::type_identity<SavedMarker>) {
  using namespace json;
  using M = SavedMarker;
  return record<M>("SavedMarker", lenient, required("version", &M::version), required("owner", &M::owner),
                   required("tokens", &M::tokens), required("sha256", &M::sha256),
                   required("dictation", &M::dictation));
}

namespace {

using audio::AudioErrorKind;

// Gives failures the SavedCleanup kind. Ownership and Recovery failures are built directly with
// audio_fail instead.
std::unexpected<audio::AudioError> saved(std::string message) {
  return audio::audio_fail(AudioErrorKind::SavedCleanup, std::move(message));
}


// Null means no hook. It is atomic because the setter takes no lock while a cleanup may be reading
// it.
std::atomic<bool (*)()> g_fault{nullptr};

// Digests one listed file; none when it is gone.
audio::AudioResult<std::optional<Digest>> digest_if_present(const std::filesystem::path& path) {
  auto digest = sha256_file(path);
  if (!digest) {
    // Absence is a normal result, since an earlier cleanup may have removed the file before it was
    // stopped. Other read errors still fail, so an unreadable file is not mistaken for a deleted
    // one.
    if (digest.error().os_error == ENOENT) return std::optional<Digest>{};
    return saved(digest.error().message);
  }
  return std::optional<Digest>{*digest};
}

// The order is journal, current baseline, then previous baselines. The cleanup builds its expected
// digests in the same order and compares by index, so both must change together.
std::vector<std::filesystem::path> dictation_files(const std::filesystem::path& directory, const DictationCleanup& entry) {
  std::vector<std::filesystem::path> files{directory / speech::dictation_journal_name(entry.token),
                                           directory / speech::dictation_baseline_name(entry.token, entry.baseline_sha256)};
  for (const auto& previous : entry.previous_baselines)
    files.push_back(directory / speech::dictation_baseline_name(entry.token, previous));
  return files;
}

}  // namespace

void set_cleanup_fault_hook(bool (*hook)()) { g_fault.store(hook); }

// Loads every marker or fails as a whole: one malformed marker stops the caller rather than being
// skipped, because its files would otherwise look unlisted.
audio::AudioResult<std::vector<std::pair<std::filesystem::path, SavedMarker>>> load_saved_markers(
    const std::filesystem::path& directory) {
  auto names = directory_names(directory);
  if (!names) return saved(names.error().message);
  std::vector<std::pair<std::filesystem::path, SavedMarker>> markers;
  for (const auto& name : *names) {
    if (!is_valid_utf8(name) || !named_between(name, "halvo-saved-audio-", ".json")) continue;
    const auto path = directory / name;
    auto seen = look(path);
    if (!seen) return saved(seen.error().message);
    // Type and size are checked before reading, so a directory, a symlink target or an oversized
    // file under a marker's name is refused.
    if (!*seen || !S_ISREG((*seen)->st_mode) || static_cast<std::uint64_t>((*seen)->st_size) > kMarkerLimitBytes)
      return saved("The saved audio marker is not a bounded regular file.");
    auto bytes = read_bounded_record(path, kMarkerLimitBytes);
    if (!bytes) return saved(bytes.error().message);
    auto marker = json::decode<SavedMarker>(*bytes);
    if (!marker) return saved(marker.error().message);
    if (marker->tokens.empty()) return saved("The saved audio marker has no recording identity.");
    // The file name is tied to the first token, and digests pair with tokens by index. With tokens
    // A and B, the file must be named after A and hold two digests and at most two dictation
    // entries.
    bool valid = marker->version == 1 &&
                 path == directory / fmt::format("halvo-saved-audio-{}.json", marker->tokens.front().to_string()) &&
                 marker->sha256.size() == marker->tokens.size() && marker->dictation.size() <= marker->tokens.size();
    // A sorted copy is used because the marker's own order carries meaning: the first token names
    // the file and the rest line up with the digests.
    std::vector<Uuid> sorted = marker->tokens;
    std::sort(sorted.begin(), sorted.end());
    valid = valid && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    std::vector<Uuid> entries;
    for (const auto& entry : marker->dictation) {
      // Dictation may only refer to a token of this marker, and the duplicate check below allows
      // one entry per token.
      valid = valid && std::binary_search(sorted.begin(), sorted.end(), entry.token);
      entries.push_back(entry.token);
    }
    std::sort(entries.begin(), entries.end());
    valid = valid && std::adjacent_find(entries.begin(), entries.end()) == entries.end();
    if (!valid) return saved("The saved audio marker has an invalid recording identity.");
    markers.emplace_back(path, std::move(*marker));
  }
  return markers;
}

// Lists the dictation files belonging to each segment, with the digests they have now. Segments
// without any baseline get no entry, so the plan can be shorter than the segment list.
audio::AudioResult<std::vector<DictationCleanup>> plan_dictation_cleanup(const std::filesystem::path& directory,
                                                                        std::span<const audio::AudioSegment> segments) {
  auto names = directory_names(directory);
  if (!names) return saved(names.error().message);
  std::vector<DictationCleanup> plan;
  for (const auto& segment : segments) {
    auto rebuilt = speech::rebuild_dictation_draft(directory, segment);
    if (!rebuilt) return saved(rebuilt.error().message);
    std::optional<Digest> current;
    // A rebuilt draft decides which baseline is current. Without one, the first matching file
    // found in the directory takes that place.
    if (*rebuilt) current = sha256_bytes(*(*rebuilt)->baseline);
    std::vector<json::Digest> previous;
    const std::string prefix = fmt::format("halvo-dictation-{}-", segment.token.to_string());
    for (const auto& name : *names) {
      if (!is_valid_utf8(name) || !named_between(name, prefix, ".draft")) continue;
      auto bytes = read_bounded_record(directory / name, speech::kBaselineLimitBytes);
      if (!bytes) return saved(bytes.error().message);
      if (auto invalid = utf8_error_text(*bytes)) return saved(std::move(*invalid));
      const Digest digest = sha256_bytes(*bytes);
      // A baseline's name contains the digest of its bytes, so a mismatch means the content
      // changed after it was named, and planning stops.
      if (name != speech::dictation_baseline_name(segment.token, digest))
        return saved("An interrupted dictation baseline changed its immutable identity. Its bytes were preserved.");
      // The current baseline already has its own field; listing it among the previous ones would
      // make the cleanup reject the entry.
      if (current && digest == *current) continue;
      if (!current) {
        current = digest;
        continue;
      }
      previous.push_back(digest);
      // The cleanup applies the same limit, so a plan that passes here is not refused there for
      // its count: 512 previous baselines pass and the 513th fails.
      if (previous.size() > kMaxPreviousBaselines)
        return saved("Too many interrupted dictation baselines require explicit recovery.");
    }
    if (!current) continue;
    // The cleanup demands strictly ascending digests. Sorting also makes a repeated plan equal to
    // the stored one whatever order the directory was listed in.
    std::sort(previous.begin(), previous.end());
    Digest journal{};
    auto journal_digest = sha256_file(directory / speech::dictation_journal_name(segment.token));
    // A missing journal is allowed and leaves the digest value-initialised; any other read error
    // fails the plan.
    if (journal_digest)
      journal = *journal_digest;
    else if (journal_digest.error().os_error != ENOENT)
      return saved(journal_digest.error().message);
    plan.push_back(DictationCleanup{segment.token, journal, *current, std::move(previous)});
  }
  return plan;
}

// Returns digests in segment order, which acceptance relies on when it pairs them by index. One
// unreadable file fails the whole call.
audio::AudioResult<std::vector<Digest>> digest_segment_audio(std::span<const audio::AudioSegment> segments) {
  std::vector<Digest> digests;
  for (const auto& segment : segments) {
    auto digest = sha256_file(segment.path);
    if (!digest) return saved(digest.error().message);
    digests.push_back(*digest);
  }
  return digests;
}

// Turns a finished save into a durable permission to delete. Nothing is deleted until the marker
// is in place, and the inner scope releases both locks before cleanup_saved_audio takes them
// again.
audio::AudioResult<void> accept_saved_audio(audio::MicrophoneService& service, const Uuid& owner,
                                            std::span<const audio::AudioSegment> segments,
                                            std::span<const Digest> digests) {
  const auto& directory = service.directory();
  {
    std::lock_guard persistence(service.persistence_lock());
    audio::MicrophoneCore& core = *service.core();
    std::lock_guard lock(core.mutex);
    auto& s = core.session;
    // The receipt must describe the idle session exactly: same owner, same number of segments and
    // one digest for each. The size tests come first so that the loop below can index both lists.
    bool stale = audio::is_active(s.phase) || !s.owner || *s.owner != owner || s.segments->size() != segments.size() ||
                 digests.size() != segments.size();
    for (std::size_t i = 0; !stale && i < segments.size(); ++i) {
      audio::AudioSegment a = (*s.segments)[i], b = segments[i];
      // The interrupted flag is cleared on both copies, so a segment differing only in that flag
      // still matches.
      a.interrupted = b.interrupted = false;
      stale = !(a == b);
    }
    if (stale)
      return audio::audio_fail(AudioErrorKind::Ownership, "The saved audio receipt is stale; the recording draft was retained.",
                               s.token);
    for (const auto& segment : segments)
      if (segment.owner != owner || segment.path != audio::segment_wav_path(directory, segment.token))
        return audio::audio_fail(AudioErrorKind::Recovery, "The saved audio path is outside its recording reservation.");
    // The files are hashed again under the locks, so audio that changed since the caller took its
    // digests is kept.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      auto digest = sha256_file(segments[i].path);
      if (!digest) return saved(digest.error().message);
      if (*digest != digests[i]) return saved("The private recording changed after its accepted save. Its bytes were preserved.");
    }
    SavedMarker marker;
    marker.owner = owner;
    for (const auto& segment : segments) marker.tokens.push_back(segment.token);
    marker.sha256.assign(digests.begin(), digests.end());
    auto plan = plan_dictation_cleanup(directory, segments);
    if (!plan) return std::unexpected(plan.error());
    marker.dictation = std::move(*plan);
    // This must precede the file name, which reads the first token; an empty segment list reaches
    // this point without failing earlier.
    if (marker.tokens.empty()) return saved("The saved audio marker has no recording identity.");
    const auto path = directory / fmt::format("halvo-saved-audio-{}.json", marker.tokens.front().to_string());
    auto text = json::encode(marker);
    if (!text) return saved(text.error().message);
    // Loading refuses anything above this limit, so a larger marker would block every later
    // cleanup.
    if (text->size() > kMarkerLimitBytes) return saved("The saved audio cleanup marker exceeds its bounded size.");
    auto existing = look(path);
    if (!existing) return saved(existing.error().message);
    // A marker left by an earlier attempt is reused only if it equals the new one in full. This
    // lets the same acceptance be repeated without overwriting another receipt.
    if (*existing) {
      auto loaded = load_saved_markers(directory);
      if (!loaded) return std::unexpected(loaded.error());
      auto found = std::find_if(loaded->begin(), loaded->end(), [&](const auto& m) { return m.first == path; });
      if (found == loaded->end()) return saved("The saved audio marker cannot be verified.");
      if (!(found->second == marker)) return saved("The saved audio cleanup marker belongs to another receipt.");
    } else {
      auto random = Uuid::random_v4();
      if (!random) return saved(random.error().message);
      // The temporary name is random and starts with a dot, so it does not match the names that
      // load_saved_markers picks up.
      const auto temporary = directory / fmt::format(".halvo-saved-audio-{}.tmp", random->to_string());
      if (auto published = publish_by_link(temporary, path, *text, &directory); !published)
        return saved(published.error().message);
      durable_step("saved marker");
    }
    s.saved_cleanup_pending = true;
  }
  return cleanup_saved_audio(service, owner);
}

// Checks everything first and deletes second, with both locks held throughout. With no markers and
// no session segments it simply resets the session.
audio::AudioResult<void> cleanup_saved_audio(audio::MicrophoneService& service, const Uuid& owner) {
  const auto& directory = service.directory();
  std::lock_guard persistence(service.persistence_lock());
  std::vector<std::pair<std::filesystem::path, SavedMarker>> markers;
  auto there = look(directory);
  if (!there) return saved(there.error().message);
  if (*there) {
    auto loaded = load_saved_markers(directory);
    if (!loaded) return std::unexpected(loaded.error());
    markers = std::move(*loaded);
  }
  audio::MicrophoneCore& core = *service.core();
  std::lock_guard lock(core.mutex);
  auto& s = core.session;
  // A session without an owner is accepted, which lets markers be finished when no recording is
  // held in memory. A single marker of another owner stops the whole cleanup.
  bool foreign = audio::is_active(s.phase) || (s.owner && *s.owner != owner);
  for (const auto& [path, marker] : markers) foreign = foreign || marker.owner != owner;
  if (foreign)
    return audio::audio_fail(AudioErrorKind::Ownership,
                             "The saved audio cleanup belongs to another capture owner. Its files were preserved.", s.token);
  // Each segment still in the session must be listed by some marker, because the reset at the end
  // would otherwise drop audio that was never accepted.
  for (const auto& segment : *s.segments) {
    bool listed = std::any_of(markers.begin(), markers.end(), [&](const auto& m) {
      return std::find(m.second.tokens.begin(), m.second.tokens.end(), segment.token) != m.second.tokens.end();
    });
    if (segment.owner != owner || segment.path != audio::segment_wav_path(directory, segment.token) || !listed)
      return saved("Unsaved recording segments are outside the accepted cleanup receipt. Their files were preserved.");
  }
  for (const auto& [path, marker] : markers) {
    for (const auto& entry : marker.dictation) {
      // The adjacent search finds any pair that is not strictly ascending, so it catches disorder
      // and duplicates at once: 1, 3, 3 fails on the second pair.
      bool valid = entry.previous_baselines.size() <= kMaxPreviousBaselines &&
                   std::find(entry.previous_baselines.begin(), entry.previous_baselines.end(), entry.baseline_sha256) ==
                       entry.previous_baselines.end() &&
                   std::adjacent_find(entry.previous_baselines.begin(), entry.previous_baselines.end(),
                                      [](const auto& a, const auto& b) { return !(a < b); }) ==
                       entry.previous_baselines.end();
      if (!valid) return saved("The accepted dictation baseline identities are invalid.");
      std::vector<Digest> expected{entry.journal_sha256, entry.baseline_sha256};
      expected.insert(expected.end(), entry.previous_baselines.begin(), entry.previous_baselines.end());
      const auto files = dictation_files(directory, entry);
      for (std::size_t i = 0; i < files.size(); ++i) {
        auto digest = digest_if_present(files[i]);
        if (!digest) return std::unexpected(digest.error());
        if (*digest && **digest != expected[i])
          return saved("Accepted dictation recovery changed before cleanup. All surviving bytes were preserved.");
      }
    }
    for (std::size_t i = 0; i < marker.tokens.size() && i < marker.sha256.size(); ++i) {
      const auto& token = marker.tokens[i];
      // The marker holds no digest for the manifest, so it is decoded and its owner, token and
      // path are compared instead. A manifest that is already gone is accepted.
      auto bytes = read_bounded_record(audio::segment_manifest_path(directory, token), audio::kManifestLimitBytes);
      if (bytes) {
        auto segment = audio::decode_segment(*bytes);
        if (!segment) return saved(segment.error().message);
        if (segment->owner != owner || segment->token != token ||
            segment->path != audio::segment_wav_path(directory, token))
          return saved(
              "The private manifest changed recording owner or reservation before cleanup. Its bytes were preserved.");
      } else if (bytes.error().os_error != ENOENT) {
        return saved(bytes.error().message);
      }
      auto digest = digest_if_present(audio::segment_wav_path(directory, token));
      if (!digest) return std::unexpected(digest.error());
      if (*digest && **digest != marker.sha256[i])
        return saved("Accepted draft audio changed before cleanup. Its bytes were preserved.");
    }
  }
  bool first = true;
  // The hook is consulted once per cleanup, after the first successful removal call. Stopping
  // there leaves the marker on disk for the next run.
  auto remove = [&](const std::filesystem::path& file) -> audio::AudioResult<void> {
    if (auto r = remove_if_present(file); !r) return saved(r.error().message);
    if (first) {
      first = false;
      if (auto hook = g_fault.load(); hook && hook()) return saved("Cleanup was stopped by its fault hook.");
    }
    return {};
  };
  for (const auto& [path, marker] : markers) {
    for (const auto& entry : marker.dictation)
      for (const auto& file : dictation_files(directory, entry)) HALVO_TRY(remove(file));
    for (const auto& token : marker.tokens) {
      HALVO_TRY(remove(audio::segment_manifest_path(directory, token)));
      HALVO_TRY(remove(audio::segment_wav_path(directory, token)));
    }
    // The deletions are synced before the marker is unlinked. In the opposite order, a crash could
    // bring draft files back with no marker left to explain them.
    if (auto synced = sync_directory(directory); !synced) return saved(synced.error().message);
    if (::unlink(path.c_str()) != 0) return saved(os_error_text(errno));
  }
  // This second sync makes the removal of the markers themselves durable.
  if (*there)
    if (auto synced = sync_directory(directory); !synced)
      return audio::audio_fail(AudioErrorKind::Recovery, synced.error().message);
  // Reached only when every step succeeded; after a failure the session keeps its segments for
  // another attempt. The core mutex is still held here.
  audio::reset_session_locked(core);
  return {};
}

audio::AudioResult<void> cleanup_saved_dictation(audio::MicrophoneService& service, const audio::RecordingStatus& status) {
  if (!status.owner) return saved("The saved audio cleanup has no capture owner.");
  return cleanup_saved_audio(service, *status.owner);
}

audio::AudioResult<void> discard_retained_audio(audio::MicrophoneService& service, const Uuid& owner,
                                                std::span<const audio::AudioSegment> segments) {
  // Acceptance refuses an empty list, so this case goes straight to the cleanup, which can finish
  // a discard that was interrupted earlier.
  if (segments.empty()) return cleanup_saved_audio(service, owner);
  auto digests = HALVO_TRY(digest_segment_audio(segments));
  return accept_saved_audio(service, owner, segments, digests);
}

}  // namespace halvo::voice
