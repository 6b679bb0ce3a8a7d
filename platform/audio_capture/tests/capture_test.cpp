// Microphone capture through two ALSA test devices: the file device over the null device
// (unpaced, byte-exact while its infile lasts) and the paced test plugin.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/wav.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::audio {
namespace {

using namespace std::chrono_literals;
using halvo::testing::TempDir;

// Points ALSA at a private configuration in a private HOME; ALSA caches its configuration per
// process, so the cache is freed each time.
void use_alsa_config(const TempDir& home, const std::string& config) {
  // HOME and ALSA's cached configuration belong to the whole process, so each call replaces the
  // default device for whatever session opens one next. Call it before the start it is meant for.
  home.write(".asoundrc", config);
  ::setenv("HOME", home.path().c_str(), 1);
  snd_config_update_free_global();
}

// The first line defines the plugin type by its library path, the second replaces the default PCM
// with it. Doubled braces come out as single ones. The speed keeps two decimals, so 0.004 would be
// written as 0.00.
std::string plugin_config(const std::string& raw, const std::string& format, unsigned rate, unsigned channels,
                          double speed = 1.0, long eio_after = 0, int eacces = 0) {
  return fmt::format(
      "pcm_type.halvotest {{ lib \"{}\" }}\n"
      "pcm.!default {{ type halvotest file \"{}\" format \"{}\" rate {} channels {} speed {:.2f} eio_after {} eacces {} }}\n",
      halvo::testing::test_artifact("libasound_module_pcm_halvotest.so"), raw, format, rate, channels, speed, eio_after,
      eacces);
}

// The null slave supplies no real audio and no pacing; captured bytes come from the infile, and
// the mandatory output file goes to /dev/null.
std::string file_config(const std::string& raw) {
  return fmt::format("pcm.!default {{ type file slave.pcm \"null\" file \"/dev/null\" infile \"{}\" format \"raw\" }}\n", raw);
}

// Dumps the vector's memory as it stands, so T must be trivially copyable and the bytes match the
// "_LE" format names only on a little-endian host. The explicit length keeps embedded zero bytes.
template <class T>
std::string raw_of(const std::vector<T>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(T));
}

// Returns interleaved samples, two per frame for stereo. One read may deliver less than asked, so
// it loops; an error or an early end trims the vector, and a truncated file then shows as a
// shorter result instead of trailing zeros.
std::vector<float> wav_samples(const std::filesystem::path& path) {
  auto reader = WavSampleReader::open(path);
  EXPECT_TRUE(reader.has_value());
  std::vector<float> all(reader->layout().samples);
  std::size_t got = 0;
  while (got < all.size()) {
    auto n = reader->read(std::span<float>(all.data() + got, all.size() - got));
    if (!n || *n == 0) break;
    got += *n;
  }
  all.resize(got);
  return all;
}

Uuid new_owner() { return *Uuid::random_v4(); }

