/*
 * Records microphone audio into WAV segments that survive a crash, with optional live dictation.
 * start_recording claims the session under the core mutex and detaches a thread that runs capture.
 * There the audio callback takes empty chunks from a pool, fills them and queues them; the capture
 * loop writes them to disk, passes them to the speech worker and returns them to the pool. A stop
 * only sets a flag and a phase; the thread then drains the queue, finishes the files and publishes
 * the result. The session token tells a thread whether the session is still its own.
 */
#include "platform/audio_capture/microphone.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "platform/audio_capture/audio_input.h"
#include "platform/private_storage/private_storage.h"
#include "platform/voice_records/wav.h"

namespace halvo::audio {

// The integer converters map full scale to -1 up to just under 1: here -128 gives -1.0 and 127
// gives 0.9921875.
float convert_sample_i8(std::int8_t x) { return static_cast<float>(x) * 0x1p-7f; }
float convert_sample_i16(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
float convert_sample_i24(std::int32_t x) {
  // The shift up and back drops the unused top byte and extends the sign from bit 23: 0x00800000
  // becomes -8,388,608, which scales to -1.0.
  const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8) >> 8;
  return static_cast<float>(v) * 0x1p-23f;
}
float convert_sample_i32(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
float convert_sample_u8(std::uint8_t x) { return static_cast<float>(static_cast<int>(x) - 128) * 0x1p-7f; }
float convert_sample_u16(std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32'768) * 0x1p-15f; }
float convert_sample_u24(std::uint32_t x) {
  // The mask ignores the container's top byte. The midpoint 0x800000 becomes 0.0.
  return static_cast<float>(static_cast<std::int32_t>(x & 0xFFFFFF) - (1 << 23)) * 0x1p-23f;
}
float convert_sample_u32(std::uint32_t x) {
  // Needs 64 bits because values from 2,147,483,648 up do not fit a signed 32-bit integer.
  return static_cast<float>(static_cast<std::int64_t>(x) - (std::int64_t{1} << 31)) * 0x1p-31f;
}
float convert_sample_f64(double x) { return static_cast<float>(x); }

namespace {

using input::SampleFormat;

std::mutex g_starter_mutex;
SpeechWorkerStarter g_starter;  // guarded by g_starter_mutex

// A fixed-size buffer, so the audio callback reuses memory instead of allocating it. Only the
// first `count` samples are valid.
struct Chunk {
  std::array<float, kChunkSamples> samples{};
  std::size_t count = 0;
};
using ChunkPtr = std::unique_ptr<Chunk>;

// A bounded channel of chunks; the callback side never waits.
class ChunkQueue {
 public:
  // The capture uses two queues of equal capacity, one for empty chunks and one for filled ones,
  // and the same chunks circulate between them.
  explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}
  // Takes the pointer by reference so that a refused chunk stays with the caller. A full or closed
  // queue refuses at once.
  bool try_push(ChunkPtr& chunk) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(chunk));
    }
    ready_.notify_one();
    return true;
  }
  // Used on the audio callback's side: an empty queue gives null rather than a wait for a chunk.
  ChunkPtr try_pop() {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.empty()) return nullptr;
    ChunkPtr chunk = std::move(items_.front());
    items_.pop_front();
    return chunk;
  }
  ChunkPtr pop_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate looks only at the items, so closing does not end the wait early; the timeout
    // does. That timeout is also what lets the capture loop look at its stop flag during silence
    // from the device.
    ready_.wait_for(lock, wait, [&] { return !items_.empty(); });
    if (items_.empty()) return nullptr;
    ChunkPtr chunk = std::move(items_.front());
    items_.pop_front();
    return chunk;
  }
  // Everything still queued, taken out whatever the closed state.
  ChunkPtr drain() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return nullptr;
    ChunkPtr chunk = std::move(items_.front());
    items_.pop_front();
    return chunk;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ChunkPtr> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

// The state of the data callback of one stream.
struct CallbackState {
  std::shared_ptr<StreamControl> control;
  // Both queues live on capture()'s stack and are borrowed here, so the stream has to be closed
  // before they are destroyed.
  ChunkQueue* pool = nullptr;
  ChunkQueue* filled = nullptr;
  std::uint16_t channels = 1;
  // Frames this stream may still add, with the memo's earlier segments already subtracted.
  std::uint64_t frame_limit = 0;
  std::uint64_t frames_written = 0;
  float level = 0.0f;
};

