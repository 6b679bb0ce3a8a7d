// Segments, WAV files, bounded reads, recovery of unfinished recordings and dictation records.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/voice_entries.h"
#include "platform/voice_records/tests/fixtures.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::voice {
namespace {
namespace records_test {

using halvo::testing::TempDir;
using namespace halvo::voice::testing;

// Rate and channel count are bounded one by one and then together. 384000 Hz with 4 channels
// passes, but a fifth channel raises the data from 6,144,000 to 7,680,000 bytes a second at 4
// bytes a sample, and that gets the size message instead of the format one.
TEST(PcmFormatRule, Table) {
  struct Case {
    std::uint32_t rate, channels;
    // nullptr marks a format that must be accepted.
    const char* error;
  };
  for (const Case c : {Case{48000, 2, nullptr}, Case{384000, 4, nullptr},
                       Case{384001, 1, "The microphone input format is unavailable."},
                       Case{8000, 0, "The microphone input format is unavailable."},
                       Case{48000, 33, "The microphone input format is unavailable."},
                       Case{384000, 5, "This microphone format exceeds the complete WAV memo size limit."}}) {
    auto format = audio::make_pcm_format(c.rate, c.channels);
    if (c.error)
      EXPECT_EQ(format.error().message, c.error) << c.rate << "x" << c.channels;
    else
      EXPECT_TRUE(format.has_value()) << c.rate << "x" << c.channels;
  }
  EXPECT_EQ(audio::segment_duration(48000, 48000), std::chrono::seconds(1));
  // The frame count comes first and the rate second. A rate of 0 is taken as 1, so 7 frames last 7
  // seconds and nothing divides by zero.
  EXPECT_EQ(audio::segment_duration(7, 0), std::chrono::seconds(7));
}

TEST(WavFiles, HeaderIsTheExtensibleFloatLayoutAndReadsBackStrictly) {
  TempDir dir;
  const Uuid owner = *Uuid::random_v4();
  auto segment = write_segment(dir.path(), owner, 1000, 0, {44100, 3});
  std::ifstream in(segment.path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A 68-byte header is followed by 1000 frames of 3 channels at 4 bytes a sample, which makes
  // 12068 bytes.
  ASSERT_EQ(bytes.size(), 68u + 1000 * 3 * 4);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The offset comes to 12, just behind the RIFF id, the size and the WAVE id, which take 4 bytes
  // each.
  EXPECT_EQ(bytes.substr(36 - 24, 4), "fmt ");
  // The format tag is stored low byte first, so the extensible tag 0xFFFE shows 0xFE at offset 20.
  EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 0xFE);
  EXPECT_EQ(static_cast<unsigned char>(bytes[40]), 0x07);  // channel mask of three channels
  EXPECT_EQ(bytes.substr(60, 4), "data");
  auto info = audio::read_wav(segment.path);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->frames, 1000u);
  EXPECT_EQ(info->format, (audio::PcmFormat{44100, 3}));
  // A second opinion on the frame count from sox, whose -s option prints samples per channel. An
  // exit code other than 0 skips the check, so the test does not depend on the tool.
  auto soxi = halvo::testing::run_program("sox", {.args = {"--i", "-s", segment.path.string()}});
  if (soxi.exit_code == 0) { EXPECT_EQ(std::stoull(soxi.out), 1000u); }

