// Memo saving: naming, the note text, receipts, the reservation and the crash matrix.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/tests/fixtures.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::voice {
namespace {
namespace memo_test {

using halvo::testing::TempDir;
using namespace halvo::voice::testing;
namespace fs = std::filesystem;

// The local time of `capture_start()`, not UTC: 08:47:41 plus the 3600-second offset.
constexpr const char* kStem = "2026-03-05-09-47-41";
constexpr const char* kAlreadySaved =
    "This recording already has a pending or accepted memo pair. Reconcile its original receipt before saving again.";

// Binary mode keeps every byte as stored, so comparisons cover line endings too.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Skips dot-named files, which is how journals, markers and temporaries stay out of the count of
// published files. A missing directory counts as empty, since a save may stop before creating it.
// Sorting allows direct comparison with an expected list.
std::vector<std::string> visible(const fs::path& dir, const std::string& extension) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (!name.starts_with(".") && e.path().extension() == extension) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The recording is two segments of 400 frames at 8000 Hz, in sequence order. The destination
// folders do not exist at the start, so a save has to create them.
class MemoTest : public ::testing::Test {
 protected:
  TempDir root;
  fs::path recording = fs::path(root.path()) / "pcm";
  MemoDestinations destinations{fs::path(root.path()) / "data" / "notes", fs::path(root.path()) / "data" / "audio"};
  Uuid owner = *Uuid::random_v4();
  std::vector<audio::AudioSegment> segments;

  void SetUp() override { segments = {write_segment(recording, owner, 400, 0), write_segment(recording, owner, 400, 1)}; }
  auto save(std::string_view text = "hello") {
    return save_memo_audio(destinations, capture_start(), text, segments, 12);
  }
};

TEST_F(MemoTest, SavesOnePairWithItsNoteReceiptsAndMarker) {
  auto memo = save("  Buy milk.\n");
  ASSERT_TRUE(memo.has_value()) << memo.error().error.message;
  EXPECT_EQ(memo->note_path, destinations.notes / (std::string(kStem) + ".md"));
  // The two segments are joined: 800 frames at 8000 Hz give the 0.1 seconds. The link is relative
  // to the notes folder, and the text is trimmed.
  EXPECT_EQ(read_file(memo->note_path),
            std::string("# Voice memo\n\nDuration: 0.1 seconds\n\n[Audio recording](<../audio/") + kStem +
                ".wav>)\n\nBuy milk.\n");
  auto wav = audio::read_wav(memo->audio_path);
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->frames, 800u);
  EXPECT_EQ(*sha256_file(memo->audio_path), memo->audio_sha256);
  // The digest covers the text as passed in, with its spaces and newline, not the trimmed form in
  // the note.
  EXPECT_EQ(memo->editor_text_sha256, sha256_bytes("  Buy milk.\n"));
  EXPECT_TRUE(memo->audio_modified.has_value());
  EXPECT_FALSE(memo->cleanup_note.has_value());
  // An outside reader confirms the frame count when sox is there; any other exit code skips the
  // check. The full qualification is needed because a plain `testing::` here would find
  // `halvo::voice::testing` first.
  auto soxi = halvo::testing::run_program("sox", {.args = {"--i", "-s", memo->audio_path.string()}});
  if (soxi.exit_code == 0) { EXPECT_EQ(std::stoull(soxi.out), 800u); }
  EXPECT_TRUE(fs::exists(memo->accepted_marker_path));
  EXPECT_TRUE(fs::exists(accepted_pointer_path(recording, memo->id)));
  // Once accepted, what remains is the pair, the marker and the accepted pointer. The pending
  // pointer, the journal and the staged audio must all be gone.
  EXPECT_FALSE(fs::exists(pending_pointer_path(recording, memo->id)));
  EXPECT_FALSE(fs::exists(pending_journal_path(destinations.notes, memo->id)));
  EXPECT_FALSE(fs::exists(staged_audio_path(destinations.audio, memo->id)));
  auto journal = verify_accepted_audio(destinations, memo->accepted_marker_path);
  ASSERT_TRUE(journal.has_value()) << journal.error().message;
  EXPECT_TRUE(verify_receipt_destination(destinations, memo->accepted_marker_path, *journal).has_value());
  // Writing the same receipt again confirms it; the same id with another digest is refused.
  EXPECT_TRUE(write_private_receipt(destinations, *journal, true).has_value());
  auto changed = *journal;
  changed.audio_sha256[0] ^= 1;
  EXPECT_EQ(write_private_receipt(destinations, changed, true).error().message,
            "The private accepted receipt belongs to another memo pair.");

