/*
 * Turns captured audio into transcript text on a detached thread. A `SpeechWorker` handle puts
 * format, sample and stop messages into a mutex-guarded queue; the thread takes them in order,
 * gathers mono samples and decides when to have them recognised. A recognition resamples the
 * audio, wraps it as WAV, asks the local server and merges the cleaned words into the shared
 * `SpeechState`. A format message must come before samples, which are otherwise dropped. The
 * request runs without the state's lock, so its answer is applied only if owner, token, revision
 * and phase still fit.
 */
#include "platform/speech/speech_worker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <thread>

#include "foundation/thread_name.h"
#include "platform/dictation/transcript.h"
#include "platform/local_models/model_service.h"

namespace halvo::speech {

// `receiver_gone_` is set once the worker has handled Stop, `senders_closed_` when the handle is
// destroyed. Both share `lock_` with the messages, so a push either comes before the
// acknowledgement or is refused.
class SpeechQueue {
 public:
  bool push(SpeechMessage message) {
    std::lock_guard guard(lock_);
    if (receiver_gone_) return false;
    messages_.push_back(std::move(message));
    wake_.notify_one();
    return true;
  }
  // None when closed (every sender gone) and drained.
  std::optional<SpeechMessage> try_pop() {
    // An empty result means only that nothing waits now. `senders_closed_` is not consulted, so
    // the worker goes on to `wait_pop` to learn whether the queue has ended.
    std::lock_guard guard(lock_);
    if (messages_.empty()) return std::nullopt;
    auto message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }
  std::optional<SpeechMessage> wait_pop() {
    std::unique_lock guard(lock_);
    wake_.wait(guard, [&] { return !messages_.empty() || senders_closed_; });
    // After a close, messages still queued come out one by one; only then is the result empty.
    if (messages_.empty()) return std::nullopt;
    auto message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }
  void close_senders() {
    std::lock_guard guard(lock_);
    senders_closed_ = true;
    wake_.notify_all();
  }
  void acknowledge() {
    std::lock_guard guard(lock_);
    receiver_gone_ = true;
    acknowledged_.notify_all();
  }
  void wait_acknowledged(std::chrono::milliseconds deadline) {
    std::unique_lock guard(lock_);
    // The predicate also covers an acknowledgement given before the wait began. A timeout is not
    // reported to the caller.
    acknowledged_.wait_for(guard, deadline, [&] { return receiver_gone_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable acknowledged_;
  std::deque<SpeechMessage> messages_;
  bool senders_closed_ = false;
  bool receiver_gone_ = false;
};

namespace {

// Counts are mono samples at the capture rate, not seconds. `offset` is the stream position of
// `samples[0]`, so interim and final recognitions of one utterance share a start time.
struct PendingSpeech {
  std::vector<float> samples;
  std::uint32_t channels = 1;
  std::uint32_t sample_rate = 1;
  std::uint64_t offset = 0;
  std::uint64_t since_interim = 0;
  std::uint64_t silence_run = 0;
  bool speech_seen = false;
  bool interim_due = false;
};

struct WorkerContext {
  std::shared_ptr<SpeechQueue> queue;
  local_models::ServiceRecord server;
  std::string prompt;
  std::shared_ptr<SpeechState> state;
};

bool identity_current(const SpeechState& state, const SpeechSnapshot& before) {
  // Two empty optionals compare equal, so owner and token must also be set.
  return state.owner && state.token && state.owner == before.owner && state.token == before.token &&
         state.revision == before.revision && (state.phase == kPhaseOpening || state.phase == kPhaseRecording);
}

void transcribe_segment(WorkerContext& context, const PendingSpeech& pending) {
  if (!pending.speech_seen) return;
  // The identity is taken before the request: a late answer never joins a later dictation.
  const SpeechSnapshot before = snapshot_speech_state(*context.state);
  if (!before.owner || !before.token) return;
  auto wav = wav_body(resample_to_server_rate(pending.samples, pending.sample_rate));
  auto recognised = local_models::transcribe(context.server.port, wav, context.prompt, kRecognitionTimeoutSeconds);
  SpeechState& state = *context.state;
  // Locked only now: the request may take up to 8 s, and other users of the state must not wait
  // that long.
  std::lock_guard guard(state.lock);
  if (!identity_current(state, before)) return;
  if (!recognised) {
    state.phase = kPhaseInterrupted;
    state.error = fmt::format("The speech service stopped: {}", recognised.error().message);
    ++state.revision;
    return;
  }
  const std::string text = clean_recognised_text(*recognised);
  if (text.empty()) return;
  auto limit = [&] {
    state.phase = kPhaseInterrupted;
    state.error = std::string(kTranscriptLimit);
    ++state.revision;
  };
  if (utf16_length(text) > kMaxTranscriptUtf16Units) return limit();
  // Merged on a copy, so that a result over the limit leaves the transcript as it was.
  LiveTranscript merged = state.transcript;
  merge_recognition(merged, text, static_cast<double>(pending.offset) / pending.sample_rate);
  if (utf16_length(merged.render()) > kMaxTranscriptUtf16Units) return limit();
  state.transcript = std::move(merged);
  publish_transcript(state);
}

void process_chunk(WorkerContext& context, PendingSpeech& pending, const std::vector<float>& chunk) {
  auto mono = down_mix(chunk, pending.channels);
  if (rms(mono) < kSilenceRms) {
    pending.silence_run += mono.size();
  } else {
    // One loud chunk marks the whole buffer as speech. Without this mark the buffer is never sent.
    pending.speech_seen = true;
    pending.silence_run = 0;
  }
  pending.since_interim += mono.size();
  pending.samples.insert(pending.samples.end(), mono.begin(), mono.end());
  const double rate = pending.sample_rate;
  const double seconds = pending.samples.size() / rate;
  // At 48 kHz an utterance is cut once it exceeds 48000 samples and ends in 33600 silent ones, or
  // at 1200000 samples whatever it holds. The upper bound also empties a buffer without speech, so
  // a long pause cannot grow it further.
  if (seconds >= kMaxUtteranceSeconds ||
      (pending.speech_seen && seconds > kMinCommitSeconds && pending.silence_run / rate >= kCommitSilenceSeconds)) {
    transcribe_segment(context, pending);
    // Must come before the clear, which would make the size zero.
    pending.offset += pending.samples.size();
    pending.samples.clear();
    pending.speech_seen = false;
    pending.since_interim = 0;
    pending.silence_run = 0;
    pending.interim_due = false;
  } else if (pending.speech_seen && pending.since_interim / rate >= kInterimSeconds) {
    pending.since_interim = 0;
    // Only marked here. The worker loop sends the interim when the queue is empty, so a backlog of
    // audio is taken in first.
    pending.interim_due = true;
  }
}

void run_speech_worker(WorkerContext context) {
  set_current_thread_name("halvo-speech-service");
  std::optional<PendingSpeech> pending;
  for (;;) {
    auto message = context.queue->try_pop();
    if (!message) {
      if (pending && pending->interim_due) {
        pending->interim_due = false;
        // The samples stay in the buffer, so the next recognition covers this audio again and can
        // replace its pending words.
        transcribe_segment(context, *pending);
        continue;
      }
      message = context.queue->wait_pop();
      if (!message) return;  // every sender gone: no last recognition
    }
    if (auto* format = std::get_if<FormatMessage>(&*message)) {
      // A new format starts over: gathered samples are dropped and `offset` returns to 0.
      pending.emplace();
      // At least 1, because channels and rate serve as divisors later.
      pending->channels = std::max<std::uint32_t>(format->channels, 1);
      pending->sample_rate = std::max<std::uint32_t>(format->sample_rate, 1);
    } else if (auto* samples = std::get_if<SamplesMessage>(&*message)) {
      if (pending) process_chunk(context, *pending, samples->samples);
    } else {
      // The last recognition comes before the acknowledgement, so the stopping side waits for its
      // answer too.
      if (pending) transcribe_segment(context, *pending);
      context.queue->acknowledge();
      return;
    }
  }
}

}  // namespace

SpeechWorker::SpeechWorker(SpeechWorker&&) noexcept = default;
SpeechWorker& SpeechWorker::operator=(SpeechWorker&&) noexcept = default;
SpeechWorker::~SpeechWorker() {
  // A moved-from handle has no queue, so only the last holder closes it.
  if (queue_) queue_->close_senders();
}

bool SpeechWorker::send(SpeechMessage message) { return queue_ && queue_->push(std::move(message)); }

Result<SpeechWorker> start_speech_worker(const std::vector<std::string>& vocabulary, std::shared_ptr<SpeechState> state) {
  auto record = local_models::speech_service_status();
  if (!record) {
    // The status is read again after a start because the record carries the port the worker needs.
    if (local_models::start_local_server(local_models::models_dir(), local_models::LocalModel::Speech))
      record = local_models::speech_service_status();
  }
  if (!record) return fail(std::string(kSpeechNotSetUp));
  return start_speech_worker_on(*record, vocabulary, std::move(state));
}

Result<SpeechWorker> start_speech_worker_on(const local_models::ServiceRecord& server,
                                            const std::vector<std::string>& vocabulary,
                                            std::shared_ptr<SpeechState> state) {
  std::string prompt;
  for (const auto& word : vocabulary) prompt += (prompt.empty() ? "" : ", ") + word;
  SpeechWorker worker;
  worker.queue_ = std::make_shared<SpeechQueue>();
  worker.state_ = state;
  try {
    // The thread is never joined. Its context shares ownership of queue and state, so both outlive
    // the handle.
    std::thread(run_speech_worker, WorkerContext{worker.queue_, server, std::move(prompt), std::move(state)}).detach();
  } catch (const std::system_error& error) {
    return fail(fmt::format("The speech worker could not start: {}", error.what()));
  }
  return worker;
}

void stop_speech_worker(SpeechWorker worker) {
  // The deadline is shorter than the request timeout, so the thread may still be running when the
  // state is finished below.
  if (worker.send(StopMessage{})) worker.queue_->wait_acknowledged(kStopAcknowledgeDeadline);
  if (worker.state_) finish_speech_state(*worker.state_);
}

std::vector<float> down_mix(const std::vector<float>& interleaved, std::uint32_t channels) {
  channels = std::max<std::uint32_t>(channels, 1);
  if (channels == 1) return interleaved;
  std::vector<float> mono;
  mono.reserve(interleaved.size() / channels + 1);
  for (std::size_t i = 0; i < interleaved.size(); i += channels) {
    // An incomplete last frame is averaged over the samples it has: five samples in two channels
    // give three mono samples.
    const std::size_t n = std::min<std::size_t>(channels, interleaved.size() - i);
    float sum = 0;
    for (std::size_t c = 0; c < n; ++c) sum += interleaved[i + c];
    mono.push_back(sum / static_cast<float>(n));
  }
  return mono;
}

float rms(const std::vector<float>& mono) {
  double sum = 0;
  for (float s : mono) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<std::size_t>(mono.size(), 1))));
}

std::vector<float> resample_to_server_rate(const std::vector<float>& mono, std::uint32_t rate) {
  if (rate == kServerRate || mono.empty()) return mono;
  const double ratio = static_cast<double>(rate) / kServerRate;
  // From 48000 Hz the ratio is 3, so 48000 samples become 16000.
  const std::size_t count = static_cast<std::size_t>(std::floor(mono.size() / ratio));
  const std::size_t last = mono.size() - 1;
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double p = i * ratio;
    const std::size_t a = std::min(static_cast<std::size_t>(std::floor(p)), last);
    // When upsampling from 8000 Hz the last position lies half a sample past the end; clamping
    // keeps the read inside `mono`.
    const std::size_t b = std::min(static_cast<std::size_t>(std::floor(p)) + 1, last);
    out[i] = static_cast<float>(mono[a] + (mono[b] - mono[a]) * (p - std::floor(p)));
  }
  return out;
}