  // Hand-made files: three samples of two channels, and no samples.
  auto header = [](std::uint32_t samples) {
    // The count covers both channels together, so one frame is two samples or 8 bytes. The zero
    // bytes behind the header read as 0.0, which is finite, so a file fails for its size or not at
    // all until a test alters it.
    auto h = audio::float_wav_header({8000, 2}, samples * 4);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size()) + std::string(samples * 4, '\0');
  };
  // Three samples are 12 bytes, one frame and a half.
  EXPECT_EQ(audio::read_wav(dir.write("odd.wav", header(3))).error().message, "The audio has an incomplete channel frame.");
  EXPECT_EQ(audio::read_wav(dir.write("empty.wav", header(0))).error().message,
            "No microphone audio was recorded. The transcript is retained.");
  std::string nan_file = header(2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Overwrites the first sample, which starts right behind the 68-byte header. The size stays
  // correct, so the NaN is the one thing left to refuse.
  std::memcpy(nan_file.data() + 68, &nan, 4);
  EXPECT_EQ(audio::read_wav(dir.write("nan.wav", nan_file)).error().message, "The audio contains a non-finite PCM sample.");
  // The header still announces 16 data bytes while the file keeps 8 of them.
  std::string short_file = header(4).substr(0, 68 + 8);
  EXPECT_FALSE(audio::read_wav(dir.write("short.wav", short_file)).has_value());
  // Opening a FIFO for reading normally waits for a writer, and none exists here. A read_wav that
  // opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  EXPECT_EQ(audio::read_wav(dir / "fifo.wav").error().message, "The audio source is not a regular WAV file.");
}

TEST(SegmentRecords, CompactNineKeysAndNegativeCaptureTimes) {
  audio::AudioSegment s;
  s.owner = *Uuid::random_v4();
  s.token = *Uuid::random_v4();
  s.path = "/r/halvo-audio-x.wav";
  s.format = {48000, 2};
  // 300 years of 365 days are 9,460,800,000 seconds, so the nanoseconds go below what a signed
  // 64-bit integer holds and need __int128. The final 5 would be rounded away if the value passed
  // through a double on its way to or from the JSON text.
  s.captured_unix_nanos = -static_cast<__int128>(86'400) * 1'000'000'000 * 365 * 300 - 5;
  s.captured_offset_seconds = -18000;
  auto text = audio::encode_segment(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"captured_unix_nanos\":-9460800000000000005,"), std::string::npos) << *text;
  EXPECT_EQ(*audio::decode_segment(*text), s);
  std::string twice = *text;
  // Puts a sequence key right behind the opening brace, in front of the one already encoded. A
  // repeated key has to fail the decode rather than let one of the two values win silently.
  twice.insert(1, "\"sequence\":1,");
  EXPECT_FALSE(audio::decode_segment(twice).has_value());
  // Going to local time, here five hours behind UTC, and back must lose nothing, even for a time
  // far before 1970 with a nanosecond part.
  auto local = audio::capture_time_from(s.captured_unix_nanos, s.captured_offset_seconds);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(audio::capture_unix_nanos(*local), s.captured_unix_nanos);
  EXPECT_EQ(audio::capture_stem(capture_start()), "2026-03-05-09-47-41");
}

TEST(BoundedRecords, RefuseLinksFifosAndSizes) {
  TempDir dir;
  dir.write("record.json", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes pass a bound of 100 and fail a bound of 99.
  EXPECT_TRUE(read_bounded_record(dir / "record.json", 100).has_value());
  EXPECT_EQ(read_bounded_record(dir / "record.json", 99).error().message,
            "The voice recovery record exceeds its bounded regular file size.");
  // The link leads to a record that was just read without trouble, so the refusal is about the
  // link itself and not about what it points to.
  ASSERT_EQ(::symlink((dir / "record.json").c_str(), (dir / "link.json").c_str()), 0);
  EXPECT_EQ(read_bounded_record(dir / "link.json", 1000).error().message, "The voice recovery record is not a regular file.");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(read_bounded_record(dir / "fifo.json", 1000).error().message, "The voice recovery record is not a regular file.");
  // A missing file keeps its ENOENT, which lets a caller tell an absent record from one that was
  // refused.
  EXPECT_EQ(read_bounded_record(dir / "missing.json", 1000).error().os_error, ENOENT);
  EXPECT_EQ(sha256_file(dir / "link.json").error().message, "The voice file is not a regular owned file.");
}

// The members are initialized in the order they stand: dir is built from root and service from
// dir, so moving them would read a member before it exists. On destruction the service goes first,
// while its directory is still there.
class RecoveryTest : public ::testing::Test {
 protected:
  TempDir root;
  std::filesystem::path dir = std::filesystem::path(root.path()) / "pcm";
  Uuid owner = *Uuid::random_v4();
  audio::MicrophoneService service{dir};
  // Takes a new snapshot at each call, so a test that compares several fields of one state should
  // keep the result, as the first test does.
  audio::RecordingStatus status() { return audio::recording_status(*service.core()); }
};

TEST_F(RecoveryTest, UnfinishedSegmentsComeBackInOrderWithTheirWavFrames) {
  EXPECT_TRUE(recover_recording_drafts(service).has_value());  // no directory yet
  // The later sequence is written first, so the expected order has to come from the sequence
  // numbers and not from the order in which the files were made.
  auto second = write_segment(dir, owner, 300, 1);
  auto first = write_segment(dir, owner, 200, 0);
  // The sidecar names fewer frames than the WAV holds (a crash between checkpoints).
  auto behind = first;
  behind.frames = 100;
  // The sidecar that names 200 frames goes away before the one with 100 takes its path, so
  // recovery finds a single record for this token.
  ASSERT_TRUE(std::filesystem::remove(audio::segment_manifest_path(dir, first.token)));
  ASSERT_TRUE(publish_by_link(dir / ".t", audio::segment_manifest_path(dir, first.token), *audio::encode_segment(behind)));
  auto recovered = recover_recording_drafts(service);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().message;
  auto s = status();
  EXPECT_EQ(s.phase, audio::MicrophonePhase::Interrupted);
  ASSERT_EQ(s.segments->size(), 2u);
  EXPECT_EQ((*s.segments)[0].token, first.token);
  // The WAV decides, not the sidecar: 200 frames come back although the record names 100, so audio
  // written after the last checkpoint is kept.
  EXPECT_EQ((*s.segments)[0].frames, 200u);
  EXPECT_TRUE((*s.segments)[0].interrupted);
  EXPECT_EQ(s.owner, owner);
  ASSERT_TRUE(s.capture_time.has_value());
  EXPECT_EQ(audio::capture_stem(*s.capture_time), "2026-03-05-09-47-41");
  // The first call left its segments in the service as a draft. A second one must refuse, since
  // replacing that draft could drop audio the user has not saved yet.
  EXPECT_EQ(recover_recording_drafts(service).error().message, "An active recording draft cannot be replaced by recovered audio.");
}

TEST_F(RecoveryTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    // Runs after the directory was wiped. It has to start with write_segment, which brings the
    // directory back: an ofstream creates no directories, and the directory_iterator used for
    // counting throws when there is none.
    std::function<void()> arrange;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"two owners", [&] { write_segment(dir, owner, 10, 0), write_segment(dir, *Uuid::random_v4(), 10, 1); },
       "Multiple recording drafts or microphone formats need separate recovery."},
      {"equal sequences", [&] { write_segment(dir, owner, 10, 3), write_segment(dir, owner, 10, 3); },
       "Multiple recording drafts or microphone formats need separate recovery."},
      {"orphan dictation",
       [&] {
         write_segment(dir, owner, 10, 0);
         // The random token in the name matches no segment, so this dictation has no audio to go
         // with. The good segment beside it must not be recovered alone.
         std::ofstream(dir / ("halvo-dictation-" + Uuid::random_v4()->to_string() + ".json")) << "{}";
       },
       "Dictation recovery has no matching complete PCM reservation. Its draft bytes were preserved."},
      {"moved path",
       [&] {
         auto s = write_segment(dir, owner, 10, 0, {8000, 2}, false);
         s.path = dir / "elsewhere.wav";
         // The sidecar carries the segment's own token in its name but points at elsewhere.wav.
         // Following the path inside the record could pick up a file that was not reserved for
         // this token.
         std::ofstream(audio::segment_manifest_path(dir, s.token)) << *audio::encode_segment(s);
       },
       "The audio recovery path does not match its reservation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    // A new service for each case keeps the state of one out of the next and makes Idle the
    // expected phase after a refusal.
    audio::MicrophoneService fresh(dir);
    c.arrange();
    // The number of entries is compared before and after, so a refusal that deletes a file or
    // leaves a temporary one behind shows up.
    auto before = std::distance(std::filesystem::directory_iterator(dir), {});
    auto result = recover_recording_drafts(fresh);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().kind, audio::AudioErrorKind::Recovery);
    EXPECT_EQ(audio::recording_status(*fresh.core()).phase, audio::MicrophonePhase::Idle);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), before);
  }
}

