// The workspace's side of the global-shortcut service: delivery with its overflow rule, the
// service start and its registration state, the binding hand-over and the tick's pauses.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/workspace/global_shortcuts.h"
#include "ui/workspace/hotkey_actions.h"
#include "ui/workspace/joins/symbols.h"

namespace halvo::workspace {
namespace {
namespace global_shortcuts_test {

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
  set_global_shortcut_service(linux_shortcut_service());
}

TEST(GlobalShortcuts, BindingsAreHandedOverOnlyWhenTheyChange) {
  SharedBindings shared;
  std::vector<HotkeyBinding> current;
  // The table starts as the factory bindings: the source keeps no user bindings.
  const auto factory = derive_bindings(hotkey_binding_source());
  ASSERT_FALSE(factory.empty());
  EXPECT_TRUE(update_bindings(current, factory, shared));
  EXPECT_FALSE(update_bindings(current, derive_bindings(hotkey_binding_source()), shared));
  EXPECT_EQ(shared.take_changes(), 1u) << "one signal for two refreshes of the same table";
  // A user binding that differs only in its key code from another is a change.
  const launcher_shortcuts::ShortcutRecord chat{"hotkey.workspace.chat", 8, launcher_shortcuts::kControl, false};
  auto with_chat = derive_bindings({chat});
  EXPECT_TRUE(update_bindings(current, with_chat, shared));
  auto moved = chat;
  moved.key_code = 9;
  EXPECT_TRUE(update_bindings(current, derive_bindings({moved}), shared));
  EXPECT_EQ(shared.take_changes(), 2u);
  std::lock_guard lock(shared.lock);
  EXPECT_EQ(shared.list, current);
  EXPECT_EQ(shared.list.front().name, "hotkey.workspace.chat");
  EXPECT_EQ(shared.list.front().action, linux_voice::make_action(13, 3));
  EXPECT_EQ(shared.list.front().key, 9);
}

TEST(GlobalShortcuts, HotkeyActionsOfTheDeliveredKinds) {
  struct Case {
    std::uint8_t kind, argument;
    std::optional<HotkeyKind> expected;
  };
  const Case cases[] = {
      {25, 0, HotkeyKind::InsertDictation}, {21, 0, HotkeyKind::HalvoEye},   {13, 3, HotkeyKind::OpenMode},
      {13, 14, std::nullopt},               {19, 2, HotkeyKind::QuickLaunch}, {5, 1, HotkeyKind::WindowCommand},
      {2, 0, HotkeyKind::TogglePalette},    {8, 0, std::nullopt},            {1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto action = hotkey_action_for(c.kind, c.argument);
    ASSERT_EQ(action.has_value(), c.expected.has_value()) << int(c.kind);
    if (action) { EXPECT_EQ(action->kind, *c.expected) << int(c.kind); }
  }
  EXPECT_EQ(std::get<WorkspaceMode>(hotkey_action_for(13, 3)->payload), WorkspaceMode::chat);
  // An application or local plugin shortcut arrives with its identifier, as the binding named it,
  // whatever its place in the identifier registry; an index never handed out names nothing.
  for (const auto& [name, kind, identifier] :
       {std::tuple{"hotkey.app.org.gnome.Calculator", HotkeyKind::LaunchApp, "org.gnome.Calculator"},
        std::tuple{"hotkey.plugin.local.tide-tables", HotkeyKind::LocalPlugin, "tide-tables"}}) {
    SCOPED_TRACE(name);
    const auto bindings = derive_bindings({{name, 8, launcher_shortcuts::kControl, false}});
    const auto bound = std::find_if(bindings.begin(), bindings.end(), [&](const auto& b) { return b.name == name; });
    ASSERT_NE(bound, bindings.end());
    const ShortcutMessage message = shortcut_message(bound->action);
    auto action = hotkey_action_for(message.payload[0], shortcut_argument(message.payload));
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->kind, kind);
    EXPECT_EQ(std::get<std::string>(action->payload), identifier);
  }
  EXPECT_EQ(std::get<std::string>(hotkey_action_for(23, 0xFFFFFF)->payload), "");
  // Quick launch: slot 1 of no qualifying mode is files; slots outside the order name nothing.
  EXPECT_EQ(quick_launch_mode({WorkspaceMode::chat}, false, 1), WorkspaceMode::files);
  EXPECT_EQ(quick_launch_mode({WorkspaceMode::chat}, false, 2), std::nullopt);
  EXPECT_EQ(quick_launch_mode({WorkspaceMode::files, WorkspaceMode::chat, WorkspaceMode::web}, false, 2), WorkspaceMode::web);
  EXPECT_EQ(quick_launch_mode({WorkspaceMode::files}, true, 0), std::nullopt);
  EXPECT_EQ(quick_launch_mode({WorkspaceMode::files}, true, 7), std::nullopt);
}

// The platform's service behind the link, over a portal that is not on a bus: what it fires
// arrives as kind-0 messages, nothing while suppressed, and a backlog past 64 is an overflow.
TEST(GlobalShortcuts, ThePlatformServiceDeliversThroughTheLink) {
  halvo::testing::TempDir no_devices;
  auto go = std::make_shared<std::atomic<int>>(0);
  GlobalShortcutLink link;
  std::atomic<int> wakes{0};
  link.wake_hook()->callback = [&] { ++wakes; };
  link.use_service(linux_shortcut_service(
      {.class_root = no_devices.path(), .portal = [go](auto& result, auto& events) {
         result.send(std::nullopt);
         // Each step the test releases sends one batch: 1 = voice then eye, 2 = 70 voices.
         int seen = 0;
         while (seen < 3 && halvo::testing::wait_for([&] { return go->load() > seen; }, std::chrono::seconds(20))) {
           ++seen;
           if (seen == 1) {
             events.send(0);
             events.send(1);
           } else if (seen == 2) {
             events.send(0);
           } else {
             for (int i = 0; i < 70; ++i) events.send(0);
           }
         }
       }}));
  link.start_service();
  *go = 1;
  std::vector<ShortcutMessage> got;
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    for (auto& m : link.take_messages()) got.push_back(m);
    return got.size() >= 2;
  }));
  EXPECT_EQ(got[0].kind, 0u);
  EXPECT_EQ(got[0].payload[0], 25);
  EXPECT_EQ(got[1].payload[0], 21);
  EXPECT_GE(wakes.load(), 2);
  // Suppressed: the activation is dropped, not queued.
  link.set_suppressed(true);
  const int before = wakes.load();
  *go = 2;
  EXPECT_FALSE(halvo::testing::wait_for([&] { return wakes.load() > before; }, std::chrono::milliseconds(300)));
  EXPECT_TRUE(link.take_messages().empty());
  link.set_suppressed(false);
  *go = 3;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return wakes.load() >= before + 70; }));
  auto taken = link.take_messages();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, kShortcutOverflowKind);
  EXPECT_TRUE(link.take_messages().empty());
  // The portal's stream ended: the service returned.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return link.effective_state() == GlobalHotkeyState::Unavailable; }));
}