std::string wav_body(const std::vector<float>& mono16k) {
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(mono16k.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 of header less 8, plus the data.
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(kServerRate);
  u32(kServerRate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data_bytes);
  for (float s : mono16k) {
    double v = std::clamp(static_cast<double>(s), -1.0, 1.0) * 32767.0;
    v = std::clamp(v, -32768.0, 32767.0);
    // Truncates toward zero: 0.5 becomes 16383.5 and is stored as 16383.
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::trunc(v))));
  }
  return out;
}

std::string clean_recognised_text(std::string_view text) {
  std::string kept;
  int depth = 0;
  for (char c : text) {
    // Both bracket kinds share one depth, so "(a] b" leaves "b". A closer at depth 0 is kept as
    // text, and an opener never closed drops everything after it.
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      kept.push_back(c);
    }
  }
  std::string out;
  std::size_t i = 0;
  while (i < kept.size()) {
    while (i < kept.size() && std::isspace(static_cast<unsigned char>(kept[i]))) ++i;
    std::size_t start = i;
    while (i < kept.size() && !std::isspace(static_cast<unsigned char>(kept[i]))) ++i;
    if (i > start) out += (out.empty() ? "" : " ") + kept.substr(start, i - start);
  }
  return out;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    // Four-byte characters need a surrogate pair, so their lead byte counts twice; continuation
    // bytes count nothing.
    if (c >= 0xF0) ++units;
  }
  return units;
}

