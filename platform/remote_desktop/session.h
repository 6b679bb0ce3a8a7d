#pragma once
// One remote desktop session: the SSH transport, RFB to the remote WayVNC, every new remote
// frame handed to the panel as drawable bytes, the panel's input forwarded, and on any ending
// what was pressed released and the remote side taken down again. The panel talks to the
// session only through the input channel, the display state and the cancel flag.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/remote_desktop/rfb/rfb.h"
#include "platform/remote_desktop/transport/transport.h"

namespace halvo::remote_desktop {

inline constexpr std::size_t kInputChannelCapacity = 128;
inline constexpr auto kInputPoll = std::chrono::milliseconds(12);
inline constexpr auto kFirstFrameTimeout = std::chrono::seconds(12);
inline constexpr char kSessionThreadName[] = "halvo-devices";
inline constexpr char kReaderThreadName[] = "eye-rfb";
inline constexpr char kLogSeparator[] = " \u00b7 ";
inline constexpr char kNoFirstFrame[] =
    "Omarchy did not send a desktop frame. Check that its display is active and reconnect.";
inline constexpr char kInputChannelFull[] = "The remote input channel is full (128 events)";
inline constexpr char kInputChannelClosed[] = "The remote session no longer accepts input";

// The panel's waiting value, before the session wrote anything.
struct RemoteWaiting {};
struct RemoteFrame {
  std::vector<std::uint8_t> bytes;  // 4 a pixel: blue, green, red, 255
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
struct RemoteFailed {
  std::string message;
};
using RemoteDisplayValue = std::variant<RemoteWaiting, RemoteFrame, RemoteFailed>;

struct RemoteDisplayState {
  std::mutex mutex;
  RemoteDisplayValue value;
};

namespace detail {
struct InputQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<RemoteInput> events;
  std::size_t capacity = kInputChannelCapacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool nudged = false;  // something besides input wants the receiver's attention
};
}  // namespace detail

// The panel's end; copies count as senders. When every sender is gone the channel counts as
// disconnected.
class InputSender {
 public:
  InputSender() = default;
  explicit InputSender(std::shared_ptr<detail::InputQueue> queue);
  InputSender(const InputSender& other);
  InputSender(InputSender&& other) noexcept = default;
  InputSender& operator=(InputSender other) noexcept;
  ~InputSender();

  // Never waits: a full channel or a session that stopped taking input refuses the event.
  Status send(RemoteInput event) const;

 private:
  void release();
  std::shared_ptr<detail::InputQueue> queue_;
};

class InputReceiver {
 public:
  enum class Take { event, timeout, disconnected };

  InputReceiver() = default;
  explicit InputReceiver(std::shared_ptr<detail::InputQueue> queue) : queue_(std::move(queue)) {}
  InputReceiver(InputReceiver&&) noexcept = default;
  InputReceiver& operator=(InputReceiver&& other) noexcept;
  ~InputReceiver() { close(); }

  // Waits at most `deadline` for one event; queued events are still taken after the last
  // sender went away. A nudge ends the wait early (as a timeout) when no event is queued.
  Take take(RemoteInput& out, std::chrono::milliseconds deadline);
  // Ends the receiver's current or next wait; callable from any thread, also after the
  // receiver is gone.
  std::function<void()> nudger() const;
  // Later sends fail.
  void close();

 private:
  std::shared_ptr<detail::InputQueue> queue_;
};

struct InputChannel {
  InputSender sender;
  InputReceiver receiver;
};
InputChannel make_input_channel(std::size_t capacity = kInputChannelCapacity);

// The body of the session thread ("halvo-devices"); its outcome reaches the panel only through
// the display state.
void run_session(InputReceiver input, std::shared_ptr<RemoteDisplayState> display,
                 std::shared_ptr<std::atomic<bool>> cancel);
// The same with the transport's settings given (tests run it against their own machine).
void run_session(InputReceiver input, std::shared_ptr<RemoteDisplayState> display,
                 std::shared_ptr<std::atomic<bool>> cancel, const transport::TransportSettings& settings);

// The session from the handshake on, on a stream the caller connected: `teardown` runs where
// the transport's teardown would. run_session uses it after the transport; the benchmark runs
// it on a socket of its own.
void run_on_stream(InputReceiver input, RemoteDisplayState& display, const std::atomic<bool>& cancel, UniqueFd stream,
                   const std::function<void()>& teardown);

// 0x00RRGGBB pixels to the panel's blue, green, red, 255 bytes.
std::vector<std::uint8_t> frame_bytes(const std::vector<std::uint32_t>& pixels);

}  // namespace halvo::remote_desktop
