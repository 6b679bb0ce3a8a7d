// Saved-audio markers and cleanup, and note audio attachments.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/voice_records/notes_audio.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/tests/fixtures.h"
#include "testing/temp_dir.h"

namespace halvo::voice {
namespace {
namespace cleanup_test {

using halvo::testing::TempDir;
using namespace halvo::voice::testing;
namespace fs = std::filesystem;

// Lists the recording files in `dir`, in whatever order the directory iterator yields them. Names
// outside the three prefixes, such as a dot-named temporary, are skipped, so the counts in the
// tests are exact: two segments with sidecars give 4, and a marker beside them makes 5. The
// iterator throws if the directory does not exist.
std::vector<std::string> draft_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with("halvo-audio-") || name.starts_with("halvo-dictation-") || name.starts_with("halvo-saved-audio-"))
      out.push_back(name);
  }
  return out;
}

// Starts each test with two segments on disk, of 100 and 50 frames, already held by the service as
// a stopped recording. Members initialise in declaration order, so `root` must stay ahead of
// `dir`, and `dir` ahead of `service`. Destruction runs in reverse, which keeps the directory in
// place until the service is gone.
class CleanupTest : public ::testing::Test {
 protected:
  TempDir root;
  fs::path dir = fs::path(root.path()) / "pcm";
  Uuid owner = *Uuid::random_v4();
  audio::MicrophoneService service{dir};
  std::vector<audio::AudioSegment> segments;
  std::vector<Digest> digests;

  void SetUp() override {
    segments = {write_segment(dir, owner, 100, 0), write_segment(dir, owner, 50, 1)};
    hand_over(service, owner, segments);
    // Digests pair with segments by index, and each one covers the whole WAV file, which is why
    // later tests can compare them with `sha256_file`.
    digests = *digest_segment_audio(segments);
  }
};

// A successful accept has two effects, checked separately: the WAVs, the sidecars and the marker
// leave the disk, and the session goes back to Idle with no owner and no segments.
TEST_F(CleanupTest, AcceptDeletesEveryListedFileAndResetsTheSession) {
  auto accepted = accept_saved_audio(service, owner, segments, digests);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  EXPECT_TRUE(draft_files(dir).empty());
  auto status = audio::recording_status(*service.core());
  EXPECT_EQ(status.phase, audio::MicrophonePhase::Idle);
  EXPECT_FALSE(status.owner.has_value());
  EXPECT_TRUE(status.segments->empty());
  // The session is reset, so the same accept is stale now.
  EXPECT_EQ(accept_saved_audio(service, owner, segments, digests).error().message,
            "The saved audio receipt is stale; the recording draft was retained.");
}

TEST_F(CleanupTest, DiscardDeletesOnlyTheOwnersRetainedAudio) {
  // Another owner's discard, and a discard naming segments the session no longer holds, keep every file.
  const auto before = draft_files(dir);
  // With an empty listing the comparison below would hold without proving anything.
  ASSERT_FALSE(before.empty());
  EXPECT_FALSE(discard_retained_audio(service, *Uuid::random_v4(), segments).has_value());
  // The owner is right here but the list is a prefix, one segment of two. A discard has to name
  // the session's whole list, not a part of it.
  EXPECT_FALSE(discard_retained_audio(service, owner, std::span(segments).first(1)).has_value());
  EXPECT_EQ(draft_files(dir), before);
  auto status = audio::recording_status(*service.core());
  // The list comes from the session's own status this time, so owner and segments both match.
  auto discarded = discard_retained_audio(service, owner, *status.segments);
  ASSERT_TRUE(discarded.has_value()) << discarded.error().message;
  EXPECT_TRUE(draft_files(dir).empty());
  EXPECT_TRUE(audio::recording_status(*service.core()).segments->empty());
  // Nothing retained is nothing to discard.
  EXPECT_TRUE(discard_retained_audio(service, owner, {}).has_value());
}

