/*
 * Checks the menu's decisions without a window: which list opens, how menu words parse, where
 * paging stops, which rows may be activated and when a terminal command keeps the preview shut.
 * Each rule is a plain function of its arguments, so the tests are mostly tables of inputs and
 * expected results and share no state.
 */
#include "ui/launcher_preview/preview_model.h"

#include <gtest/gtest.h>

#include "ui/launcher_preview/terminal_busy.h"

namespace halvo::launcher_preview {
namespace {
namespace preview_model_test {

using M = LauncherPreviewMode;

// The position in each array is the workspace mode, so the two arrays must stay in the order
// files, terminal, chat, web, music, notes.
TEST(LauncherPreviewModel, OpeningsMapEachWorkspaceModeToItsTwoLists) {
  const M upper[] = {M::Applications, M::TerminalSessions, M::ConversationSetups, M::WebAddresses, M::MusicPlaylists,
                     M::TemplateFiles};
  const M lower[] = {M::Folders, M::RecentCommands, M::Conversations, M::WebRecent, M::MusicTray, M::NoteFiles};
  for (std::uint8_t kind = 0; kind < 6; ++kind) {
    EXPECT_EQ(mode_for_opening(kind, true), upper[kind]);
    EXPECT_EQ(mode_for_opening(kind, false), lower[kind]);
  }
  // The first number past the last mode must give no list instead of running on into a value
  // outside the enum.
  EXPECT_EQ(mode_for_opening(6, true), std::nullopt);
}

TEST(LauncherPreviewModel, MenuActionsParseExactly) {
  EXPECT_TRUE(std::holds_alternative<MenuUpper>(*parse_menu_action("upper")));
  EXPECT_TRUE(std::holds_alternative<MenuPrevious>(*parse_menu_action("previous")));
  EXPECT_EQ(std::get<MenuItem>(*parse_menu_action("item:42")).index, 42u);
  // Matching is exact: a capital, a trailing blank, a sign or a letter after the digits each
  // reject the whole text.
  for (const char* text : {"item:", "item:two", "item:-1", "item:1x", "Upper", "close ", "sideways", ""})
    EXPECT_EQ(parse_menu_action(text), std::nullopt) << text;
}

TEST(LauncherPreviewModel, PagesStopAtBothEndsAndVisibilityFollowsTheMode) {
  struct Case {
    M mode;
    std::size_t page, rows;
    bool forward;
    std::size_t expected;
  };
  // Nine applications at four to a page fill pages 0 to 2, so "next" on page 2 stays there. Five
  // setups fit on one page and a sixth opens page 1.
  const Case cases[] = {
      {M::Applications, 0, 9, true, 1},  {M::Applications, 2, 9, true, 2}, {M::Applications, 0, 9, false, 0},
      {M::Applications, 0, 0, true, 0},  {M::ConversationSetups, 0, 5, true, 0}, {M::ConversationSetups, 0, 6, true, 1},
      {M::Folders, 1, 7, true, 2},       {M::Folders, 1, 7, false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(turn_page(c.mode, c.page, c.rows, c.forward), c.expected);
  EXPECT_TRUE(item_visible(M::Applications, 0, 3));
  EXPECT_FALSE(item_visible(M::Applications, 0, 4));
  EXPECT_TRUE(item_visible(M::Applications, 4, 4));
  // Row 3 exists but lies on the previous page, so a paged mode refuses it.
  EXPECT_FALSE(item_visible(M::Applications, 4, 3));
  // A listed mode ignores the first visible row and checks just the upper limit.
  EXPECT_TRUE(item_visible(M::Conversations, 0, 511));
  EXPECT_FALSE(item_visible(M::Conversations, 0, 512));
}

// The terminal's opening check reads the shown session's command record.
TEST(LauncherPreviewModel, ATerminalCommandRecordThatRunsOrWaitsKeepsThePreviewShut) {
  using jux::capture::CommandPhase;
  using jux::capture::CommandSnapshot;
  struct Case {
    const char* what;
    const char* status;
    std::optional<CommandSnapshot> command;
    bool busy;
  };
  // A queue counts as busy even behind an interrupted command, while a shell that is not ready, an
  // error or an ended session outweighs a running phase.
  const Case cases[] = {
      {"no record", "Running", std::nullopt, false},
      {"at the prompt", "Running", CommandSnapshot{.ready = true, .phase = CommandPhase::completed}, false},
      {"running", "Running", CommandSnapshot{.ready = true, .phase = CommandPhase::running}, true},
      {"submitted, not begun", "Running", CommandSnapshot{.ready = true, .phase = CommandPhase::awaiting_begin}, true},
      {"queued behind a finished one", "Running",
       CommandSnapshot{.ready = true, .phase = CommandPhase::interrupted, .queued = 2}, true},
      {"shell not ready", "Running", CommandSnapshot{.ready = false, .phase = CommandPhase::running}, false},
      {"record with an error", "Running",
       CommandSnapshot{.ready = true, .phase = CommandPhase::running, .error = "integration lost"}, false},
      {"ended session", "Exited", CommandSnapshot{.ready = true, .phase = CommandPhase::running}, false},
  };
  EXPECT_FALSE(terminal_command_busy(nullptr));
  for (const Case& c : cases) {
    // Built anew for each case, so no field set by one case reaches the next.
    jux::capture::CaptureSnapshot capture;
    capture.session.status = c.status;
    capture.command = c.command;
    EXPECT_EQ(terminal_command_busy(&capture), c.busy) << c.what;
  }
}

}  // namespace preview_model_test
}  // namespace
}  // namespace halvo::launcher_preview
