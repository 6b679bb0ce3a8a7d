// Right-to-left text in the Chat composer of the program as a user runs it: `halvo-glaze` on Xvfb
// publishes its window over a private accessibility bus, Hebrew is typed and a right-to-left
// override pasted into the composer, and pyatspi reads the composer following every key after
// them and the window following a change of mode; nothing about the semantics is said on screen.

#include <gtest/gtest.h>

#include <string>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::ui::chat_view {
namespace {
namespace chat_composer_rtl_program_test {

using namespace std::chrono_literals;

// "shalom": four right-to-left letters.
constexpr const char* kHebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
// A right-to-left override, which reverses what follows it.
constexpr const char* kOverride = "\xE2\x80\xAE";

TEST(ChatComposerProgram, RightToLeftTextKeepsTheAccessibilityTreeFollowingTheWindow) {
  const auto& xvfb = halvo::testing::shared_xvfb();  // first: the accessibility bus is announced on it
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir dir;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, dir / "run"));
  halvo::testing::WorkspaceProgram program(
      {.root = dir.path(), .args = {"--mode", "chat"}, .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  std::string read;
  // Exit 0 once an entry named `name` is in the tree with exactly `text`, read again until then.
  const auto entry_reads = [&](const std::string& name, const std::string& text) {
    return halvo::testing::wait_for(
        [&] {
          auto client = halvo::testing::run_program(
              "/usr/bin/python3", {.args = {HALVO_FIELDS_ATSPI_CLIENT, "halvo-glaze", name, "10"},
                                   .env = {{"DISPLAY", xvfb.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                   .deadline = 30s});
          read = client.out + client.err;
          return client.exit_code == 0 &&
                 client.out.find(R"("name": ")" + name + R"(", "text": )" + text) != std::string::npos;
        },
        90s, 500ms);
  };
  ASSERT_TRUE(entry_reads("Chat", R"("")")) << read << program.errors();

  // Latin, then Hebrew: a line whose glyphs run both ways.
  program.type(std::string("ab") + kHebrew);
  ASSERT_TRUE(entry_reads("Chat", R"("ab\u05e9\u05dc\u05d5\u05dd")")) << read;
  // xclip serves the clipboard from a child of its own until another owner takes it or the test's
  // X server ends; the child keeps none of the pipes this call waits on.
  auto copied = halvo::testing::run_program(
      "/bin/sh", {.args = {"-c", "exec /usr/bin/xclip -selection clipboard >/dev/null 2>&1"},
                  .input = std::string(kOverride) + "abc",
                  .env = {{"DISPLAY", xvfb.display()}}});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  program.key("ctrl+v");
  program.type(" typed after");
  // Every key after the right-to-left text still reaches assistive technology.
  EXPECT_TRUE(entry_reads("Chat", R"("ab\u05e9\u05dc\u05d5\u05dd\u202eabc typed after")")) << read;
  const std::string shown = program.window_text("chat-rtl-composer");
  EXPECT_EQ(shown.find("semantics"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("incomplete"), std::string::npos) << shown;

  // A change of mode is followed too: the Search bar takes the Chat composer's place.
  program.key("alt+f");
  EXPECT_TRUE(entry_reads("Search", R"("")")) << read;
  EXPECT_EQ(read.find(R"("name": "Chat")"), std::string::npos) << read;
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace chat_composer_rtl_program_test
}  // namespace
}  // namespace halvo::ui::chat_view
