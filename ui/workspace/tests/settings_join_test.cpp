// The Settings panel's events as the workspace handles them, and the bar order of the
// preferences as the modes the workspace reports.

#include <gtest/gtest.h>

#include "platform/settings/settings.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/settings.h"

namespace halvo::workspace {
namespace {
namespace settings_join_test {

namespace pe = ui::settings::panel_event;

TEST(SettingsJoin, PanelEventsBecomeTheWorkspacesSettingsEvents) {
  EXPECT_TRUE(std::holds_alternative<settings_event::ReturnToPreviousMode>(*workspace_settings_event(pe::Close{})));
  EXPECT_TRUE(std::holds_alternative<settings_event::ApplyWindowGeometry>(*workspace_settings_event(pe::SectionKindChanged{})));
  EXPECT_EQ(std::get<settings_event::OpenMode>(*workspace_settings_event(pe::OpenMode{3})).mode, 3);
  EXPECT_EQ(std::get<settings_event::OpenSection>(*workspace_settings_event(pe::ShowChatSettings{})).section, 5);
  auto prefs = ::halvo::settings::default_preferences();
  prefs.terminal_scrollback = 5000;
  EXPECT_EQ(std::get<settings_event::PreferencesChanged>(*workspace_settings_event(pe::PreferencesApplied{prefs}))
                .preferences.terminal_scrollback,
            5000u);
  EXPECT_FALSE(workspace_settings_event(pe::ConnectChat{}).has_value());
}

TEST(SettingsJoin, TheBarOrderNamesItsModesFirstWithoutCodesThatHaveNone) {
  EXPECT_EQ(bar_modes({3, 0, 7}), (std::vector<WorkspaceMode>{WorkspaceMode::terminal, WorkspaceMode::files, WorkspaceMode::notes}));
  EXPECT_TRUE(bar_modes({5, 6}).empty());
  EXPECT_FALSE(bar_mode(9).has_value());
  auto prefs = ::halvo::settings::default_preferences();
  prefs.cycle_order = {3, 0, 7};
  // The bars the order leaves out follow in the default order; hidden bars are not shown.
  prefs.hidden = {4};
  EXPECT_EQ(bar_cycle(prefs, true), (std::vector<std::string>{"terminal", "files", "notes", "web", "chat"}));
  EXPECT_EQ(bar_cycle(prefs, false), (std::vector<std::string>{"terminal", "files", "notes", "web"}));
  EXPECT_EQ(bar_cycle(std::nullopt, false), (std::vector<std::string>{"files", "terminal", "web", "music", "notes"}));
  auto member = settings_receipt_member(prefs);
  ASSERT_TRUE(member.has_value());
  EXPECT_NE(member->find("\"cycleOrder\":[3,0,7]"), std::string::npos) << *member;
}

// The bar shows the cycle's modes in order, Chat only while it is allowed, and never nothing.
TEST(SettingsJoin, TheBarCycleLeavesOutChatUnlessAllowedAndIsNeverEmpty) {
  using M = WorkspaceMode;
  struct Case {
    std::vector<WorkspaceMode> order;
    bool chat_allowed;
    std::vector<WorkspaceMode> shown;
  };
  const std::vector<Case> cases = {
      {{M::chat}, false, {M::files}},
      {{M::chat}, true, {M::chat}},
      {{}, true, {M::files}},
      {{M::notes, M::chat, M::web}, false, {M::notes, M::web}},
      {{M::notes, M::chat, M::web}, true, {M::notes, M::chat, M::web}},
  };
  for (const auto& c : cases) EXPECT_EQ(bar_cycle_modes(c.order, c.chat_allowed), c.shown);
  // Summoned from the bar, the cycle moves on, wraps, and starts over from a mode outside it.
  const std::vector<WorkspaceMode> cycle{M::files, M::web, M::notes};
  EXPECT_EQ(next_bar_mode(cycle, M::files), M::web);
  EXPECT_EQ(next_bar_mode(cycle, M::notes), M::files);
  EXPECT_EQ(next_bar_mode(cycle, M::music), M::files);
}

// Switching into Chat with a conversation, the REPL or one of its screens open takes the
// workspace presentation's room instead of the expanded one; any other request stands.
TEST(SettingsJoin, ChatWithAnOpenViewTakesTheWorkspacePresentation) {
  for (std::uint8_t requested = 0; requested < 6; ++requested) {
    EXPECT_EQ(chat_presentation(requested, false), requested);
    EXPECT_EQ(chat_presentation(requested, true), requested == 3 ? 2 : requested) << int(requested);
  }
}

}  // namespace settings_join_test
}  // namespace
}  // namespace halvo::workspace
