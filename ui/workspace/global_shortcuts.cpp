/*
 * Connects the workspace to a shortcut service running on a detached thread. start_service copies
 * the registered service, or the link's own, and gives it shared handles; fired actions then go
 * through a bounded channel that the workspace empties with take_messages. If the channel refuses
 * a message, a flag replaces the backlog with a single overflow marker. The finished flag does
 * double duty: its existence says that the service was started, its value that the service has
 * ended.
 */
#include "ui/workspace/global_shortcuts.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"

namespace halvo::workspace {
namespace {

// Guards registered_service, so hold it for each access. Both are function-local statics, created
// on first use and thus independent of the initialization order of other globals.
std::mutex& service_mutex() {
  static std::mutex mutex;
  return mutex;
}
ShortcutService& registered_service() {
  static ShortcutService service = linux_shortcut_service();
  return service;
}

}  // namespace

std::string_view hotkey_state_name(GlobalHotkeyState state) {
  switch (state) {
    case GlobalHotkeyState::Listening: return "Listening";
    case GlobalHotkeyState::NativeOwner: return "NativeOwner";
    case GlobalHotkeyState::PermissionRequired: return "PermissionRequired";
    case GlobalHotkeyState::Unavailable: return "Unavailable";
    case GlobalHotkeyState::Unsupported: return "Unsupported";
  }
  return "Unsupported";
}

// Affects links started afterwards; a running service keeps the copy it was started with.
void set_global_shortcut_service(ShortcutService service) {
  std::lock_guard lock(service_mutex());
  registered_service() = std::move(service);
}

namespace {
auto make_shortcut_channel() { return channel::make_channel<ShortcutMessage>(kShortcutChannelMessages); }
}  // namespace

// Delegates so that one make_channel call supplies both ends; two calls would leave the sender and
// receiver unconnected.
GlobalShortcutLink::GlobalShortcutLink() : GlobalShortcutLink(make_shortcut_channel()) {}

GlobalShortcutLink::GlobalShortcutLink(std::pair<channel::Sender<ShortcutMessage>, channel::Receiver<ShortcutMessage>> ends)
    : sender_(std::move(ends.first)), receiver_(std::move(ends.second)) {}

// The service thread sets only the atomic flag and leaves state_ alone, so the end of the service
// is worked out here on each query.
GlobalHotkeyState GlobalShortcutLink::effective_state() const {
  if (finished_ && finished_->load()) return GlobalHotkeyState::Unavailable;
  return state_;
}

void GlobalShortcutLink::start_service() {
  // The flag is created before the thread and not reset here, so a later call does nothing, even
  // if the service has ended or its thread could not start.
  if (finished_) return;
  finished_ = std::make_shared<std::atomic<bool>>(false);
  state_ = GlobalHotkeyState::Listening;
  ShortcutService service;
  if (service_) {
    service = *service_;
  } else {
    std::lock_guard lock(service_mutex());
    service = registered_service();
  }
  // The link shares ownership of the flags and hooks, so the detached thread can go on using them
  // after this object is destroyed.
  ShortcutServiceLink link{sender_, wake_, overflow_, suppressed_, report_, finished_, bindings_};
  try {
    std::thread([service = std::move(service), link = std::move(link)]() mutable {
      set_current_thread_name(kHotkeyThreadName);
      // Copied first because the next line moves the link away, and the flag must still be
      // reachable once the service returns.
      auto finished = link.finished;
      std::optional<std::string> error = service ? service(std::move(link)) : std::string(kNoShortcutService);
      if (error) std::fprintf(stderr, "%s%s\n", linux_voice::kUnavailablePrefix.data(), error->c_str());
      finished->store(true);
    }).detach();
  } catch (const std::system_error&) {
    // The thread could not start: the state stays as set, as the service never reports back.
  }
}

std::vector<ShortcutMessage> GlobalShortcutLink::take_messages() {
  std::vector<ShortcutMessage> out;
  // Reads and clears the flag in one step, so an overflow raised during the drain below is kept
  // for the next pass.
  if (overflow_->exchange(false)) {
    while (receiver_.try_recv()) {
    }
    out.push_back(ShortcutMessage{kShortcutOverflowKind, {}});
    return out;
  }
  // The cap ends the pass even while the service keeps sending; what remains waits for the next
  // call.
  while (out.size() < kShortcutChannelMessages) {
    auto next = receiver_.try_recv();
    if (!next) break;
    out.push_back(*next);
  }
  return out;
}

bool update_bindings(std::vector<HotkeyBinding>& current, std::vector<HotkeyBinding> derived, SharedBindings& shared) {
  // An unchanged table returns early and does not wake the service.
  if (derived == current) return false;
  current = std::move(derived);
  {
    std::lock_guard lock(shared.lock);
    shared.list = current;
  }
  // Signals only once the new list is stored and the lock released, so the woken service finds the
  // new table.
  hotkeys::signal_change(shared);
  return true;
}

std::vector<launcher_shortcuts::ShortcutRecord> hotkey_binding_source() { return {}; }

std::vector<HotkeyBinding> derive_bindings(const std::vector<launcher_shortcuts::ShortcutRecord>& records) {
  return linux_voice::configured_shortcuts(launcher_shortcuts::resolve_shortcuts(records));
}

ShortcutMessage shortcut_message(linux_voice::ShortcutAction action) {
  ShortcutMessage message;
  // Lowest byte first, whatever the machine's byte order: 0x0301 puts 0x01 in byte 0 and 0x03 in
  // byte 1.
  for (std::size_t i = 0; i < message.payload.size(); ++i) message.payload[i] = static_cast<std::uint8_t>(action >> (8 * i));
  return message;
}

ShortcutService linux_shortcut_service(linux_voice::ShortcutOptions options) {
  return [options = std::move(options)](ShortcutServiceLink link) -> std::optional<std::string> {
    linux_voice::GlobalShortcutContext context;
    context.suspended = link.suppressed;
    if (link.bindings) context.bindings = link.bindings;
    // The service queues on its own channel and wakes its notifier after each send; the waker
    // moves what was queued into the workspace's bounded channel, raising the overflow flag when
    // that refuses a message, and wakes the tick.
    context.notifier->waker = [actions = context.actions, sender = link.sender, overflow = link.overflow,
                               wake = link.wake]() mutable {
      // Empties the queue on each wake, so several sends behind one wake-up are all handled. A
      // refused action is dropped and leaves only the flag.
      while (auto action = actions->try_receive())
        if (!sender.try_send(shortcut_message(*action))) overflow->store(true);
      // Wakes the workspace after a refusal too, as that is how it learns of the overflow.
      wake->call();
    };
    linux_voice::start_global_shortcuts(context, options);
    // Its failures are printed by the service itself.
    return std::nullopt;
  };
}

std::chrono::milliseconds tick_delay(bool geometry_pending, bool native_placement) {
  // Pending geometry wins over placement: true with true gives 33 ms, not 250.
  if (geometry_pending) return kTickGeometry;
  if (native_placement) return kTickIdle;
  return std::chrono::duration_cast<std::chrono::milliseconds>(kTickIdleWithoutPlacement);
}

}  // namespace halvo::workspace