template <class T, class Convert>
void on_samples(CallbackState& s, const void* data, std::size_t count, Convert convert) {
  StreamControl& control = *s.control;
  if (control.stop.load()) return;
  // A count that is not a whole number of frames would shift the channels of everything after it.
  if (count % s.channels != 0) {
    control.raise_stop(StopReason::StreamError);
    return;
  }
  const T* samples = static_cast<const T*>(data);
  std::uint64_t room_frames = s.frame_limit > s.frames_written ? s.frame_limit - s.frames_written : 0;
  std::uint64_t room = 0;
  std::size_t take = count;
  // Cuts the buffer at the limit: with 100 frames allowed, 90 written and two channels, room is 20
  // samples. If the product overflows, the room exceeds any buffer and the whole count is taken.
  if (!__builtin_mul_overflow(room_frames, std::uint64_t{s.channels}, &room)) take = static_cast<std::size_t>(std::min<std::uint64_t>(room, count));
  // Rounded down to whole frames so that no frame is split over two chunks: 1,000 samples with
  // three channels would become 999.
  const std::size_t per_chunk = kChunkSamples - (kChunkSamples % s.channels);
  double squares = 0.0;
  std::uint64_t counted = 0;
  for (std::size_t offset = 0; offset < take; offset += per_chunk) {
    const std::size_t n = std::min(per_chunk, take - offset);
    ChunkPtr chunk = s.pool->try_pop();
    if (!chunk) {
      control.raise_stop(StopReason::PoolExhausted);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      T raw;
      std::memcpy(&raw, samples + offset + i, sizeof raw);
      const float value = convert(raw);
      // An infinity or NaN from a float device ends the stream before it can reach the file or the
      // meter.
      if (!std::isfinite(value)) {
        control.raise_stop(StopReason::StreamError);
        return;
      }
      chunk->samples[i] = value;
      // The level is measured on the first channel of each frame, while all channels are recorded.
      if (i % s.channels == 0) {
        squares += static_cast<double>(value) * value;
        ++counted;
      }
    }
    chunk->count = n;
    if (!s.filled->try_push(chunk)) {
      control.raise_stop(StopReason::PoolExhausted);
      return;
    }
    s.frames_written += n / s.channels;
    control.frames_captured.store(s.frames_written);
  }
  if (counted > 0) {
    // The floor keeps silence away from log10(0); 1e-7 corresponds to -140 dB.
    const double rms = std::max(std::sqrt(squares / static_cast<double>(counted)), 1e-7);
    const double db = 20.0 * std::log10(rms);
    // Maps -50 dB to 0 and 0 dB to 1: an RMS of 0.1 is -20 dB and gives 0.6.
    const float target = static_cast<float>(std::clamp((db + 50.0) / 50.0, 0.0, 1.0));
    // Rises fast and falls slowly: from 0 towards 0.6 the level moves to 0.3, and from 0.6 towards
    // 0 it moves to 0.528.
    s.level += (target - s.level) * (target > s.level ? 0.5f : 0.12f);
    control.level.store(s.level);
  }
  // Checked after the chunks are queued, so the last frames up to the limit are still written.
  if (s.frames_written >= s.frame_limit) control.raise_stop(StopReason::FrameLimit);
}

// Selects the sample type and converter once per stream. Each callback holds the shared state, so
// the state lives as long as the stream keeps the callback. The type's size must agree with
// input::sample_bytes; the 24-bit formats therefore read four bytes.
input::DataCallback data_callback(SampleFormat format, std::shared_ptr<CallbackState> s) {
  switch (format) {
    case SampleFormat::I8: return [s](const void* d, std::size_t n) { on_samples<std::int8_t>(*s, d, n, convert_sample_i8); };
    case SampleFormat::I16: return [s](const void* d, std::size_t n) { on_samples<std::int16_t>(*s, d, n, convert_sample_i16); };
    case SampleFormat::I24: return [s](const void* d, std::size_t n) { on_samples<std::int32_t>(*s, d, n, convert_sample_i24); };
    case SampleFormat::I32: return [s](const void* d, std::size_t n) { on_samples<std::int32_t>(*s, d, n, convert_sample_i32); };
    case SampleFormat::I64:
      return [s](const void* d, std::size_t n) {
        on_samples<std::int64_t>(*s, d, n, [](std::int64_t x) { return static_cast<float>(x) * 0x1p-63f; });
      };
    case SampleFormat::U8: return [s](const void* d, std::size_t n) { on_samples<std::uint8_t>(*s, d, n, convert_sample_u8); };
    case SampleFormat::U16: return [s](const void* d, std::size_t n) { on_samples<std::uint16_t>(*s, d, n, convert_sample_u16); };
    case SampleFormat::U24: return [s](const void* d, std::size_t n) { on_samples<std::uint32_t>(*s, d, n, convert_sample_u24); };
    case SampleFormat::U32: return [s](const void* d, std::size_t n) { on_samples<std::uint32_t>(*s, d, n, convert_sample_u32); };
    case SampleFormat::U64:
      return [s](const void* d, std::size_t n) {
        on_samples<std::uint64_t>(*s, d, n, [](std::uint64_t x) {
          // The 128-bit type holds both the full unsigned range and the signed result of moving
          // the midpoint to zero.
          return static_cast<float>(static_cast<__int128>(x) - (static_cast<__int128>(1) << 63)) * 0x1p-63f;
        });
      };
    case SampleFormat::F32: return [s](const void* d, std::size_t n) { on_samples<float>(*s, d, n, [](float x) { return x; }); };
    case SampleFormat::F64: return [s](const void* d, std::size_t n) { on_samples<double>(*s, d, n, convert_sample_f64); };
  }
  // Becomes an empty std::function, which capture() tests before it builds the stream.
  return nullptr;
}

