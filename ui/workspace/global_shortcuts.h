#pragma once
// The workspace's side of the global-shortcut service: the bounded channel the service queues
// shortcut messages on, the flags both sides share, the registration state the workspace
// records, the service start on its own thread, and the binding list the workspace hands over.
// The service itself (keyboard devices, the desktop portal) registers its entry when it is
// linked in; without one the started thread reports that global shortcuts are unavailable.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bounded_channel.h"
#include "platform/launcher_shortcuts/launcher_shortcuts.h"
#include "platform/voice_shortcuts/global_shortcuts.h"

namespace halvo::workspace {

inline constexpr std::size_t kShortcutChannelMessages = 64;
inline constexpr std::uint32_t kShortcutOverflowKind = 2;
inline constexpr std::string_view kHotkeyThreadName = "halvo-linux-hotkeys";
inline constexpr std::string_view kNoShortcutService = "This build has no global shortcut service.";
inline constexpr auto kHotkeySupervisionInterval = std::chrono::seconds(2);
inline constexpr auto kTickIdle = std::chrono::milliseconds(250);
// Without native placement the idle pass comes every 2 s, so a shortcut service that ended is
// seen (and its state exported) within one supervision interval.
inline constexpr auto kTickIdleWithoutPlacement = std::chrono::seconds(2);
inline constexpr auto kTickGeometry = std::chrono::milliseconds(33);

enum class GlobalHotkeyState : std::uint8_t {
  Listening = 0,
  NativeOwner = 1,
  PermissionRequired = 2,
  Unavailable = 3,
  Unsupported = 4,
};
std::string_view hotkey_state_name(GlobalHotkeyState state);

struct ShortcutMessage {
  std::uint32_t kind = 0;
  std::array<std::uint8_t, 8> payload{};
};

// A shared callback slot behind a lock; the service calls it after every send attempt.
struct WakeHook {
  std::mutex mutex;
  std::function<void()> callback;
  void call() {
    std::lock_guard lock(mutex);
    if (callback) callback();
  }
};

// The global hotkeys the service matches: the launcher shortcut table, shared with the
// service's thread behind its lock, with the service's wake-up descriptor.
using HotkeyBinding = linux_voice::LauncherShortcut;
using SharedBindings = linux_voice::Bindings;

// What the service registered, filled by the service.
struct RegistrationReport {
  std::mutex mutex;
  std::vector<std::string> registered;
};

// What the service receives when it is started.
struct ShortcutServiceLink {
  channel::Sender<ShortcutMessage> sender;
  std::shared_ptr<WakeHook> wake;
  std::shared_ptr<std::atomic<bool>> overflow;
  std::shared_ptr<std::atomic<bool>> suppressed;
  std::shared_ptr<RegistrationReport> report;
  std::shared_ptr<std::atomic<bool>> finished;
  // The hotkey table the workspace keeps current.
  std::shared_ptr<linux_voice::Bindings> bindings;
};
// The service's body; runs on the "halvo-linux-hotkeys" thread until the service ends; an error
// text says why it ended early.
using ShortcutService = std::function<std::optional<std::string>(ShortcutServiceLink)>;
// The service every link starts unless it was given its own; initially the platform's
// (`linux_shortcut_service`). An empty service ends at once with "This build has no global
// shortcut service.".
void set_global_shortcut_service(ShortcutService service);  // kept for tests: a stand-in service in place of the platform's

class GlobalShortcutLink {
 public:
  GlobalShortcutLink();
  // This link starts `service` instead of the registered one.
  void use_service(ShortcutService service) { service_ = std::move(service); }
  // The hotkey table handed to the service.
  const std::shared_ptr<SharedBindings>& bindings() const { return bindings_; }

  // "Unavailable" once a started service returned, else the recorded state.
  GlobalHotkeyState effective_state() const;
  bool started() const { return finished_ != nullptr; }
  // Starts the service thread once; the state becomes "Listening". Never starts it twice.
  void start_service();

  // The queued messages of one pass: after an overflow none but the overflow marker (the
  // backlog is discarded), else at most 64 in channel order.
  std::vector<ShortcutMessage> take_messages();
  void set_suppressed(bool suppressed) { suppressed_->store(suppressed); }
  bool suppressed() const { return suppressed_->load(); }
  const std::shared_ptr<WakeHook>& wake_hook() const { return wake_; }
  // A sender as the service gets it (tests queue through it).
  channel::Sender<ShortcutMessage> sender() const { return sender_; }
  // As the service does after a refused send.
  void raise_overflow() { overflow_->store(true); }  // kept for tests: the overflow a flood of desktop signals raises

 private:
  explicit GlobalShortcutLink(std::pair<channel::Sender<ShortcutMessage>, channel::Receiver<ShortcutMessage>> ends);
  channel::Sender<ShortcutMessage> sender_;
  channel::Receiver<ShortcutMessage> receiver_;
  std::shared_ptr<WakeHook> wake_ = std::make_shared<WakeHook>();
  std::shared_ptr<std::atomic<bool>> overflow_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> suppressed_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RegistrationReport> report_ = std::make_shared<RegistrationReport>();
  std::shared_ptr<std::atomic<bool>> finished_;
  std::shared_ptr<SharedBindings> bindings_ = std::make_shared<SharedBindings>();
  std::optional<ShortcutService> service_;
  GlobalHotkeyState state_ = GlobalHotkeyState::Unsupported;
};

// Replaces `current` and the shared copy when `derived` differs and signals the service; true
// when it changed.
bool update_bindings(std::vector<HotkeyBinding>& current, std::vector<HotkeyBinding> derived, SharedBindings& shared);

// The user's raw key bindings: this build keeps none (no configuration holds "hotkey." keys),
// so the list is empty and the table is the factory bindings alone.
std::vector<launcher_shortcuts::ShortcutRecord> hotkey_binding_source();
// The table the service matches for a raw list: resolved with the factory bindings the list
// does not replace.
std::vector<HotkeyBinding> derive_bindings(const std::vector<launcher_shortcuts::ShortcutRecord>& records);

// The global-shortcut service of this platform (keyboard devices, then the desktop portal) as
// the workspace starts it; `options` are the service's own (tests point them at stand-ins).
ShortcutService linux_shortcut_service(linux_voice::ShortcutOptions options = {});
// How one fired action travels to the workspace: kind 0, the action's kind in byte 0 and its
// argument above it.
ShortcutMessage shortcut_message(linux_voice::ShortcutAction action);

// The pause after a tick pass: short while a geometry request waits, 250 ms while the compositor
// places the window, otherwise 2 s; the shortcut service's wake-up cuts any pause short.
std::chrono::milliseconds tick_delay(bool geometry_pending, bool native_placement);

}  // namespace halvo::workspace
