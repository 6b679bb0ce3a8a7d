// The colour tool in the program as a user reaches it: `halvo-glaze` on a private Xvfb with
// Mesa's software Vulkan. The Plugins entry "Colors" opens it; typing a HEX value shows it with
// its nearest named colours, and clicking its swatch copies the HEX text, which another program
// pastes from the clipboard.

#include <gtest/gtest.h>

#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::colors {
namespace {

using namespace std::chrono_literals;

TEST(ColorsWindow, ClickingASwatchCopiesItsHexForOtherPrograms) {
  testing::TempDir home;
  testing::WorkspaceProgram program({.root = home.path(), .deadline = 180s});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("Colors", "colors-open"), "") << program.errors();
  ASSERT_TRUE(program.window_shows("Copy HEX", "colors-shown")) << program.errors();
  program.type("#1e90fe");
  ASSERT_TRUE(program.window_shows("Selected", "colors-searched")) << program.errors();
  auto swatch = program.find_word("Selected", "colors-swatch");
  ASSERT_TRUE(swatch) << program.errors();
  program.click(*swatch);
  EXPECT_TRUE(program.window_shows("Copied", "colors-copied")) << program.errors();
  std::string pasted;
  EXPECT_TRUE(testing::wait_for(
      [&] {
        pasted = testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"},
                                                         .env = {{"DISPLAY", program.display()}}})
                     .out;
        return pasted == "#1E90FE";
      },
      20s, 200ms))
      << pasted;
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::colors
