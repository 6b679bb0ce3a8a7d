#include "platform/voice_shortcuts/global_shortcuts.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::linux_voice {
namespace {
namespace global_shortcuts_test {

std::string record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  char bytes[kInputEventBytes] = {};
  std::memcpy(bytes + 16, &type, 2);
  std::memcpy(bytes + 18, &code, 2);
  std::memcpy(bytes + 20, &value, 4);
  return std::string(bytes, sizeof bytes);
}
std::string key(std::uint16_t code, std::int32_t value) { return record(1, code, value) + record(0, 0, 0); }

// Keyboards fed through pipes; the shortcut thread runs the evdev back end over their read ends.
struct PipeKeyboards {
  GlobalShortcutContext context;
  std::vector<int> writers;
  std::thread thread;
  std::atomic<std::size_t> handled{0};
  std::size_t sent_messages = 0;

  explicit PipeKeyboards(std::size_t count) {
    std::vector<OpenedDevice> devices;
    for (std::size_t i = 0; i < count; ++i) {
      int fds[2];
      EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      devices.push_back({fds[0], true});
      writers.push_back(fds[1]);
    }
    thread = std::thread([this, devices] { run_evdev_backend(context, devices, [this] { ++handled; }); });
  }
  ~PipeKeyboards() {
    for (int fd : writers)
      if (fd >= 0) ::close(fd);
    thread.join();
  }
  // Writes the records and waits until the shortcut thread handled each message they make, so
  // records of different keyboards keep the order the test gives them.
  void send(std::size_t device, const std::string& bytes, std::optional<std::size_t> messages = std::nullopt) {
    if (messages) sent_messages += *messages;
    for (std::size_t at = 0; !messages && at < bytes.size(); at += kInputEventBytes) {
      std::uint16_t type, code;
      std::memcpy(&type, bytes.data() + at + 16, 2);
      std::memcpy(&code, bytes.data() + at + 18, 2);
      if (type == 1 || (type == 0 && code == 3)) ++sent_messages;
    }
    ASSERT_EQ(::write(writers[device], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(testing::wait_for([&] { return handled.load() >= sent_messages; }));
  }
  void unplug(std::size_t device) {
    ::close(writers[device]);
    writers[device] = -1;
    ++sent_messages;
    ASSERT_TRUE(testing::wait_for([&] { return handled.load() >= sent_messages; }));
  }
  // Waits for an action (deadline), or confirms none comes once a later marker tap arrives.
  std::optional<ShortcutAction> next(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    return context.actions->receive(std::chrono::steady_clock::now() + deadline);
  }
};

constexpr std::uint16_t kRightSuper = 126, kRightCtrl = 97, kA = 30;

TEST(EvdevShortcuts, ARightSuperTapDeliversDictation) {
  PipeKeyboards keyboards(1);
  int woken = 0;
  keyboards.context.notifier->waker = [&] { ++woken; };
  keyboards.send(0, key(kRightSuper, 1) + key(kRightSuper, 0));
  EXPECT_EQ(keyboards.next(), kDictationAction);
  EXPECT_EQ(woken, 1);
}

TEST(EvdevShortcuts, AKeyHeldOnTwoKeyboardsReachesTheMatcherOnce) {
  PipeKeyboards keyboards(2);
  // Right Control held on both: the press on the second and the first release pass nothing, so
  // the tap still counts as clean when the last keyboard lets go.
  keyboards.send(0, key(kRightCtrl, 1));
  keyboards.send(1, key(kRightCtrl, 1));
  keyboards.send(0, key(kRightCtrl, 0));
  keyboards.send(1, key(kRightCtrl, 0));
  EXPECT_EQ(keyboards.next(), ShortcutAction{7});
  // A key released on one keyboard while another holds it is not released for the matcher:
  // pressing A on both and releasing it on one still counts as held.
  keyboards.send(0, key(kA, 1));
  keyboards.send(1, key(kA, 1));
  keyboards.send(0, key(kA, 0));
  keyboards.send(0, key(kRightSuper, 1) + key(kRightSuper, 0));
  keyboards.send(1, key(kA, 0));
  keyboards.send(0, key(kRightSuper, 1) + key(kRightSuper, 0));
  EXPECT_EQ(keyboards.next(), kDictationAction) << "only the tap after A's last release is clean";
  EXPECT_FALSE(keyboards.context.actions->try_receive().has_value());
}

TEST(EvdevShortcuts, SuspensionAndUnpluggingForgetHeldKeys) {
  PipeKeyboards keyboards(2);
  keyboards.context.suspended->store(true);
  keyboards.send(0, key(kRightSuper, 1) + key(kRightSuper, 0));
  keyboards.send(0, key(kA, 1));
  keyboards.context.suspended->store(false);
  // A, held during suspension, is not held now: the tap is clean.
  keyboards.send(1, key(kRightSuper, 1) + key(kRightSuper, 0));
  EXPECT_EQ(keyboards.next(), kDictationAction);
  EXPECT_FALSE(keyboards.context.actions->try_receive().has_value());
  keyboards.send(1, key(kA, 1));
  keyboards.unplug(1);
  keyboards.send(0, key(kRightSuper, 1) + key(kRightSuper, 0));
  EXPECT_EQ(keyboards.next(), kDictationAction) << "the unplugged keyboard's A was released";
  ::close(keyboards.writers[0]);
  keyboards.writers[0] = -1;
  EXPECT_TRUE(testing::wait_for([&] { return keyboards.context.unavailable->load(); }));
}

TEST(EvdevShortcuts, ConfiguredShortcutsFireOnceTheChangeIsSignalled) {
  // The factory table as the workspace hands it over: Control+Alt+Left is the left-half window
  // command; a Right Alt form is a layer key.
  const auto table = configured_shortcuts(launcher_shortcuts::resolve_shortcuts({}));
  const auto left = std::find_if(table.begin(), table.end(),
                                 [](const auto& b) { return b.name == "hotkey.windowCommand.left-half#factory"; });
  ASSERT_NE(left, table.end());
  EXPECT_EQ(left->action & 0xff, 5u);
  EXPECT_EQ(left->modifiers, kControlGroup | kAltGroup);
  EXPECT_EQ(left->kind, 0);
  const auto layer = configured_shortcuts({{"hotkey.searchFiles", {launcher_shortcuts::ShortcutTag::show_mode, 0},
                                            launcher_shortcuts::kOption, 3, true}});
  EXPECT_EQ(layer[0].kind, 1);
  EXPECT_EQ(layer[0].action, make_action(13, 0));

  PipeKeyboards keyboards(1);
  constexpr std::uint16_t kLeftCtrl = 29, kLeftAlt = 56, kLeftArrow = 105;
  const auto chord = key(kLeftCtrl, 1) + key(kLeftAlt, 1) + key(kLeftArrow, 1) + key(kLeftArrow, 0) + key(kLeftAlt, 0) +
                     key(kLeftCtrl, 0);
  keyboards.send(0, chord);
  EXPECT_FALSE(keyboards.context.actions->try_receive().has_value()) << "no binding yet";
  {
    std::lock_guard guard(keyboards.context.bindings->lock);
    keyboards.context.bindings->list = table;
  }
  hotkeys::signal_change(*keyboards.context.bindings);
  hotkeys::signal_change(*keyboards.context.bindings);
  keyboards.send(0, chord);
  EXPECT_EQ(keyboards.next(), left->action);
  // The service took both signals when it read the list.
  EXPECT_EQ(keyboards.context.bindings->take_changes(), 0u);
  hotkeys::signal_change(*keyboards.context.bindings);
  hotkeys::signal_change(*keyboards.context.bindings);
  EXPECT_EQ(keyboards.context.bindings->take_changes(), 2u);
}

TEST(EvdevShortcuts, DropsEventsUntilTheNextReportAfterAnOverflow) {
  PipeKeyboards keyboards(1);
  keyboards.send(0, record(0, 3, 0) + key(kRightSuper, 1) + record(1, kRightSuper, 0) + record(0, 0, 0), 1);
  keyboards.send(0, key(kRightSuper, 1) + key(kRightSuper, 0));
  EXPECT_EQ(keyboards.next(), kDictationAction);
  EXPECT_FALSE(keyboards.context.actions->try_receive().has_value());
}

TEST(KeyboardDiscovery, ReadsCapabilityBitmaps) {
  testing::TempDir sys;
  auto device = [&](const std::string& name, const std::string& key, const std::string& ev) {
    sys.write(name + "/device/capabilities/key", key + "\n");
    sys.write(name + "/device/capabilities/ev", ev + "\n");
  };
  // Bits 2, 30 and 126 are in the second word (126) and the first (2, 30).
  device("event2", "4000000000000000 40000004", "3");
  device("event10", "4000000000000000 40000004", "3");
  device("event3", "40000004", "3");                       // one word: never a keyboard
  device("event4", "0 40000004", "4");                     // no Right Super, relative axes
  device("event5", "70000 0 0 0 0", "7");                  // a mouse: buttons 272 and up
  device("input3", "4000000000000000 40000004", "3");
  device("event6", "zz 4000000000000000 40000004", "3");   // parsing stops at zz: still two words
  EXPECT_EQ(input_devices(false, sys.path()),
            (std::vector<std::string>{"/dev/input/event10", "/dev/input/event2", "/dev/input/event6"}));
  EXPECT_EQ(input_devices(true, sys.path()),
            (std::vector<std::string>{"/dev/input/event10", "/dev/input/event2", "/dev/input/event4",
                                      "/dev/input/event5", "/dev/input/event6"}));
  EXPECT_TRUE(input_devices(true, sys / "missing").empty());
  EXPECT_TRUE(capability_bit("1 0", 64));
  EXPECT_FALSE(capability_bit("1 0", 128));
  EXPECT_FALSE(capability_bit("x", 0));
}

TEST(PortalShortcuts, ReportsAFailedOrSilentPortalOnce) {
  struct Case {
    PortalRunner runner;
    std::string message;
  };
  const Case cases[] = {
      {[](auto& result, auto&) { result.send(std::string("shortcut session was declined")); },
       "halvo: global shortcuts unavailable: shortcut session was declined\n"},
      {[](auto& result, auto& events) { while (!events.receiver_closed()) std::this_thread::sleep_for(std::chrono::milliseconds(5)); (void)result; },
       "halvo: global shortcuts unavailable: The desktop portal did not answer the shortcut request.\n"},
  };
  for (const auto& c : cases) {
    GlobalShortcutContext context;
    std::FILE* err = std::tmpfile();
    run_portal_backend(context, {.portal_deadline = std::chrono::milliseconds(300), .portal = c.runner, .diagnostics = err});
    std::rewind(err);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
    EXPECT_EQ(std::string(line), c.message);
    std::fclose(err);
    EXPECT_TRUE(context.unavailable->load());
  }
}

TEST(PortalShortcuts, DeliversActivationsUnlessSuspended) {
  GlobalShortcutContext context;
  run_portal_backend(context, {.portal = [](auto& result, auto& events) {
                                 result.send(std::nullopt);
                                 events.send(0);
                                 events.send(1);
                               }});
  EXPECT_EQ(context.actions->try_receive(), kDictationAction);
  EXPECT_EQ(context.actions->try_receive(), kHalvoEyeAction);
  EXPECT_FALSE(context.unavailable->load());
}

TEST(GlobalShortcutService, FallsBackToThePortalWhenNoKeyboardIsReadable) {
  testing::TempDir sys;  // an input class without devices
  GlobalShortcutContext context;
  auto service = hotkeys::HotkeyService::start(
      context, {.class_root = sys.path(), .portal = [](auto& result, auto& events) {
                  result.send(std::nullopt);
                  events.send(1);
                }});
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(context.actions->receive(std::chrono::steady_clock::now() + std::chrono::seconds(10)), kHalvoEyeAction);
}

}  // namespace global_shortcuts_test
}  // namespace
}  // namespace halvo::linux_voice