// Each refusal is reached by spoiling one input and leaving the others valid: a digest missing,
// the session still recording, then a digest with one bit flipped. The order matters, because the
// phase must be put back to Stopped before the digest case can get past the ownership check.
TEST_F(CleanupTest, StaleAcceptsWriteNothing) {
  auto fewer = std::vector<Digest>{digests[0]};
  EXPECT_EQ(accept_saved_audio(service, owner, segments, fewer).error().message,
            "The saved audio receipt is stale; the recording draft was retained.");
  {
    // The braces limit the lock to this one write, so the mutex is free again when the accept
    // below runs.
    std::lock_guard lock(service.core()->mutex);
    service.core()->session.phase = audio::MicrophonePhase::Recording;
  }
  EXPECT_EQ(accept_saved_audio(service, owner, segments, digests).error().kind, audio::AudioErrorKind::Ownership);
  {
    std::lock_guard lock(service.core()->mutex);
    service.core()->session.phase = audio::MicrophonePhase::Stopped;
  }
  auto wrong = digests;
  // Flipping one bit keeps the digest count right, so this case passes the count check and fails
  // on comparison with the file's contents.
  wrong[1][0] ^= 1;
  EXPECT_EQ(accept_saved_audio(service, owner, segments, wrong).error().message,
            "The private recording changed after its accepted save. Its bytes were preserved.");
  // Two WAVs and two sidecars remain. A fifth name would mean that a refused accept had left a
  // marker behind.
  EXPECT_EQ(draft_files(dir).size(), 4u);
  // No marker exists, so nothing entitles a cleanup to delete these segments, even for their own
  // owner.
  EXPECT_EQ(cleanup_saved_audio(service, owner).error().message,
            "Unsaved recording segments are outside the accepted cleanup receipt. Their files were preserved.");
}

// The hook lambda below captures nothing and reaches the path through this variable, so it has to
// be set before the hook is installed.
fs::path g_changed_wav;

// Changes a WAV in the gap between writing the marker and deleting the files. The accept has
// already compared the digests by then, so only a second check made before deletion can notice.
TEST_F(CleanupTest, AWavChangedAfterTheMarkerIsNeverDeleted) {
  g_changed_wav = segments[1].path;
  set_durable_step_hook([](std::string_view step) {
    if (step != "saved marker") return;
    // Overwriting one byte at offset 100, inside the existing file, leaves its length unchanged.
    // The contents differ, and the digest is what shows it.
    int fd = ::open(g_changed_wav.c_str(), O_WRONLY);
    (void)!::pwrite(fd, "\x01", 1, 100);
    ::close(fd);
  });
  auto accepted = accept_saved_audio(service, owner, segments, digests);
  // The hook outlives the test body unless it is cleared. Clearing it before the first ASSERT
  // matters, because a failed ASSERT returns at once and the hook would then run in later tests.
  set_durable_step_hook(nullptr);
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error().message, "Accepted draft audio changed before cleanup. Its bytes were preserved.");
  std::vector<Digest> now;
  for (const auto& s : segments) now.push_back(*sha256_file(s.path));
  // The first WAV still matches its digest and is kept as well, so a mismatch in one file stops
  // the deletion of the whole set.
  EXPECT_EQ(now[0], digests[0]);
  EXPECT_NE(now[1], digests[1]);
  EXPECT_EQ(draft_files(dir).size(), 5u);  // two pairs and the marker

  // A fresh process sees the pending cleanup and refuses to load the segments.
  audio::MicrophoneService fresh(dir);
  // This service has no session in memory, so what it knows of the accept comes from the marker in
  // the directory. It reports SavedCleanup and leaves its segment list empty, which keeps saved
  // audio from coming back as an unsaved draft.
  auto recovered = recover_recording_drafts(fresh);
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().kind, audio::AudioErrorKind::SavedCleanup);
  EXPECT_TRUE(audio::recording_status(*fresh.core()).segments->empty());
}

