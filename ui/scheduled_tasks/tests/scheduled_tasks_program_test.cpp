// Scheduled Tasks in the program as a user reaches it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan, signed in to a loopback stand-in of the account service, with ~/Halvo in its
// home. The Plugins mode offers Scheduled Tasks; the user saves `ls ~/Halvo` as an hourly task,
// enables it, runs it again with Run now, and finds the Completed receipts with the listing both
// in the window's receipt history and in the store on disk; then Alt+V's Projects panel creates
// a project through the real Projects owner, and Ctrl+Q quits through the runner's and the
// owner's stop.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/json/value.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/run_program.h"
#include "testing/read_file.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"
#include "ui/projects/tests/project_program_steps.h"

namespace halvo::ui::scheduled_tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::OcrWord;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;
using halvo::testing::WorkspaceProgram;

using halvo::testing::receipt_member;

using halvo::testing::read_file;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ScheduledTasksProgram, SavesEnablesAndRunsAListingWithItsReceiptOnScreenAndOnDisk) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  StandInGateway gateway(halvo::testing::answer_account_check);

  halvo::testing::TempDir root;
  const fs::path state = fs::path(root.path()) / "state";
  const fs::path home = fs::path(root.path()) / "user";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  fs::create_directories(home / "Halvo");
  std::ofstream(home / "Halvo/zebra-notes.txt") << "kept\n";
  // Signed in: the Settings connection names the gateway and the key of its stored session.
  ASSERT_EQ(halvo::testing::sign_in_to_gateway(state, gateway.origin()), "");

  WorkspaceProgram program({.root = fs::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+minus");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "plugins"; }, 90s))
      << program.receipt();
  auto entry = program.find_word("Scheduled", "scheduled-plugins");
  ASSERT_TRUE(entry) << "the Plugins mode offers no Scheduled Tasks entry";
  program.click(*entry);
  ASSERT_TRUE(halvo::testing::wait_for(
      // Each receipt may take its own 20 s on a busy machine: room for a few of them.
      [&] { return program.receipt().find("Builtin(ScheduledTasks)") != std::string::npos; }, 90s))
      << program.window_text("scheduled-after-click");

  // The editor: name, command and folder, every hour, saved.
  const auto fill = [&](const std::string& placeholder, const std::string& text) {
    auto field = program.find_word(placeholder, "scheduled-field-" + placeholder);
    ASSERT_TRUE(field) << "no field " << placeholder;
    program.click(*field);
    program.type(text);
  };
  fill("Schedule", "Listing");
  fill("argv", "ls ~/Halvo");
  fill("Approved", "~/Halvo");
  auto hourly = program.find_word("hour", "scheduled-cadence");
  ASSERT_TRUE(hourly);
  program.click(*hourly);
  auto save = program.find_word("Save", "scheduled-save");
  ASSERT_TRUE(save);
  program.click(*save);
  const fs::path file = state / "ScheduledTasks/scheduled-tasks-v1.json";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(file).find("\"name\":\"Listing\"") != std::string::npos; }, 30s))
      << program.window_text("scheduled-saved");
  EXPECT_NE(read_file(file).find("\"cadence\":\"Hourly\",\"enabled\":false"), std::string::npos) << read_file(file);

  // Enabled, the never-run task is due at once; Run now runs it once more.
  auto row = program.find_word("Listing", "scheduled-row");
  ASSERT_TRUE(row);
  program.click(*row);
  auto enable = program.find_word("Enable", "scheduled-enable");
  ASSERT_TRUE(enable) << program.window_text("scheduled-selected");
  program.click(*enable);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return count(read_file(file), "\"status\":\"Completed\"") == 1; }, 30s))
      << read_file(file);
  auto run = program.find_word("Run", "scheduled-run");
  ASSERT_TRUE(run) << program.window_text("scheduled-enabled");
  program.click(*run);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return count(read_file(file), "\"status\":\"Completed\"") == 2; }, 30s))
      << read_file(file) << program.window_text("scheduled-run-now");
  EXPECT_NE(read_file(file).find("\"output\":\"zebra-notes.txt\\n\""), std::string::npos) << read_file(file);

  auto history = program.find_word("history", "scheduled-history-control");
  ASSERT_TRUE(history);
  program.click(*history);
  EXPECT_TRUE(program.window_shows("Completed", "scheduled-history"));
  EXPECT_TRUE(program.window_shows("zebra-notes.txt", "scheduled-history-output"));

  // The same session's Projects mode: a project created through the real Projects owner.
  const fs::path folder = home / "Halvo/zebra-project";
  fs::create_directories(folder);
  ASSERT_NO_FATAL_FAILURE(ui::projects::program_steps::create_project_from_projects_mode(program, state, folder));

  // Ctrl+Q goes through the runner's and the owner's stop steps.
  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(read_file(file).find("\"status\":\"Running\""), std::string::npos);
}

