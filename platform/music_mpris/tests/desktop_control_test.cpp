#include "platform/music_mpris/desktop_control.h"

#include "domain/music/confirmation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace halvo::mpris {
namespace {
namespace desktop_control_test {

using music::MusicRequest;
using K = MusicRequest::Kind;
constexpr const char* kName = "org.mpris.MediaPlayer2.spotify";

struct PlayerFixture {
  testing::SessionBus bus;
  testing::TempDir dir;
  std::string log_path = dir / "calls.log";
  bool started = false;

  explicit PlayerFixture(bool ignore = false) {
    std::map<std::string, std::string> env{{"HALVO_PLAYER_LOG", log_path}};
    if (ignore) env["HALVO_PLAYER_IGNORE"] = "1";
    started = bus.running() &&
              bus.start_service("/usr/bin/python3", {HALVO_MPRIS_TEST_DIR "/stand_in_player.py", kName}, kName, env);
  }
  std::string calls() const {
    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  MusicResult<music::Snapshot> run(MusicRequest request, bool* mutated = nullptr) {
    std::atomic<bool> cancel{false}, mutation{false};
    auto result = run_desktop_control(request, cancel, mutation);
    if (mutated) *mutated = mutation.load();
    return result;
  }
};

TEST(DesktopControl, CommandsAreSentAndConfirmed) {
  PlayerFixture f;
  ASSERT_TRUE(f.started);
  auto status = f.run(MusicRequest{.kind = K::control});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->state, music::PlaybackState::paused);
  EXPECT_EQ(status->artist, "A, B");
  EXPECT_EQ(status->spotifyUrl, "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  EXPECT_EQ(status->durationMs, 215000.0);
  EXPECT_EQ(status->volume, 50.0);

  struct Case {
    MusicRequest request;
    std::string call;
  };
  for (const Case& c : std::vector<Case>{{{.kind = K::play}, "Play"},
                                         {{.kind = K::volume, .number = 42}, "Set Volume dbus.Double(0.42"},
                                         {{.kind = K::seek, .number = 12.3456789}, "SetPosition /org/halvo/track/1 12345679"},
                                         {{.kind = K::shuffle, .flag = true}, "Set Shuffle dbus.Boolean(True"},
                                         {{.kind = K::repeat, .flag = true}, "Set LoopStatus dbus.String('Playlist'"}}) {
    bool mutated = false;
    auto reply = f.run(c.request, &mutated);
    ASSERT_TRUE(reply) << c.call << ": " << reply.error().message;
    EXPECT_TRUE(mutated);
    EXPECT_NE(f.calls().find(c.call), std::string::npos) << c.call << "\n" << f.calls();
  }
  auto after = f.run(MusicRequest{.kind = K::control});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->state, music::PlaybackState::playing);
  EXPECT_EQ(after->repeat, true);
  EXPECT_EQ(after->shuffle, true);
  EXPECT_NEAR(*after->volume, 42.0, 1e-9);

  auto playerctl = testing::run_program("playerctl", {.args = {"-p", "spotify", "status"}});
  if (playerctl.exit_code == 0) { EXPECT_NE(playerctl.out.find("Playing"), std::string::npos); }
}

TEST(DesktopControl, RefusalsMakeNoCall) {
  PlayerFixture f;
  ASSERT_TRUE(f.started);
  bool mutated = true;
  auto past = f.run(MusicRequest{.kind = K::seek, .number = 215.000001}, &mutated);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message, kOutsideTrack);
  EXPECT_FALSE(past.error().mutation_may_have_applied);
  EXPECT_FALSE(mutated);
  EXPECT_TRUE(f.run(MusicRequest{.kind = K::seek, .number = 215.0}));
  auto search = f.run(MusicRequest{.kind = K::search, .text = "x"});
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().message, kNoSuchControl);
  EXPECT_EQ(f.calls().find("SetPosition /org/halvo/track/1 215000001"), std::string::npos);
}

TEST(DesktopControl, AnIgnoringPlayerIsReportedAsPossiblyApplied) {
  PlayerFixture f(/*ignore=*/true);
  ASSERT_TRUE(f.started);
  auto start = std::chrono::steady_clock::now();
  auto reply = f.run(MusicRequest{.kind = K::play});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, music::kStateNotConfirmed);
  EXPECT_TRUE(reply.error().mutation_may_have_applied);
  EXPECT_GE(elapsed, kConfirmLimit);
}

TEST(DesktopControl, NoOwnerAndNoBus) {
  {
    testing::SessionBus bus;
    ASSERT_TRUE(bus.running());
    std::atomic<bool> cancel{false}, mutation{false};
    auto play = run_desktop_control(MusicRequest{.kind = K::play}, cancel, mutation);
    ASSERT_FALSE(play);
    EXPECT_EQ(play.error().message, kOpenSpotify);
  }
  std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  std::atomic<bool> cancel{false}, mutation{false};
  auto status = run_desktop_control(MusicRequest{.kind = K::control}, cancel, mutation);
  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, kUnavailableSession);
  EXPECT_FALSE(status.error().mutation_may_have_applied);
  EXPECT_FALSE(mutation);
}

TEST(DesktopControl, SnapshotRules) {
  PlayerState state;
  state.playback_status = "Playing";
  state.loop_status = "Track";
  state.volume = 1.3;
  state.url = "https://open.spotify.com:8443/track/4uLU6hMCjMI75M1A2tKUQC";
  auto snapshot = snapshot_from_player(state, {});
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->repeat, true);
  EXPECT_EQ(snapshot->volume, 100.0);
  EXPECT_FALSE(snapshot->spotifyUrl);
  state.volume = -0.1;
  EXPECT_EQ(snapshot_from_player(state, {}).error().message, "Spotify returned an invalid volume.");
  state.volume.reset();
  for (const auto& [status, expected] : std::vector<std::pair<const char*, std::optional<music::PlaybackState>>>{
           {"Paused", music::PlaybackState::paused},
           {"Stopped", music::PlaybackState::stopped},
           {"Buffering", std::nullopt},
           {"playing", std::nullopt},  // the player's own spelling is capitalised
           {"", std::nullopt}}) {
    state.playback_status = status;
    auto read = snapshot_from_player(state, {});
    if (expected) {
      ASSERT_TRUE(read) << status;
      EXPECT_EQ(read->state, expected) << status;
    } else {
      ASSERT_FALSE(read) << status;
      EXPECT_EQ(read.error().message, "Spotify returned an invalid playback state.");
    }
  }
}

}  // namespace desktop_control_test
}  // namespace
}  // namespace halvo::mpris
