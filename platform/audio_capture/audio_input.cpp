/*
 * Opens the default ALSA capture device, picks a configuration it supports and reads it on a
 * thread of its own. The calls run in order: open_default, default_config, build, play, close. The
 * ALSA handle has one owner at a time: the device holds it until build succeeds, then the stream
 * does. The reader thread waits for whole periods and passes them to the data callback; a stream
 * failure goes to the error callback once and ends the thread.
 */
#include "platform/audio_capture/audio_input.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "foundation/thread_name.h"

namespace halvo::audio::input {

namespace {

// One row of a table used in two ways: its order is the order in which default_config tries
// formats, and alsa_format searches it by our own name.
struct FormatEntry {
  SampleFormat ours;
  snd_pcm_format_t alsa;
};
// Our preference among the formats the conversion table knows.
constexpr FormatEntry kFormats[] = {
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT_LE}, {SampleFormat::I16, SND_PCM_FORMAT_S16_LE},
    {SampleFormat::I32, SND_PCM_FORMAT_S32_LE},   {SampleFormat::I24, SND_PCM_FORMAT_S24_LE},
    {SampleFormat::F64, SND_PCM_FORMAT_FLOAT64_LE}, {SampleFormat::U8, SND_PCM_FORMAT_U8},
    {SampleFormat::I8, SND_PCM_FORMAT_S8},        {SampleFormat::U16, SND_PCM_FORMAT_U16_LE},
    {SampleFormat::U32, SND_PCM_FORMAT_U32_LE},   {SampleFormat::U24, SND_PCM_FORMAT_U24_LE},
};

snd_pcm_format_t alsa_format(SampleFormat format) {
  for (const auto& f : kFormats)
    if (f.ours == format) return f.alsa;
  // I64 and U64 have no row and end here; build then fails when it sets the format.
  return SND_PCM_FORMAT_UNKNOWN;
}

// Accepts a code of either sign for the classification, so -EACCES and EACCES both give
// PermissionDenied.
InputError layer_error(int code, std::string_view what) {
  const int e = code < 0 ? -code : code;
  InputErrorKind kind = InputErrorKind::Device;
  if (e == EACCES || e == EPERM) kind = InputErrorKind::PermissionDenied;
  return InputError{fmt::format("{}: {}", what, snd_strerror(code)), kind};
}

// At 48,000 Hz this is about 85 ms of audio per read.
constexpr std::size_t kPeriodFrames = 4'096;

}  // namespace

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    // ALSA's S24_LE and U24_LE keep 24 bits in a four-byte container, so these sizes are 4 and not
    // 3.
    case SampleFormat::I24:
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 4;
}

InputResult<InputDevice> InputDevice::open_default() {
  snd_pcm_t* pcm = nullptr;
  // Non-blocking mode lets a busy device fail at once instead of waiting, and makes later reads
  // return -EAGAIN, which run() handles.
  const int code = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (code < 0) {
    if (code == -ENOENT || code == -ENODEV)
      return std::unexpected(InputError{"No microphone input device is available.", InputErrorKind::NoDevice});
    return std::unexpected(layer_error(code, "The microphone could not be opened"));
  }
  return InputDevice(pcm);
}

// The source is left with a null handle, so its destructor does not close the device a second
// time.
InputDevice::InputDevice(InputDevice&& other) noexcept : pcm_(std::exchange(other.pcm_, nullptr)) {}
InputDevice& InputDevice::operator=(InputDevice&& other) noexcept {
  if (this != &other) {
    if (pcm_) snd_pcm_close(static_cast<snd_pcm_t*>(pcm_));
    pcm_ = std::exchange(other.pcm_, nullptr);
  }
  return *this;
}
InputDevice::~InputDevice() {
  if (pcm_) snd_pcm_close(static_cast<snd_pcm_t*>(pcm_));
}

