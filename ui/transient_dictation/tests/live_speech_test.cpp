// The recordings' speech starter against the stand-in speech server: the server is found through
// its service record as the product finds it, and the words it recognises reach the recording's
// dictation state, which the pane and chat dictation read.

#include "ui/transient_dictation/live_speech.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/child_process.h"
#include "platform/local_models/model_service.h"
#include "platform/local_models/service_client.h"
#include "testing/run_program.h"
#include "testing/speech_stand_in.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::transient_dictation {
namespace {
namespace live_speech_test {

using namespace std::chrono_literals;

// 48 kHz stereo float samples of espeak-ng saying `words`, then silence that ends the utterance.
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
  samples.resize(samples.size() + 48000 * 2, 0.0f);
  return samples;
}

TEST(LiveSpeech, RecognisedWordsReachTheRecordingsDictationState) {
  testing::TempDir temp;
  const std::string run = temp / "run";
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  auto script = temp.write("script.txt", "200 0 Hello   world\n");
  ::setenv("MODEL_STAND_IN_SCRIPT", script.c_str(), 1);
  auto server = testing::start_speech_stand_in();
  ::unsetenv("MODEL_STAND_IN_SCRIPT");
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = server->port;
  local_models::ServiceRecord record;
  record.schema = std::string(local_models::kSpeechSchema);
  record.pid = static_cast<std::uint32_t>(server->pid);
  record.port = port;
  record.model = "m";
  record.endpoint = std::string(local_models::kLoopbackEndpointPrefix) + std::to_string(port);
  record.startedAt = local_models::format_started_at(std::chrono::system_clock::now());
  ASSERT_TRUE(local_models::write_service_record(local_models::LocalModel::Speech, record));

  speech::DictationState dictation;
  auto worker = live_speech_starter()({}, dictation);
  ASSERT_TRUE(worker) << worker.error().message;
  (*worker)->set_format(audio::PcmFormat{48000, 2});
  const auto samples = spoken(temp, "hello world");
  constexpr std::size_t kChunk = 4800 * 2;
  for (std::size_t i = 0; i < samples.size(); i += kChunk)
    ASSERT_TRUE((*worker)->send(std::vector<float>(samples.begin() + i, samples.begin() + std::min(samples.size(), i + kChunk))));
  const auto seen = [&] {
    std::lock_guard lock(dictation.mutex);
    return std::make_pair(*dictation.transcript, dictation.speech_revision);
  };
  // Words recognised after the last sample arrive with the stop, which waits for them.
  (void)testing::wait_for([&] { return seen().first == "Hello world"; }, 5s, 50ms);
  (*worker)->stop();
  EXPECT_EQ(seen().first, "Hello world");
  EXPECT_GT(seen().second, 0u);

  ::kill(server->pid, SIGTERM);
  (void)wait_child(server->pid, 5s);
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace live_speech_test
}  // namespace
}  // namespace halvo::transient_dictation