  // The text differs from the first save and the refusal still comes, so it is tied to the
  // recording and not to the note's contents.
  auto again = save();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().error.message, kAlreadySaved);
}

// A memo's two files share one stem, so a clash on either name moves both to "-2". The first half
// takes the note's name beforehand, the second half the audio's.
TEST_F(MemoTest, NamesAvoidTakenNotesAndRollBackWhenTheAudioNameIsTaken) {
  fs::create_directories(destinations.notes);
  fs::create_directories(destinations.audio);
  {
    std::ofstream(destinations.notes / (std::string(kStem) + ".md")) << "mine";
    auto memo = save();
    ASSERT_TRUE(memo.has_value()) << memo.error().error.message;
    EXPECT_EQ(memo->note_path.filename(), std::string(kStem) + "-2.md");
    EXPECT_EQ(read_file(destinations.notes / (std::string(kStem) + ".md")), "mine");
  }
  TempDir other;
  MemoDestinations fresh{fs::path(other.path()) / "notes", fs::path(other.path()) / "audio"};
  fs::create_directories(fresh.audio);
  std::ofstream(fresh.audio / (std::string(kStem) + ".wav")) << "taken";
  // A separate subdirectory keeps this recording apart from the one already saved above.
  auto segments2 = std::vector{write_segment(recording / "b", owner, 10)};
  // Text made only of whitespace counts as no speech, and the note says so instead of ending
  // empty.
  auto memo = save_memo_audio(fresh, capture_start(), " \n\t", segments2, std::nullopt);
  ASSERT_TRUE(memo.has_value()) << memo.error().error.message;
  EXPECT_EQ(memo->audio_path.filename(), std::string(kStem) + "-2.wav");
  const std::string note = read_file(memo->note_path);
  // The link has to carry the final audio name; a note written for the first attempt would point
  // at the file that was already there.
  EXPECT_NE(note.find(std::string("(<../audio/") + kStem + "-2.wav>)"), std::string::npos) << note;
  EXPECT_NE(note.find("\n\nNo speech was transcribed.\n"), std::string::npos);
  EXPECT_EQ(read_file(fresh.audio / (std::string(kStem) + ".wav")), "taken");
  // The note under the first stem must not outlast the failed attempt, or it would be left without
  // audio of its own.
  EXPECT_FALSE(fs::exists(fresh.notes / (std::string(kStem) + ".md")));
  EXPECT_EQ(visible(fresh.notes, ".json").size(), 0u);
}

TEST_F(MemoTest, LinkAndNoteTextTable) {
  const fs::path data = fs::path(root.path()) / "data";
  fs::create_directories(data / "notes");
  fs::create_directories(data / "audio");
  // "%", "<" and ">" become %25, %3C and %3E. The brackets would otherwise end the "(<...>)"
  // target early, and a bare "%" could be read as the start of an escape.
  EXPECT_EQ(*audio_link(data / "notes", data / "audio" / "a%<b>.wav"), "../audio/a%25%3Cb%3E.wav");
  EXPECT_EQ(*audio_link(data / "notes", data / "notes" / "x.wav"), "x.wav");
  EXPECT_EQ(audio_link(data / "missing", data / "audio" / "x.wav").error().stage, SaveStage::Destination);
  // The leading no-break space is trimmed as well, so trimming goes beyond ASCII whitespace.
  const std::string text = memo_note_text(std::chrono::seconds(90), "l", "\u00a0 words \n");
  EXPECT_EQ(text, "# Voice memo\n\nDuration: 90.0 seconds\n\n[Audio recording](<l>)\n\nwords\n");
  auto long_segments = segments;
  // One frame over the limit: 600 seconds at 8000 Hz are 4,800,000 frames, and 4,799,601 plus the
  // second segment's 400 make 4,800,001. Only the record is changed, not the WAV on disk.
  long_segments[0].frames = 8000ull * 600 - 400 + 1;
  auto refused = save_memo_audio(destinations, capture_start(), "x", long_segments, std::nullopt);
  EXPECT_EQ(refused.error().error.message, "The audio exceeds the ten-minute memo limit.");
  // `is_empty` sees dot-named files too, so the refused save left no staged note or journal
  // either.
  EXPECT_TRUE(fs::is_empty(destinations.notes));
  auto reordered = std::vector{segments[1], segments[0]};
  EXPECT_EQ(save_memo_audio(destinations, capture_start(), "x", reordered, std::nullopt).error().error.message,
            "The audio segments are not in their original recording order.");
}