TEST_F(CleanupTest, AnInterruptedDeletionCompletesOnTheNextCleanup) {
  // Makes the deletion fail after the marker has been written, which leaves the accept recorded
  // but unfinished.
  set_cleanup_fault_hook([] { return true; });
  auto accepted = accept_saved_audio(service, owner, segments, digests);
  set_cleanup_fault_hook(nullptr);
  ASSERT_FALSE(accepted.has_value());
  auto markers = load_saved_markers(dir);
  ASSERT_TRUE(markers.has_value());
  ASSERT_EQ(markers->size(), 1u);
  // The caller passes no digests or segments this time. The marker left by the failed accept is
  // what permits the deletion, and the marker goes too once the work is done.
  auto done = cleanup_saved_audio(service, owner);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_TRUE(draft_files(dir).empty());
}

// Tests both sides of the limit. With 514 baselines for one token the plan is refused; with one
// removed, 513 remain and the plan lists 512 of them as previous, the other being kept out of that
// list.
TEST_F(CleanupTest, TooManyOlderBaselinesNeedExplicitRecovery) {
  const auto& token = segments[0].token;
  for (int i = 0; i < 514; ++i) {
    const std::string bytes = "draft " + std::to_string(i);
    // The name holds the digest of the contents, so distinct texts give distinct files, and the
    // same text finds its file again for removal below.
    std::ofstream(dir / speech::dictation_baseline_name(token, sha256_bytes(bytes))) << bytes;
  }
  auto plan = plan_dictation_cleanup(dir, segments);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message, "Too many interrupted dictation baselines require explicit recovery.");
  fs::remove(dir / speech::dictation_baseline_name(token, sha256_bytes("draft 0")));
  plan = plan_dictation_cleanup(dir, segments);
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  // There are two segments, but only the first has baselines, so the plan has one entry.
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ((*plan)[0].previous_baselines.size(), 512u);
  // Sorted output makes the plan independent of the order in which the directory lists its files.
  EXPECT_TRUE(std::is_sorted((*plan)[0].previous_baselines.begin(), (*plan)[0].previous_baselines.end()));
  // No journal file was written for this token, so the field keeps its default value.
  EXPECT_EQ((*plan)[0].journal_sha256, Digest{});
}

// A baseline that is not UTF-8 stops the plan with the decoder's account of where it breaks.
TEST_F(CleanupTest, ABaselineThatIsNotUtf8StopsThePlanWithTheDecodersText) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The first literal is split because a hex escape takes every hex digit that follows, so
  // "\xffcd" would be read as one escape. "Invalid" counts the bytes that formed a good prefix
  // before the break: in "\xe2\x82(" two bytes fit and "(" does not, giving 2 bytes from index 0.
  // "Incomplete" means the text ended inside a sequence that was valid so far.
  const std::vector<Case> cases = {
      {"ab\xff" "cd", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"caf\xc3(", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"caf\xc3", "incomplete utf-8 byte sequence from index 3"},
      {"x\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"},
  };
  const auto& token = segments[0].token;
  for (const auto& c : cases) {
    const auto path = dir / speech::dictation_baseline_name(token, sha256_bytes(c.bytes));
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the plan reads them.
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto plan = plan_dictation_cleanup(dir, segments);
    ASSERT_FALSE(plan.has_value()) << c.error;
    EXPECT_EQ(plan.error().message, c.error);
    // Leaves the next case with its own baseline as the only one in the directory.
    fs::remove(path);
  }
  EXPECT_EQ(utf8_error_text("Grüße 👋"), std::nullopt);
}

class NoteAudioTest : public ::testing::Test {
 protected:
  TempDir root;
  // Canonicalising the root first keeps a symbolic link in the temporary path from making stored
  // paths differ from resolved ones. "notes" is appended afterwards because `canonical` needs a
  // path that exists.
  fs::path notes = fs::canonical(root.path()) / "notes";
  fs::path note = notes / "n.md";
  void SetUp() override {
    fs::create_directories(notes);
    std::ofstream(note) << "# Note\n";
  }
};