// gtest builds a new fixture for each test, so sessions and directories are not carried over.
// Member order matters: directory is built from work and service from directory, and destruction
// runs the other way, dropping the fixture's service reference before the temporary directories.
class CaptureTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir work;
  std::filesystem::path directory = std::filesystem::path(work.path()) / "recordings";
  SharedMicrophoneService service = new_microphone_session(directory);
  Uuid owner = new_owner();

  bool ended() {
    auto status = recording_status(*service->core());
    return !is_active(status.phase);
  }
  // A timeout records a test failure but still returns the current status, so callers go on to
  // check it. It watches only the fixture's service; tests that make their own session must wait
  // on that one.
  RecordingStatus wait_ended() {
    EXPECT_TRUE(halvo::testing::wait_for([&] { return ended(); }, 20s));
    return recording_status(*service->core());
  }
  // Gives an empty list while the directory does not exist, where the iterator would throw.
  // Iteration order is unspecified, hence the sort; subdirectories are listed but not entered.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(directory)) return out;
    for (const auto& e : std::filesystem::directory_iterator(directory)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(CaptureTest, PacedStereoMemoGivesOneSegmentThatSoxReadsAndRefusesAnotherOwner) {
  std::vector<float> tone(48000 * 2 * 3);
  // The integer division i / 2 gives both channels of a frame the same value: samples 20 and 21
  // are both frame 10, 0.25 * sin(0.5), about 0.12.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.25f * std::sin(static_cast<float>(i / 2) * 0.05f);
  use_alsa_config(home, plugin_config(work.write("tone.raw", raw_of(tone)), "FLOAT_LE", 48000, 2));
  auto token = start_memo_recording(service, owner, capture_time_now());
  ASSERT_TRUE(token.has_value()) << token.error().message;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return recording_status(*service->core()).phase == MicrophonePhase::Recording; }, 10s));
  // The refusal must leave the running capture alone: the first owner's recording is still metered
  // and stopped normally below.
  auto other = start_memo_recording(service, new_owner(), capture_time_now());
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message, "Stop and save the current recording before recording into another draft.");
  EXPECT_EQ(other.error().kind, AudioErrorKind::Ownership);
  // The tone peaks at 0.25, so a level above 0.5 can only come from a scaled meter, not from the
  // raw peak amplitude.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return recording_status(*service->core()).level > 0.5f; }, 2s));
  std::this_thread::sleep_for(1s);
  auto status = stop_recording(service, owner, std::chrono::steady_clock::now() + 2s);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->phase, MicrophonePhase::Stopped);
  ASSERT_EQ(status->segments->size(), 1u);
  const AudioSegment& segment = status->segments->front();
  EXPECT_FALSE(segment.interrupted);
  // The lower bound is half a second, well under the one-second sleep to allow for slow starts.
  // The upper bound is the three seconds of tone, beyond which there would be nothing to compare
  // with.
  EXPECT_GT(segment.frames, 24000u);
  EXPECT_LT(segment.frames, 48000u * 3);

  auto sidecar = voice::read_bounded_record(segment_manifest_path(directory, *token), kManifestLimitBytes);
  ASSERT_TRUE(sidecar.has_value());
  EXPECT_EQ(sidecar->find(' '), std::string::npos);
  // Each search starts where the previous key was found, so the loop checks the order of the
  // fields as well as their presence.
  std::size_t at = 0;
  for (const char* key : {"\"owner\":", "\"token\":", "\"path\":", "\"format\":{\"sample_rate\":48000,\"channels\":2}",
                          "\"frames\":", "\"captured_unix_nanos\":", "\"captured_offset_seconds\":", "\"sequence\":0",
                          "\"interrupted\":false"}) {
    auto next = sidecar->find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in " << *sidecar;
    at = next;
  }
  auto wav = read_wav(segment.path);
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->frames, segment.frames);
  auto soxi = halvo::testing::run_program("soxi", {.args = {segment.path.string()}});
  // The soxi checks are skipped when the program does not exit with zero; the sample comparison
  // after them runs regardless.
  if (soxi.exit_code == 0) {
    EXPECT_NE(soxi.out.find("Channels       : 2"), std::string::npos) << soxi.out;
    EXPECT_NE(soxi.out.find("Sample Rate    : 48000"), std::string::npos);
    EXPECT_NE(soxi.out.find("32-bit Floating Point PCM"), std::string::npos);
    auto samples = halvo::testing::run_program("soxi", {.args = {"-s", segment.path.string()}});
    EXPECT_EQ(std::stoull(samples.out), segment.frames);
  }
  // The recorded samples are the device's, in order.
  auto recorded = wav_samples(segment.path);
  // std::equal takes its length from the recording alone, so a recording longer than the tone
  // would read past the tone's end. This assertion has to come first.
  ASSERT_GE(tone.size(), recorded.size());
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), tone.begin()));
}