void merge_recognition(LiveTranscript& transcript, const std::string& text, double start_seconds) {
  const auto new_words = dictation::transcript_words(text);
  // A recognition without words (say "...") would otherwise replace pending words never committed.
  if (new_words.empty()) return;
  const auto old_words = dictation::transcript_words(transcript.pending);
  auto commit_old = [&] { transcript.committed = dictation::render_join(transcript.committed, transcript.pending); };
  if (!old_words.empty()) {
    // Pending words from 1.0 s are committed by a recognition starting at 1.3 s, but not by this
    // branch for one at 1.2 s.
    if (transcript.has_pending && start_seconds > 0 && start_seconds - transcript.pending_start >= kNewUtteranceSeconds) {
      commit_old();
    } else if (new_words.size() < old_words.size()) {
      // A shorter text may be a corrected version of the same utterance. It counts as one if its
      // first two words, or its only word, match; otherwise the old words are committed before
      // being replaced.
      const std::size_t k = std::min<std::size_t>(2, new_words.size());
      bool same = true;
      for (std::size_t i = 0; i < k; ++i) same = same && new_words[i] == old_words[i];
      if (!same) commit_old();
    }
  }
  transcript.pending = text;
  transcript.pending_start = start_seconds;
  transcript.has_pending = true;
}

}  // namespace halvo::speech
