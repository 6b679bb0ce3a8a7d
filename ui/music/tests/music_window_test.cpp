// The Music panel in the program as a user runs it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan and the stand-in player on a private session bus. Ctrl+Alt+7 shows the music
// workspace; the player's track shows in the window and in the state receipt, Space plays it
// on the desktop player (playerctl confirms), and Ctrl+Q ends the program cleanly.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::ui::music {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<xcb_window_t> workspace_window(xcb_connection_t* c) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::vector<xcb_window_t> pending{root};
  while (!pending.empty()) {
    xcb_window_t window = pending.back();
    pending.pop_back();
    auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    if (prop) {
      std::string value(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop));
      std::free(prop);
      if (value.find("com.halvo.glaze.dev") != std::string::npos) return window;
    }
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) pending.push_back(children[i]);
      std::free(tree);
    }
  }
  return std::nullopt;
}

TEST(MusicWindow, TheMusicModeShowsAndPlaysTheDesktopPlayersTrack) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  halvo::testing::TempDir home;
  const std::string log = home / "calls.log";
  ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_MPRIS_TEST_DIR "/stand_in_player.py", "org.mpris.MediaPlayer2.spotify"},
                                "org.mpris.MediaPlayer2.spotify", {{"HALVO_PLAYER_LOG", log}}));
  const halvo::testing::XvfbServer& xvfb = halvo::testing::shared_xvfb();
  const std::string receipt = home / "receipt.json";
  halvo::testing::ProgramOptions options;
  options.args = {"--state-directory", home / "state"};
  options.env = {{"DISPLAY", xvfb.display()},
                 {"HOME", home / "user"},
                 {"XDG_CACHE_HOME", home / "cache"},
                 {"XDG_DATA_HOME", home / "data"},
                 {"XDG_CONFIG_HOME", home / "config"},
                 {"XDG_RUNTIME_DIR", home / "runtime"},
                 {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                 {"HALVO_DISPLAY_SOCKET", home / "display/control.sock"},
                 {"HALVO_GLAZE_STATE_RECEIPT", receipt},
                 {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KIV_HEADLESS", std::nullopt}};
  options.deadline = 120s;
  std::atomic<bool> ended{false};
  halvo::testing::ProgramRun run;
  std::thread runner([&] {
    run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
    ended = true;
  });
  xcb_connection_t* connection = xcb_connect(xvfb.display().c_str(), nullptr);
  std::optional<xcb_window_t> window;
  halvo::testing::wait_for([&] { return ended || (window = workspace_window(connection)).has_value(); }, 60s);
  const auto key = [&](const std::string& keys) {
    halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", std::to_string(*window), "key", "--delay",
                                                              "80", keys},
                                                     .env = {{"DISPLAY", xvfb.display()}}});
  };
  // The receipt's music member once `ready` holds for it.
  const auto music_when = [&](const std::function<bool(const json::Value&)>& ready) {
    std::optional<std::chrono::steady_clock::time_point> pressed;
    bool seen = false;
    halvo::testing::wait_for(
        [&] {
          if (ended) return true;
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
  ASSERT_TRUE(window.has_value()) << run.err;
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

  key("ctrl+q");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return ended.load(); }, 30s));
  if (!ended) halvo::testing::send_window_delete(*window);
  runner.join();
  xcb_disconnect(connection);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("remains unfinished"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace halvo::ui::music