AudioError from_input(const input::InputError& e, const RecordingToken& token) {
  AudioErrorKind kind = AudioErrorKind::Device;
  if (e.kind == input::InputErrorKind::PermissionDenied) kind = AudioErrorKind::PermissionDenied;
  if (e.kind == input::InputErrorKind::NoDevice) kind = AudioErrorKind::NoDevice;
  return AudioError{e.message, token, kind};
}

void finish_speech_state(speech::DictationState& state) {
  std::lock_guard lock(state.mutex);
  // Phase 6 is set by fail_speech_state and must last: finishing a dictation does not hide that it
  // failed.
  if (state.phase != 6) state.phase = 5;
}
void fail_speech_state(speech::DictationState& state, const std::string& message) {
  std::lock_guard lock(state.mutex);
  state.error = message;
  state.phase = 6;
}
std::optional<std::string> speech_error(speech::DictationState& state) {
  std::lock_guard lock(state.mutex);
  return state.error;
}

// Filled in step by step through a reference, so whatever was set before an exception is still
// there for the thread to use.
struct CaptureOutcome {
  std::optional<AudioSegment> segment;      // the finished segment
  std::optional<AudioSegment> unfinished;   // files that exist, for the check after a failure
  std::optional<AudioError> failure;
};

// Everything the detached thread needs, held by value or shared pointer. The shared service keeps
// the core alive after the caller has let go of it.
struct CaptureJob {
  SharedMicrophoneService service;
  std::optional<std::vector<std::string>> vocabulary;
  CaptureTime capture_time;
  std::shared_ptr<StreamControl> control;
  Uuid owner;
  RecordingToken token;
};

// Moves the phase only while this job still owns the session, no stop was asked for and the phase
// is the expected one. A late step therefore cannot overwrite Stopping.
bool thread_phase(MicrophoneCore& core, const CaptureJob& job, MicrophonePhase from, MicrophonePhase to) {
  std::lock_guard lock(core.mutex);
  auto& s = core.session;
  if (s.token != job.token || job.control->stop.load() || s.phase != from) return false;
  s.phase = to;
  core.changed.notify_all();
  return true;
}

