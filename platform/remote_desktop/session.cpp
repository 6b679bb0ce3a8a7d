/*
 * Carries one remote desktop connection from opening the tunnel to its teardown. User input goes
 * through a bounded queue to the session thread, which writes it to the server, while a second
 * thread decodes updates into a shared slot and nudges the session thread awake. The session
 * thread then asks for the next update, converts the frame to bytes and stores it in the display
 * state. The queue, slot and display state each have their own mutex. A failure becomes the
 * display's value unless the session was cancelled.
 */
#include "platform/remote_desktop/session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "foundation/thread_name.h"
#include "foundation/unique_fd.h"

namespace halvo::remote_desktop {

// Every non-empty sender counts once in the queue, and the count reaching zero is what tells the
// receiver that input has ended. A null queue gives an empty sender whose sends report a closed
// channel.
InputSender::InputSender(std::shared_ptr<detail::InputQueue> queue) : queue_(std::move(queue)) {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

InputSender::InputSender(const InputSender& other) : InputSender(other.queue_) {}

// The by-value parameter has already been counted, so moving its queue over transfers that count
// and leaves its destructor nothing to release. Self-assignment works because the copy keeps the
// count above zero during release().
InputSender& InputSender::operator=(InputSender other) noexcept {
  release();
  queue_ = std::move(other.queue_);
  return *this;
}

InputSender::~InputSender() { release(); }

void InputSender::release() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    --queue_->senders;
  }
  // Wakes a waiting take() so that it sees the lowered count now and not at the end of its wait.
  queue_->ready.notify_all();
  queue_.reset();
}

// Never waits for room: with capacity 2 and two events queued, a third is refused and the queue
// stays as it was. A closed receiver is reported ahead of a full queue.
Status InputSender::send(RemoteInput event) const {
  if (!queue_) return fail(kInputChannelClosed);
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return fail(kInputChannelClosed);
    if (queue_->events.size() >= queue_->capacity) return fail(kInputChannelFull);
    queue_->events.push_back(std::move(event));
  }
  queue_->ready.notify_one();
  return {};
}

InputReceiver& InputReceiver::operator=(InputReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

// Events come first, so those queued before the last sender left are still delivered before
// disconnected is returned. The deadline is a length of time from the call, and a nudge makes the
// call return timeout early.
InputReceiver::Take InputReceiver::take(RemoteInput& out, std::chrono::milliseconds deadline) {
  if (!queue_) return Take::disconnected;
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait_for(lock, deadline,
                         [&] { return !queue_->events.empty() || queue_->senders == 0 || queue_->nudged; });
  if (!queue_->events.empty()) {
    out = std::move(queue_->events.front());
    queue_->events.pop_front();
    return Take::event;
  }
  // Cleared only once the queue is empty. A nudge that arrives along with an event therefore
  // survives it and ends the next wait at once.
  queue_->nudged = false;
  return queue_->senders == 0 ? Take::disconnected : Take::timeout;
}

std::function<void()> InputReceiver::nudger() const {
  // The callback shares ownership of the queue, so calling it after the receiver has closed is
  // harmless. Setting the flag under the mutex keeps a nudge that comes just before the wait from
  // being lost.
  return [queue = queue_] {
    if (!queue) return;
    {
      std::lock_guard lock(queue->mutex);
      queue->nudged = true;
    }
    queue->ready.notify_all();
  };
}

// Later sends fail, and queued events are dropped now even if senders keep the queue alive. A
// second call does nothing.
void InputReceiver::close() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_alive = false;
    queue_->events.clear();
  }
  queue_.reset();
}

InputChannel make_input_channel(std::size_t capacity) {
  auto queue = std::make_shared<detail::InputQueue>();
  queue->capacity = capacity;
  InputChannel channel{InputSender(queue), InputReceiver(queue)};
  return channel;
}

