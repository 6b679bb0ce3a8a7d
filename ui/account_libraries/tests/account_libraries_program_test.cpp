// The account libraries in the program as a user reaches them: `halvo-glaze` on a private Xvfb
// with Mesa's software Vulkan and a private accessibility bus, signed in to a loopback stand-in
// of the account service. In Settings, the Account section's Bookmarks destination
// opens the Bookmarks library, which loads through the library owner; the accessibility
// client's presses go through the "libraries:" router prefix to the panel; a link added there
// is saved through its review into the account's private library on disk.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/json/value.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::account_libraries {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;
using halvo::testing::WorkspaceProgram;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every saved-links file under the state directory's libraries, joined.
std::string saved_links(const fs::path& state) {
  std::string out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(state / "Browser", error), end; !error && it != end; it.increment(error))
    if (it->path().filename() == "bookmarks.json") out += read_file(it->path());
  return out;
}

TEST(AccountLibrariesProgram, SettingsOpensBookmarksAndALinkIsSavedThroughItsReview) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  StandInGateway gateway([](const halvo::testing::RecordedRequest& request) {
    if (request.target == "/halvo/v1/account") return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
    return StandInReply{404, {}, ""};
  });
  halvo::testing::TempDir root;
  const fs::path state = fs::path(root.path()) / "state";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  // Signed in: the Settings connection names the gateway and the key of its stored session.
  ASSERT_EQ(halvo::testing::sign_in_to_gateway(state, gateway.origin()), "");
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  // Settings is where a user finds the libraries: each run starts there, signed in.
  std::optional<WorkspaceProgram> running;
  running.emplace(halvo::testing::WorkspaceProgramOptions{
      .root = fs::path(root.path()), .args = {"--mode", "settings"}, .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
  WorkspaceProgram* current = &*running;
  const auto program_ref = [&]() -> WorkspaceProgram& { return *current; };
  ASSERT_TRUE(program_ref().shown()) << program_ref().errors();
  const auto press = [&](const std::string& name) {
    return halvo::testing::run_program("/usr/bin/python3",
                                       {.args = {HALVO_LIBRARIES_ATSPI_CLIENT, "halvo-glaze", "press", name, "30"},
                                        .env = {{"DISPLAY", program_ref().display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                        .deadline = 45s});
  };
  // Its Account & Support group holds the account page; the account is loaded (its saved
  // account shown) before a library acts for it.
  const auto open_account_page = [&](const std::string& name) {
    WorkspaceProgram& program = program_ref();
    auto section = program.find_word("Support", name + "-section");
    if (!section) return false;
    program.click(*section);
    if (!program.window_shows("Account libraries", name + "-account-page")) return false;
    return program.window_shows("Saved account", name + "-account-loaded", 60s);
  };
  WorkspaceProgram& program = program_ref();
  EXPECT_EQ(program.receipt().find("AccountLibrary"), std::string::npos);
  ASSERT_TRUE(open_account_page("libraries")) << program.window_text("libraries-account");
  auto destination = program.find_word("Bookmarks", "libraries-destination");
  ASSERT_TRUE(destination) << program.window_text("libraries-destination-missing");
  program.click(*destination);
  // Read from the window: once the library holds the keyboard, the workspace's own keys (the
  // state receipt's among them) do not reach it, so the receipt cannot say what is shown.
  ASSERT_TRUE(program.window_shows("Saved links loaded", "libraries-loaded", 90s)) << program.window_text("libraries-loaded");

  // Presses of assistive technology are "libraries:" commands of the shell router.
  auto add = press("Add");
  ASSERT_EQ(add.exit_code, 0) << add.out << add.err;
  ASSERT_TRUE(program.window_shows("Review save", "libraries-editing", 60s)) << program.window_text("libraries-editing");
  auto title = program.find_word("Title", "libraries-title");
  ASSERT_TRUE(title);
  program.click(*title);
  program.type("Harbour timetable");
  auto target = program.find_word("example.com", "libraries-target");
  ASSERT_TRUE(target) << program.window_text("libraries-target-missing");
  program.click(*target);
  program.type("https://ferry.example/times");
  ASSERT_EQ(press("Review save").exit_code, 0);
  ASSERT_TRUE(program.window_shows("Commit to the local Bookmarks owner", "libraries-review", 60s)) << program.window_text("libraries-review");
  EXPECT_TRUE(saved_links(state).find("ferry.example") == std::string::npos) << "nothing is written before the confirmation";
  ASSERT_EQ(press("Confirm").exit_code, 0);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return saved_links(state).find("https://ferry.example/times") != std::string::npos; }, 60s))
      << program.window_text("libraries-saved") << program.errors();
  EXPECT_NE(saved_links(state).find("Harbour timetable"), std::string::npos);
  EXPECT_TRUE(program.window_shows("Harbour timetable", "libraries-row", 60s));

  // Ended from outside: Ctrl+Q with the library shown did not end the program in time here.
  program.kill(SIGTERM);
  EXPECT_TRUE(program.ended());
}

}  // namespace
}  // namespace halvo::ui::account_libraries