// Runs one recording from opening the device to the finished segment. Early returns set
// out.failure; out.unfinished tells the caller that files exist which must be checked. The worker
// is handed out by reference so that the caller can stop it on every path, including an exception.
void capture(CaptureJob& job, CaptureOutcome& out, std::unique_ptr<SpeechWorker>& worker) {
  MicrophoneCore& core = *job.service->core();
  const auto& directory = job.service->directory();
  const bool dictation = job.vocabulary.has_value();
  auto failed = [&](AudioErrorKind kind, std::string message) { out.failure = AudioError{std::move(message), job.token, kind}; };
  if (dictation) {
    {
      std::lock_guard lock(core.speech.mutex);
      core.speech.owner = job.owner;
      core.speech.token = job.token;
      core.speech.accepting = true;
      core.speech.error.reset();
    }
    SpeechWorkerStarter starter;
    {
      std::lock_guard lock(g_starter_mutex);
      // Copied under the lock and called outside it, so a slow start does not block
      // set_speech_worker_starter.
      starter = g_starter;
    }
    Result<std::unique_ptr<SpeechWorker>> started =
        starter ? starter(*job.vocabulary, core.speech) : fail("The speech service is not set up.");
    if (!started) {
      fail_speech_state(core.speech, started.error().message);
      return failed(AudioErrorKind::Speech, started.error().message);
    }
    worker = std::move(*started);
  }
  auto device = input::InputDevice::open_default();
  if (!device) {
    out.failure = from_input(device.error(), job.token);
    return;
  }
  auto config = device->default_config();
  if (!config) {
    out.failure = from_input(config.error(), job.token);
    return;
  }
  auto format = make_pcm_format(config->sample_rate, config->channels);
  if (!format) return failed(AudioErrorKind::Format, format.error().message);
  std::uint64_t frames_before = 0;
  std::uint32_t sequence = 0;
  {
    std::lock_guard lock(core.mutex);
    auto& s = core.session;
    // All segments of a memo share one format. With no segments yet, a different device may simply
    // replace it.
    if (s.format && *s.format != *format && !s.segments->empty())
      return failed(AudioErrorKind::Format,
                    "The microphone format changed. Save the existing memo before recording with this device.");
    s.format = *format;
    for (const auto& segment : *s.segments) frames_before += segment.frames;
    // Continues after the last segment: if that has sequence 1, this one gets 2.
    if (!s.segments->empty()) sequence = s.segments->back().sequence + 1;
  }
  auto store = private_storage::PrivateStore::open(directory.string(), kManifestLimitBytes);
  if (!store) return failed(AudioErrorKind::Recovery, store.error().message);
  AudioSegment segment;
  segment.owner = job.owner;
  segment.token = job.token;
  segment.path = segment_wav_path(directory, job.token);
  segment.format = *format;
  segment.frames = 0;
  segment.captured_unix_nanos = capture_unix_nanos(job.capture_time);
  segment.captured_offset_seconds = utc_offset_seconds(job.capture_time);
  segment.sequence = sequence;
  // Starts out as interrupted with zero frames, so the manifest left by a crash already describes
  // an unfinished recording. The mark is settled after the last checkpoint.
  segment.interrupted = true;
  auto write_manifest = [&](const AudioSegment& record) -> AudioResult<void> {
    auto text = encode_segment(record);
    if (!text) return audio_fail(AudioErrorKind::Recovery, text.error().message);
    auto key = segment_manifest_path(directory, record.token).filename().string();
    if (auto w = private_storage::write_private(*store, key, *text); !w)
      return audio_fail(AudioErrorKind::Recovery, w.error().message);
    return {};
  };
  auto file = create_segment_file(segment.path);
  if (!file) return failed(AudioErrorKind::Write, file.error().message);
  auto writer = WavWriter::start(std::move(*file), *format);
  if (!writer) return failed(AudioErrorKind::Write, writer.error().message);
  // Set once the file exists; from here on, a failure makes the caller inspect what is on disk.
  out.unfinished = segment;
  // The WAV is checkpointed before the manifest that names it is written.
  if (auto c = writer->checkpoint(); !c) return failed(AudioErrorKind::Write, c.error().message);
  if (auto m = write_manifest(segment); !m) {
    out.failure = m.error();
    return;
  }
  voice::durable_step("segment created");

  const std::uint64_t limit = std::uint64_t{format->sample_rate} * kRecordingLimitSeconds;
  ChunkQueue pool(kChunkPool), filled(kChunkPool);
  for (std::size_t i = 0; i < kChunkPool; ++i) {
    auto chunk = std::make_unique<Chunk>();
    // Fills the pool to its capacity before the stream starts. If the callback later finds it
    // empty, the disk side has fallen behind and recording stops.
    pool.try_push(chunk);
  }
  auto state = std::make_shared<CallbackState>();
  state->control = job.control;
  state->pool = &pool;
  state->filled = &filled;
  state->channels = format->channels;
  // With a limit of 100 frames and 30 recorded earlier, 70 remain. Reaching or passing the limit
  // gives 0 instead of wrapping around.
  state->frame_limit = limit > frames_before ? limit - frames_before : 0;
  auto callback = data_callback(config->format, state);
  if (!callback) return failed(AudioErrorKind::Device, "The microphone does not provide a supported PCM sample format.");
  std::weak_ptr<StreamControl> weak = job.control;
  auto stream = input::InputStream::build(std::move(*device), *config, std::move(callback), [weak](const std::string& message) {
    if (auto control = weak.lock()) record_stream_error(*control, message);
  });
  if (!stream) {
    out.failure = from_input(stream.error(), job.token);
    return;
  }
  if (auto played = (*stream)->play(); !played) {
    out.failure = from_input(played.error(), job.token);
    return;
  }
  // The result is not needed: if a stop came first, the phase stays as it is and the loop below
  // ends at its first check.
  thread_phase(core, job, MicrophonePhase::Opening, MicrophonePhase::Recording);
  if (dictation) {
    {
      std::lock_guard lock(core.speech.mutex);
      core.speech.phase = 3;
    }
    worker->set_format(*format);
  }

  std::optional<std::string> write_error;
  // Kept instead of returned at once, so that audio still in the queue reaches the file even
  // though speech has failed.
  std::optional<AudioError> held_speech;
  // Handles one filled chunk, both in the loop and in the final drain. After a write error nothing
  // more is appended, and after a speech error nothing more is sent, but the chunk still goes back
  // to the pool.
  auto handle = [&](ChunkPtr chunk) {
    std::span<const float> samples(chunk->samples.data(), chunk->count);
    if (!write_error)
      if (auto w = writer->append(samples); !w) {
        write_error = w.error().message;
        job.control->raise_stop(StopReason::None);
      }
    if (dictation && !held_speech) {
      if (auto e = speech_error(core.speech)) {
        held_speech = AudioError{*e, job.token, AudioErrorKind::Speech};
        job.control->raise_stop(StopReason::None);
      } else {
        // The worker gets its own copy because the chunk is about to be refilled by the callback.
        worker->send(std::vector<float>(samples.begin(), samples.end()));
      }
    }
    if (!pool.try_push(chunk)) chunk.reset();
  };
  auto last_checkpoint = std::chrono::steady_clock::now();
  while (!job.control->stop.load()) {
    if (ChunkPtr chunk = filled.pop_for(kChunkWait)) handle(std::move(chunk));
    if (dictation && !held_speech)
      if (auto e = speech_error(core.speech)) {
        held_speech = AudioError{*e, job.token, AudioErrorKind::Speech};
        job.control->raise_stop(StopReason::None);
      }
    // Makes the recording durable at intervals, audio first and then the manifest, so a crash
    // loses little more than the audio since the last checkpoint.
    if (std::chrono::steady_clock::now() - last_checkpoint >= kCheckpointInterval && !write_error) {
      last_checkpoint = std::chrono::steady_clock::now();
      if (auto c = writer->checkpoint(); !c) {
        (*stream)->close();
        return failed(AudioErrorKind::Write, c.error().message);
      }
      // A copy carries the interim frame count and remains marked as interrupted.
      AudioSegment now = segment;
      now.frames = writer->frames();
      if (auto m = write_manifest(now); !m) {
        (*stream)->close();
        out.failure = m.error();
        return;
      }
      voice::durable_step("checkpoint");
      if (dictation)
        if (auto p = speech::persist_dictation_recovery(directory, *job.service, now); !p) {
          (*stream)->close();
          out.failure = p.error();
          return;
        }
    }
  }
  (*stream)->close();
  // Closing the stream has joined its reader, so nothing can be pushed any more. Draining then
  // writes the chunks that were still queued when the stop came.
  filled.close();
  while (ChunkPtr chunk = filled.drain()) handle(std::move(chunk));
  if (auto c = writer->checkpoint(); !c) return failed(AudioErrorKind::Write, c.error().message);
  if (write_error) return failed(AudioErrorKind::Write, fmt::format("Could not record complete audio: {}", *write_error));
  if (writer->frames() == 0) {
    // The sidecar goes first, so that no sidecar ever names a missing WAV.
    const auto manifest = segment_manifest_path(directory, job.token);
    auto removed = voice::remove_if_present(manifest);
    // The sync between the two removals makes their order hold on disk as well, not just in
    // memory.
    if (removed) removed = voice::sync_directory(directory);
    if (removed) removed = voice::remove_if_present(segment.path);
    if (removed) removed = voice::sync_directory(directory);
    if (!removed) return failed(AudioErrorKind::Recovery, removed.error().message);
    // No files remain, so the caller has nothing to check.
    out.unfinished.reset();
    if (held_speech) out.failure = *held_speech;
    return;
  }
  segment.frames = writer->frames();
  // A stop reason of 0 clears the mark; any other reason leaves the segment marked as interrupted.
  segment.interrupted = job.control->stop_reason.load() != 0;
  if (auto m = write_manifest(segment); !m) {
    out.failure = m.error();
    return;
  }
  if (dictation) {
    finish_speech_state(core.speech);
    if (auto p = speech::persist_dictation_recovery(directory, *job.service, segment); !p) {
      out.failure = p.error();
      return;
    }
  }
  if (auto synced = voice::sync_directory(directory); !synced) return failed(AudioErrorKind::Recovery, synced.error().message);
  voice::durable_step("segment finished");
  // Reported only now that the audio is durable. No segment is returned, but out.unfinished is
  // still set, so the caller reads the recording back from disk and keeps it.
  if (held_speech) {
    out.failure = *held_speech;
    return;
  }
  out.segment = segment;
}

