#pragma once
// Global shortcuts while another application has the focus: kernel input devices first, the
// desktop portal's GlobalShortcuts when no keyboard can be read. Fired actions travel to the
// workspace on a channel.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/launcher_shortcuts/launcher_shortcuts.h"
#include "platform/voice_shortcuts/chord_matcher.h"
#include "platform/voice_shortcuts/input_devices.h"

namespace halvo::linux_voice {

inline constexpr std::string_view kNoKeyboard = "No keyboard is readable.";
inline constexpr std::string_view kPortalSilent = "The desktop portal did not answer the shortcut request.";
inline constexpr std::string_view kUnavailablePrefix = "halvo: global shortcuts unavailable: ";
inline constexpr std::size_t kInputEventBytes = 24;

// An unbounded channel; send fails once the receiver is closed, receive ends when every
// sender is closed.
template <typename T>
class Channel {
 public:
  bool send(T value) {
    std::lock_guard guard(lock_);
    if (receiver_closed_) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }
  std::optional<T> receive(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
    std::unique_lock guard(lock_);
    auto ready = [&] { return !items_.empty() || senders_ == 0; };
    if (until)
      ready_.wait_until(guard, *until, ready);
    else
      ready_.wait(guard, ready);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  std::optional<T> try_receive() {
    std::lock_guard guard(lock_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  void add_sender() {
    std::lock_guard guard(lock_);
    ++senders_;
  }
  void close_sender() {
    std::lock_guard guard(lock_);
    if (senders_ > 0) --senders_;
    ready_.notify_all();
  }
  void close_receiver() {
    std::lock_guard guard(lock_);
    receiver_closed_ = true;
  }
  bool receiver_closed() {
    std::lock_guard guard(lock_);
    return receiver_closed_;
  }
  bool closed() {
    std::lock_guard guard(lock_);
    return senders_ == 0 && items_.empty();
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<T> items_;
  std::size_t senders_ = 1;
  bool receiver_closed_ = false;
};

struct Notifier {
  std::mutex lock;
  std::function<void()> waker;
  void wake() {
    std::lock_guard guard(lock);
    if (waker) waker();
  }
};

// The workspace's copy of its launcher shortcuts and the service's wake-up descriptor (an
// eventfd): the workspace replaces the list under the lock, then signals the change.
struct Bindings {
  Bindings();
  std::mutex lock;
  std::vector<LauncherShortcut> list;
  UniqueFd wake;
  // Changes signalled and not yet taken; the service takes them when it reads the list.
  std::uint64_t take_changes();
};

// What the workspace hands over; every member is shared with it. The bindings are the
// workspace's copy of the configured launcher shortcuts, replaced when the configuration changes.
struct GlobalShortcutContext {
  std::shared_ptr<Channel<ShortcutAction>> actions = std::make_shared<Channel<ShortcutAction>>();
  std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>();
  std::shared_ptr<std::atomic<bool>> suspended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Bindings> bindings = std::make_shared<Bindings>();
  std::shared_ptr<std::atomic<bool>> unavailable = std::make_shared<std::atomic<bool>>(false);
};

struct EvdevMessage {
  std::uint16_t kind = 0;  // 0 key, 1 activity, 2 state lost
  std::uint16_t code = 0;
  std::int32_t value = 0;
  std::uint64_t device = 0;
};

// One opened device: its descriptor (owned) and whether it is a keyboard.
struct OpenedDevice {
  int fd = -1;
  bool keyboard = false;
};

// The portal's side: reports success or a failure on `result`, then one byte per activation.
using PortalRunner = std::function<void(Channel<std::optional<std::string>>& result, Channel<std::uint8_t>& events)>;

struct ShortcutOptions {
  std::filesystem::path class_root = std::string(kInputClassDirectory);
  std::chrono::milliseconds portal_deadline{30'000};
  PortalRunner portal;  // empty: the desktop portal on the session bus
  std::FILE* diagnostics = stderr;
};

// Body of "halvo-linux-hotkeys": returns when shortcuts end.
void start_global_shortcuts(const GlobalShortcutContext& context, const ShortcutOptions& options = {});

// The evdev back end over already opened descriptors (closed on return); false when no keyboard
// is among them (nothing was started).
// `handled`, when given, is called after each reader message was handled.
bool run_evdev_backend(const GlobalShortcutContext& context, std::vector<OpenedDevice> devices,
                       const std::function<void()>& handled = {});

// The portal back end; returns when its event stream ends or it failed (then with the message
// printed and the unavailable flag set).
void run_portal_backend(const GlobalShortcutContext& context, const ShortcutOptions& options);

// Body of each "halvo-evdev" thread: 24-byte kernel input records from `fd`.
void read_device_events(Channel<EvdevMessage>& sender, std::uint64_t device, int fd);

// The launcher shortcut table as the matcher takes it: the action's tag in the low byte and its
// payload above it; a Right Alt form (option alone) is a layer key.
std::vector<LauncherShortcut> configured_shortcuts(const std::vector<launcher_shortcuts::ResolvedShortcut>& table);

// Owns the thread "halvo-linux-hotkeys", started once by the workspace. The thread ends on its
// own when shortcuts end; it holds its own references to the shared state, so the service may
// be dropped first.
class GlobalShortcutService {
 public:
  static Result<std::unique_ptr<GlobalShortcutService>> start(GlobalShortcutContext context, ShortcutOptions options = {});
  const GlobalShortcutContext& context() const { return context_; }

 private:
  explicit GlobalShortcutService(GlobalShortcutContext context) : context_(std::move(context)) {}
  GlobalShortcutContext context_;
};

}  // namespace halvo::linux_voice

namespace halvo::hotkeys {
using HotkeyService = ::halvo::linux_voice::GlobalShortcutService;
// Wakes the service after the bindings were replaced: one write to its wake-up descriptor,
// repeated while the write is interrupted; the service reads the list again before its next key.
void signal_change(::halvo::linux_voice::Bindings& bindings);
}  // namespace halvo::hotkeys
