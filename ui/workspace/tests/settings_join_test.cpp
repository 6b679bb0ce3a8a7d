// The Settings panel's events as the workspace handles them, and the bar order of the
// preferences as the modes the workspace reports.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "platform/records/preferences_record.h"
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
  // "Install and set up Halvo" stays in Settings, on its Sources page.
  EXPECT_EQ(std::get<settings_event::OpenSection>(*workspace_settings_event(pe::ShowSources{})).section, 12);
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
}

// The receipt's `settings` member: the panel's state in order, the preferences and the workspace
// settings nested in their stored encodings, and null for what the panel does not hold yet.
TEST(SettingsJoin, TheReceiptMemberHoldsThePanelStateWithItsRecordsInTheirStoredEncodings) {
  auto prefs = ::halvo::settings::default_preferences();
  prefs.cycle_order = {3, 0, 7};
  SettingsReceipt held{.window_width = 798,
                       .window_height = 491,
                       .preferences_open = true,
                       .selected = "appearance",
                       .busy = true,
                       .error = "Wait for Settings to finish its current save or connection check before quitting.",
                       .account_id = "acct-7",
                       .preferences = prefs,
                       .workspace = ::halvo::settings::WorkspaceYamlSettings{.notes_directory = "Jottings"}};
  const auto member = settings_receipt_member(held);
  ASSERT_TRUE(member.has_value());
  auto parsed = json::parse(*member);
  ASSERT_TRUE(parsed.has_value()) << *member;
  std::size_t at = 0;
  for (const char* key : {"registered_window", "preferences_open", "selected", "busy", "error", "account_id",
                          "preferences", "workspace", "runtime_effects_verified"}) {
    const auto found = member->find(fmt::format("\"{}\":", key), at);
    ASSERT_NE(found, std::string::npos) << key << " in order in " << *member;
    at = found;
  }
  EXPECT_EQ(parsed->find("registered_window")->find("width")->as_double(), 798);
  EXPECT_EQ(parsed->find("registered_window")->find("height")->as_double(), 491);
  EXPECT_TRUE(parsed->find("preferences_open")->as_bool());
  EXPECT_EQ(parsed->find("selected")->as_string(), "appearance");
  EXPECT_TRUE(parsed->find("busy")->as_bool());
  EXPECT_EQ(parsed->find("error")->as_string(), *held.error);
  EXPECT_EQ(parsed->find("account_id")->as_string(), "acct-7");
  // The preferences exactly as their encoder writes them.
  const auto encoded = records::encode_preferences(prefs);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_NE(member->find("\"preferences\":" + *encoded + ","), std::string::npos) << *member;
  const json::Value* workspace = parsed->find("workspace");
  EXPECT_EQ(workspace->find("notesDirectory")->as_string(), "Jottings");
  EXPECT_EQ(workspace->find("outputsDirectory")->as_string(), "Outputs");
  EXPECT_EQ(workspace->find("documentsDirectory")->as_string(), "workspace");
  EXPECT_TRUE(workspace->find("saveConversations")->as_bool());
  EXPECT_TRUE(workspace->find("filesystemEnabled")->as_bool());
  EXPECT_FALSE(parsed->find("runtime_effects_verified")->as_bool());

  // Before the loads: no preferences, no workspace settings, no account, no status.
  const auto bare = settings_receipt_member(SettingsReceipt{.window_width = 798, .window_height = 491, .selected = "app"});
  ASSERT_TRUE(bare.has_value());
  auto empty = json::parse(*bare);
  ASSERT_TRUE(empty.has_value()) << *bare;
  for (const char* key : {"error", "account_id", "preferences", "workspace"})
    EXPECT_TRUE(empty->find(key) && empty->find(key)->is_null()) << key << " in " << *bare;
  EXPECT_FALSE(empty->find("busy")->as_bool());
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
  EXPECT_EQ(mode_after(cycle, M::files), M::web);
  EXPECT_EQ(mode_after(cycle, M::notes), M::files);
  EXPECT_EQ(mode_after(cycle, M::music), M::files);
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