// The child takes the reservation and keeps it until it is killed. The pipe gives the order: the
// parent reads the byte before it tries, so the lock is known to be held by then.
TEST_F(MemoTest, ReservationIsExclusiveAcrossProcesses) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto held = lock_recording_reservation(recording, owner);
    (void)!::write(ready[1], held ? "y" : "n", 1);
    // Looping here keeps `held` in scope, and with it the reservation, and keeps the child from
    // running on into the parent's test code.
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  auto second = lock_recording_reservation(recording, owner);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message,
            "Another Halvo capture worker owns this draft's save or recovery reservation. Retry after it finishes.");
  // The second attempt returns WouldBlock instead of waiting for the other process.
  EXPECT_EQ(second.error().io_kind, IoKind::WouldBlock);
  EXPECT_EQ(save().error().error.stage, SaveStage::Consistency);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child was killed without any chance to clean up, so the reservation must end with its
  // holder. Waiting for the child first makes sure it is gone before this attempt.
  EXPECT_TRUE(lock_recording_reservation(recording, owner).has_value());
  const Uuid other = *Uuid::random_v4();
  // A directory under the lock file's name cannot serve as a lock, and it is refused with a
  // message of its own.
  fs::create_directory(recording / (".halvo-voice-owner-" + other.to_string() + ".lock"));
  EXPECT_EQ(lock_recording_reservation(recording, other).error().message,
            "The recording reservation lock is not a regular file.");
}

// The save ended by _exit right after one durable step, then finished in this process.
TEST_F(MemoTest, CrashMatrixRecoversExactlyOnePair) {
  // Listed in the order the save performs them, because the index is compared below. Up to index 2
  // nothing is published and no journal exists; from index 3, "journal", the pair can be
  // completed.
  const std::vector<std::string> steps = {"staged audio",  "staged note",      "pending pointer",
                                          "journal",       "audio link",       "note link",
                                          "accepted pointer", "accepted marker", "staging removal"};
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(steps[k]);
    TempDir area;
    const fs::path rec = fs::path(area.path()) / "pcm";
    MemoDestinations dest{fs::path(area.path()) / "notes", fs::path(area.path()) / "audio"};
    auto segs = std::vector{write_segment(rec, owner, 300, 0), write_segment(rec, owner, 200, 1)};
    // Static so that the hook lambda can read it without a capture. It is set before the fork, so
    // the child gets the right step.
    static std::string target;
    target = steps[k];
    pid_t child = ::fork();
    if (child == 0) {
      set_durable_step_hook([](std::string_view step) {
        // `_exit` runs no destructors, so the save gets no chance to tidy up, and the child's copy
        // of `area` does not delete the directory that the parent goes on to inspect.
        if (step == target) ::_exit(0);
      });
      auto saved = save_memo_audio(dest, capture_start(), "words", segs, 1);
      ::_exit(saved ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 0 comes only from the hook. 1 means the save finished without reaching the named step, and 2
    // means it failed, so a misspelt step cannot pass unnoticed.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::vector<fs::path> journals;
    if (fs::exists(dest.notes))
      for (const auto& e : fs::directory_iterator(dest.notes))
        if (e.path().filename().string().ends_with(".pending.json")) journals.push_back(e.path());
    if (k < 3) {
      EXPECT_TRUE(journals.empty());
      EXPECT_TRUE(visible(dest.audio, ".wav").empty());
      EXPECT_TRUE(visible(dest.notes, ".md").empty());
    } else {
      // Stays empty when the journal is already gone. The save had then done its essential work,
      // and the checks below must hold without any recovery.
      std::optional<SavedVoiceMemo> memo;
      if (!journals.empty()) {
        ASSERT_EQ(journals.size(), 1u);
        // The prefix ".halvo-voice-" is 13 characters long, and the UUID after it is 36.
        auto id = journals[0].filename().string().substr(13, 36);
        // Temporaries a crash inside a receipt's write leaves never block the next write.
        std::ofstream(rec / (".halvo-accepted-voice-" + id + ".tmp")) << "partial";
        std::ofstream(dest.notes / (".halvo-voice-" + id + ".accepted.tmp")) << "partial";
        auto recovered = read_recovery_journal(dest, journals[0], nullptr);
        ASSERT_TRUE(recovered.has_value()) << recovered.error().message;
        memo = *recovered;
        EXPECT_FALSE(fs::exists(rec / (".halvo-accepted-voice-" + id + ".tmp")));
        EXPECT_FALSE(fs::exists(journals[0]));
      }
      // The plain stem, without "-2", shows that recovery completes the pair it found instead of
      // starting another.
      ASSERT_EQ(visible(dest.audio, ".wav"), std::vector<std::string>{std::string(kStem) + ".wav"});
      ASSERT_EQ(visible(dest.notes, ".md"), std::vector<std::string>{std::string(kStem) + ".md"});
      std::vector<fs::path> markers;
      for (const auto& e : fs::directory_iterator(dest.notes))
        if (e.path().filename().string().ends_with(".accepted.json")) markers.push_back(e.path());
      ASSERT_EQ(markers.size(), 1u);
      auto journal = verify_accepted_audio(dest, markers[0]);
      ASSERT_TRUE(journal.has_value()) << journal.error().message;
      EXPECT_EQ(*sha256_file(dest.audio / (std::string(kStem) + ".wav")), journal->audio_sha256);
      EXPECT_EQ(*sha256_file(dest.notes / (std::string(kStem) + ".md")), journal->note_sha256);
      if (memo) { EXPECT_EQ(memo->audio_sha256, journal->audio_sha256); }
      for (const auto& e : fs::directory_iterator(dest.notes)) EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
    }
    // From step 2 on, the pending pointer alone is enough to refuse a new save, even though no
    // journal exists yet at that step.
    if (k >= 2) {
      auto again = save_memo_audio(dest, capture_start(), "words", segs, 1);
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error().error.message, kAlreadySaved);
    }
  }
  set_durable_step_hook(nullptr);
}

