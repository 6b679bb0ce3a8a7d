// The standalone Music window as a user runs it: `halvo-glaze --music-player` on a private Xvfb
// with Mesa's software Vulkan and the stand-in player on a private session bus. The window maps
// as "Halvo Music" at its portrait size with its minimum size hint, Space plays the desktop
// player's track (playerctl confirms), the preferences darken the background and the choice
// survives a restart, and Ctrl+Q ends the program cleanly.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::ui::music_app {
namespace {

using namespace std::chrono_literals;
namespace ht = ::halvo::testing;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string x_tool(const ht::WorkspaceProgram& program, const std::string& tool, std::vector<std::string> args) {
  auto run = ht::run_program(tool, {.args = std::move(args), .env = {{"DISPLAY", program.display()}}});
  return run.out + run.err;
}

// "WIDTHxHEIGHT" of the window as xwininfo reports it.
std::string window_size(const ht::WorkspaceProgram& program) {
  const std::string info = x_tool(program, "xwininfo", {"-id", std::to_string(program.window())});
  std::smatch w, h;
  const std::regex width("Width: ([0-9]+)"), height("Height: ([0-9]+)");
  if (!std::regex_search(info, w, width) || !std::regex_search(info, h, height)) return info;
  return w[1].str() + "x" + h[1].str();
}

void click(const ht::WorkspaceProgram& program, int x, int y) {
  (void)x_tool(program, "xdotool",
               {"mousemove", "--window", std::to_string(program.window()), std::to_string(x), std::to_string(y), "click", "1"});
}

// The player is a column of short lines around a large square: tesseract reads it as sparse text.
bool shows(const ht::WorkspaceProgram& program, const std::string& words, const std::string& name) {
  return ht::wait_for([&] { return program.window_text(name, "11").find(words) != std::string::npos; }, 40s, 200ms);
}

std::optional<std::int64_t> darkness(const std::filesystem::path& file) {
  auto parsed = json::parse(read_text(file));
  if (!parsed || !parsed->find("darkness") || !parsed->find("darkness")->is_number()) return std::nullopt;
  return static_cast<std::int64_t>(parsed->find("darkness")->as_double());
}

struct Player {
  Player() : log(home / "calls.log") {
    running = bus.running() &&
              bus.start_service("/usr/bin/python3", {HALVO_MPRIS_TEST_DIR "/stand_in_player.py", "org.mpris.MediaPlayer2.spotify"},
                                "org.mpris.MediaPlayer2.spotify", {{"HALVO_PLAYER_LOG", log}});
  }
  std::string status() const {
    auto run = ht::run_program("playerctl", {.args = {"-p", "spotify", "status"}, .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
    return run.out;
  }
  ht::SessionBus bus;
  ht::TempDir home;
  std::string log;
  bool running = false;
};

TEST(MusicApp, TheStandaloneWindowMapsPlaysDarkensAndQuits) {
  Player player;
  ASSERT_TRUE(player.running);
  const std::map<std::string, std::optional<std::string>> env = {{"DBUS_SESSION_BUS_ADDRESS", player.bus.address()},
                                                                  {"HALVO_GLAZE_REDUCE_MOTION", std::nullopt}};
  std::filesystem::path appearance;
  {
    ht::WorkspaceProgram program({.root = player.home.path(), .args = {"--music-player"}, .env = env, .deadline = 120s});
    ASSERT_TRUE(program.shown()) << program.errors();
    appearance = program.state() / "MusicAppearance" / "appearance.json";
    EXPECT_NE(x_tool(program, "xprop", {"-id", std::to_string(program.window()), "WM_NAME"}).find("\"Halvo Music\""),
              std::string::npos);
    EXPECT_EQ(window_size(program), "400x620");
    const std::string hints = x_tool(program, "xprop", {"-id", std::to_string(program.window()), "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.find("minimum size: 320 by 480"), std::string::npos) << hints;

    // The panel shows the desktop player's track once it has polled it; Space plays it.
    EXPECT_TRUE(shows(program, "Song", "music_app_player")) << program.errors();
    EXPECT_TRUE(ht::wait_for(
        [&] {
          if (player.status().find("Playing") != std::string::npos) return true;
          program.key("space");
          return false;
        },
        40s, 2s))
        << read_text(player.log) << program.errors();

    // The header's preferences button opens the sheet; its "+" darkens the background.
    click(program, 126, 28);
    EXPECT_TRUE(shows(program, "Darkness", "music_app_preferences")) << program.errors();
    EXPECT_TRUE(ht::wait_for(
        [&] {
          if (darkness(appearance) == 25) return true;
          if (!darkness(appearance)) click(program, 98, 330);
          return false;
        },
        30s, 1s))
        << read_text(appearance) << program.errors();
    EXPECT_TRUE(program.quit()) << program.errors();
    EXPECT_EQ(program.run().exit_code, 0) << program.errors();
    EXPECT_EQ(program.run().err.find("remains unfinished"), std::string::npos) << program.errors();
  }
  EXPECT_EQ(read_text(appearance), "{\"backdrop\":\"aurora\",\"darkness\":25,\"motion\":true}");

  // After a restart the sheet shows the kept darkness; --wide opens the wide layout.
  ht::WorkspaceProgram again({.root = player.home.path(), .args = {"--music-player", "--wide"}, .env = env, .deadline = 120s});
  ASSERT_TRUE(again.shown()) << again.errors();
  EXPECT_EQ(window_size(again), "824x620");
  click(again, 126, 28);
  EXPECT_TRUE(shows(again, "Darkness 25%", "music_app_restarted")) << again.errors();
  EXPECT_TRUE(again.quit()) << again.errors();
  EXPECT_EQ(again.run().exit_code, 0) << again.errors();
}

}  // namespace
}  // namespace halvo::ui::music_app
