#pragma once
// The recording service of one recording directory: its session, the shared state of a running
// capture, the recovery of unfinished recordings and the dictation persist. The capture itself
// (device, thread, start and stop) is the audio capture component's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/poisonable_mutex.h"
#include "platform/voice_records/dictation_records.h"
#include "platform/voice_records/segments.h"

namespace halvo::audio {

enum class MicrophonePhase : std::uint8_t {
  Idle = 0,
  Starting = 1,
  Opening = 2,
  Recording = 3,
  Stopping = 4,
  Stopped = 5,
  Interrupted = 6,
  LimitReached = 7,
  Failed = 8,
};
inline bool is_active(MicrophonePhase phase) {
  return phase >= MicrophonePhase::Starting && phase <= MicrophonePhase::Stopping;
}

enum class StopReason : std::uint8_t { None = 0, PoolExhausted = 1, FrameLimit = 2, StreamError = 3 };

// Shared by the audio callback, the capture thread and the session.
struct StreamControl {
  std::atomic<std::uint64_t> frames_captured{0};
  // Poisoned when a holder failed mid-change; the error callback takes it over as it is.
  PoisonableMutex error_mutex;
  std::optional<std::string> stream_error;  // guarded by error_mutex
  std::atomic<float> level{0.0f};
  std::atomic<bool> stop{false};
  std::atomic<std::uint8_t> stop_reason{0};

  // The first reason wins; the stop flag is raised after trying to set it.
  void raise_stop(StopReason reason) {
    std::uint8_t none = 0;
    stop_reason.compare_exchange_strong(none, static_cast<std::uint8_t>(reason));
    stop.store(true);
  }
};
// The same shared capture state under the name the stream's callbacks use for it.
using StreamSignal = StreamControl;

// The stream's error callback: the last error reported wins the slot, the first reason wins
// the end reason, and the stop flag is raised so later audio is dropped. A poisoned slot is
// written all the same: the callback never fails.
inline void record_stream_error(StreamSignal& signal, std::string error) {
  {
    auto guard = signal.error_mutex.lock();
    signal.stream_error = std::move(error);
  }
  signal.raise_stop(StopReason::StreamError);
}
using SharedSegments = std::shared_ptr<const std::vector<AudioSegment>>;

struct MicrophoneSession {
  std::optional<AudioError> failure;
  std::optional<CaptureTime> capture_time;
  SharedSegments segments = std::make_shared<const std::vector<AudioSegment>>();
  std::shared_ptr<StreamControl> stream;
  speech::SharedRecovered recovered_dictation;
  std::optional<PcmFormat> format;
  std::optional<Uuid> owner;
  std::optional<RecordingToken> token;
  bool saved_cleanup_pending = false;
  std::uint8_t microphone_access = 0;
  MicrophonePhase phase = MicrophonePhase::Idle;
};

// Shared by the service, its callers and the capture thread.
struct MicrophoneCore {
  speech::DictationState speech;
  std::mutex mutex;  // guards session
  MicrophoneSession session;
  std::condition_variable changed;
};

struct RecordingStatus {
  std::optional<AudioError> failure;
  std::optional<Uuid> speech_owner;
  std::optional<RecordingToken> speech_token;
  std::string transcript;
  std::uint64_t speech_revision = 0;
  std::chrono::nanoseconds elapsed{0};
  float level = 0.0f;
  SharedSegments segments;
  std::optional<CaptureTime> capture_time;
  std::optional<Uuid> owner;
  std::optional<RecordingToken> token;
  std::uint8_t microphone_access = 0;
  MicrophonePhase phase = MicrophonePhase::Idle;
  speech::SharedRecovered recovered_dictation;
};

class MicrophoneService {
 public:
  // MicrophoneService::new: a fresh session and speech state over the recording directory.
  explicit MicrophoneService(std::filesystem::path directory);
  const std::filesystem::path& directory() const { return directory_; }
  const std::shared_ptr<MicrophoneCore>& core() const { return core_; }
  // Serialises the dictation persist, the saved-audio accept and the cleanup.
  std::mutex& persistence_lock() const { return *persistence_; }

 private:
  std::filesystem::path directory_;
  std::shared_ptr<MicrophoneCore> core_;
  std::shared_ptr<std::mutex> persistence_;
};
using SharedMicrophoneService = std::shared_ptr<MicrophoneService>;

// A new, idle service for one draft owner's recording directory.
SharedMicrophoneService new_microphone_session(std::filesystem::path directory);

// Under the session lock: the status snapshot (takes the speech state lock inside).
RecordingStatus status_locked(MicrophoneCore& core);
RecordingStatus recording_status(MicrophoneCore& core);

// Resets the session and the speech state after a saved recording's cleanup (session lock held).
void reset_session_locked(MicrophoneCore& core);

}  // namespace halvo::audio

namespace halvo::speech {

// Makes the current dictation durable for `segment` (capture ticks and the stop barrier).
audio::AudioResult<void> persist_dictation_recovery(const std::filesystem::path& directory,
                                                    const audio::MicrophoneService& service,
                                                    const audio::AudioSegment& segment);

}  // namespace halvo::speech

namespace halvo::voice {

// Rebuilds the session from the unfinished recordings of the service's directory.
audio::AudioResult<void> recover_recording_drafts(audio::MicrophoneService& service);

// The same persist under the name the dictation views use.
inline audio::AudioResult<void> write_dictation_recovery(const audio::MicrophoneService& service,
                                                         const audio::AudioSegment& segment) {
  return speech::persist_dictation_recovery(service.directory(), service, segment);
}

}  // namespace halvo::voice
