// The workspace's side of the global-shortcut service: delivery with its overflow rule, the
// service start and its registration state, the binding hand-over and the tick's pauses.

#include <gtest/gtest.h>

#include <atomic>

#include "testing/wait_for.h"
#include "ui/workspace/global_shortcuts.h"

namespace halvo::workspace {
namespace {

using namespace std::chrono_literals;

ShortcutMessage shortcut(std::uint8_t action) {
  ShortcutMessage m;
  m.payload[0] = action;
  return m;
}

TEST(GlobalShortcuts, DeliveryTakesAtMost64AndDiscardsTheBacklogAfterAnOverflow) {
  GlobalShortcutLink link;
  auto sender = link.sender();
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(sender.try_send(shortcut(static_cast<std::uint8_t>(i))).has_value());
  // The 65th is refused by the full channel; the service then raises the overflow flag.
  EXPECT_FALSE(sender.try_send(shortcut(99)).has_value());
  link.raise_overflow();
  auto taken = link.take_messages();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, kShortcutOverflowKind);
  EXPECT_TRUE(link.take_messages().empty());

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.try_send(shortcut(static_cast<std::uint8_t>(i))).has_value());
  taken = link.take_messages();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[2].payload[0], 2);
}

TEST(GlobalShortcuts, TheServiceStartsOnceAndItsEndMakesTheStateUnavailable) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  set_global_shortcut_service([&](ShortcutServiceLink link) -> std::optional<std::string> {
    ++runs;
    link.wake->call();
    halvo::testing::wait_for([&] { return release.load(); }, 10s);
    return std::nullopt;
  });
  GlobalShortcutLink link;
  std::atomic<int> wakes{0};
  link.wake_hook()->callback = [&] { ++wakes; };
  EXPECT_EQ(link.effective_state(), GlobalHotkeyState::Unsupported);
  link.start_service();
  EXPECT_EQ(link.effective_state(), GlobalHotkeyState::Listening);
  link.start_service();
  ASSERT_TRUE(halvo::testing::wait_for([&] { return wakes.load() == 1; }, 10s));
  release = true;
  EXPECT_TRUE(halvo::testing::wait_for([&] { return link.effective_state() == GlobalHotkeyState::Unavailable; }, 10s));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(hotkey_state_name(link.effective_state()), "Unavailable");
  set_global_shortcut_service({});
}

TEST(GlobalShortcuts, BindingsAreHandedOverOnlyWhenTheyChange) {
  SharedBindings shared;
  std::vector<HotkeyBinding> current;
  const HotkeyBinding bar{"hotkey.workspace.chat", "open", 4, 30, 0};
  EXPECT_TRUE(update_bindings(current, {bar}, shared));
  EXPECT_FALSE(update_bindings(current, {bar}, shared));
  EXPECT_EQ(shared.changes.load(), 1u);
  HotkeyBinding moved = bar;
  moved.key_code = 31;
  EXPECT_TRUE(update_bindings(current, {moved}, shared));
  EXPECT_EQ(shared.changes.load(), 2u);
  std::lock_guard lock(shared.mutex);
  EXPECT_EQ(shared.bindings, std::vector<HotkeyBinding>{moved});
}

TEST(GlobalShortcuts, TickPauses) {
  EXPECT_EQ(tick_delay(true, true), 33ms);
  EXPECT_EQ(tick_delay(true, false), 33ms);
  EXPECT_EQ(tick_delay(false, true), 250ms);
  EXPECT_EQ(tick_delay(false, false), 2000ms);
}

}  // namespace
}  // namespace halvo::workspace
