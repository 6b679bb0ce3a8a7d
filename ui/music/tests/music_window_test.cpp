// The Music panel in the program as a user runs it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan and the stand-in player on a private session bus. Ctrl+Alt+7 shows the music
// workspace; the player's track shows in the window and in the state receipt, Space plays it
// on the desktop player (playerctl confirms), and Ctrl+Q ends the program cleanly.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::ui::music {
namespace {
namespace music_window_test {

using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MusicWindow, TheMusicModeShowsAndPlaysTheDesktopPlayersTrack) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  halvo::testing::TempDir home;
  const std::string log = home / "calls.log";
  ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_MPRIS_TEST_DIR "/stand_in_player.py", "org.mpris.MediaPlayer2.spotify"},
                                "org.mpris.MediaPlayer2.spotify", {{"HALVO_PLAYER_LOG", log}}));
  halvo::testing::WorkspaceProgram program(
      {.root = home.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 120s});
  const std::string receipt = program.receipt_path();
  const auto key = [&](const std::string& keys) { program.key({keys}, 80); };
  // The receipt's music member once `ready` holds for it.
  const auto music_when = [&](const std::function<bool(const json::Value&)>& ready) {
    std::optional<std::chrono::steady_clock::time_point> pressed;
    bool seen = false;
    halvo::testing::wait_for(
        [&] {
          if (program.ended()) return true;
          const auto now = std::chrono::steady_clock::now();
          auto parsed = json::parse(read_text(receipt));
          const bool shown = parsed && parsed->find("presentation") && parsed->find("presentation")->is_string() &&
                             parsed->find("presentation")->as_string() != "CommandBar" && parsed->find("mode") &&
                             parsed->find("mode")->is_string() && parsed->find("mode")->as_string() == "music";
          if (!shown && (!pressed || now - *pressed > 5s)) {
            key("ctrl+alt+7");
            pressed = now;
          }
          key("ctrl+shift+e");
          parsed = json::parse(read_text(receipt));
          const json::Value* music = parsed ? parsed->find("music") : nullptr;
          seen = music && !music->is_null() && ready(*music);
          return seen;
        },
        40s, 300ms);
    return seen;
  };
  ASSERT_TRUE(program.shown()) << program.errors();
  const auto player_title = [](const json::Value& m) {
    const auto* p = m.find("player");
    return p && !p->is_null() && p->find("title")->is_string() ? p->find("title")->as_string() : std::string();
  };
  EXPECT_TRUE(music_when([&](const json::Value& m) { return player_title(m) == "Song"; })) << read_text(receipt);
  key("space");
  EXPECT_TRUE(music_when([](const json::Value& m) {
    const auto* p = m.find("player");
    return p && !p->is_null() && p->find("playing")->as_bool();
  })) << read_text(receipt) << read_text(log);
  auto status = halvo::testing::run_program("playerctl", {.args = {"-p", "spotify", "status"}});
  EXPECT_NE(status.out.find("Playing"), std::string::npos) << status.out << status.err;

  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
  EXPECT_EQ(program.run().err.find("remains unfinished"), std::string::npos) << program.errors();
}

// Without any player on the session bus Play has nothing to do, and "Open Spotify" says why it
// could not open it.
TEST(MusicWindow, WithoutAPlayerOpenSpotifySaysWhatStandsInTheWay) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  halvo::testing::TempDir home;
  halvo::testing::WorkspaceProgram program(
      {.root = home.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 120s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const std::string receipt = program.receipt_path();
  std::optional<std::chrono::steady_clock::time_point> pressed;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        if (program.ended()) return true;
        program.key({"ctrl+shift+e"}, 80);
        auto parsed = json::parse(read_text(receipt));
        const bool shown = parsed && parsed->find("presentation") && parsed->find("presentation")->is_string() &&
                           parsed->find("presentation")->as_string() != "CommandBar" && parsed->find("mode") &&
                           parsed->find("mode")->is_string() && parsed->find("mode")->as_string() == "music";
        const auto now = std::chrono::steady_clock::now();
        if (!shown && (!pressed || now - *pressed > 5s)) {
          program.key({"ctrl+alt+7"}, 80);
          pressed = now;
        }
        return shown;
      },
      40s, 300ms) &&
              !program.ended())
      << read_text(receipt) << program.errors();
  // The Open Spotify button: the highest "Open" the window shows, in the same place in two
  // readings in a row.
  const auto open_button = [&](const std::string& name) {
    std::optional<halvo::testing::OcrWord> found, earlier;
    const bool settled = halvo::testing::wait_for(
        [&] {
          earlier = std::exchange(found, std::nullopt);
          for (const auto& word : program.window_words(name))
            if (word.text.find("Open") != std::string::npos && (!found || word.y < found->y)) found = word;
          return found && earlier && std::abs(found->x - earlier->x) <= 4 && std::abs(found->y - earlier->y) <= 4;
        },
        60s, 500ms);
    return settled ? found : std::nullopt;
  };
  // The receipt names the mode as soon as the workspace switched; keys go to the view once it is
  // drawn, which its button shows.
  ASSERT_TRUE(open_button("music-drawn")) << program.window_text("music-drawn");
  // The sentence of the Open Spotify refusal is read from the window below.
  auto open = open_button("music-open-spotify");
  ASSERT_TRUE(open) << program.window_text("music-open-spotify");
  program.click(*open);
  // The desktop was asked to start Spotify, so the refusal may have reached it: check, not retry.
  EXPECT_TRUE(program.window_shows("Check the player", "music-open-refused", 60s)) << program.window_text("music-open-refused");
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace music_window_test
}  // namespace
}  // namespace halvo::ui::music