TEST(SymbolInsertion, OneReplyForEachOutcome) {
  namespace lv = linux_voice;
  using R = SymbolInsertionReply;
  int copies = 0;
  const auto copied = [&] { return ++copies, true; };
  const auto lost = [&] { return ++copies, false; };
  struct Case {
    lv::NativeInsertionOutcome outcome;
    bool quitting;
    bool retained;
    R expected;
  };
  const Case cases[] = {
      {lv::Inserted{3, 3}, false, true, {7, R::Inserted, 3, ""}},
      {lv::Inserted{2, 3}, false, true, {7, R::NotDone, 0, std::string(kReceiptIncomplete)}},
      {lv::Refused{"no provider"}, true, true, {7, R::NotDone, 0, std::string(kClosedBeforeClipboard)}},
      {lv::Refused{"no provider"}, false, true, {7, R::Copied, 0, ""}},
      {lv::Refused{"no provider"}, false, false, {7, R::NotDone, 0, std::string(kClipboardNotRetained)}},
      {lv::Notice{"An insertion is still settling."}, false, true, {7, R::NotDone, 0, "An insertion is still settling."}},
      {lv::Failed{"typed half"}, false, true, {7, R::Failed, 0, "typed half"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(symbol_insertion_reply(c.outcome, 7, c.quitting, c.retained ? std::function<bool()>(copied) : lost), c.expected)
        << c.expected.text;
  EXPECT_EQ(copies, 2) << "only a refusal outside quitting touches the clipboard";
}

TEST(GlobalShortcuts, TickPauses) {
  EXPECT_EQ(tick_delay(true, true), 33ms);
  EXPECT_EQ(tick_delay(true, false), 33ms);
  EXPECT_EQ(tick_delay(false, true), 250ms);
  // Without native placement the idle pass still comes every 2 s: the supervision sees a
  // service that ended.
  EXPECT_EQ(tick_delay(false, false), 2000ms);
}

}  // namespace global_shortcuts_test
}  // namespace
}  // namespace halvo::workspace