TEST_F(CaptureTest, TenMinuteLimitStopsAtTheExactFrameCountAndThenRefuses) {
  // 599.9 s already recorded in this draft; the unpaced file device delivers the rest at once.
  const std::uint64_t before = 48000ull * 5999 / 10;
  // 4,800 stereo frames are 0.1 s, exactly what the draft has left. Multiples of 1/65536 in this
  // range are exact in a float, so the comparison at the end can demand equality.
  std::vector<float> pattern(4800 * 2);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<float>(i) / 65536.0f;
  use_alsa_config(home, file_config(work.write("pattern.raw", raw_of(pattern))));
  {
    // Plants a finished segment in the session under its mutex, and the block ends the lock before
    // the recording starts. No WAV file is written for it: the limit is reached from the frame
    // count held in memory.
    auto& core = *service->core();
    std::lock_guard lock(core.mutex);
    AudioSegment earlier;
    earlier.owner = owner;
    earlier.token = *Uuid::random_v4();
    earlier.path = segment_wav_path(directory, earlier.token);
    earlier.format = {48000, 2};
    earlier.frames = before;
    // Starting from 4 rather than 0 shows that the next number follows the last segment's sequence
    // (5) and not the number of segments (1).
    earlier.sequence = 4;
    core.session.owner = owner;
    core.session.format = earlier.format;
    // The list is shared and const, so it is replaced as a whole; a status taken earlier keeps the
    // list it already holds.
    core.session.segments = std::make_shared<const std::vector<AudioSegment>>(std::vector{earlier});
  }
  auto token = start_memo_recording(service, owner, capture_time_now());
  ASSERT_TRUE(token.has_value()) << token.error().message;
  auto status = wait_ended();
  EXPECT_EQ(status.phase, MicrophonePhase::LimitReached);
  EXPECT_FALSE(status.failure.has_value());
  ASSERT_EQ(status.segments->size(), 2u);
  const auto& last = status.segments->back();
  // The limit is 48,000 * 600 = 28,800,000 frames and 28,795,200 are taken, which leaves 4,800.
  // The last chunk must be cut to fit, not kept or dropped whole.
  EXPECT_EQ(last.frames, 48000ull * 600 - before);
  EXPECT_EQ(last.sequence, 5u);
  // Reaching the limit marks the segment as interrupted although the status carries no failure, so
  // the flag alone does not mean a device error.
  EXPECT_TRUE(last.interrupted);
  EXPECT_EQ(wav_samples(last.path), pattern);  // byte-exact from the infile

  auto refused = start_memo_recording(service, owner, capture_time_now());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "This memo has reached the ten-minute recording limit.");
  EXPECT_EQ(refused.error().kind, AudioErrorKind::Format);
  EXPECT_EQ(recording_status(*service->core()).phase, MicrophonePhase::LimitReached);
}

// One device format: its ALSA name, the raw bytes fed to the device and the float expected for
// each value, in order. Four values make two stereo frames.
struct FormatCase {
  const char* alsa;
  std::string raw;
  std::vector<float> expected;
};