// How many of the window's pixels are the light palette's base grey (0.97, within one step).
std::size_t light_base_pixels(const WorkspaceProgram& program) {
  auto shot = program.grab();
  if (!shot) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::size_t{shot->width} * shot->height; ++i) {
    const std::uint8_t* p = &shot->pixels[i * 4];
    if (std::abs(p[0] - 247) <= 1 && std::abs(p[1] - 247) <= 1 && std::abs(p[2] - 247) <= 1) ++n;
  }
  return n;
}

// The panel is built while the window is light; after Dark is saved in Settings it is drawn dark
// like the rest of the window, not as a light sheet with dark text inside a dark window.
TEST(ScheduledTasksProgram, FollowsTheAppearanceChosenAfterItWasBuilt) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  StandInGateway gateway(halvo::testing::answer_account_check);
  halvo::testing::TempDir root;
  const fs::path state = fs::path(root.path()) / "state";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  fs::create_directories(fs::path(root.path()) / "user/Halvo");
  ASSERT_EQ(halvo::testing::sign_in_to_gateway(state, gateway.origin()), "");

  WorkspaceProgram program({.root = fs::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  // The second time the Plugins search still holds the word, and its one entry is listed.
  const auto open_scheduled = [&](const std::string& name, bool again) {
    if (!again) {
      ASSERT_EQ(program.open_from_plugins("Scheduled", name), "");
    } else {
      program.key("alt+minus");
      ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "plugins"; }, 90s));
      auto entry = program.find_word("Scheduled", name);
      ASSERT_TRUE(entry) << program.window_text(name + "-plugins");
      program.click(*entry);
    }
    ASSERT_TRUE(halvo::testing::wait_for(
        [&] { return program.receipt().find("Builtin(ScheduledTasks)") != std::string::npos; }, 90s))
        << program.window_text(name + "-after");
    ASSERT_TRUE(program.window_shows("Schedule", name + "-shown"));
  };
  ASSERT_NO_FATAL_FAILURE(open_scheduled("scheduled-light", false));
  ASSERT_GT(light_base_pixels(program), 20'000u) << "the light window shows no light ground";

  // Settings > General > Appearance: Dark, saved.
  program.key("ctrl+comma");
  auto general = program.find_word("General", "appearance-settings");
  ASSERT_TRUE(general) << program.window_text("appearance-settings-text");
  program.click(*general);
  program.key("Right");
  auto dark = program.find_word("Dark", "appearance-page");
  ASSERT_TRUE(dark) << program.window_text("appearance-page-text");
  program.click(*dark);
  auto save = program.find_word("Save", "appearance-save");
  ASSERT_TRUE(save);
  program.click(*save);
  const fs::path preferences = state / "Settings/preferences.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_file(preferences).find("\"appearance\":\"dark\"") != std::string::npos; }, 30s))
      << read_file(preferences);

  ASSERT_NO_FATAL_FAILURE(open_scheduled("scheduled-dark", true));
  EXPECT_TRUE(halvo::testing::wait_for([&] { return light_base_pixels(program) < 2'000; }, 20s))
      << light_base_pixels(program) << " light pixels in the dark window";
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::ui::scheduled_tasks
