/*
 * Turns key input into shortcut actions on the workspace's channel. One detached thread tries the
 * input devices first: a reader thread per device decodes kernel records into messages, and a
 * single loop merges them into one logical keyboard that feeds the chord matcher. When no keyboard
 * was opened, or a reader could not be started, the same thread runs the portal and maps its
 * activation bytes to actions. Both loops discard input while the suspended flag is set.
 */
#include "platform/voice_shortcuts/global_shortcuts.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <fmt/format.h>
#include <thread>

#include "foundation/thread_name.h"
#include "platform/voice_shortcuts/portal_shortcuts.h"

namespace halvo::linux_voice {

namespace {

void deliver(const GlobalShortcutContext& context, ShortcutAction action) {
  // Only the low byte is compared, so a tap that carries an argument, such as 0x0308, also becomes
  // plain 25. The wake-up follows only when the channel took the action.
  if ((action & 0xff) == kRightSuperTap) action = kDictationAction;
  if (context.actions->send(action)) context.notifier->wake();
}

bool read_exact(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // A read may return fewer bytes than asked, so the rest is fetched in further rounds; end of
    // file counts as failure.
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// Non-blocking, because the key loop calls take_changes while it holds the bindings lock and must
// not stall there.
Bindings::Bindings() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

std::uint64_t Bindings::take_changes() {
  std::uint64_t count = 0;
  if (!wake.valid()) return 0;
  // Reading an eventfd returns the sum of its writes and resets it: three signals give 3. With
  // none pending the read fails with EAGAIN and count stays 0.
  while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
  return count;
}

std::vector<LauncherShortcut> configured_shortcuts(const std::vector<launcher_shortcuts::ResolvedShortcut>& table) {
  std::vector<LauncherShortcut> out;
  out.reserve(table.size());
  // A missing payload becomes argument 0: tag 25 without one gives 25, tag 8 with payload 3 gives
  // 0x0308.
  for (const auto& entry : table)
    out.push_back({entry.name, make_action(static_cast<std::uint8_t>(entry.action.tag), entry.action.payload.value_or(0)),
                   entry.modifiers, entry.key_code, static_cast<std::uint8_t>(entry.alternate ? 1 : 0)});
  return out;
}

void read_device_events(Channel<EvdevMessage>& sender, std::uint64_t device, int fd) {
  set_current_thread_name("halvo-evdev");
  bool dropping = false;
  char record[kInputEventBytes];
  for (;;) {
    if (!read_exact(fd, record, sizeof record)) {
      // Sent before the sender is closed, so the loop still receives it and can release the keys
      // this device held.
      sender.send({2, 0, 0, device});
      break;
    }
    std::uint16_t type, code;
    std::int32_t value;
    // The timestamp fills the first 16 bytes; type, code and value follow at 16, 18 and 20.
    std::memcpy(&type, record + 16, 2);
    std::memcpy(&code, record + 18, 2);
    std::memcpy(&value, record + 20, 4);
    bool sent = true;
    if (type == 0) {
      // Code 3 of the sync type is SYN_DROPPED: the kernel lost events. Records up to the next
      // SYN_REPORT (code 0) are incomplete and are skipped, and the loop is told to forget this
      // device's keys.
      if (code == 3) {
        dropping = true;
        sent = sender.send({2, 3, 0, device});
      } else if (code == 0) {
        dropping = false;
      }
    } else if (dropping) {
      continue;
    } else if (type == 2 || type == 3) {
      sent = sender.send({1, 0, 0, device});
    } else if (type == 1) {
      // Codes from 256 up, where the mouse buttons lie, count only as activity, like motion. For
      // keys, value 0 is a release, 1 a press and 2 an autorepeat.
      if (code >= 256)
        sent = sender.send({1, 0, 0, device});
      else if (value >= 0 && value <= 2)
        sent = sender.send({0, code, value, device});
    }
    if (!sent) break;
  }
  sender.close_sender();
  ::close(fd);
}

bool run_evdev_backend(const GlobalShortcutContext& context, std::vector<OpenedDevice> devices,
                       const std::function<void()>& handled) {
  bool any_keyboard = false;
  for (const auto& d : devices) any_keyboard = any_keyboard || d.keyboard;
  if (!any_keyboard) {
    for (const auto& d : devices) ::close(d.fd);
    return false;
  }
  auto channel = std::make_shared<Channel<EvdevMessage>>();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Counted before the thread starts, so the channel cannot look closed while readers are still
    // being added.
    channel->add_sender();
    try {
      std::thread([channel, i, fd = devices[i].fd] { read_device_events(*channel, i, fd); }).detach();
    } catch (const std::system_error&) {
      // Reader i never ran, so its sender and the descriptors from i on are given up here. Earlier
      // descriptors belong to running readers, which end once a send finds the receiver closed.
      channel->close_sender();
      for (std::size_t j = i; j < devices.size(); ++j) ::close(devices[j].fd);
      channel->close_receiver();
      channel->close_sender();
      return false;
    }
  }
  channel->close_sender();  // our own: the channel closes when the last reader ends

  // Codes down per device. The matcher sees a code go down with the first device and up with the
  // last: with Ctrl held on keyboards 0 and 1, releasing it on 0 passes nothing.
  std::map<std::uint64_t, std::set<std::uint16_t>> held;
  ChordMatcher matcher;
  auto held_elsewhere = [&](std::uint16_t code, std::uint64_t device) {
    for (const auto& [other, codes] : held)
      if (other != device && codes.count(code)) return true;
    return false;
  };
  auto pass = [&](std::uint16_t code, bool pressed, bool repeat, const std::vector<LauncherShortcut>& bindings,
                  bool may_deliver) {
    auto outcome = handle_key_event(matcher, key_identity(code), pressed, repeat, bindings);
    if (outcome.action && may_deliver) deliver(context, *outcome.action);
  };
  while (auto message = channel->receive()) {
    // The destructor runs the hook on each way out of the loop body, including the continue below.
    struct Handled {
      const std::function<void()>& hook;
      ~Handled() {
        if (hook) hook();
      }
    } after{handled};
    // Keys held across a suspension are forgotten; their later repeats and releases find no entry
    // and are ignored until a new press.
    if (context.suspended->load()) {
      held.clear();
      matcher = ChordMatcher{};
      continue;
    }
    std::vector<LauncherShortcut> bindings;
    {
      // The list is copied, so matching runs without the lock and a replaced list applies from the
      // next message.
      std::lock_guard guard(context.bindings->lock);
      (void)context.bindings->take_changes();
      bindings = context.bindings->list;
    }
    const auto device = message->device;
    if (message->kind == 0) {
      const auto code = message->code;
      auto& mine = held[device];
      if (message->value == 1) {
        // A second press on the same device is treated as a repeat; a press already down on
        // another device is only recorded.
        const bool here = mine.count(code) != 0;
        const bool anywhere = here || held_elsewhere(code, device);
        mine.insert(code);
        if (!anywhere)
          pass(code, true, false, bindings, true);
        else if (here)
          pass(code, true, true, bindings, true);
      } else if (message->value == 2) {
        if (mine.count(code)) pass(code, true, true, bindings, true);
      } else if (message->value == 0) {
        if (mine.erase(code) != 0) {
          if (!held_elsewhere(code, device)) pass(code, false, false, bindings, true);
        }
      }
      // Also removes the empty entry that the lookup above may have created; mine must not be used
      // afterwards.
      if (mine.empty()) held.erase(device);
    } else if (message->kind == 1) {
      cancel(matcher);
    } else if (message->kind == 2) {
      cancel(matcher);
      // Releases are made up for keys no other device holds, so the matcher does not keep them
      // down. Nobody let go of them, so an action they fire is not delivered.
      auto lost = held[device];
      held.erase(device);
      for (std::uint16_t code : lost)
        if (!held_elsewhere(code, device)) pass(code, false, false, bindings, false);
    }
  }
  channel->close_receiver();
  context.unavailable->store(true);
  return true;
}

void run_portal_backend(const GlobalShortcutContext& context, const ShortcutOptions& options) {
  // Shared with the detached runner, which may outlive this function after a missed deadline.
  auto result = std::make_shared<Channel<std::optional<std::string>>>();
  auto events = std::make_shared<Channel<std::uint8_t>>();
  PortalRunner runner = options.portal ? options.portal : PortalRunner(run_portal_shortcuts);
  auto failed = [&](const std::string& message) {
    std::fputs((std::string(kUnavailablePrefix) + message + "\n").c_str(), options.diagnostics);
    std::fflush(options.diagnostics);
    context.unavailable->store(true);
    result->close_receiver();
    events->close_receiver();
  };
  try {
    std::thread([runner, result, events] {
      set_current_thread_name("halvo-portal-shortcuts");
      runner(*result, *events);
      result->close_sender();
      events->close_sender();
    }).detach();
  } catch (const std::system_error& error) {
    return failed(error.what());
  }
  auto outcome = result->receive(std::chrono::steady_clock::now() + options.portal_deadline);
  // No outcome means the deadline passed or the runner ended without reporting. An outcome holding
  // an empty value is success, one holding text is the failure.
  if (!outcome) return failed(std::string(kPortalSilent));
  if (*outcome) return failed(**outcome);
  while (auto byte = events->receive()) {
    if (context.suspended->load()) continue;
    deliver(context, *byte == 0 ? kDictationAction : kHalvoEyeAction);
  }
  events->close_receiver();
}

void start_global_shortcuts(const GlobalShortcutContext& context, const ShortcutOptions& options) {
  const auto keyboards = input_devices(false, options.class_root);
  const auto candidates = input_devices(true, options.class_root);
  std::vector<OpenedDevice> opened;
  for (const auto& path : candidates) {
    // Close-on-exec: no child the application starts later inherits the keystrokes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Devices that cannot be opened, for instance for lack of permission, are skipped; if that
    // leaves no keyboard, the portal is tried.
    if (fd < 0) continue;
    opened.push_back({fd, std::find(keyboards.begin(), keyboards.end(), path) != keyboards.end()});
  }
  if (run_evdev_backend(context, std::move(opened))) return;
  run_portal_backend(context, options);
}

Result<std::unique_ptr<GlobalShortcutService>> GlobalShortcutService::start(GlobalShortcutContext context,
                                                                            ShortcutOptions options) {
  // The service copies the context before the thread takes it by move; both then point to the same
  // shared objects.
  std::unique_ptr<GlobalShortcutService> service(new GlobalShortcutService(context));
  try {
    std::thread([context = std::move(context), options = std::move(options)] {
      set_current_thread_name("halvo-linux-hotkeys");
      start_global_shortcuts(context, options);
    }).detach();
  } catch (const std::system_error& error) {
    return fail(fmt::format("The global shortcut thread could not start: {}", error.what()));
  }
  return service;
}

}  // namespace halvo::linux_voice

namespace halvo::hotkeys {

void signal_change(linux_voice::Bindings& bindings) {
  // Without a descriptor nothing is signalled, yet the change still arrives, since the key loop
  // copies the list for each message.
  if (!bindings.wake.valid()) return;
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) already holds a pending change.
  while (::write(bindings.wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace halvo::hotkeys