TEST_F(CaptureTest, EverySampleFormatOfTheDeviceIsConvertedByTheTable) {
  std::vector<FormatCase> cases;
  {
    // Signed values are divided by the size of the negative range, so -32768 gives exactly -1
    // while 32767 stays just below 1.
    std::vector<std::int16_t> s{-32768, 0, 16384, 32767};
    cases.push_back({"S16_LE", raw_of(s), {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}});
  }
  {
    // S24_LE keeps 24 bits in a four-byte container, which is why the samples are int32 values and
    // not packed three-byte ones.
    std::vector<std::int32_t> s{-(1 << 23), 0, 1 << 22, (1 << 23) - 1};
    cases.push_back({"S24_LE", raw_of(s), {-1.0f, 0.0f, 0.5f, static_cast<float>((1 << 23) - 1) * 0x1p-23f}});
  }
  {
    std::vector<std::int32_t> s{INT32_MIN, 0, 1 << 30, -(1 << 30)};
    cases.push_back({"S32_LE", raw_of(s), {-1.0f, 0.0f, 0.5f, -0.5f}});
  }
  {
    // Unsigned formats are centred first: (192 - 128) / 128 = 0.5, and 128 is silence.
    std::vector<std::uint8_t> s{0, 128, 192, 255};
    cases.push_back({"U8", raw_of(s), {-1.0f, 0.0f, 0.5f, 127.0f / 128.0f}});
  }
  {
    // The 1.5 must come back unchanged: float input is not clipped to the range -1 to 1.
    std::vector<float> s{-1.0f, 0.0f, 0.5f, 1.5f};
    cases.push_back({"FLOAT_LE", raw_of(s), s});
  }
  {
    std::vector<double> s{-1.0, 0.0, 0.5, 0.1};
    cases.push_back({"FLOAT64_LE", raw_of(s), {-1.0f, 0.0f, 0.5f, static_cast<float>(0.1)}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alsa);
    // A session and directory per format let each case expect exactly one segment, and keep the
    // formats from meeting in one draft.
    auto svc = new_microphone_session(directory / c.alsa);
    use_alsa_config(home, plugin_config(work.write(std::string(c.alsa) + ".raw", c.raw), c.alsa, 8000, 2, 20.0));
    auto token = start_memo_recording(svc, owner, capture_time_now());
    ASSERT_TRUE(token.has_value()) << token.error().message;
    // The wait also ends when the capture dies early, so a device failure is reported through the
    // checks below with its own message and not as a ten-second timeout.
    ASSERT_TRUE(halvo::testing::wait_for(
        [&] { return recording_status(*svc->core()).elapsed >= 500ms || !is_active(recording_status(*svc->core()).phase); },
        10s));
    auto status = stop_recording(svc, owner, std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(status.has_value()) << status.error().message;
    ASSERT_EQ(status->segments->size(), 1u) << (status->failure ? status->failure->message : "");
    auto samples = wav_samples(status->segments->front().path);
    // The capture runs far past the two frames in the raw file, so only the leading samples are
    // compared; the size check keeps the indexing in range.
    ASSERT_GE(samples.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(samples[i], c.expected[i]) << i;
  }
}

TEST_F(CaptureTest, DeviceFailuresEndTheCaptureWithTheirKinds) {
  std::vector<std::int16_t> quiet(8000 * 2, 100);
  const auto raw = work.write("quiet.raw", raw_of(quiet));
  {
    SCOPED_TRACE("EIO after 3000 frames");
    // The device fails after 3,000 frames, and exactly those must survive: the segment's count and
    // the WAV header have to agree on 3,000.
    use_alsa_config(home, plugin_config(raw, "S16_LE", 8000, 2, 4.0, 3000));
    ASSERT_TRUE(start_memo_recording(service, owner, capture_time_now()).has_value());
    auto status = wait_ended();
    EXPECT_EQ(status.phase, MicrophonePhase::Interrupted);
    ASSERT_TRUE(status.failure.has_value());
    EXPECT_EQ(status.failure->message, "The microphone stream was interrupted. The completed audio and transcript were retained.");
    EXPECT_EQ(status.failure->kind, AudioErrorKind::Device);
    ASSERT_EQ(status.segments->size(), 1u);
    EXPECT_EQ(status.segments->front().frames, 3000u);
    EXPECT_TRUE(status.segments->front().interrupted);
    EXPECT_EQ(read_wav(status.segments->front().path)->frames, 3000u);
  }
  {
    SCOPED_TRACE("a NaN sample");
    // The first block left a segment in the fixture's service, so this and the following blocks
    // use their own sessions to count from zero.
    auto svc = new_microphone_session(directory / "nan");
    std::vector<float> samples(8000 * 2, 0.1f);
    // 12001 = 6000 * 2 + 1, the second channel of that frame, so the check for bad values has to
    // cover every channel and not just the first.
    samples[12001] = std::numeric_limits<float>::quiet_NaN();  // frame 6000, in the second period
    use_alsa_config(home, plugin_config(work.write("nan.raw", raw_of(samples)), "FLOAT_LE", 8000, 2, 4.0));
    ASSERT_TRUE(start_memo_recording(svc, owner, capture_time_now()).has_value());
    ASSERT_TRUE(halvo::testing::wait_for([&] { return !is_active(recording_status(*svc->core()).phase); }, 10s));
    auto status = recording_status(*svc->core());
    EXPECT_EQ(status.phase, MicrophonePhase::Interrupted);
    ASSERT_TRUE(status.failure.has_value());
    EXPECT_EQ(status.failure->message, "The microphone stream was interrupted. The completed audio and transcript were retained.");
    ASSERT_EQ(status.segments->size(), 1u);
    // Frames 0 to 5999 precede the bad one, so 6,000 is the most that can be kept; less is fine,
    // since the cut falls on a chunk.
    EXPECT_LT(status.segments->front().frames, 6001u);  // nothing after the bad sample's chunk
  }
  {
    SCOPED_TRACE("EACCES at open");
    auto svc = new_microphone_session(directory / "denied");
    use_alsa_config(home, plugin_config(raw, "S16_LE", 8000, 2, 1.0, 0, 1));
    // The start succeeds even though the device refuses to open. Open errors arrive later through
    // the status, so a caller must watch the phase and not rely on the start's result alone.
    ASSERT_TRUE(start_memo_recording(svc, owner, capture_time_now()).has_value());
    ASSERT_TRUE(halvo::testing::wait_for([&] { return !is_active(recording_status(*svc->core()).phase); }, 10s));
    auto status = recording_status(*svc->core());
    EXPECT_EQ(status.phase, MicrophonePhase::Failed);
    ASSERT_TRUE(status.failure.has_value());
    EXPECT_EQ(status.failure->kind, AudioErrorKind::PermissionDenied);
    EXPECT_EQ(status.microphone_access, 2);
    EXPECT_TRUE(status.segments->empty());
  }
  {
    SCOPED_TRACE("no device");
    auto svc = new_microphone_session(directory / "none");
    // Relies on the machine having no sound card with index 29.
    use_alsa_config(home, "pcm.!default { type hw card 29 }\n");
    ASSERT_TRUE(start_memo_recording(svc, owner, capture_time_now()).has_value());
    ASSERT_TRUE(halvo::testing::wait_for([&] { return !is_active(recording_status(*svc->core()).phase); }, 10s));
    auto status = recording_status(*svc->core());
    ASSERT_TRUE(status.failure.has_value());
    EXPECT_EQ(status.failure->kind, AudioErrorKind::NoDevice) << status.failure->message;
    EXPECT_EQ(status.failure->message, "No microphone input device is available.");
  }
}

TEST_F(CaptureTest, StopBarrierDeadlineAndAZeroFrameStartLeaveNoFiles) {
  std::vector<std::int16_t> quiet(8000 * 2, 0);
  use_alsa_config(home, plugin_config(work.write("q.raw", raw_of(quiet)), "S16_LE", 8000, 2));
  ASSERT_TRUE(start_memo_recording(service, owner, capture_time_now()).has_value());
  // The deadline has already passed, so the call reports an error at once, yet its stop request
  // stands: nothing else asks this capture to stop, and wait_ended still sees it end.
  auto late = stop_recording(service, owner, std::chrono::steady_clock::now() - 1s);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message, "The microphone is still stopping. Its draft audio remains retained.");
  auto status = wait_ended();
  // The stop follows the start so closely that no audio is retained. Such a start must leave
  // neither a segment in the session nor a file on disk.
  EXPECT_TRUE(status.segments->empty());
  for (const auto& name : names()) EXPECT_FALSE(name.starts_with("halvo-audio-")) << name;
  auto foreign = request_recording_stop(*service->core(), new_owner());
  EXPECT_EQ(foreign.error().message, "This draft does not own the microphone session.");
  // Another owner takes over a session that holds no segments.
  const Uuid next = new_owner();
  ASSERT_TRUE(start_memo_recording(service, next, capture_time_now()).has_value());
  EXPECT_EQ(recording_status(*service->core()).owner, next);
  ASSERT_TRUE(stop_recording(service, next, std::chrono::steady_clock::now() + 5s).has_value());
}

// A dictation whose speech stand-in turns every half second of audio into one more word.
class ScriptedSpeech : public SpeechWorker {
 public:
  // Keeps a reference, so the dictation state must outlive the worker.
  explicit ScriptedSpeech(speech::DictationState& state) : state_(state) {}
  // Counts samples per second over all channels, because send receives interleaved samples.
  void set_format(const PcmFormat& format) override { rate_ = format.sample_rate * format.channels; }
  // With 8,000 Hz mono a word is due every 4,000 samples: 12,000 seen give "word0 word1 word2".
  // The text is rebuilt from the total, so one large chunk may add several words. Before
  // set_format the rate is zero and no words are produced.
  bool send(std::vector<float> samples) override {
    seen_ += samples.size();
    const std::size_t words = rate_ ? seen_ / (rate_ / 2) : 0;
    if (words != words_) {
      words_ = words;
      std::string text;
      for (std::size_t i = 0; i < words; ++i) text += (i ? " word" : "word") + std::to_string(i);
      // The text is built outside the lock. Transcript and revision change together under it, so a
      // reader holding the mutex never sees one without the other.
      std::lock_guard lock(state_.mutex);
      state_.transcript = std::make_shared<const std::string>(text);
      ++state_.speech_revision;
    }
    return true;
  }
  void stop() override {}

 private:
  speech::DictationState& state_;
  std::size_t rate_ = 0, seen_ = 0, words_ = 0;
};

// Gives the dictation the typed text it continues. The test calls it before the start and later
// expects this text and revision back from recovery as the baseline and draft revision.
void bind_draft(MicrophoneCore& core, const std::string& text, std::uint64_t revision) {
  std::lock_guard lock(core.speech.mutex);
  core.speech.binding = speech::TypedDraftBinding{std::make_shared<const std::string>(text), revision,
                                                  speech::DictationComposer(text)};
}

TEST_F(CaptureTest, KilledDictationRecoversInAFreshProcess) {
  std::vector<std::int16_t> voice(8000 * 30, 1000);
  use_alsa_config(home, plugin_config(work.write("voice.raw", raw_of(voice)), "S16_LE", 8000, 1));
  struct Case {
    std::chrono::milliseconds run;
    bool words;
  };
  for (const Case c : {Case{1500ms, true}, Case{0ms, false}}) {
    SCOPED_TRACE(c.run.count());
    const auto dir = directory / fmt::format("kill-{}", c.run.count());
    const std::string typed = "Shopping list:";
    // The child sends one byte through this pipe when it is ready to be killed, so the run time is
    // counted from a known point and not from the fork.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      // Registered after the fork, so the starter exists in the child only. The capture thread
      // also lives there, and SIGKILL ends it without running destructors or a normal stop.
      set_speech_worker_starter([](const std::vector<std::string>&, speech::DictationState& state)
                                    -> Result<std::unique_ptr<SpeechWorker>> { return std::make_unique<ScriptedSpeech>(state); });
      auto svc = new_microphone_session(dir);
      bind_draft(*svc->core(), typed, 7);
      // _exit skips the destructors of the fixture copied by the fork, which would otherwise
      // delete the parent's temporary directories. The parent then reads end of file instead of a
      // byte, and its assertion fails.
      if (!start_recording(svc, owner, capture_time_now(), std::vector<std::string>{}).has_value()) ::_exit(3);
      // The zero-length case skips this wait on purpose, so the kill can land while the capture is
      // still starting.
      if (c.run.count() > 0) {
        // Started: the files exist once the phase is Recording.
        for (int i = 0; i < 2000 && recording_status(*svc->core()).phase != MicrophonePhase::Recording; ++i)
          std::this_thread::sleep_for(5ms);
      }
      (void)!::write(ready[1], "r", 1);
      // The child must never return into the test body, or two processes would go on running the
      // same tests.
      for (;;) std::this_thread::sleep_for(1s);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(c.run);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone before a new session reads the directory it was
    // writing to.
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);

    // The new session shares nothing with the child but the directory, so whatever recovery finds
    // was written to disk before the kill.
    auto fresh = new_microphone_session(dir);
    auto recovered = voice::recover_recording_drafts(*fresh);
    ASSERT_TRUE(recovered.has_value()) << recovered.error().message;
    auto status = recording_status(*fresh->core());
    // How far the child gets before the kill varies from run to run, so this case accepts no
    // segments or an interrupted phase and does not look at the dictation.
    if (!c.words) {
      // Killed before the first checkpoint covered a frame: the empty pair is gone.
      EXPECT_TRUE(status.segments->empty() || status.phase == MicrophonePhase::Interrupted);
      continue;
    }
    EXPECT_EQ(status.phase, MicrophonePhase::Interrupted);
    ASSERT_EQ(status.segments->size(), 1u);
    const auto& segment = status.segments->front();
    EXPECT_EQ(segment.frames, read_wav(segment.path)->frames);
    // 4,000 frames are half a second, the point at which the first word appears.
    EXPECT_GT(segment.frames, 4000u);
    ASSERT_TRUE(status.recovered_dictation);
    // The typed text has no trailing space, yet the draft reads "Shopping list: word0": the
    // separator is added when the journal is rebuilt.
    auto draft = voice::rebuild_dictation_journal(*status.recovered_dictation);
    ASSERT_TRUE(draft.has_value());
    EXPECT_TRUE(draft->starts_with("Shopping list: word0")) << *draft;
    EXPECT_EQ(*status.recovered_dictation->baseline, typed);
    EXPECT_EQ(status.recovered_dictation->draft_revision, 7u);
  }
  set_speech_worker_starter(nullptr);
}

TEST_F(CaptureTest, ARecordedMemoIsSavedAcceptedAndCleanedUp) {
  std::vector<float> tone(16000 * 4);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  use_alsa_config(home, plugin_config(work.write("memo.raw", raw_of(tone)), "FLOAT_LE", 16000, 1, 3.0));
  const CaptureTime started = capture_time_now();
  ASSERT_TRUE(start_memo_recording(service, owner, started).has_value());
  // Waits for three of the tone's four seconds, so the memo is long enough for a meaningful
  // duration line.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return recording_status(*service->core()).elapsed >= 3s; }, 10s));
  auto status = stop_recording(service, owner, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  ASSERT_EQ(status->segments->size(), 1u);

  const auto notes = std::filesystem::path(work.path()) / "Notes";
  const voice::MemoDestinations destinations{notes, notes / "Memos"};
  auto memo = voice::save_memo_audio(destinations, *status->capture_time, "A short memo.", *status->segments, 3);
  ASSERT_TRUE(memo.has_value()) << memo.error().error.message;
  // The expected name is derived from the session's own capture time, the same value given to the
  // save, so the test does not depend on the clock.
  const std::string stem = capture_stem(*status->capture_time);
  EXPECT_EQ(memo->audio_path, notes / "Memos" / (stem + ".wav"));
  // Unlike the soxi checks of the first test, this one requires sox to be installed.
  auto sox = halvo::testing::run_program("sox", {.args = {"--i", "-s", memo->audio_path.string()}});
  ASSERT_EQ(sox.exit_code, 0) << sox.err;
  const std::uint64_t frames = std::stoull(sox.out);
  EXPECT_EQ(frames, status->segments->front().frames);
  std::ifstream in(memo->note_path);
  const std::string note((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(note.starts_with("# Voice memo\n\n")) << note;
  // 56,000 frames at 16,000 Hz would read "Duration: 3.5 seconds".
  EXPECT_NE(note.find(fmt::format("Duration: {:.1f} seconds\n", static_cast<double>(frames) / 16000.0)), std::string::npos) << note;
  // The link is relative to the notes directory, and the angle brackets let the target contain
  // spaces.
  EXPECT_NE(note.find("[Audio recording](<Memos/" + stem + ".wav>)"), std::string::npos) << note;

  // Acceptance comes after the save and takes the hash the save returned. It removes the private
  // recordings, so the memo's own copy has to exist by then.
  auto accepted = voice::accept_saved_audio(*service, owner, *status->segments, memo->source_sha256);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
  for (const auto& name : names())
    EXPECT_FALSE(name.starts_with("halvo-audio-") || name.starts_with("halvo-dictation-")) << name;
  // The cleanup proof then settles the last private pointers.
  auto journal = voice::verify_accepted_audio(destinations, memo->accepted_marker_path);
  ASSERT_TRUE(journal.has_value()) << journal.error().message;
  ASSERT_TRUE(voice::check_recording_cleaned(directory, journal->segments).has_value());
  ASSERT_TRUE(voice::write_recording_receipt(destinations, *journal, voice::cleaned_proof_path(directory, memo->id)));
  auto proofs = voice::scan_cleanup_proofs(directory);
  ASSERT_TRUE(proofs.has_value()) << proofs.error().message;
  ASSERT_EQ(proofs->size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(voice::accepted_pointer_path(directory, memo->id)));
  EXPECT_TRUE(std::filesystem::exists(memo->accepted_marker_path));
}

TEST(SampleConversion, TableValues) {
  EXPECT_EQ(convert_sample_i8(-128), -1.0f);
  EXPECT_EQ(convert_sample_u16(0), -1.0f);
  // 2^23 is the midpoint of the unsigned 24-bit range and therefore silence.
  EXPECT_EQ(convert_sample_u24(1u << 23), 0.0f);
  EXPECT_EQ(convert_sample_u32(0), -1.0f);
  // Read as a plain int32 this is 16,777,215; as a 24-bit value it is -1, which divided by 2^23
  // gives the smallest negative step.
  EXPECT_EQ(convert_sample_i24(0x00FFFFFF), -0x1p-23f);  // sign taken from bit 23
  // A double beyond float range is not clamped to a valid sample; the result stays non-finite, so
  // a check after the conversion can still detect it.
  EXPECT_FALSE(std::isfinite(convert_sample_f64(1e300)));
}

}  // namespace
}  // namespace halvo::audio
