// The standalone Music window as a user runs it: `halvo-glaze --music-player` on a private Xvfb
// with Mesa's software Vulkan and the stand-in player on a private session bus. The window maps
// as "Halvo Music" at its portrait size with its minimum size hint, Space plays the desktop
// player's track (playerctl confirms), the preferences darken the background and the choice
// survives a restart, and Ctrl+Q ends the program cleanly. An assistive-technology client on a
// private accessibility bus reads the window's tree and plays, sets the volume and searches
// through it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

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

// The names the program's threads carry, as the kernel keeps them (15 bytes).
std::set<std::string> thread_names(std::uint32_t pid) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::string name = read_text(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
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

TEST(MusicApp, AssistiveTechnologyPlaysSetsTheVolumeAndSearches) {
  // The test's X server first: the accessibility bus is announced on it.
  const auto& xvfb = ht::shared_xvfb();
  Player player;
  ASSERT_TRUE(player.running);
  ASSERT_TRUE(ht::start_accessibility_bus(player.bus, player.home / "run"));
  ht::WorkspaceProgram program({.root = player.home.path(),
                                .args = {"--music-player"},
                                .env = {{"DBUS_SESSION_BUS_ADDRESS", player.bus.address()}},
                                .deadline = 120s});
  ASSERT_TRUE(program.shown()) << program.errors();
  // The desktop animation preference is followed on its own thread, under its kept name.
  ASSERT_TRUE(program.pid());
  EXPECT_TRUE(ht::wait_for([&] { return thread_names(*program.pid()).contains("halvo-music-ani"); }, 20s, 200ms))
      << fmt::format("{}", fmt::join(thread_names(*program.pid()), ", "));

  auto client = ht::run_program("/usr/bin/python3", {.args = {HALVO_MUSIC_ATSPI_CLIENT, "halvo-glaze", "60"},
                                                     .env = {{"DISPLAY", xvfb.display()},
                                                             {"DBUS_SESSION_BUS_ADDRESS", player.bus.address()}},
                                                     .deadline = 80s});
  const std::string& out = client.out;
  EXPECT_EQ(client.exit_code, 0) << out << client.err << program.errors();
  EXPECT_NE(out.find(R"("step": "frame", "role": "frame", "name": "Halvo Music")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "play", "found": true, "pressed": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "playing", "shown": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "volume", "found": true, "set": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "search", "pressed": true, "field": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "query", "typed": true)"), std::string::npos) << out;
  // The desktop player itself was driven.
  EXPECT_NE(player.status().find("Playing"), std::string::npos) << read_text(player.log);
  auto volume = ht::run_program("playerctl", {.args = {"-p", "spotify", "volume"},
                                              .env = {{"DBUS_SESSION_BUS_ADDRESS", player.bus.address()}}});
  EXPECT_NEAR(std::atof(volume.out.c_str()), 0.3, 0.01) << volume.out << read_text(player.log);
  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
}

// Without a live desktop settings store the watcher reports why; the window says it goes on
// with the saved motion preference and still quits cleanly.
TEST(MusicApp, AnUnreadableAnimationPreferenceIsSaidAndTheWindowGoesOn) {
  Player player;
  ASSERT_TRUE(player.running);
  ht::WorkspaceProgram program({.root = player.home.path(),
                                .args = {"--music-player"},
                                .env = {{"DBUS_SESSION_BUS_ADDRESS", player.bus.address()}, {"GSETTINGS_BACKEND", "memory"}},
                                .deadline = 120s});
  ASSERT_TRUE(program.shown()) << program.errors();
  EXPECT_TRUE(shows(program, "preference is unavailable", "music_app_no_preference")) << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
  EXPECT_NE(program.run().err.find("Music desktop animation preference: A live desktop animation settings backend is unavailable."),
            std::string::npos)
      << program.errors();
}

}  // namespace
}  // namespace halvo::ui::music_app