// read_wav refuses a file without frames, yet such a segment must not block the recovery of the 50
// frames beside it. It is dropped from the result, and both its WAV and its sidecar are deleted.
TEST_F(RecoveryTest, AStartKilledBeforeItsFirstCheckpointIsAnEmptyReservation) {
  auto kept = write_segment(dir, owner, 50, 0);
  auto empty = write_segment(dir, owner, 0, 1);  // header only, sidecar of 0 frames
  auto recovered = recover_recording_drafts(service);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().message;
  ASSERT_EQ(status().segments->size(), 1u);
  EXPECT_EQ(status().segments->front().token, kept.token);
  EXPECT_FALSE(std::filesystem::exists(empty.path));
  EXPECT_FALSE(std::filesystem::exists(audio::segment_manifest_path(dir, empty.token)));
}

TEST(DictationRecords, ComposerTable) {
  struct Case {
    const char* name;
    std::string anchor;
    std::vector<std::pair<std::string, std::string>> steps;  // base ("" means last result), transcript
    std::string expected;
  };
  // Words join the anchor with exactly one space, or none if the anchor is empty or ends in one.
  // With an untouched base a new transcript replaces the old words, so "one" becomes "won two".
  // After an edit the base is kept and only further words are added: "uno dos tres" follows two
  // words already placed, so X gains just "tres".
  const std::vector<Case> cases = {
      {"colon anchor", "List:", {{"", "  milk eggs "}}, "List: milk eggs"},
      {"space anchor", "List: ", {{"", "milk"}}, "List: milk"},
      {"empty anchor", "", {{"", " milk eggs"}}, "milk eggs"},
      {"revision replaces", "A", {{"", "one"}, {"", "won two"}}, "A won two"},
      {"edit then extension", "A", {{"", "one"}, {"A one!", "one two"}}, "A one! two"},
      {"edit then revised", "A", {{"", "one two"}, {"X", "uno dos tres"}}, "X tres"},
      {"empty transcript", "A", {{"", ""}}, "A"},
  };
  for (const auto& c : cases) {
    speech::DictationComposer composer(c.anchor);
    std::string result;
    // The first step already reads last_result, before any update, so the constructor has to fill
    // it. Since an empty base is the marker for it, the table cannot express a draft that was
    // edited down to nothing.
    for (const auto& [base, transcript] : c.steps) result = composer.update(base.empty() ? *composer.last_result : base, transcript);
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

TEST(DictationRecords, PatchesCutOnCharacterBoundariesAndCheckTheirLimits) {
  auto same = speech::compute_draft_patch("héllo", "héllo");
  // The text has 5 characters but 6 bytes, and offsets count bytes. Equal texts give an empty
  // range at the end, which changes nothing when applied.
  EXPECT_EQ(same.start, 6u);
  EXPECT_EQ(same.end, 6u);
  // "é" and "è" share their first byte: the prefix is cut back to it.
  auto accent = speech::compute_draft_patch("aé", "aè");
  // The texts share 2 bytes, the "a" and the lead byte of the accented letter. A start of 2 would
  // split that letter, so it moves back to 1.
  EXPECT_EQ(accent.start, 1u);
  EXPECT_EQ(*speech::apply_draft_patch(accent, "aé"), "aè");
  auto suffix = speech::compute_draft_patch("éa", "èa");
  // The end counts in the old text: its 3 bytes less the shared "a" leave 2, a character boundary.
  EXPECT_EQ(suffix.end, 2u);
  EXPECT_EQ(*speech::apply_draft_patch(suffix, "éa"), "èa");
  // Against the 3 bytes of "éa" these are a range that runs backwards, an end past the text, a
  // start inside the accented letter, and a replacement one byte longer than 1,048,576. All must
  // be refused before any text is cut.
  for (auto patch : {speech::DraftPatch{2, 1, ""}, speech::DraftPatch{0, 9, ""}, speech::DraftPatch{1, 2, ""},
                     speech::DraftPatch{0, 0, std::string(1'048'577, 'x')}})
    EXPECT_EQ(speech::apply_draft_patch(patch, "éa").error().message, "The dictation edit range is invalid.");
  // One byte short of 16,777,216, so inserting one byte lands exactly on the limit and inserting
  // two goes past it.
  std::string big(16'777'215, 'x');
  EXPECT_TRUE(speech::apply_draft_patch({0, 0, "y"}, big).has_value());
  EXPECT_EQ(speech::apply_draft_patch({0, 0, "yz"}, big).error().message,
            "The recovered note exceeds its complete draft limit.");
}

TEST(DictationRecords, ReconcileTable) {
  speech::RecoveredDictation record;
  record.segment.owner = *Uuid::random_v4();
  record.segment.token = *Uuid::random_v4();
  record.baseline = std::make_shared<const std::string>("Note");
  record.transcript = std::make_shared<const std::string>("hello");
  record.draft_revision = 5;
  record.patch = speech::compute_draft_patch("Note", "Note hello");
  const auto& o = record.segment.owner;
  const auto& t = record.segment.token;
  using namespace dictation_recovery;
  // The editor's revision 3 is older than the record's 5, so the recovered text may be applied
  // although "Other" differs from the baseline.
  EXPECT_TRUE(std::holds_alternative<ApplyText>(reconcile(record, o, t, 3, "Other")));
  // At the same revision the editor text must equal the baseline, because the patch offsets count
  // from it. "Note" qualifies and the patch adds " hello", while "Note!" below does not.
  EXPECT_EQ(std::get<ApplyText>(reconcile(record, o, t, 5, "Note")).text, "Note hello");
  EXPECT_EQ(std::get<Refusal>(reconcile(record, o, t, 5, "Note!")).text,
            "Dictation recovery conflicts with a newer or changed typed draft. Both drafts and the recording were retained.");
  // A newer revision is refused even though the text equals the baseline.
  EXPECT_TRUE(std::holds_alternative<Refusal>(reconcile(record, o, t, 6, "Note")));
  // The editor already shows the finished text, so the revision no longer matters. Recovery can
  // run again without adding the words twice.
  EXPECT_TRUE(std::holds_alternative<NothingToApply>(reconcile(record, o, t, 99, "Note hello")));
  EXPECT_EQ(std::get<Refusal>(reconcile(record, *Uuid::random_v4(), t, 5, "Note")).text,
            "The dictation recovery belongs to another draft owner. Its bytes were retained.");
}

TEST(DictationRecords, PersistWritesJournalAndBaselineAndRebuildsThem) {
  TempDir root;
  const auto dir = std::filesystem::path(root.path()) / "pcm";
  const Uuid owner = *Uuid::random_v4();
  audio::MicrophoneService service(dir);
  auto segment = write_segment(dir, owner, 100);
  hand_over(service, owner, {segment});
  auto& core = *service.core();
  {
    std::lock_guard lock(core.speech.mutex);
    core.speech.owner = owner;
    core.speech.token = segment.token;
    core.speech.transcript = std::make_shared<const std::string>("buy milk");
    core.speech.speech_revision = 3;
  }
  // Transcript, owner and token are set but there is no binding yet. Persisting has to fail here,
  // since the words could not be placed into a typed draft later.
  EXPECT_EQ(speech::persist_dictation_recovery(dir, service, segment).error().message,
            "The latest dictated words lack their typed-draft owner and revision. Recording recovery was retained; the "
            "stop barrier cannot confirm a complete draft.");
  // Sets the binding directly, with a composer anchored at the same text, so dictated words go
  // behind what was typed.
  auto bind = [&](std::string text, std::uint64_t revision) {
    std::lock_guard lock(core.speech.mutex);
    core.speech.binding = speech::TypedDraftBinding{std::make_shared<const std::string>(text), revision,
                                                    speech::DictationComposer(text)};
  };
  bind("Todo:", 1);
  ASSERT_TRUE(speech::persist_dictation_recovery(dir, service, segment).has_value());
  // The name contains the digest of the typed text. An edited draft therefore gets a file of its
  // own and does not overwrite the baseline the previous journal relies on.
  const auto first_baseline = dir / speech::dictation_baseline_name(segment.token, sha256_bytes("Todo:"));
  EXPECT_TRUE(std::filesystem::exists(first_baseline));
  bind("Todo: (edited)", 2);
  ASSERT_TRUE(speech::persist_dictation_recovery(dir, service, segment).has_value());
  EXPECT_FALSE(std::filesystem::exists(first_baseline));  // pruned after the new journal
  auto rebuilt = speech::rebuild_dictation_draft(dir, segment);
  // Two levels are checked: the call succeeded, and it found a draft. Both are needed before the
  // double dereference below.
  ASSERT_TRUE(rebuilt.has_value() && *rebuilt) << (rebuilt ? "" : rebuilt.error().message);
  EXPECT_EQ(*rebuild_dictation_journal(**rebuilt), "Todo: (edited) buy milk");
  auto other = segment;
  // The token still matches and just the sequence differs, so the journal is tied to more of the
  // segment than its token.
  other.sequence = 9;
  EXPECT_EQ(speech::rebuild_dictation_draft(dir, other).error().message,
            "The dictation journal does not belong to the recovered PCM segment.");
  // A changed baseline of the same name stops the next persist.
  const auto baseline = dir / speech::dictation_baseline_name(segment.token, sha256_bytes("Todo: (edited)"));
  std::ofstream(baseline, std::ios::trunc) << "changed";
  {
    std::lock_guard lock(core.speech.mutex);
    // The typed text stays the same, so persisting comes back to the same baseline name and meets
    // the altered bytes there.
    core.speech.speech_revision = 4;
  }
  EXPECT_EQ(speech::persist_dictation_recovery(dir, service, segment).error().message,
            "A dictation baseline with this identity changed. Its bytes were preserved.");
}

// A typed baseline that is not UTF-8 is refused when the draft is rebuilt, with the decoder's
// account of where it breaks.
TEST(DictationRecords, ABaselineThatIsNotUtf8FailsTheRebuildWithTheDecodersText) {
  TempDir root;
  const auto dir = std::filesystem::path(root.path()) / "pcm";
  const Uuid owner = *Uuid::random_v4();
  audio::MicrophoneService service(dir);
  auto segment = write_segment(dir, owner, 100);
  hand_over(service, owner, {segment});
  auto& core = *service.core();
  {
    std::lock_guard lock(core.speech.mutex);
    core.speech.owner = owner;
    core.speech.token = segment.token;
    core.speech.transcript = std::make_shared<const std::string>("buy milk");
    core.speech.speech_revision = 3;
    const std::string typed = "Todo:\xff";
    core.speech.binding = speech::TypedDraftBinding{std::make_shared<const std::string>(typed), 1,
                                                    speech::DictationComposer(typed)};
  }
  // Persisting accepts the broken text, so the error belongs to the rebuild.
  ASSERT_TRUE(speech::persist_dictation_recovery(dir, service, segment).has_value());
  EXPECT_EQ(speech::rebuild_dictation_draft(dir, segment).error().message,
            "invalid utf-8 sequence of 1 bytes from index 5");
}

TEST(JournalEncoding, GoldenBytes) {
  Journal j;
  j.stem = "1970-01-01-00-00-00";
  j.captured_offset_seconds = -3600;
  j.format = {48000, 2};
  auto text = journal_text(j);
  ASSERT_TRUE(text.has_value());
  const std::string zeros = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  // Key order, the missing spaces and digests written as lists of byte values are all part of the
  // stored format. A change to any of them breaks this comparison even if decoding still works.
  EXPECT_EQ(*text, "{\"version\":1,\"id\":\"00000000-0000-0000-0000-000000000000\",\"owner\":\"00000000-0000-0000-0000-"
                   "000000000000\",\"captured_unix_nanos\":0,\"captured_offset_seconds\":-3600,\"stem\":\"1970-01-01-00-"
                   "00-00\",\"suffix\":1,\"format\":{\"sample_rate\":48000,\"channels\":2},\"frames\":0,\"audio_sha256\":" +
                       zeros + ",\"note_sha256\":" + zeros + ",\"source_sha256\":[],\"editor_text_sha256\":" + zeros +
                       ",\"draft_revision\":null,\"segments\":[]}");
  // Revision 0 is a real revision and must come out as 0, apart from the null that stands for
  // none.
  j.draft_revision = 0;
  j.source_sha256 = {Digest{}, Digest{}};
  EXPECT_NE(journal_text(j)->find("\"draft_revision\":0,"), std::string::npos);
  EXPECT_NE(journal_text(j)->find("\"source_sha256\":[" + zeros + "," + zeros + "]"), std::string::npos);
  json::Writer w;
  w.begin_object();
  // Writes the key and its array but no braces, so the caller opens and closes the object around
  // it.
  encode_segments_field(w, {});
  w.end_object();
  EXPECT_EQ(*std::move(w).finish(), "{\"segments\":[]}");
  auto decoded = json::decode<Journal>(*journal_text(j));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, j);
}

// The kept draft of a dictation: the newest revision wins, a late older one is dropped, another
// owner's is ignored, and a text past the bound is refused before it touches the kept one.
TEST(DictationRecords, TheKeptDraftTakesOnlyItsOwnersNewestRevision) {
  TempDir root;
  const auto dir = std::filesystem::path(root.path()) / "pcm";
  audio::MicrophoneService service(dir);
  const Uuid owner = *Uuid::random_v4();
  const audio::RecordingToken token = *Uuid::random_v4();
  auto& core = *service.core();
  {
    std::lock_guard lock(core.speech.mutex);
    core.speech.owner = owner;
    core.speech.token = token;
    core.speech.accepting = true;
  }
  const auto kept = [&] {
    std::lock_guard lock(core.speech.mutex);
    return core.speech.binding ? *core.speech.binding->text : std::string("(none)");
  };
  struct Case {
    Uuid owner;
    std::uint64_t revision;
    std::string text;
    bool stored;
    std::string after;
  };
  // The cases run in order against one service, so each expected text depends on the cases before
  // it and the rows cannot be reordered freely.
  const std::vector<Case> cases = {
      {owner, 7, "first", true, "first"},                 // the first draft whatever its revision
      {owner, 3, "late", false, "first"},                 // an older revision arriving late
      {owner, 7, "same revision", true, "same revision"},  // the same revision replaces
      {*Uuid::random_v4(), 9, "stranger", false, "same revision"},
      {owner, 8, std::string(speech::kBaselineLimitBytes, 'x'), true, std::string(speech::kBaselineLimitBytes, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    auto stored = retain_dictation_draft(service, c.owner, token, c.revision, c.text);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    // A draft that is not taken is an ordinary false, not an error.
    EXPECT_EQ(*stored, c.stored);
    EXPECT_EQ(kept(), c.after);
  }
  // Revision 9 is newer than the kept 8 and the owner and token match, so the one byte too many is
  // the sole reason to refuse.
  auto over = retain_dictation_draft(service, owner, token, 9, std::string(speech::kBaselineLimitBytes + 1, 'y'));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "The complete dictation draft exceeds its private storage limit.");
  EXPECT_EQ(kept().size(), speech::kBaselineLimitBytes);
  // Another token, a dictation that no longer takes drafts, and no open dictation at all.
  auto stored = retain_dictation_draft(service, owner, *Uuid::random_v4(), 20, "other token");
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(*stored);
  {
    std::lock_guard lock(core.speech.mutex);
    core.speech.accepting = false;
  }
  stored = retain_dictation_draft(service, owner, token, 20, "closed to drafts");
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(*stored);
  {
    std::lock_guard lock(core.speech.mutex);
    // Called with the mutex held. It clears the binding too, which is why kept() reports none at
    // the end.
    core.speech.reset_locked();
  }
  stored = retain_dictation_draft(service, owner, token, 20, "no dictation");
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(*stored);
  EXPECT_EQ(kept(), "(none)");
}

}  // namespace records_test
}  // namespace
}  // namespace halvo::voice

