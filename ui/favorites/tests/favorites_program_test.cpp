// Favorites in the program as a user reaches it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan, signed in to a loopback stand-in of the account service. The Plugins mode
// opens Favorites, which shows the saved bar layout; Down selects Terminal and Alt+Up moves it
// first, Settings writes the order into preferences.json, and the workspace's bars follow it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/chat_server/stand_in_gateway.h"
#include "testing/read_file.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::favorites {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;
using halvo::testing::WorkspaceProgram;

using halvo::testing::read_file;

// The receipt's bar order, as the keys of its "bar_cycle" joined by commas.
std::string bar_cycle(const std::string& receipt) {
  std::string compact;
  for (char c : receipt)
    if (c != ' ' && c != '\n') compact += c;
  const std::string key = "\"bar_cycle\":[";
  const auto at = compact.find(key);
  if (at == std::string::npos) return {};
  const auto end = compact.find(']', at);
  std::string keys = compact.substr(at + key.size(), end - at - key.size());
  std::erase(keys, '"');
  return keys;
}

TEST(FavoritesProgram, AnOrderChangedInFavoritesIsSavedAndTheBarsFollowIt) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  StandInGateway gateway(halvo::testing::answer_account_check);
  halvo::testing::TempDir root;
  const fs::path state = fs::path(root.path()) / "state";
  ASSERT_EQ(halvo::testing::make_signed_in_state(root.path(), gateway.origin()), "");

  WorkspaceProgram program({.root = fs::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("Favorites", "favorites-open"), "");
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return program.receipt().find("Builtin(Favorites)") != std::string::npos; }, 90s))
      << program.window_text("favorites-after-open");
  EXPECT_TRUE(bar_cycle(program.receipt()).starts_with("files,terminal,web,")) << program.receipt();
  // The saved layout has loaded once the status line says changes are saved at once.
  ASSERT_TRUE(program.window_shows("immediately", "favorites-loaded", 60s));

  program.key({"Down", "alt+Up"}, 300);
  const fs::path preferences = state / "Settings/preferences.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_file(preferences).find(R"("cycleOrder":[3,0,1,2,4,7])") != std::string::npos; }, 30s))
      << read_file(preferences) << program.window_text("favorites-after-move");
  EXPECT_TRUE(program.window_shows("Bar layout saved", "favorites-saved"));
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] { return bar_cycle(program.receipt()).starts_with("terminal,files,web,"); }, 60s))
      << program.receipt();
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::favorites