// The files of a failed capture stay with the draft when they still belong to it.
std::optional<std::string> check_unfinished(const std::filesystem::path& directory, const AudioSegment& expected,
                                            std::optional<AudioSegment>& read_back) {
  // A returned text means that the files need recovery. An empty result means no conflict:
  // read_back then holds the usable segment, or nothing when there is no file, no readable
  // manifest or no audio.
  auto there = voice::look(expected.path);
  if (!there || !*there) return std::nullopt;
  auto bytes = voice::read_bounded_record(segment_manifest_path(directory, expected.token), kManifestLimitBytes);
  if (!bytes) return std::nullopt;
  auto segment = decode_segment(*bytes);
  // All three must match before the files are attributed to this draft.
  if (!segment || segment->owner != expected.owner || segment->token != expected.token || segment->path != expected.path)
    return "The unfinished reservation changed owner or path. Its files were preserved.";
  auto reader = WavSampleReader::open(expected.path);
  if (!reader) return "The unfinished recording is not a regular WAV.";
  if (reader->layout().format != segment->format) return "The unfinished WAV changed format. Its files were preserved.";
  // The layout counts samples over all channels: 96,000 stereo samples are 48,000 frames.
  const std::uint64_t frames = reader->layout().samples / segment->format.channels;
  if (frames > std::uint64_t{segment->format.sample_rate} * kRecordingLimitSeconds)
    return "The unfinished PCM does not match its reservation.";
  if (frames == 0) return std::nullopt;
  // The WAV's own count replaces the manifest's, which may be older than the last audio written.
  segment->frames = frames;
  segment->interrupted = true;
  read_back = std::move(*segment);
  return std::nullopt;
}

