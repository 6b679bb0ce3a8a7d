#pragma once
// Microphone capture: starting a recording into a draft, the capture thread that writes one WAV
// segment per start, the level meter, the ten-minute limit and the durable stop barrier.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/voice_records/microphone_service.h"

namespace halvo::audio {

inline constexpr std::size_t kChunkSamples = 8'192;
inline constexpr std::size_t kChunkPool = 128;
inline constexpr auto kCheckpointInterval = std::chrono::milliseconds(250);
inline constexpr auto kChunkWait = std::chrono::milliseconds(25);

// The live speech recognition a dictation feeds; the speech service provides it.
class SpeechWorker {
 public:
  virtual ~SpeechWorker() = default;
  virtual void set_format(const PcmFormat& format) = 0;
  // A copy of the captured samples; false when the worker can take no more.
  virtual bool send(std::vector<float> samples) = 0;
  virtual void stop() = 0;
};
using SpeechWorkerStarter = std::function<Result<std::unique_ptr<SpeechWorker>>(
    const std::vector<std::string>& vocabulary, speech::DictationState& state)>;
// Registers how a dictation starts its speech worker (process-wide); none: dictation fails.
void set_speech_worker_starter(SpeechWorkerStarter starter);

AudioResult<RecordingToken> start_recording(const SharedMicrophoneService& service, const Uuid& owner,
                                            const CaptureTime& capture_time,
                                            std::optional<std::vector<std::string>> vocabulary);
inline AudioResult<RecordingToken> start_memo_recording(const SharedMicrophoneService& service, const Uuid& owner,
                                                        const CaptureTime& capture_time) {
  return start_recording(service, owner, capture_time, std::nullopt);
}
AudioResult<void> request_recording_stop(MicrophoneCore& core, const Uuid& owner);
std::expected<void, std::string> request_recording_stop_message(MicrophoneCore& core, const Uuid& owner);
AudioResult<RecordingStatus> stop_recording(const SharedMicrophoneService& service, const Uuid& owner,
                                            std::chrono::steady_clock::time_point deadline);

// A caller's handle on the running capture: dropping the last one raises its stop flag.
class MicrophoneHandle {
 public:
  explicit MicrophoneHandle(MicrophoneCore& core);
  ~MicrophoneHandle();
  MicrophoneHandle(const MicrophoneHandle&) = delete;
  MicrophoneHandle& operator=(const MicrophoneHandle&) = delete;

 private:
  std::shared_ptr<StreamControl> control_;
};
using SharedMicrophoneHandle = std::shared_ptr<MicrophoneHandle>;
SharedMicrophoneHandle microphone_handle(MicrophoneCore& core);
inline void release_microphone_handle(SharedMicrophoneHandle& handle) { handle.reset(); }

// The sample conversions of the capture (exposed for their table test).
float convert_sample_i8(std::int8_t x);
float convert_sample_i16(std::int16_t x);
float convert_sample_i24(std::int32_t x);
float convert_sample_i32(std::int32_t x);
float convert_sample_u8(std::uint8_t x);
float convert_sample_u16(std::uint16_t x);
float convert_sample_u24(std::uint32_t x);
float convert_sample_u32(std::uint32_t x);
float convert_sample_f64(double x);

}  // namespace halvo::audio
