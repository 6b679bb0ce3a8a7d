// System Commands in the program itself, on a private X server with the software Vulkan
// driver, with stand-ins of the desktop programs first on PATH (never the real systemctl): the
// Plugins entry opens the list, an unavailable command shows its reason, and Restart runs only
// after its confirmation, as one argument vector, reported as submitted and no more.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/native_commands/system_commands.h"

namespace halvo::native_commands {
namespace {
namespace native_commands_program_test {

using namespace std::chrono_literals;
using Word = halvo::testing::OcrWord;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(NativeCommandsProgram, RestartRunsOnlyAfterItsConfirmation) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  const std::string log = root / "commands.log";
  for (const char* name : {"systemctl", "loginctl", "wpctl", "playerctl", "gio", "makoctl", "bluetoothctl"})
    root.write(std::string("bin/") + name, "#!/bin/sh\nprintf '%s' \"$(basename \"$0\")\" >> " + log +
                                               "\nfor a in \"$@\"; do printf ' %s' \"$a\" >> " + log +
                                               "; done\necho >> " + log + "\n", 0755);
  // The window's accessible tree, read by a pyatspi client over a private accessibility bus.
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  const char* path = std::getenv("PATH");
  halvo::testing::WorkspaceProgram program(
      {.root = std::filesystem::path(root.path()),
       .env = {{"PATH", root / "bin" + ":" + (path ? path : "/usr/bin:/bin")}}});
  ASSERT_TRUE(program.shown()) << program.errors();
  // The search narrows the inventory to the one entry; Enter in it opens the selection.
  ASSERT_EQ(program.open_from_plugins("system commands", "commands-plugins"), "");
  ASSERT_TRUE(program.window_shows("Lock Screen", "commands-list")) << program.window_text("commands-list");
  EXPECT_TRUE(program.window_shows("macOS", "commands-reason")) << program.window_text("commands-reason");

  // Every command is a button; the ones this computer cannot run are disabled with their reason.
  auto client = halvo::testing::run_program(
      "/usr/bin/python3", {.args = {HALVO_NATIVE_COMMANDS_ATSPI_CLIENT, "halvo-glaze", "Lock Screen", "60"},
                           .env = {{"DISPLAY", program.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                           .deadline = 90s});
  ASSERT_EQ(client.exit_code, 0) << client.out << client.err;
  auto listed = json::parse(client.out);
  ASSERT_TRUE(listed) << client.out;
  std::map<std::string, bool> enabled;
  if (const json::Value* buttons = listed->find("buttons"))
    for (const json::Value& b : buttons->as_array()) enabled[b.find("name")->as_string()] = b.find("enabled")->as_bool();
  std::size_t rows = 0, unavailable = 0;
  for (std::uint8_t i = 0; i < system_commands().size(); ++i) {
    const auto& row = system_commands()[i];
    const auto reason = system_command_unavailable(i);
    const std::string label = reason ? fmt::format("{} \u00b7 {}", row.title, *reason) : std::string(row.title);
    auto found = enabled.find(label);
    if (found == enabled.end()) {
      ADD_FAILURE() << "no button " << label << " in " << client.out;
      continue;
    }
    ++rows;
    unavailable += reason ? 1 : 0;
    EXPECT_EQ(found->second, !reason) << label;
  }
  EXPECT_EQ(rows, 31u);
  EXPECT_EQ(unavailable, 9u);

  auto restart = program.find_word("Restart", "commands-restart");
  ASSERT_TRUE(restart);
  program.click(*restart);
  ASSERT_TRUE(program.window_shows("Restart this computer?", "commands-confirmation"))
      << program.window_text("commands-confirmation");
  EXPECT_EQ(read_file(log), "");  // nothing runs before the confirmation
  auto confirm = program.find_word("Confirm", "commands-confirm");
  ASSERT_TRUE(confirm);
  program.click(*confirm);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return !read_file(log).empty(); }, 30s))
      << program.window_text("commands-after-confirm");
  EXPECT_EQ(read_file(log), "systemctl --no-ask-password reboot\n");
  EXPECT_TRUE(program.window_shows("effect is not verified", "commands-submitted"))
      << program.window_text("commands-submitted");
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace native_commands_program_test
}  // namespace
}  // namespace halvo::native_commands