namespace {

// On a little-endian machine 0x00RRGGBB with the top byte set is already blue, green, red,
// 255 in memory. Blocks of a fixed size let the compiler convert them with vector
// instructions at its default optimisation: the frame is converted on the path from a key to
// the panel, and the byte-by-byte loop took most of a millisecond for a 1280 x 720 desktop.
constexpr std::size_t kConvertBlock = 16;

// The pixel 0x00112233 becomes the bytes 33 22 11 ff on either path. The buffers must not overlap,
// and out needs room for count x 4 bytes.
void convert_pixels(const std::uint32_t* __restrict in, std::uint8_t* __restrict out, std::size_t count) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + kConvertBlock <= count; i += kConvertBlock) {
      std::uint32_t block[kConvertBlock];
      for (std::size_t j = 0; j < kConvertBlock; ++j) block[j] = in[i + j] | 0xff000000u;
      std::memcpy(out + i * 4, block, sizeof block);
    }
  }
  // Handles what is left after the blocks, or every pixel on a machine that is not little-endian.
  for (; i < count; ++i) {
    const std::uint32_t pixel = in[i];
    std::uint8_t* bytes = out + i * 4;
    bytes[0] = static_cast<std::uint8_t>(pixel);
    bytes[1] = static_cast<std::uint8_t>(pixel >> 8);
    bytes[2] = static_cast<std::uint8_t>(pixel >> 16);
    bytes[3] = 255;
  }
}

// Converted a stretch at a time through a small buffer and appended: sizing the vector first
// would have it write zeros over the whole frame before the conversion writes it again.
constexpr std::size_t kConvertStretch = 1024;

}  // namespace

std::vector<std::uint8_t> frame_bytes(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(pixels.size() * 4);
  std::uint8_t stretch[kConvertStretch * 4];
  for (std::size_t done = 0; done < pixels.size(); done += kConvertStretch) {
    // For 2,500 pixels the stretches are 1,024, 1,024 and 452; the last converts as 28 blocks and
    // 4 single pixels.
    const std::size_t count = std::min(kConvertStretch, pixels.size() - done);
    convert_pixels(pixels.data() + done, stretch, count);
    bytes.insert(bytes.end(), stretch, stretch + count * 4);
  }
  return bytes;
}

namespace {

std::string system_text() { return std::strerror(errno); }

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Steps 3 to 5 of a session with a connected, handshaken stream; the loop's error, if any.
std::optional<std::string> run_connected(InputReceiver& input, RemoteDisplayState& display,
                                         const std::atomic<bool>& cancel, UniqueFd stream, rfb::Dimensions size,
                                         const std::function<void()>& teardown) {
  // Duplicates refer to the same socket but close separately: one for the reader thread, one for
  // the shutdown that ends it.
  UniqueFd reader_fd = duplicate(stream.get());
  UniqueFd shutdown_fd = reader_fd ? duplicate(stream.get()) : UniqueFd();
  // A zero timeout means that reads wait without limit, so an idle desktop is no error. The option
  // belongs to the socket and holds for all the duplicates.
  timeval blocking{};
  if (!reader_fd || !shutdown_fd ||
      ::setsockopt(reader_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &blocking, sizeof blocking) != 0) {
    // Taken before the cleanup, whose own calls could overwrite errno.
    std::string message = system_text();
    input.close();
    teardown();
    return message;
  }
  auto slot = std::make_shared<rfb::FrameSlot>();
  // A finished update ends the input wait at once: the next request goes out and the frame
  // reaches the panel without sitting out the rest of the poll.
  slot->changed = input.nudger();
  std::thread reader;
  // Ownership of the descriptor passes only once the thread has started; if starting it throws,
  // reader_fd still closes it.
  try {
    reader = std::thread([slot, fd = reader_fd.get(), size] {
      UniqueFd owned(fd);
      set_current_thread_name(kReaderThreadName);
      rfb::read_updates(owned.get(), size.width, size.height, *slot);
    });
    (void)reader_fd.release();  // the reader thread owns it now
  } catch (const std::system_error& error) {
    std::string message = error.code().message();
    input.close();
    teardown();
    return message;
  }

  std::optional<std::string> loop_error;
  rfb::InputState state;
  std::uint64_t last_generation = 0;
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    if (cancel.load()) break;
    RemoteInput event;
    const auto taken = input.take(event, kInputPoll);
    if (taken == InputReceiver::Take::disconnected) break;
    if (taken == InputReceiver::Take::event) {
      if (auto sent = rfb::send_input(state, stream.get(), event); !sent) {
        loop_error = sent.error().message;
        break;
      }
    }
    rfb::SharedFrame frame;
    std::uint64_t generation = 0;
    std::uint16_t width = 0, height = 0;
    {
      std::lock_guard lock(slot->mutex);
      // Checked before the frame, so a reader error ends the loop without publishing anything
      // more.
      if (slot->error) {
        loop_error = *slot->error;
        break;
      }
      if (slot->frame) {
        frame = slot->frame;
        generation = slot->generation;
        width = slot->width;
        height = slot->height;
      }
    }
    if (frame && generation != last_generation) {
      // Sent before the conversion, so the server can prepare the next update meanwhile. Each new
      // generation leads to one incremental request.
      if (auto requested = rfb::request_update(stream.get(), width, height, true); !requested) {
        loop_error = requested.error().message;
        break;
      }
      // Converted with neither mutex held, so the reader and the display's users wait only for
      // short swaps.
      RemoteFrame published{frame_bytes(*frame), width, height};
      {
        std::lock_guard lock(display.mutex);
        display.value = std::move(published);
      }
      last_generation = generation;
      continue;
    }
    // Applies only until the first frame; afterwards a still desktop may stay silent for any
    // length of time.
    if (last_generation == 0 && std::chrono::steady_clock::now() - began > kFirstFrameTimeout) {
      loop_error = kNoFirstFrame;
      break;
    }
  }

