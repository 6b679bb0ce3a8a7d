// The launcher's keys: menu walking in both directions, its limits and rows, the Search
// results, opening the menu, and the keys that must reach the composer untouched.

#include "ui/workspace_view/launcher_keys.h"

#include <gtest/gtest.h>

namespace halvo::workspace_view {
namespace {
namespace launcher_keys_test {

TEST(LauncherKeys, MenuWalksWithinItsLimitsAndRows) {
  LauncherKeyContext c;
  std::optional<LauncherMenu> menu = LauncherMenu{0, 0, 1, 1000};  // files menu opened with Down
  EXPECT_EQ(launcher_key(c, menu, "down", {}).effect, LauncherEffect::CloseMenu);  // retreat at 0
  EXPECT_EQ(launcher_key(c, menu, "up", {}).effect, LauncherEffect::MenuMoved);
  EXPECT_EQ(menu->selected, 1u);
  menu->selected = 600;
  launcher_key(c, menu, "up", {});
  EXPECT_EQ(menu->selected, 511u);  // reversed menus stop at 512 items

  menu = LauncherMenu{998, 0, 0, 1000};  // files menu opened with Up
  launcher_key(c, menu, "down", {});
  launcher_key(c, menu, "down", {});
  EXPECT_EQ(menu->selected, 999u);
  EXPECT_EQ(menu->row, 999u / 4);

  menu = LauncherMenu{6, 0, 2, 20};  // terminal, 3 columns
  launcher_key(c, menu, "down", {});
  EXPECT_EQ(menu->selected, 7u);
  EXPECT_EQ(menu->row, 2u);

  EXPECT_EQ(launcher_key(c, menu, "down", {.shift = true}).effect, LauncherEffect::Propagate);
  EXPECT_EQ(launcher_key(c, menu, "left", {}).effect, LauncherEffect::MenuPrevious);
  EXPECT_EQ(launcher_key(c, menu, "escape", {.control = true}).effect, LauncherEffect::CloseMenu);
  EXPECT_EQ(launcher_key(c, menu, "enter", {}).effect, LauncherEffect::Propagate);  // focus elsewhere
  c.composer_focused = true;
  auto enter = launcher_key(c, menu, "enter", {});
  EXPECT_EQ(enter.effect, LauncherEffect::ApplyItem);
  EXPECT_EQ(enter.item, 7u);
}

TEST(LauncherKeys, ClosedMenuMovesResultsOrOpensTheMenu) {
  LauncherKeyContext c;
  std::optional<LauncherMenu> none;
  c.query = "report";
  auto moved = launcher_key(c, none, "down", {});
  EXPECT_EQ(moved.effect, LauncherEffect::MoveResults);
  EXPECT_EQ(moved.step, 1);
  c.query = "   ";
  auto opened = launcher_key(c, none, "down", {});
  EXPECT_EQ(opened.effect, LauncherEffect::OpenMenu);
  EXPECT_TRUE(opened.reversed);
  c.composer_has_line_break = true;  // the caret moves inside the composer instead
  EXPECT_EQ(launcher_key(c, none, "down", {}).effect, LauncherEffect::Propagate);
  c.composer_has_line_break = false;
  c.mode = WorkspaceMode::system;  // no menu after notes
  EXPECT_EQ(launcher_key(c, none, "up", {}).effect, LauncherEffect::Propagate);
  c.mode = WorkspaceMode::chat;
  c.presentation = ShellPresentation::Workspace;  // expanded: the composer gets the arrows
  EXPECT_EQ(launcher_key(c, none, "up", {}).effect, LauncherEffect::Propagate);
}

}  // namespace launcher_keys_test
}  // namespace
}  // namespace halvo::workspace_view
