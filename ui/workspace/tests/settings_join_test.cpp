// The Settings panel's events as the workspace handles them, and the bar order of the
// preferences as the modes the workspace reports.

#include <gtest/gtest.h>

#include "platform/settings/settings.h"
#include "ui/workspace/settings_join.h"

namespace halvo::workspace {
namespace {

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
  const auto cycle = bar_cycle(prefs);
  ASSERT_EQ(cycle.size(), WorkspaceMode::all().size());
  EXPECT_EQ((std::vector<std::string>(cycle.begin(), cycle.begin() + 6)),
            (std::vector<std::string>{"terminal", "files", "notes", "web", "chat", "music"}));
  EXPECT_EQ(bar_cycle(std::nullopt).front(), "files");
  auto member = settings_receipt_member(prefs);
  ASSERT_TRUE(member.has_value());
  EXPECT_NE(member->find("\"cycleOrder\":[3,0,7]"), std::string::npos) << *member;
}

}  // namespace
}  // namespace halvo::workspace