  // The order matters from here: refuse new input, release held keys and buttons while the stream
  // still works, then shut the socket down to end the reader's unlimited read. Joining before the
  // shutdown could hang.
  input.close();
  (void)rfb::send_input(state, stream.get(), ReleaseAllInput{});
  ::shutdown(shutdown_fd.get(), SHUT_RDWR);
  reader.join();
  shutdown_fd.reset();
  stream.reset();
  teardown();
  return loop_error;
}

}  // namespace

void run_session(InputReceiver input, std::shared_ptr<RemoteDisplayState> display,
                 std::shared_ptr<std::atomic<bool>> cancel) {
  run_session(std::move(input), std::move(display), std::move(cancel), transport::TransportSettings{});
}

namespace {

void publish_failure(RemoteDisplayState& display, const std::atomic<bool>& cancel, const std::optional<std::string>& error) {
  // Errors after a cancel are dropped, as ending the session can itself cause them.
  if (error && !cancel.load()) {
    std::lock_guard lock(display.mutex);
    display.value = RemoteFailed{*error};
  }
}

std::optional<std::string> handshake_and_run(InputReceiver& input, RemoteDisplayState& display,
                                             const std::atomic<bool>& cancel, UniqueFd stream,
                                             const std::function<void()>& teardown) {
  auto size = rfb::handshake(stream.get());
  if (!size) {
    stream.reset();
    teardown();
    return size.error().message;
  }
  return run_connected(input, display, cancel, std::move(stream), *size, teardown);
}

}  // namespace

void run_on_stream(InputReceiver input, RemoteDisplayState& display, const std::atomic<bool>& cancel, UniqueFd stream,
                   const std::function<void()>& teardown) {
  auto error = handshake_and_run(input, display, cancel, std::move(stream), teardown);
  // Needed when the handshake fails, since run_connected, which otherwise closes the input, was
  // never reached.
  input.close();
  publish_failure(display, cancel, error);
}

void run_session(InputReceiver input, std::shared_ptr<RemoteDisplayState> display,
                 std::shared_ptr<std::atomic<bool>> cancel, const transport::TransportSettings& settings) {
  auto opened = transport::open_tunnel(*cancel, settings);
  if (opened) {
    transport::TunnelSession& tunnel = opened->session;
    // The callback refers to the tunnel inside opened, which outlives the call because it is a
    // local of this function.
    return run_on_stream(std::move(input), *display, *cancel, std::move(opened->stream), [&tunnel] { tunnel.teardown(); });
  }
  std::optional<std::string> error = opened.error().message;
  if (opened.error().log_path) *error += kLogSeparator + *opened.error().log_path;
  input.close();
  publish_failure(*display, *cancel, error);
}

}  // namespace halvo::remote_desktop
