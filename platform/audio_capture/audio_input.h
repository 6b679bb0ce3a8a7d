#pragma once
// Our thin audio input layer over ALSA: the default capture device, its preferred
// configuration, and an input stream whose reader thread hands each buffer, in the device's own
// sample type, to a data callback.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/result.h"

namespace halvo::audio::input {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };
std::size_t sample_bytes(SampleFormat format);

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

enum class InputErrorKind : std::uint8_t { NoDevice, PermissionDenied, Device };
struct InputError {
  std::string message;
  InputErrorKind kind = InputErrorKind::Device;
};
template <class T>
using InputResult = std::expected<T, InputError>;

// An open capture side of the ALSA "default" device.
class InputDevice {
 public:
  static InputResult<InputDevice> open_default();
  InputDevice(InputDevice&&) noexcept;
  InputDevice& operator=(InputDevice&&) noexcept;
  ~InputDevice();
  // Two channels before one before more; then our preferred sample formats; then 48,000 Hz,
  // 44,100 Hz, or the highest rate.
  InputResult<StreamConfig> default_config();

 private:
  friend class InputStream;
  explicit InputDevice(void* pcm) : pcm_(pcm) {}
  void* pcm_ = nullptr;  // snd_pcm_t
};

// Called on the stream's reader thread with interleaved samples of the configured format.
using DataCallback = std::function<void(const void* samples, std::size_t count)>;
using ErrorCallback = std::function<void(const std::string& message)>;

class InputStream {
 public:
  static InputResult<std::unique_ptr<InputStream>> build(InputDevice device, const StreamConfig& config,
                                                         DataCallback data, ErrorCallback error);
  ~InputStream();
  // Starts the reader thread.
  InputResult<void> play();
  // Stops the reader thread and closes the device.
  void close();

 private:
  InputStream() = default;
  void run();
  void* pcm_ = nullptr;
  StreamConfig config_;
  std::size_t period_frames_ = 0;
  DataCallback data_;
  ErrorCallback error_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace halvo::audio::input