// The detached thread's body. It holds the core mutex only at the start, to claim the Opening
// phase, and at the end, to publish the outcome; the recording between runs without it, so status
// reads and stop requests get through.
void run_microphone_thread(CaptureJob job) {
  set_current_thread_name("halvo-microphone");
  MicrophoneCore& core = *job.service->core();
  {
    std::lock_guard lock(core.mutex);
    auto& s = core.session;
    // The start was overtaken. With the token unchanged, the pending stop is completed here so
    // that waiters wake; with a new token the session belongs to another recording and is left
    // alone.
    if (s.token != job.token || job.control->stop.load()) {
      if (s.token == job.token && s.phase == MicrophonePhase::Stopping) {
        s.phase = MicrophonePhase::Stopped;
        s.stream.reset();
        core.changed.notify_all();
      }
      return;
    }
    s.microphone_access = 0;
    s.phase = MicrophonePhase::Opening;
    core.changed.notify_all();
  }
  CaptureOutcome out;
  std::unique_ptr<SpeechWorker> worker;
  try {
    capture(job, out, worker);
  } catch (...) {
    // Work that ended without a result (memory ran out, a thread could not start).
    out.segment.reset();
    // out.unfinished is kept, so the files written before the exception are still checked below.
    out.failure = AudioError{"The microphone worker stopped unexpectedly. Its draft files and transcript were retained.",
                             job.token, AudioErrorKind::Worker};
  }
  // Done before the mutex is taken, so ending the worker does not hold up the session.
  if (worker) worker->stop();
  std::optional<AudioSegment> appended = out.segment;
  if (out.failure && out.unfinished) {
    std::optional<AudioSegment> read_back;
    if (auto detail = check_unfinished(job.service->directory(), *out.unfinished, read_back)) {
      out.failure = AudioError{fmt::format("{}. Its unfinished recording requires recovery: {}",
                                           out.failure->message, *detail),
                               job.token, AudioErrorKind::Recovery};
    } else {
      // The read-back segment joins the draft although the recording failed.
      appended = read_back;
    }
  }
  std::lock_guard lock(core.mutex);
  auto& s = core.session;
  // Checked again because the session may have moved on while this thread was recording.
  if (s.token != job.token) return;
  if (appended && s.owner == job.owner) {
    bool listed = std::any_of(s.segments->begin(), s.segments->end(), [&](const auto& x) { return x.token == job.token; });
    if (!listed) {
      // The list is replaced, never edited in place, so a reader holding the old pointer keeps an
      // unchanged list.
      auto next = std::make_shared<std::vector<AudioSegment>>(*s.segments);
      next->push_back(*appended);
      s.segments = std::move(next);
    }
  }
  const auto reason = static_cast<StopReason>(job.control->stop_reason.load());
  // An explicit failure takes precedence over the stop reason. The phase is set in the same locked
  // step as the segment list, so a waiter sees both together.
  if (out.failure) {
    s.phase = MicrophonePhase::Failed;
    s.failure = out.failure;
    if (out.failure->kind == AudioErrorKind::PermissionDenied) s.microphone_access = 2;
  } else if (reason == StopReason::FrameLimit) {
    s.phase = MicrophonePhase::LimitReached;
  } else if (reason == StopReason::PoolExhausted || reason == StopReason::StreamError) {
    s.phase = MicrophonePhase::Interrupted;
    if (!s.failure)
      s.failure = reason == StopReason::PoolExhausted
                      ? AudioError{"Audio input exceeded its bounded disk buffer. Recording stopped; the completed audio "
                                   "and transcript were retained.",
                                   job.token, AudioErrorKind::Overrun}
                      : AudioError{"The microphone stream was interrupted. The completed audio and transcript were "
                                   "retained.",
                                   job.token, AudioErrorKind::Device};
  } else {
    s.phase = MicrophonePhase::Stopped;
  }
  s.stream.reset();
  core.changed.notify_all();
}

}  // namespace

