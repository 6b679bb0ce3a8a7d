/*
 * Checks the speech worker at two levels. The audio, text and merge helpers are called directly
 * with small inputs. The worker tests run the real thread against a child process acting as the
 * speech server, feed it synthesised or near-silent audio and then look at the shared state and at
 * the requests the server logged. Those tests need espeak-ng and sox under /usr/bin when they use
 * spoken words.
 */
#include "platform/speech/speech_worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/child_process.h"
#include "platform/local_models/model_service.h"
#include "testing/run_program.h"
#include "testing/speech_stand_in.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::speech {
namespace {

// The odd fifth sample checks the incomplete frame, and 1.5 and -1.5 check clipping. The samples
// are compared after the 44 header bytes; -1.5 becomes -32767 because scaling uses 32767 on both
// sides.
TEST(SpeechAudio, DownMixesResamplesAndWritesTheWavBody) {
  EXPECT_EQ(down_mix({0.2f, 0.4f, 1.0f, 0.0f, 0.5f}, 2), (std::vector<float>{0.3f, 0.5f, 0.5f}));
  EXPECT_EQ(resample_to_server_rate(std::vector<float>(48000, 0.1f), 48000).size(), 16000u);
  std::vector<float> same{0.1f, 0.2f};
  // Audio already at the server's rate must come back unchanged, without interpolation.
  EXPECT_EQ(resample_to_server_rate(same, 16000), same);
  auto wav = wav_body({1.5f, -1.5f, 0.5f});
  ASSERT_EQ(wav.size(), 44u + 6u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  std::int16_t samples[3];
  std::memcpy(samples, wav.data() + 44, 6);
  EXPECT_EQ(samples[0], 32767);
  EXPECT_EQ(samples[1], -32767);
  EXPECT_EQ(samples[2], 16383);
  EXPECT_FLOAT_EQ(rms({}), 0.0f);
}

TEST(SpeechText, CleansBracketedSpansAndCountsUtf16) {
  EXPECT_EQ(clean_recognised_text("(music) [noise]"), "");
  EXPECT_EQ(clean_recognised_text(" hello (cough)  world "), "hello world");
  // A closing bracket without an opener is ordinary text and must survive.
  EXPECT_EQ(clean_recognised_text("hello ) world"), "hello ) world");
  EXPECT_EQ(clean_recognised_text("a ((b) c) d"), "a d");
  // One unit for the letter and two for the four-byte character.
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u);
}

TEST(SpeechMerge, FollowsTheUtteranceRules) {
  struct Case {
    std::string pending;
    double pending_start;
    std::string text;
    double start;
    std::string committed;  // after the merge
    std::string new_pending;
  };
  // Rows with equal starts isolate the word comparison: a longer text replaces the pending one, a
  // shorter one commits it only if its leading words differ. The 1.2 and 1.3 starts lie on either
  // side of the 0.3 s threshold. The last row has a late start but no words, so nothing may
  // change.
  const Case cases[] = {
      {"hello there", 0.0, "hello there my friend", 0.0, "", "hello there my friend"},
      {"Hello there friend", 0.0, "hello there", 0.0, "", "hello there"},
      {"hello there friend", 0.0, "goodbye now", 0.0, "hello there friend", "goodbye now"},
      {"one two", 1.0, "One", 1.2, "", "One"},
      {"one two", 1.0, "three", 1.2, "one two", "three"},
      {"one two", 1.0, "three four", 1.3, "one two", "three four"},
      {"", 0.0, "first", 0.0, "", "first"},
      {"pending words", 0.0, "...", 2.0, "", "pending words"},
  };
  for (const auto& c : cases) {
    LiveTranscript t;
    t.pending = c.pending;
    t.pending_start = c.pending_start;
    t.has_pending = !c.pending.empty();
    merge_recognition(t, c.text, c.start);
    EXPECT_EQ(t.committed, c.committed) << c.text;
    EXPECT_EQ(t.pending, c.new_pending) << c.text;
  }
}

// The stand-in speech server on a port of its own, ended with the test.
struct SpeechServer {
  // Must stay the first member, since `log` is built from it during initialisation.
  testing::TempDir temp;
  std::string log = temp / "log";
  pid_t pid = -1;
  local_models::ServiceRecord record;

