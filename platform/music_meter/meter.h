#pragma once
// The music panel's audio meter: the panel states what it wants (a `MeterIntent`), the
// controller hands the newest intent to one worker thread, "halvo-music-meter", which applies it
// to the provider's back end and publishes level samples, and the panel reads the latest sample.
// Every post gives a receipt; shutdown uses the receipt of its last intent to confirm that the
// native side has cleaned up. Failures never stop the panel: the level then reads zero.
//
// On Linux the back end is `LinuxMusicMeter`, which has no live capture: its level stays zero.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <mutex>
#include "foundation/result.h"

namespace halvo::music_meter {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kPoisoned = "The Music audio meter controller could not retain its worker state.";
inline constexpr std::string_view kClosing = "The Music audio meter controller is closing.";
inline constexpr std::string_view kWorkerNotStarted = "The Music audio meter worker could not start. Its level is zero.";
inline constexpr std::string_view kCleanupUnknown = "The Music audio meter worker failed. Native cleanup is not confirmed.";
inline constexpr std::string_view kLiveReceipt = "A live Music audio meter request cannot confirm shutdown.";
inline constexpr std::string_view kDeadlineRange = "The Music audio meter cleanup deadline is outside the supported range.";
inline constexpr std::string_view kSuperseded = "A newer Music audio meter intent superseded this cleanup receipt.";
inline constexpr std::string_view kNotConfirmed =
    "The Music audio meter is still starting or stopping. Native cleanup is not confirmed.";
inline constexpr std::string_view kNoLiveCapture =
    "Live playback audio capture is not implemented on this operating system. The meter remains zero.";
inline constexpr std::string_view kNoLiveMeter = "This music provider does not have a live audio meter.";
inline constexpr std::string_view kCancelled = "The Music audio meter request was cancelled.";
inline constexpr std::string_view kNewerRequest = "A newer Music audio meter request superseded this one.";
inline constexpr std::string_view kIntentChanged = "The Music audio meter intent changed.";
inline constexpr std::string_view kSequenceExhausted = "Music audio meter identity is exhausted.";
inline constexpr auto kPollEvery = std::chrono::milliseconds(33);
inline constexpr double kLevelStep = 0.004;
inline constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

struct MeterIntent {
  std::uint64_t meter_id = 0;
  std::uint8_t provider = 0;  // 0 Spotify, 1 Apple Music, 2 SoundCloud, 3 VLC
  std::uint8_t shown = 0;
  bool active = false;
  friend bool operator==(const MeterIntent&, const MeterIntent&) = default;
};

struct MeterFailure {
  std::string text;
  std::uint8_t code = 0;  // 0 no capture, 2 cancelled, 3 superseded or changed, 4 worker failed, 6 invalid PCM
};

struct MeterSample {
  std::optional<std::string> failure;
  std::uint64_t meter_id = 0, generation = 0;
  double level = 0;
  bool live = false;
  std::uint8_t provider = 0;
  friend bool operator==(const MeterSample&, const MeterSample&) = default;
};

struct MeterRequest {
  MeterIntent intent;
  std::uint64_t generation = 0;
};

struct ApplyResult {
  std::optional<MeterFailure> failure;
  bool cleanup_unknown = false;  // the native side may still hold the tap
};

class MeterBackend {
 public:
  virtual ~MeterBackend() = default;
  // Called under the controller's lock by a post that supersedes a running application.
  virtual void interrupt() = 0;
  virtual ApplyResult apply(const MeterRequest& request, const std::atomic<bool>& cancel) = 0;
  virtual MeterSample read_sample() = 0;
};

class MeterController;

struct MeterReceipt {
  std::shared_ptr<MeterController> controller;
  MeterIntent intent;
  std::uint64_t generation = 0;
  bool live = false;  // a live request was still wanted when the receipt was taken
};

struct MeterState {
  MeterSample sample;
  std::optional<MeterIntent> intent;
  bool wants_polling = false;
};

// Starts the worker: false when the thread could not be made. Tests put a failing one in.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
// A detached thread with a 2 MiB stack.
bool start_meter_thread(std::function<void()> body);

class MeterController : public std::enable_shared_from_this<MeterController> {
 public:
  static std::shared_ptr<MeterController> create(std::shared_ptr<MeterBackend> backend,
                                                 ThreadStarter starter = start_meter_thread);
  ~MeterController();

  Result<MeterReceipt> post(const MeterIntent& intent);
  MeterState state();
  // Nothing pending or applying and no failure held.
  bool idle();
  // Ends the worker once nothing is pending.
  void close();
  Status confirm_cleanup(const MeterReceipt& receipt, Clock::time_point deadline);

 private:
  struct Pending {
    MeterRequest request;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  struct Outcome {
    std::uint64_t generation = 0;
    std::optional<std::string> failure;
  };
  MeterController(std::shared_ptr<MeterBackend> backend, ThreadStarter starter)
      : backend_(std::move(backend)), starter_(std::move(starter)) {}
  void run_worker();

  std::shared_ptr<MeterBackend> backend_;
  ThreadStarter starter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<MeterRequest> current_;
  std::optional<MeterReceipt> current_receipt_;
  std::optional<Pending> pending_, applying_;
  std::optional<std::string> failure_;
  std::optional<Outcome> outcome_;
  MeterSample sample_;
  std::uint64_t generation_ = 0;
  bool closing_ = false, worker_started_ = false;
};

// The Linux back end: requests are numbered and checked, the level is always zero.
class LinuxMusicMeter final : public MeterBackend {
 public:
  struct Reading {
    std::uint64_t sequence = 0;
    MeterIntent target;
    float level = 0;
    bool live = false;
    friend bool operator==(const Reading&, const Reading&) = default;
  };

  ~LinuxMusicMeter() override;
  // Numbers the target as the current request.
  Result<MeterRequest> request(const MeterIntent& target);
  // Nothing to start, or the reason the live meter cannot run.
  std::optional<MeterFailure> start(const MeterRequest& request, const std::atomic<bool>& cancel);
  Reading snapshot();
  // A reading to publish when it changed, or when 33 ms passed and the level moved by more than
  // 0.004; nothing otherwise.
  std::optional<Reading> poll_changed(Clock::time_point now);

  void interrupt() override {}
  ApplyResult apply(const MeterRequest& request, const std::atomic<bool>& cancel) override;
  MeterSample read_sample() override;

  // Kept for tests: start the request numbering at its end (the "exhausted" refusal), and move
  // the level cell without real audio.
  void set_sequence_for_test(std::uint64_t sequence);
  void set_level_for_test(float level) { level_.store(level); }

 private:
  std::mutex mutex_;
  std::uint64_t sequence_ = 0;
  std::optional<MeterRequest> current_;
  // The controller's request that was applied last: its samples carry that generation.
  std::optional<MeterRequest> applied_;
  std::atomic<float> level_{0};
  std::atomic<bool> live_{false};
  std::mutex publication_mutex_;
  std::optional<std::pair<Reading, Clock::time_point>> published_;
};

}  // namespace halvo::music_meter
