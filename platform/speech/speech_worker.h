#pragma once
// The speech worker: cuts the captured stream into utterances, sends each as a 16 kHz mono WAV
// to the local speech server and merges the words into the live transcript.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "platform/local_models/service_client.h"
#include "platform/speech/speech_state.h"

namespace halvo::speech {

inline constexpr float kSilenceRms = 0.012f;
inline constexpr double kMaxUtteranceSeconds = 25.0;
inline constexpr double kMinCommitSeconds = 1.0;
inline constexpr double kCommitSilenceSeconds = 0.7;
inline constexpr double kInterimSeconds = 2.0;
inline constexpr double kNewUtteranceSeconds = 0.3;
inline constexpr std::uint32_t kServerRate = 16000;
inline constexpr int kRecognitionTimeoutSeconds = 8;
inline constexpr std::size_t kMaxTranscriptUtf16Units = 65536;
inline constexpr auto kStopAcknowledgeDeadline = std::chrono::milliseconds(3500);

inline constexpr std::string_view kSpeechNotSetUp =
    "On-device speech is not set up yet. Run `halvo-glaze models setup speech` once; the model is stored privately "
    "in your data directory.";
inline constexpr std::string_view kTranscriptLimit =
    "Speech recognition exceeded its transcript limit. Existing words and audio were retained.";

struct FormatMessage {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};
struct SamplesMessage {
  std::vector<float> samples;  // interleaved by channel
};
struct StopMessage {};
using SpeechMessage = std::variant<FormatMessage, SamplesMessage, StopMessage>;

// An unbounded queue whose receiver sees it closed when every sender is gone.
class SpeechQueue;

class SpeechWorker {
 public:
  SpeechWorker(SpeechWorker&&) noexcept;
  SpeechWorker& operator=(SpeechWorker&&) noexcept;
  ~SpeechWorker();
  // False when the worker has ended.
  bool send(SpeechMessage message);
  const std::shared_ptr<SpeechState>& state() const { return state_; }

 private:
  friend Result<SpeechWorker> start_speech_worker_on(const local_models::ServiceRecord&,
                                                     const std::vector<std::string>&, std::shared_ptr<SpeechState>);
  friend void stop_speech_worker(SpeechWorker);
  SpeechWorker() = default;
  std::shared_ptr<SpeechQueue> queue_;
  std::shared_ptr<SpeechState> state_;
};

// Finds (or starts) the speech server, then starts the thread "halvo-speech-service".
Result<SpeechWorker> start_speech_worker(const std::vector<std::string>& vocabulary, std::shared_ptr<SpeechState> state);
// The same against a known server.
Result<SpeechWorker> start_speech_worker_on(const local_models::ServiceRecord& server,
                                            const std::vector<std::string>& vocabulary,
                                            std::shared_ptr<SpeechState> state);
// Sends Stop, waits at most 3.5 s for the acknowledgement, then finishes the state.
void stop_speech_worker(SpeechWorker worker);

// The pieces of the worker, for its callers and tests.
std::vector<float> down_mix(const std::vector<float>& interleaved, std::uint32_t channels);
float rms(const std::vector<float>& mono);
std::vector<float> resample_to_server_rate(const std::vector<float>& mono, std::uint32_t rate);
std::string wav_body(const std::vector<float>& mono16k);
std::string clean_recognised_text(std::string_view text);
std::size_t utf16_length(std::string_view utf8);
// Merges a cleaned recognition starting at `start_seconds` into the transcript.
void merge_recognition(LiveTranscript& transcript, const std::string& text, double start_seconds);

}  // namespace halvo::speech