  explicit SpeechServer(const std::string& script) {
    std::filesystem::create_directories(log);
    auto script_path = temp.write("script.txt", script);
    ::setenv("MODEL_STAND_IN_SCRIPT", script_path.c_str(), 1);
    ::setenv("MODEL_STAND_IN_LOG", log.c_str(), 1);
    // The child takes script and log folder from the environment, so both are set before the start
    // and removed right after it, which keeps them from later children.
    auto started = testing::start_speech_stand_in();
    ::unsetenv("MODEL_STAND_IN_SCRIPT");
    ::unsetenv("MODEL_STAND_IN_LOG");
    EXPECT_TRUE(started) << (started ? "" : started.error());
    // An expectation cannot abort a constructor's caller, so a failed start leaves `pid` at -1.
    if (!started) return;
    pid = started->pid;
    record.port = started->port;
  }
  ~SpeechServer() {
    // Essential, because `kill` with -1 would signal every process the user may signal. Members
    // are destroyed after this body, so the child is waited for while `temp` still exists.
    if (pid < 0) return;
    ::kill(pid, SIGTERM);
    (void)wait_child(pid, std::chrono::seconds(5));
  }
  std::vector<std::string> inference_requests() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(log)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Other requests in the log must not disturb the counts the tests compare.
      if (request.starts_with("POST /inference ")) out.push_back(request);
    }
    return out;
  }
};

// Owner, token and an active phase are all required: without them the worker sends no request and
// drops any answer.
std::shared_ptr<SpeechState> recording_state() {
  auto state = std::make_shared<SpeechState>();
  state->owner = Uuid::random_v4().value();
  state->token = Uuid::random_v4().value();
  state->phase = kPhaseRecording;
  return state;
}

// 48 kHz stereo float samples of espeak-ng saying the words, then 0.8 s of silence.
std::vector<float> spoken(const testing::TempDir& temp, const std::string& words) {
  auto wav = temp / "spoken.wav";
  auto raw = temp / "spoken.f32";
  EXPECT_EQ(testing::run_program("/usr/bin/espeak-ng", {.args = {"-w", wav, words}}).exit_code, 0);
  EXPECT_EQ(testing::run_program("/usr/bin/sox", {.args = {wav, "-r", "48000", "-c", "2", "-e", "floating-point", "-b",
                                                           "32", "-t", "raw", raw}})
                .exit_code,
            0);
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  // 76800 floats are 38400 stereo frames, or 0.8 s. That exceeds the 0.7 s of silence that ends an
  // utterance, so the words are recognised without waiting for Stop.
  samples.resize(samples.size() + 48000 * 2 * 8 / 10, 0.0f);
  return samples;
}

void feed(SpeechWorker& worker, const std::vector<float>& samples) {
  // The format goes first, as samples before it are ignored. A failed assertion here leaves only
  // this helper, not the calling test.
  ASSERT_TRUE(worker.send(FormatMessage{48000, 2}));
  // 4800 stereo frames, or 0.1 s, so the silence after the words spans several chunks.
  constexpr std::size_t kChunk = 4800 * 2;
  for (std::size_t i = 0; i < samples.size(); i += kChunk)
    ASSERT_TRUE(worker.send(SamplesMessage{std::vector<float>(
        samples.begin() + i, samples.begin() + std::min(samples.size(), i + kChunk))}));
}