void set_speech_worker_starter(SpeechWorkerStarter starter) {
  // The new starter serves dictations started from now on; a running worker is not affected.
  std::lock_guard lock(g_starter_mutex);
  g_starter = std::move(starter);
}

AudioResult<RecordingToken> start_recording(const SharedMicrophoneService& service, const Uuid& owner,
                                            const CaptureTime& capture_time,
                                            std::optional<std::vector<std::string>> vocabulary) {
  // All checks and the claim of the session happen under one lock, so two callers cannot both
  // start. The device is opened later on the thread; success here means only that the start was
  // accepted.
  MicrophoneCore& core = *service->core();
  CaptureJob job;
  {
    std::lock_guard lock(core.mutex);
    auto& s = core.session;
    if (s.saved_cleanup_pending)
      return audio_fail(AudioErrorKind::SavedCleanup,
                        "The memo was already saved. Retry its draft audio cleanup before recording again.");
    // A recovery failure blocks new recordings until it is cleared elsewhere, and is returned
    // unchanged.
    if (s.failure && s.failure->kind == AudioErrorKind::Recovery) return std::unexpected(*s.failure);
    constexpr const char* kBusy = "Stop and save the current recording before recording into another draft.";
    if (is_active(s.phase)) return audio_fail(AudioErrorKind::Ownership, kBusy, s.token);
    if (s.owner && *s.owner != owner && !s.segments->empty()) return audio_fail(AudioErrorKind::Ownership, kBusy, s.token);
    // A new owner can get here only with no owner or no segments before it, so this reset drops no
    // recorded audio.
    if (!s.owner || *s.owner != owner) {
      s.capture_time.reset();
      s.segments = std::make_shared<const std::vector<AudioSegment>>();
      s.format.reset();
    }
    const auto recorded = recorded_duration(*s.segments);
    // The cast cuts off fractions: 599.9 seconds count as 599.
    if (std::chrono::duration_cast<std::chrono::seconds>(recorded).count() >= static_cast<std::int64_t>(kRecordingLimitSeconds)) {
      s.phase = MicrophonePhase::LimitReached;
      core.changed.notify_all();
      return audio_fail(AudioErrorKind::Format, "This memo has reached the ten-minute recording limit.");
    }
    auto token = Uuid::random_v4();
    if (!token) return audio_fail(AudioErrorKind::Worker, token.error().message);
    job.control = std::make_shared<StreamControl>();
    s.owner = owner;
    s.token = *token;
    // Later segments of the same memo keep the time of the first start.
    if (!s.capture_time) s.capture_time = capture_time;
    s.phase = MicrophonePhase::Starting;
    s.failure.reset();
    s.stream = job.control;
    job.service = service;
    if (vocabulary) {
      // The dictation takes its typed draft from the moment the start returns, before the
      // capture thread runs: a draft bound then is in place before any word is persisted.
      // The words and the durable record left by an earlier dictation are not this one's.
      std::lock_guard speech(core.speech.mutex);
      core.speech.owner = owner;
      core.speech.token = *token;
      core.speech.accepting = true;
      core.speech.transcript = std::make_shared<const std::string>();
      core.speech.cached.reset();
    }
    job.vocabulary = std::move(vocabulary);
    job.capture_time = *s.capture_time;
    job.owner = owner;
    job.token = *token;
    core.changed.notify_all();
  }
  // Copied first, because the job is moved into the thread.
  const RecordingToken token = job.token;
  try {
    std::thread(run_microphone_thread, std::move(job)).detach();
  } catch (const std::system_error& e) {
    // No thread exists to end the Starting phase, so it is ended here.
    std::lock_guard lock(core.mutex);
    auto& s = core.session;
    s.phase = MicrophonePhase::Failed;
    s.failure = AudioError{voice::os_error_text(e.code().value()), token, AudioErrorKind::Worker};
    s.stream.reset();
    core.changed.notify_all();
    return std::unexpected(*s.failure);
  }
  return token;
}