// The receipt names both a link and an audio file. Swapping the symbolic link leaves the named
// file and its digest intact, so the refusal depends on where the link leads now.
TEST_F(NoteAudioTest, NativeLinkSwappedThroughASymbolicLinkIsRefused) {
  auto a = write_segment(notes / "audio", *Uuid::random_v4(), 10, 0, {8000, 1}, false);
  auto b = write_segment(notes / "audio", *Uuid::random_v4(), 20, 0, {8000, 1}, false);
  ASSERT_EQ(::symlink(a.path.c_str(), (notes / "clip.wav").c_str()), 0);
  records::NoteAudioReceipt r;
  r.version = 0;
  r.note = note;
  r.audio = a.path;
  r.link = "[Audio recording](<clip.wav>)";
  r.audio_sha256 = *sha256_file(a.path);
  // The id is computed from the note, the audio path and the digest, so it has to be filled in
  // after those three.
  r.id = notes_audio::native_attachment_id(r.note, r.audio, r.audio_sha256);
  ASSERT_TRUE(notes_audio::open_attachment(r).has_value()) << notes_audio::open_attachment(r).error().message;
  fs::remove(notes / "clip.wav");
  ASSERT_EQ(::symlink(b.path.c_str(), (notes / "clip.wav").c_str()), 0);
  EXPECT_EQ(notes_audio::open_attachment(r).error().message,
            "The native saved audio link or PCM changed; playback was not started.");
  auto upper = r;
  // The link goes back to the right file first, so the letter case of the id is the only
  // difference left.
  fs::remove(notes / "clip.wav");
  ASSERT_EQ(::symlink(a.path.c_str(), (notes / "clip.wav").c_str()), 0);
  for (auto& c : upper.id) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(notes_audio::open_attachment(upper).error().message,
            "The native saved audio link or PCM changed; playback was not started.");
  for (const char* link : {"[Audio recording](</abs.wav>)", "[Audio recording](<http://x/a.wav>)",
                           "[Audio recording](<a.mp3>)"})
    EXPECT_FALSE(notes_audio::parse_native_link(link).has_value()) << link;
  // The extension is matched without regard to case, and the name is returned as written.
  EXPECT_EQ(*notes_audio::parse_native_link("[Audio recording](<A.WAV>)"), "A.WAV");
  auto short_id = r;
  // A shortened id gets the identity message, not the link or PCM one, so its form is checked
  // before it is compared.
  short_id.id.pop_back();
  EXPECT_EQ(notes_audio::open_attachment(short_id).error().message, "Invalid saved attachment identity.");
}

