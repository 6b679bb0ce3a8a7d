/*
 * Adapts the speech service's worker to the interface a recording feeds. The starter creates a
 * shared speech state and starts the worker on it; afterwards each send or stop also copies new
 * words or a new error into the dictation state. There is no timer here, so words that arrive
 * between two sends wait for the next one.
 */
#include "ui/transient_dictation/live_speech.h"

#include <optional>

#include "platform/speech/speech_worker.h"

namespace halvo::transient_dictation {
namespace {

class LiveSpeech final : public audio::SpeechWorker {
 public:
  LiveSpeech(speech::SpeechWorker worker, speech::DictationState& dictation)
      : worker_(std::move(worker)), state_(worker_->state()), dictation_(dictation) {}
  ~LiveSpeech() override { stop(); }

  void set_format(const audio::PcmFormat& format) override {
    if (worker_) (void)worker_->send(speech::FormatMessage{format.sample_rate, format.channels});
  }
  bool send(std::vector<float> samples) override {
    if (!worker_) return false;
    const bool taken = worker_->send(speech::SamplesMessage{std::move(samples)});
    mirror();
    return taken;
  }
  void stop() override {
    // Makes a second stop harmless, such as the destructor's after an explicit one.
    if (!worker_) return;
    speech::stop_speech_worker(std::move(*worker_));
    worker_.reset();
    // Picks up what was published by the end of the stop; it still works without the worker
    // because state_ shares ownership of the speech state.
    mirror();
  }

 private:
  // The recording's status reads the dictation state: newer words (or a failure) go there.
  void mirror() {
    auto seen = speech::snapshot_speech_state(*state_);
    if (seen.speech_revision == revision_ && seen.error == error_) return;
    revision_ = seen.speech_revision;
    error_ = seen.error;
    std::lock_guard lock(dictation_.mutex);
    // A snapshot without text, say one that brings just an error, leaves the earlier transcript in
    // place.
    if (seen.text) dictation_.transcript = seen.text;
    // Counts copies and does not take over the worker's number: a jump from 3 to 7 there adds one
    // here.
    ++dictation_.speech_revision;
    if (seen.error) dictation_.error = seen.error;
  }

  std::optional<speech::SpeechWorker> worker_;
  std::shared_ptr<speech::SpeechState> state_;
  speech::DictationState& dictation_;
  std::uint64_t revision_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

audio::SpeechWorkerStarter live_speech_starter() {
  return [](const std::vector<std::string>& vocabulary,
            speech::DictationState& dictation) -> Result<std::unique_ptr<audio::SpeechWorker>> {
    // The worker publishes only into a recording session of one owner and draft: this one's.
    auto state = std::make_shared<speech::SpeechState>();
    {
      std::lock_guard lock(dictation.mutex);
      // Without an owner a random id stands in, and a default Uuid if none can be generated; the
      // token does the same.
      state->owner = dictation.owner.value_or(Uuid::random_v4().value_or(Uuid{}));
      state->token = dictation.token.value_or(Uuid::random_v4().value_or(Uuid{}));
    }
    state->phase = speech::kPhaseRecording;
    auto worker = speech::start_speech_worker(vocabulary, std::move(state));
    if (!worker) return std::unexpected(worker.error());
    return std::make_unique<LiveSpeech>(std::move(*worker), dictation);
  };
}

}  // namespace halvo::transient_dictation