InputResult<StreamConfig> InputDevice::default_config() {
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  snd_pcm_hw_params_t* any = nullptr;
  snd_pcm_hw_params_alloca(&any);
  if (int code = snd_pcm_hw_params_any(pcm, any); code < 0) return std::unexpected(layer_error(code, "No supported configuration"));
  unsigned low = 0, high = 0;
  snd_pcm_hw_params_get_channels_min(any, &low);
  snd_pcm_hw_params_get_channels_max(any, &high);
  std::vector<unsigned> channel_order;
  for (unsigned c : {2u, 1u})
    if (c >= low && c <= high) channel_order.push_back(c);
  // Starts at 3 because 2 and 1 were handled above: a device with 1 to 4 channels gives the order
  // 2, 1, 3, 4. The bound of 64 keeps the search short when a device reports a huge maximum.
  for (unsigned c = std::max(3u, low); c <= high && c <= 64; ++c) channel_order.push_back(c);
  snd_pcm_hw_params_t* trial = nullptr;
  snd_pcm_hw_params_alloca(&trial);
  for (unsigned channels : channel_order) {
    for (const auto& f : kFormats) {
      // Each set call narrows the parameter space, so each trial starts from a fresh copy;
      // otherwise one format's limits would carry over to the next.
      snd_pcm_hw_params_copy(trial, any);
      if (snd_pcm_hw_params_set_access(pcm, trial, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) continue;
      if (snd_pcm_hw_params_set_channels(pcm, trial, channels) < 0) continue;
      if (snd_pcm_hw_params_set_format(pcm, trial, f.alsa) < 0) continue;
      StreamConfig config{0, static_cast<std::uint16_t>(channels), f.ours};
      for (unsigned rate : {48'000u, 44'100u})
        if (snd_pcm_hw_params_test_rate(pcm, trial, rate, 0) == 0) {
          config.sample_rate = rate;
          break;
        }
      // Zero still means that neither usual rate fits, so the highest rate is taken. If that
      // cannot be read, the next format is tried.
      if (config.sample_rate == 0) {
        unsigned rate = 0;
        int dir = 0;
        if (snd_pcm_hw_params_get_rate_max(trial, &rate, &dir) < 0 || rate == 0) continue;
        config.sample_rate = rate;
      }
      return config;
    }
  }
  return std::unexpected(InputError{"No supported configuration", InputErrorKind::Device});
}

InputResult<std::unique_ptr<InputStream>> InputStream::build(InputDevice device, const StreamConfig& config,
                                                             DataCallback data, ErrorCallback error) {
  auto* pcm = static_cast<snd_pcm_t*>(device.pcm_);
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  int code = snd_pcm_hw_params_any(pcm, params);
  if (code >= 0) code = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (code >= 0) code = snd_pcm_hw_params_set_format(pcm, params, alsa_format(config.format));
  if (code >= 0) code = snd_pcm_hw_params_set_channels(pcm, params, config.channels);
  // Direction 0 asks for exactly this rate; a device that cannot give it fails here rather than
  // recording at another speed.
  if (code >= 0) code = snd_pcm_hw_params_set_rate(pcm, params, config.sample_rate, 0);
  snd_pcm_uframes_t period = kPeriodFrames;
  int dir = 0;
  // Period and buffer sizes are wishes: the calls store the nearest possible value, and a refusal
  // does not fail the build.
  if (code >= 0) snd_pcm_hw_params_set_period_size_near(pcm, params, &period, &dir);
  // Eight periods give the reader slack: 4,096 * 8 = 32,768 frames, about 0.68 seconds at 48,000
  // Hz.
  snd_pcm_uframes_t buffer = period * 8;
  if (code >= 0) snd_pcm_hw_params_set_buffer_size_near(pcm, params, &buffer);
  if (code >= 0) code = snd_pcm_hw_params(pcm, params);
  if (code < 0) return std::unexpected(layer_error(code, "The microphone stream could not be configured"));
  snd_pcm_hw_params_get_period_size(params, &period, &dir);
  std::unique_ptr<InputStream> stream(new InputStream());
  // Ownership moves only after the last failing return; before that, the device's destructor
  // closes the handle.
  stream->pcm_ = std::exchange(device.pcm_, nullptr);
  stream->config_ = config;
  stream->period_frames_ = period == 0 ? kPeriodFrames : period;
  stream->data_ = std::move(data);
  stream->error_ = std::move(error);
  return stream;
}

InputStream::~InputStream() { close(); }

InputResult<void> InputStream::play() {
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  if (int code = snd_pcm_prepare(pcm); code < 0) return std::unexpected(layer_error(code, "The microphone stream could not start"));
  if (int code = snd_pcm_start(pcm); code < 0) return std::unexpected(layer_error(code, "The microphone stream could not start"));
  try {
    // If the thread cannot start, the stream still owns the running device and its destructor
    // closes it.
    reader_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(InputError{e.what(), InputErrorKind::Device});
  }
  return {};
}

void InputStream::run() {
  set_current_thread_name("halvo-audio-input");
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  // Stereo F32 needs 4 * 2 = 8 bytes a frame, so a period of 4,096 frames needs 32,768 bytes.
  const std::size_t frame_bytes = sample_bytes(config_.format) * config_.channels;
  std::vector<std::uint8_t> buffer(period_frames_ * frame_bytes);
  auto report = [&](long code) {
    // An overrun lost samples: reported as a stream error, never recovered silently.
    if (code == -EPIPE)
      error_("The microphone input overran and lost samples.");
    else
      error_(fmt::format("The microphone stream failed: {}", snd_strerror(static_cast<int>(code))));
  };
  while (!stop_.load()) {
    // Whole periods only: a read as soon as a few frames trickle in would hand the recorder a
    // sliver per wake-up and double the thread switches for the same audio.
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0 && avail != -EAGAIN && avail != -EINTR) return report(avail);
    if (avail >= 0 && static_cast<std::size_t>(avail) < period_frames_) {
      // The 20 ms limit bounds how long a stop request can go unnoticed while the device is quiet.
      const int waited = snd_pcm_wait(pcm, 20);
      if (waited < 0 && waited != -EINTR) return report(waited);
      continue;
    }
    snd_pcm_sframes_t got = snd_pcm_readi(pcm, buffer.data(), period_frames_);
    if (got == -EINTR) continue;
    if (got == -EAGAIN || got == 0) {
      // Waits at most a short while so that a stop is seen quickly; the wait reports a device
      // that failed or went away.
      const int waited = snd_pcm_wait(pcm, 20);
      if (waited < 0 && waited != -EINTR) return report(waited);
      continue;
    }
    if (got < 0) return report(got);
    // The callback counts samples, not frames: 4,096 stereo frames arrive as 8,192. A short read
    // passes on just what was read.
    data_(buffer.data(), static_cast<std::size_t>(got) * config_.channels);
  }
}

// The join must come before drop and close, because the reader uses the handle until it ends. A
// second call finds no thread and no handle and does nothing. It must not be called from a
// callback, since the reader thread cannot join itself.
void InputStream::close() {
  stop_.store(true);
  if (reader_.joinable()) reader_.join();
  if (pcm_) snd_pcm_drop(static_cast<snd_pcm_t*>(pcm_));
  if (pcm_) snd_pcm_close(static_cast<snd_pcm_t*>(std::exchange(pcm_, nullptr)));
}

}  // namespace halvo::audio::input
