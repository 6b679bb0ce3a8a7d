// The panel against desktop control over MPRIS: the stand-in player on a private session bus,
// the real provider dispatcher, and playerctl as an independent witness.

#include <gtest/gtest.h>

#include <fstream>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "ui/music/tests/music_fixture.h"

namespace halvo::ui::music {
namespace {
namespace music_player_test {

using testing::K;

// A file that cannot be opened reads as an empty string, so a search in it finds nothing and the
// check fails.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The order matters: the bus has to run before the player can join it, and the player has to be
// there before f.start(), whose first load must find it. After that each step goes out through
// route(), and settle() lets the reply arrive before the panel is checked.
TEST(MusicPlayer, PanelControlsReachTheDesktopPlayer) {
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  testing::PanelFixture f;
  const std::string log = f.dir / "calls.log";
  ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_MPRIS_TEST_DIR "/stand_in_player.py", "org.mpris.MediaPlayer2.spotify"},
                                "org.mpris.MediaPlayer2.spotify", {{"HALVO_PLAYER_LOG", log}}));
  // Swapped in before start(), so no request reaches the fixture's script or its list of calls.
  f.with([](MusicPanel& p, Cx&) { p.dispatcher = hm::run_provider_request; });
  f.start();
  f.with([](MusicPanel& p, Cx&) {
    // A failed ASSERT inside a lambda leaves only the lambda; the test goes on after it.
    ASSERT_TRUE(p.panel_session.player) << (p.panel_session.player_error ? p.panel_session.player_error->text : "");
    EXPECT_EQ(p.panel_session.player->title, "Song");
    EXPECT_FALSE(p.panel_session.player->is_playing());
    EXPECT_TRUE(p.transport_available());
  });

  EXPECT_EQ(f.route("play"), std::nullopt);
  f.settle();
  f.with([](MusicPanel& p, Cx&) {
    ASSERT_TRUE(p.panel_session.player) << (p.panel_session.player_error ? p.panel_session.player_error->text : "");
    EXPECT_TRUE(p.panel_session.player->is_playing());
    EXPECT_FALSE(p.is_action_in_flight());
  });
  auto status = halvo::testing::run_program("playerctl", {.args = {"-p", "spotify", "status"}});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("Playing"), std::string::npos) << status.out;

  EXPECT_EQ(f.route("next"), std::nullopt);
  f.settle();
  EXPECT_NE(read_file(log).find("Next"), std::string::npos) << read_file(log);
  auto title = halvo::testing::run_program("playerctl", {.args = {"-p", "spotify", "metadata", "title"}});
  ASSERT_EQ(title.exit_code, 0) << title.err;
  f.with([&](MusicPanel& p, Cx&) {
    ASSERT_TRUE(p.panel_session.player);
    // playerctl ends its line with a newline, so the title is compared up to there: "Song" and a
    // newline count as "Song".
    EXPECT_EQ(title.out.substr(0, title.out.find('\n')), *p.panel_session.player->title);
  });
}

}  // namespace music_player_test
}  // namespace
}  // namespace halvo::ui::music