// Here the receipt has a metadata file, and opening compares the two. The WAV, the JSON file and
// the link all carry the same 64-character id.
TEST_F(NoteAudioTest, SavedAttachmentMetadataIsReadBoundedAndChecked) {
  const std::string id(64, 'a');
  const fs::path folder = notes / ".halvo-attachments";
  auto wav = write_segment(folder / "src", *Uuid::random_v4(), 40, 0, {8000, 1}, false);
  fs::rename(wav.path, folder / (id + ".wav"));
  records::NoteAudioReceipt r;
  r.version = 1;
  r.id = id;
  r.owner = *Uuid::random_v4();
  r.note = note;
  r.audio = folder / (id + ".wav");
  r.metadata = folder / (id + ".json");
  r.link = "[Audio recording](<.halvo-attachments/" + id + ".wav>)";
  r.frames = 40;
  // 40 frames at 8000 Hz last 5 ms; the altered copy below claims 6.
  r.duration_millis = 5;
  r.audio_sha256 = *sha256_file(r.audio);
  std::ofstream(*r.metadata) << *json::encode(r);
  EXPECT_TRUE(notes_audio::open_attachment(r).has_value());
  auto changed = r;
  changed.duration_millis = 6;
  EXPECT_EQ(notes_audio::open_attachment(changed).error().message, "The saved attachment metadata changed.");
  auto spaced = r;
  // The extra space falls inside the link's label, so the target is unchanged, yet the link is
  // still refused: its whole text must match.
  spaced.link.insert(1, " ");
  EXPECT_EQ(notes_audio::open_attachment(spaced).error().message, "The attachment path does not match its note owner.");

  // A huge file and a FIFO in place of the metadata are refused at once.
  fs::remove(*r.metadata);
  {
    int fd = ::open(r.metadata->c_str(), O_CREAT | O_WRONLY, 0600);
    // Extends the file to 1 GiB without writing data, so the test stays quick as long as the size
    // is checked before the contents are read.
    ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);
    ::close(fd);
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(notes_audio::open_attachment(r).error().message,
            "The voice recovery record exceeds its bounded regular file size.");
  fs::remove(*r.metadata);
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here. The time
  // limit below covers this refusal and the one above.
  ASSERT_EQ(::mkfifo(r.metadata->c_str(), 0600), 0);
  EXPECT_EQ(notes_audio::open_attachment(r).error().message, "The voice recovery record is not a regular file.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(NoteAudioTest, DraftRecordingIsBoundToItsNote) {
  auto draft = notes_audio::recover_attachment(note);
  ASSERT_TRUE(draft.has_value()) << draft.error().message;
  auto again = notes_audio::recover_attachment(note);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->owner, draft->owner);  // the binding is stable
  EXPECT_EQ(notes_audio::recover_attachment(notes).error().message, "The attachment owner is not a regular note file.");

  const fs::path other_note = notes / "other.md";
  std::ofstream(other_note) << "x";
  auto other = notes_audio::recover_attachment(other_note);
  ASSERT_TRUE(other.has_value());
  const fs::path drafts = notes / ".halvo-attachments" / "drafts";
  const fs::path mine = draft->service->directory().parent_path() / "owner.json";
  const fs::path theirs = other->service->directory().parent_path() / "owner.json";
  // `copy_file` without options fails if its target exists, so the old binding is removed first.
  // The copy is well formed but names the first note.
  fs::remove(theirs);
  fs::copy_file(mine, theirs);
  EXPECT_EQ(notes_audio::recover_attachment(other_note).error().message,
            "The recovered recording belongs to a different note; its files were retained.");
  // A FIFO in place of the binding is refused without blocking.
  fs::remove(theirs);
  ASSERT_EQ(::mkfifo(theirs.c_str(), 0600), 0);
  EXPECT_EQ(notes_audio::recover_attachment(other_note).error().message, "The voice recovery record is not a regular file.");

  // Acknowledging a published attachment removes the draft audio it came from.
  auto segment = write_segment(draft->service->directory(), draft->owner, 80, 0, {8000, 1});
  hand_over(*draft->service, draft->owner, {segment});
  const std::string id(64, 'b');
  const fs::path folder = notes / ".halvo-attachments";
  // The attachment is a byte copy of the draft's WAV, so `audio_sha256` and the single entry of
  // `source_sha256` are equal here.
  fs::copy_file(segment.path, folder / (id + ".wav"));
  records::NoteAudioReceipt r;
  r.id = id;
  r.owner = draft->owner;
  r.note = draft->note;
  r.audio = folder / (id + ".wav");
  r.metadata = folder / (id + ".json");
  r.link = "[Audio recording](<.halvo-attachments/" + id + ".wav>)";
  r.frames = 80;
  r.audio_sha256 = *sha256_file(r.audio);
  r.source_sha256 = {*sha256_file(segment.path)};
  r.segments = {segment};
  ASSERT_TRUE(notes_audio::publish_new_file(*r.metadata, *json::encode(r)).has_value());
  // Publishing never replaces a file: the second call fails with EEXIST, and the first record is
  // still there for the acknowledgement.
  EXPECT_EQ(notes_audio::publish_new_file(*r.metadata, "x").error().os_error, EEXIST);
  auto acknowledged = notes_audio::acknowledge_attachment(*draft, r);
  ASSERT_TRUE(acknowledged.has_value()) << acknowledged.error().message;
  EXPECT_TRUE(draft_files(draft->service->directory()).empty());
}

}  // namespace cleanup_test
}  // namespace
}  // namespace halvo::voice