TEST(SpeechWorker, TranscribesOneUtteranceAsOneSixteenKilohertzRequest) {
  SpeechServer server("200 0 Hello   world (cough)\n");
  auto state = recording_state();
  auto worker = start_speech_worker_on(server.record, {"Halvo", "GLAZE"}, state);
  ASSERT_TRUE(worker.has_value());
  feed(*worker, spoken(server.temp, "hello world"));
  // Waiting before the stop shows that trailing silence alone completed the utterance. Stop then
  // finds no new speech, which is why exactly one request is expected later.
  ASSERT_TRUE(testing::wait_for([&] { return *snapshot_speech_state(*state).text == "Hello world"; }));
  stop_speech_worker(std::move(*worker));
  EXPECT_EQ(*snapshot_speech_state(*state).text, "Hello world");
  EXPECT_EQ(state->phase, kPhaseStopping);

  auto requests = server.inference_requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  const std::string file_head = "Content-Type: audio/wav\r\n\r\n";
  const std::string tail = "\r\n--halvovoiceboundary7f3a--\r\n";
  auto wav_start = request.find(file_head) + file_head.size();
  ASSERT_TRUE(request.ends_with(tail));
  std::string wav = request.substr(wav_start, request.size() - tail.size() - wav_start);
  auto body_start = request.find("\r\n\r\n") + 4;
  // The body is rebuilt from the extracted WAV and the joined vocabulary, so boundary, fields and
  // prompt are compared byte for byte.
  EXPECT_EQ(request.substr(body_start), local_models::transcription_body(wav, "Halvo, GLAZE"));
  EXPECT_EQ((wav.size() - 44) % 2, 0u);
  auto wav_path = server.temp.write("sent.wav", wav);
  // sox reads the header independently of `wav_body`, which confirms channel count, rate and
  // sample width.
  auto info = testing::run_program("/usr/bin/sox", {.args = {"--i", wav_path}});
  EXPECT_NE(info.out.find("Channels       : 1"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Sample Rate    : 16000"), std::string::npos);
  EXPECT_NE(info.out.find("16-bit"), std::string::npos);
}

TEST(SpeechWorker, StartingWithoutAServerAsksForTheSetUp) {
  // Runtime and data folders point into a fresh directory, so the result does not depend on what
  // the user has set up.
  testing::TempDir temp;
  ::setenv("XDG_RUNTIME_DIR", (temp / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
  ::unsetenv("TOLV_SOCKET");
  auto worker = start_speech_worker({}, recording_state());
  ASSERT_FALSE(worker.has_value());
  EXPECT_EQ(worker.error().message, kSpeechNotSetUp);
}

TEST(SpeechWorker, SilenceSendsNoRequest) {
  SpeechServer server("200 0 never\n");
  auto state = recording_state();
  auto worker = start_speech_worker_on(server.record, {}, state);
  ASSERT_TRUE(worker.has_value());
  // Three seconds of stereo at a level of 0.001, well below the 0.012 threshold. `speech_seen`
  // stays false, so even the last recognition at Stop returns before a request.
  feed(*worker, std::vector<float>(48000 * 2 * 3, 0.001f));
  stop_speech_worker(std::move(*worker));
  EXPECT_TRUE(server.inference_requests().empty());
  EXPECT_EQ(*snapshot_speech_state(*state).text, "");
}

TEST(SpeechWorker, ALateFailureNeverTouchesTheNextDictation) {
  SpeechServer server("500 5000 late\n");
  auto state = recording_state();
  auto worker = start_speech_worker_on(server.record, {}, state);
  ASSERT_TRUE(worker.has_value());
  feed(*worker, spoken(server.temp, "hello world"));
  // The request must be under way before the stop, or there would be no late answer to test.
  ASSERT_TRUE(testing::wait_for([&] { return server.inference_requests().size() == 1; }));
  stop_speech_worker(std::move(*worker));  // gives up after 3.5 s; the request is still running
  {
    std::lock_guard guard(state->lock);
    EXPECT_EQ(state->phase, kPhaseStopping);
    // The session starts the next dictation on the same state.
    state->owner = Uuid::random_v4().value();
    // New identity and revision make the pending answer stale although the phase is again one that
    // accepts text.
    state->token = Uuid::random_v4().value();
    state->phase = kPhaseRecording;
    ++state->revision;
  }
  // The worker holds its own reference to the state until it has handled the late answer.
  ASSERT_TRUE(testing::wait_for([&] { return state.use_count() == 1; }, std::chrono::seconds(15)));
  // Read only after the worker has let go of the state, so a wrongly applied failure would be
  // visible here.
  auto after = snapshot_speech_state(*state);
  EXPECT_EQ(after.phase, kPhaseRecording);
  EXPECT_FALSE(after.error.has_value()) << after.error.value_or("");
}

}  // namespace
}  // namespace halvo::speech
