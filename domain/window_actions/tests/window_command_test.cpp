/*
 * Pins the text forms the parser accepts and checks that number, name and command agree in both
 * directions. One test feeds hand-written spellings to the parser; the other walks the whole
 * command list.
 */
#include "domain/window_actions/window_command.h"

#include <gtest/gtest.h>

namespace halvo::window_actions {
namespace {
namespace window_command_test {

TEST(WindowActionsCommand, ReadsNamesBehindTheirPrefixesAndSuffix) {
  for (std::string_view text : {"left-half", "hotkey.windowCommand.left-half", "window-command:left-half",
                                "hotkey.windowCommand.left-half#factory", "window-command:left-half#factory",
                                "left-half#factory"})
    EXPECT_EQ(parse_window_command(text), WindowCommand::left_half) << text;
  // At most one prefix and one suffix come off, so a doubled one leaves a remainder that matches
  // no name.
  for (std::string_view text : {"Left-Half", "window-command:hotkey.windowCommand.left-half",
                                "hotkey.windowCommand.window-command:left-half", "left-half#factory#factory", "",
                                " left-half"})
    EXPECT_FALSE(parse_window_command(text)) << text;
  EXPECT_EQ(parse_window_command("center-return"), WindowCommand::center);
  EXPECT_EQ(parse_window_command("window-command:center-return#factory"), WindowCommand::center);
}

TEST(WindowActionsCommand, EveryNameReadsBackAsItsCommand) {
  std::size_t id = 0;
  for (WindowCommand command : all_commands()) {
    EXPECT_EQ(static_cast<std::size_t>(command), id++);
    EXPECT_EQ(parse_window_command(command_name(command)), command);
  }
  // Together with the in-step check above, this fixes the numbers as 0 to 55 without gaps; the
  // spot checks below catch names that slipped against them.
  EXPECT_EQ(id, 56u);
  EXPECT_EQ(command_name(WindowCommand::center_two_thirds), "center-two-thirds");
  EXPECT_EQ(static_cast<int>(WindowCommand::center_two_thirds), 22);
  EXPECT_EQ(command_name(WindowCommand::next_space), "next-space");
}

}  // namespace window_command_test
}  // namespace
}  // namespace halvo::window_actions