// Asks for a stop and returns without waiting. A session with no owner accepts the request, and an
// inactive phase is left unchanged.
AudioResult<void> request_recording_stop(MicrophoneCore& core, const Uuid& owner) {
  std::lock_guard lock(core.mutex);
  auto& s = core.session;
  if (s.owner && *s.owner != owner)
    return audio_fail(AudioErrorKind::Ownership, "This draft does not own the microphone session.", s.token);
  if (is_active(s.phase)) s.phase = MicrophonePhase::Stopping;
  if (s.stream) s.stream->stop.store(true);
  // Takes the speech mutex while the core mutex is held, as start_recording does. Code holding the
  // speech mutex must not then lock the core, or the two could deadlock.
  finish_speech_state(core.speech);
  core.changed.notify_all();
  return {};
}

std::expected<void, std::string> request_recording_stop_message(MicrophoneCore& core, const Uuid& owner) {
  auto r = request_recording_stop(core, owner);
  if (!r) return std::unexpected(r.error().message);
  return {};
}

// Requests the stop, waits for the thread to leave its active phase, then persists the dictation
// record of the segment just made. After a timeout the thread carries on and finishes by itself.
AudioResult<RecordingStatus> stop_recording(const SharedMicrophoneService& service, const Uuid& owner,
                                            std::chrono::steady_clock::time_point deadline) {
  MicrophoneCore& core = *service->core();
  HALVO_TRY_STATUS(request_recording_stop(core, owner));
  RecordingStatus status;
  {
    std::unique_lock lock(core.mutex);
    // Tests the phase again after each wake-up, since the condition is notified for other changes
    // too.
    while (is_active(core.session.phase)) {
      if (std::chrono::steady_clock::now() >= deadline)
        return audio_fail(AudioErrorKind::Deadline, "The microphone is still stopping. Its draft audio remains retained.",
                          core.session.token);
      core.changed.wait_until(lock, deadline);
    }
    status = status_locked(core);
  }
  if (status.token) {
    // Runs without the core mutex, on the copied status, because it writes to disk. A recording
    // that left no segment has nothing to persist.
    for (const auto& segment : *status.segments)
      if (segment.token == *status.token) {
        HALVO_TRY_STATUS(speech::persist_dictation_recovery(service->directory(), *service, segment));
        break;
      }
  }
  // The write above takes time as well, so a late finish is reported even though the work was
  // done.
  if (std::chrono::steady_clock::now() > deadline)
    return audio_fail(AudioErrorKind::Deadline, "The durable recording stop barrier exceeded its deadline. Its files were retained.",
                      status.token);
  return status;
}

MicrophoneHandle::MicrophoneHandle(MicrophoneCore& core) {
  std::lock_guard lock(core.mutex);
  // Binds to the stream of this moment, which may be null. Destroying the handle therefore stops
  // that recording and not a later one.
  control_ = core.session.stream;
}
MicrophoneHandle::~MicrophoneHandle() {
  if (control_) control_->stop.store(true);
}
SharedMicrophoneHandle microphone_handle(MicrophoneCore& core) { return std::make_shared<MicrophoneHandle>(core); }

}  // namespace halvo::audio