namespace halvo::audio {
namespace {
namespace records_test {

// The reason and the text follow opposite rules: a stop reason that is already set stays, while
// the message is overwritten by each later error.
TEST(StreamErrorCallback, LastErrorWinsTheSlotAndTheFirstReasonStays) {
  StreamSignal signal;
  signal.raise_stop(StopReason::FrameLimit);
  record_stream_error(signal, "first");
  record_stream_error(signal, "second");
  EXPECT_EQ(signal.stop_reason.load(), static_cast<std::uint8_t>(StopReason::FrameLimit));
  EXPECT_EQ(signal.stream_error, "second");
  StreamSignal fresh;
  // With no earlier reason, recording the error sets StreamError and the stop flag by itself.
  record_stream_error(fresh, "gone");
  EXPECT_EQ(fresh.stop_reason.load(), static_cast<std::uint8_t>(StopReason::StreamError));
  EXPECT_TRUE(fresh.stop.load());

  // A holder that failed while holding the slot poisoned it: the error is still recorded.
  StreamSignal poisoned;
  // The guard is a temporary that ends with this statement, so the mutex is free again but stays
  // marked as poisoned.
  poisoned.error_mutex.lock().poison();
  ASSERT_TRUE(poisoned.error_mutex.poisoned());
  poisoned.raise_stop(StopReason::PoolExhausted);
  record_stream_error(poisoned, "after poison");
  record_stream_error(poisoned, "last");
  EXPECT_EQ(poisoned.stream_error, "last");
  EXPECT_EQ(poisoned.stop_reason.load(), static_cast<std::uint8_t>(StopReason::PoolExhausted));
  EXPECT_TRUE(poisoned.stop.load());
}

TEST(WavDuration, WholeSecondsAndRemainder) {
  // 72000 frames give 1 whole second and 24000 left over, which at 48000 a second are 500,000,000
  // nanoseconds.
  EXPECT_EQ(wav_duration(48000, 72000), std::chrono::milliseconds(1500));
  // The remainder is divided as an integer, so a third of a second is cut off, not rounded.
  EXPECT_EQ(wav_duration(3, 1), std::chrono::nanoseconds(333'333'333));
  EXPECT_EQ(wav_duration(0, 7), std::chrono::seconds(7));  // a rate of 0 counts as 1
  // Past what nanoseconds hold, the duration stays at their largest instead of wrapping negative.
  EXPECT_EQ(wav_duration(1, std::numeric_limits<std::uint64_t>::max()), std::chrono::nanoseconds::max());
  // Halving the largest count still leaves far more seconds than fit, so the cap has to look at
  // the seconds and not at the frames.
  EXPECT_EQ(wav_duration(2, std::numeric_limits<std::uint64_t>::max()), std::chrono::nanoseconds::max());
  // Just below the cap of 9,223,372,035 whole seconds, where the result must still be exact.
  EXPECT_EQ(wav_duration(1, 9'000'000'000ull), std::chrono::seconds(9'000'000'000ll));
}


}  // namespace records_test
}  // namespace
}  // namespace halvo::audio