// The child stops after writing the journal and before either file is linked into place, which
// leaves the note's name free for another file to take. The hook is set in the child only, so
// recovery in the parent runs its full course.
TEST_F(MemoTest, RecoveryNeverReplacesAForeignPublishedNote) {
  pid_t child = ::fork();
  if (child == 0) {
    set_durable_step_hook([](std::string_view step) {
      if (step == "journal") ::_exit(0);
    });
    (void)save();
    ::_exit(1);
  }
  ::waitpid(child, nullptr, 0);
  fs::path journal;
  for (const auto& e : fs::directory_iterator(destinations.notes))
    if (e.path().string().ends_with(".pending.json")) journal = e.path();
  ASSERT_FALSE(journal.empty());
  std::ofstream(destinations.notes / (std::string(kStem) + ".md")) << "someone else's note";
  auto recovered = read_recovery_journal(destinations, journal, nullptr);
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().message, "The recovery destination belongs to another file. Both files were preserved.");
  EXPECT_EQ(read_file(destinations.notes / (std::string(kStem) + ".md")), "someone else's note");
  // Keeping the journal leaves the save open to another attempt once the name is free.
  EXPECT_TRUE(fs::exists(journal));
}

}  // namespace memo_test
}  // namespace
}  // namespace halvo::voice

namespace halvo::voice {
namespace {
namespace memo_test {

// The same save on tmpfs, where directory syncs and hard links behave as they do in memory.
TEST(MemoOnTmpfs, SavesAndVerifies) {
  char pattern[] = "/dev/shm/halvo-voice-XXXXXX";
  if (!fs::exists("/dev/shm") || ::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no tmpfs at /dev/shm";
  // `mkdtemp` replaces the X's in `pattern` itself, so the path can only be taken after that call.
  const fs::path root = pattern;
  const Uuid owner = *Uuid::random_v4();
  {
    // Name lookup from inside `halvo::voice` finds `halvo::voice::testing` before GoogleTest's
    // global `testing`.
    auto segments = std::vector{testing::write_segment(root / "pcm", owner, 500)};
    // The audio folder lies inside the notes folder here, unlike the sibling folders used in the
    // other tests.
    MemoDestinations destinations{root / "notes", root / "notes" / "Memos"};
    auto memo = save_memo_audio(destinations, testing::capture_start(), "tmpfs", segments, std::nullopt);
    ASSERT_TRUE(memo.has_value()) << memo.error().error.message;
    EXPECT_TRUE(verify_accepted_audio(destinations, memo->accepted_marker_path).has_value());
  }
  fs::remove_all(root);
}

}  // namespace memo_test
}  // namespace
}  // namespace halvo::voice
