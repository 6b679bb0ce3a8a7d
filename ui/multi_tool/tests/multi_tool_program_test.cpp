// The Multi Tool in the program as a user runs it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan and a private accessibility bus. The Plugins search opens Multi Tool; through
// its Commands list the user chooses UUID Generator, runs it and copies the result, which the X
// clipboard then holds as a version-4 UUID for another program; Ctrl+Q quits.

#include <gtest/gtest.h>

#include <regex>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::multi_tool {
namespace {
namespace multi_tool_program_test {

using namespace std::chrono_literals;

halvo::testing::ProgramRun press(const halvo::testing::SessionBus& bus, const halvo::testing::WorkspaceProgram& program,
                                 const std::string& name) {
  return halvo::testing::run_program(
      "/usr/bin/python3", {.args = {HALVO_MULTI_TOOL_ATSPI_CLIENT, "halvo-glaze", "press", name, "60"},
                           .env = {{"DISPLAY", program.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                           .deadline = 75s});
}

TEST(MultiToolProgram, AGeneratedUuidIsCopiedForAnotherProgram) {
  halvo::testing::TempDir root;
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  halvo::testing::WorkspaceProgram program(
      {.root = root.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();

  // The Plugins search narrows the inventory to Multi Tool; Enter opens it.
  ASSERT_EQ(program.open_from_plugins("multi tool", "multi-tool-plugins"), "");
  ASSERT_TRUE(program.window_shows("run actions through Commands", "multi-tool-open", 60s))
      << program.window_text("multi-tool-open");

  // The platform key with K opens the Commands list; Choose tool, then UUID Generator, through
  // assistive technology.
  program.key("super+k");
  for (const char* control : {"Choose tool", "UUID Generator"}) {
    auto pressed = press(bus, program, control);
    ASSERT_EQ(pressed.exit_code, 0) << control << ": " << pressed.out << pressed.err;
  }
  ASSERT_TRUE(program.window_shows("version 4 UUID", "multi-tool-uuid", 60s)) << program.window_text("multi-tool-uuid");
  // The Commands button opens the list again; Run and Copy result are clicked there.
  const auto open_commands = [&](const std::string& artifact) {
    auto commands = program.find_word("Commands", artifact);
    if (commands) program.click(*commands);
    return commands.has_value();
  };
  ASSERT_TRUE(open_commands("multi-tool-form"));
  auto run = program.find_word("Run", "multi-tool-commands");
  ASSERT_TRUE(run) << program.window_text("multi-tool-commands");
  program.click(*run);
  // Running closes the list; the reply comes back at once, and the list opened again offers
  // Copy result.
  ASSERT_TRUE(program.window_shows("version 4 UUID", "multi-tool-ran", 60s));
  ASSERT_TRUE(open_commands("multi-tool-ran-form"));
  auto copy = program.find_word("Copy", "multi-tool-result");
  ASSERT_TRUE(copy) << program.window_text("multi-tool-result");
  program.click(*copy);
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\s*$");
  std::string clipboard;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        auto read = halvo::testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"},
                                                                   .env = {{"DISPLAY", program.display()}},
                                                                   .deadline = 10s});
        clipboard = read.out;
        return std::regex_match(clipboard, uuid);
      },
      60s, 500ms))
      << clipboard << program.window_text("multi-tool-copy");
  EXPECT_TRUE(program.window_shows("Copied result", "multi-tool-copied")) << program.window_text("multi-tool-copied");
  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
}

}  // namespace multi_tool_program_test
}  // namespace
}  // namespace halvo::multi_tool
