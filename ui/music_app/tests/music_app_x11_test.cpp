// The standalone Music window as a user runs it: `halvo-glaze --music-player` on a private Xvfb
// with Mesa's software Vulkan, the stand-in player on a private session bus and the music service
// on loopback HTTPS. The window maps as "Halvo Music" at its portrait size with its minimum size
// hint, connects Spotify through the stand-in browser, searches and plays the chosen track on the
// desktop player (playerctl confirms), darkens the background, which a restart keeps, and Ctrl+Q
// ends the program cleanly; the workspace then shows the same track and hands it to Chat. An assistive-technology client on a
// private accessibility bus reads the window's tree and plays, sets the volume and searches
// through it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "foundation/json/value.h"
#include "glaze/image/image_decoding.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::ui::music_app {
namespace {
namespace music_app_x11_test {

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

// The tracks the stand-in service finds and the stand-in player then plays.
constexpr std::string_view kHarbourId = "4iV5W9uYEdYUVa79Axb7Rh";
constexpr std::string_view kEngineId = "1301WleyT98MSxVHPZCA6M";
constexpr std::string_view kImageHost = "i.scdn.co";

struct Player {
  explicit Player(bool known_tracks = false) : log(home / "calls.log") {
    std::map<std::string, std::string> env{{"HALVO_PLAYER_LOG", log}};
    if (known_tracks) {
      know_tracks("");
      env["HALVO_PLAYER_TRACKS"] = home / "tracks.json";
    }
    running = bus.running() &&
              bus.start_service("/usr/bin/python3", {HALVO_MPRIS_TEST_DIR "/stand_in_player.py", "org.mpris.MediaPlayer2.spotify"},
                                "org.mpris.MediaPlayer2.spotify", env);
  }
  std::string playerctl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-p", "spotify"});
    auto run = ht::run_program("playerctl", {.args = std::move(args), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
    return run.out;
  }
  std::string status() const { return playerctl({"status"}); }
  // The tracks the player can open (read again at every open); Harbour Lights carries `art`.
  void know_tracks(const std::string& art) const {
    const std::string art_member = art.empty() ? std::string() : fmt::format(R"(, "art": "{}")", art);
    std::ofstream(home / "tracks.json") << fmt::format(
        R"({{"spotify:track:{}": {{"title": "Harbour Lights", "artists": ["Nadia Bloom"], "album": "Low Tide"{}}},)"
        R"( "spotify:track:{}": {{"title": "Quiet Engine", "artists": ["Nadia Bloom"], "album": "Low Tide"}}}})",
        kHarbourId, art_member, kEngineId);
  }
  ht::SessionBus bus;
  ht::TempDir home;
  std::string log;
  bool running = false;
};

// The cover the image host serves: one bright colour that nothing else in the player uses.
constexpr std::array<std::uint8_t, 3> kCoverRgb{0xFF, 0x10, 0xF0};

std::string cover_png() {
  glaze::ImageFrame frame;
  frame.width = frame.height = 64;
  for (int i = 0; i < 64 * 64; ++i) frame.pixels.insert(frame.pixels.end(), {kCoverRgb[2], kCoverRgb[1], kCoverRgb[0], 0xFF});
  auto png = glaze::encode_png(frame);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

// How many pixels of the window show the cover's colour.
std::size_t cover_pixels(const ht::WorkspaceProgram& program) {
  auto image = program.grab();
  if (!image) return 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(int(image->pixels[i + c]) - int(kCoverRgb[c])) <= 24;
    count += near;
  }
  return count;
}

// The music service on loopback HTTPS behind a throwaway authority: the accounts service grants
// the sign-in, the Web API knows the account, finds two tracks for "harbour" and has played
// nothing yet, and the image host serves the cover. The program reaches it through the
// environment it is given.
struct SpotifyService {
  explicit SpotifyService(const std::filesystem::path& folder) : folder(folder) {
    std::filesystem::create_directories(folder);
    certificates =
        ht::make_test_certificates(folder.string(), {"accounts.spotify.test", "api.spotify.test", std::string(kImageHost)});
    server.emplace(ht::TlsIdentity{certificates.certificate_file, certificates.key_file});
    server->route("GET", "/cover.png", [](const ht::ServerRequest&) {
      ht::ScriptedResponse response;
      response.headers = {{"Content-Type", "image/png"}};
      response.pieces = {{cover_png(), {}, {}}};
      response.chunked = false;
      return response;
    });
    server->route("POST", "/api/token", [](const ht::ServerRequest&) {
      return ht::ChatServer::json(200, R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":3600,)"
                                       R"("token_type":"Bearer","scope":"user-library-read user-library-modify )"
                                       R"(playlist-read-private playlist-modify-private user-read-playback-state )"
                                       R"(user-read-recently-played"})");
    });
    server->route("GET", "/v1/me", [](const ht::ServerRequest&) { return ht::ChatServer::json(200, R"({"id":"listener"})"); });
    server->route("GET", "/v1/me/player/recently-played",
                  [](const ht::ServerRequest&) { return ht::ChatServer::json(200, R"({"items":[]})"); });
    server->route("GET", "/v1/search", [](const ht::ServerRequest&) {
      const auto track = [](std::string_view id, std::string_view title) {
        return fmt::format(R"({{"uri":"spotify:track:{}","name":"{}","artists":[{{"name":"Nadia Bloom"}}],)"
                           R"("album":{{"name":"Low Tide","images":[]}},"duration_ms":215000}})",
                           id, title);
      };
      return ht::ChatServer::json(200, fmt::format(R"({{"tracks":{{"items":[{},{}]}}}})", track(kHarbourId, "Harbour Lights"),
                                                   track(kEngineId, "Quiet Engine")));
    });
  }

  std::map<std::string, std::optional<std::string>> env() const {
    const auto port = server->port();
    return {{"HALVO_SPOTIFY_ACCOUNTS_BASE", fmt::format("https://accounts.spotify.test:{}/", port)},
            {"HALVO_SPOTIFY_API_BASE", fmt::format("https://api.spotify.test:{}/v1/", port)},
            {"HALVO_SPOTIFY_AUTHORIZATION_BASE", "https://accounts.spotify.test/"},
            {"HALVO_SPOTIFY_CA_BUNDLE", certificates.ca_file},
            {"HALVO_SPOTIFY_PIN", fmt::format("accounts.spotify.test:{0}:127.0.0.1,api.spotify.test:{0}:127.0.0.1,{1}:{0}:127.0.0.1",
                                              port, kImageHost)},
            {"HALVO_SPOTIFY_CALLBACK_PORT", std::to_string(free_port())},
            {"HALVO_SPOTIFY_BROWSER", HALVO_SOURCE_DIR "/platform/spotify/tests/stand_in_browser.py"},
            {"HALVO_TEST_BROWSER_LOG", (folder / "browser.log").string()}};
  }

  // A library of `playlists` playlists ("Mix 0" …), the first holding `tracks` tracks, served a
  // page at a time at the offset asked for; each asked offset is kept, per list.
  void library(std::size_t playlists, std::size_t tracks) {
    const auto page = [](const ht::ServerRequest& request, std::size_t total, std::vector<std::size_t>& asked,
                         std::mutex& mutex, auto&& item) {
      const std::size_t offset = std::stoul(request.query_value("offset").value_or("0"));
      const std::size_t limit = std::stoul(request.query_value("limit").value_or("20"));
      {
        std::lock_guard lock(mutex);
        asked.push_back(offset);
      }
      std::string items;
      for (std::size_t i = offset; i < std::min(total, offset + limit); ++i) items += (items.empty() ? "" : ",") + item(i);
      const std::string next = offset + limit < total ? R"("https://api.spotify.test/next")" : "null";
      return ht::ChatServer::json(
          200, fmt::format(R"({{"items":[{}],"total":{},"offset":{},"limit":{},"next":{}}})", items, total, offset, limit, next));
    };
    server->route("GET", "/v1/me/playlists", [this, page, playlists](const ht::ServerRequest& request) {
      return page(request, playlists, playlist_offsets, mutex, [](std::size_t i) {
        return fmt::format(R"({{"id":"{}","name":"Mix {}"}})", playlist_id(i), i);
      });
    });
    server->route("GET", fmt::format("/v1/playlists/{}/items", playlist_id(0)), [this, page, tracks](const ht::ServerRequest& request) {
      return page(request, tracks, track_offsets, mutex, [](std::size_t i) {
        return fmt::format(R"({{"item":{{"uri":"spotify:track:T{:0>21}","name":"Tune {}","artists":[{{"name":"Nadia Bloom"}}],)"
                           R"("album":{{"name":"Low Tide","images":[]}},"duration_ms":215000}}}})",
                           i, i);
      });
    });
  }
  static std::string playlist_id(std::size_t i) { return fmt::format("P{:0>21}", i); }
  std::vector<std::size_t> offsets(const std::vector<std::size_t>& asked) {
    std::lock_guard lock(mutex);
    return asked;
  }

  // A port nothing listens on now, for the sign-in's redirect listener.
  static std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
  }

  // The cover's address on the image host (the permitted host name, pinned to loopback).
  std::string cover() const { return fmt::format("https://{}:{}/cover.png", kImageHost, server->port()); }

  std::filesystem::path folder;
  std::mutex mutex;
  std::vector<std::size_t> playlist_offsets, track_offsets;
  ht::TestCertificates certificates;
  std::optional<ht::ChatServer> server;
};

// Clicks the first word holding `text` once tesseract reads it; false when it never showed.
bool click_word(const ht::WorkspaceProgram& program, const std::string& text, const std::string& name) {
  auto word = program.find_word(text, name);
  if (!word) return false;
  program.click(*word);
  return true;
}

// The receipt's music member once `ready` holds for it (the receipt is asked for again and again).
bool music_member(const ht::WorkspaceProgram& program, const std::function<bool(const json::Value&)>& ready) {
  return ht::wait_for(
      [&] {
        if (program.ended()) return true;
        program.key("ctrl+shift+e");
        auto parsed = json::parse(read_text(program.receipt_path()));
        const json::Value* music = parsed ? parsed->find("music") : nullptr;
        return music && !music->is_null() && ready(*music);
      },
      40s, 500ms) &&
         !program.ended();
}

std::string string_member(const json::Value* object, const char* key) {
  const json::Value* value = object && object->is_object() ? object->find(key) : nullptr;
  return value && value->is_string() ? value->as_string() : std::string();
}

// The whole way a listener takes: the standalone window connects Spotify through its connection
// view, searches, plays the chosen row on the desktop player and darkens its background, which a
// restart keeps; then the workspace over the same state shows the same track in its music mode.
TEST(MusicApp, ConnectSearchPlayDarkenRestartAndShowTheTrackInTheWorkspace) {
  Player player(true);
  ASSERT_TRUE(player.running);
  SpotifyService service(player.home / "service");
  player.know_tracks(service.cover());
  auto env = service.env();
  env["DBUS_SESSION_BUS_ADDRESS"] = player.bus.address();
  env["HALVO_GLAZE_REDUCE_MOTION"] = std::nullopt;
  std::filesystem::path appearance;
  {
    ht::WorkspaceProgram program({.root = player.home.path(), .args = {"--music-player"}, .env = env, .deadline = 180s});
    ASSERT_TRUE(program.shown()) << program.errors();
    appearance = program.state() / "MusicAppearance" / "appearance.json";
    EXPECT_NE(x_tool(program, "xprop", {"-id", std::to_string(program.window()), "WM_NAME"}).find("\"Halvo Music\""),
              std::string::npos);
    EXPECT_EQ(window_size(program), "400x620");
    // The player's own shell is its frame: openbox, which has no compositor, drew a title bar and
    // borders around it.
    std::string extents;
    EXPECT_TRUE(ht::wait_for(
        [&] {
          extents = x_tool(program, "xprop", {"-id", std::to_string(program.window()), "_NET_FRAME_EXTENTS"});
          return extents.find('=') != std::string::npos;
        },
        30s, 200ms))
        << extents;
    EXPECT_NE(extents.find("= 0, 0, 0, 0"), std::string::npos) << extents;
    // The minimum size is set once the window is shown.
    std::string hints;
    EXPECT_TRUE(ht::wait_for(
        [&] {
          hints = x_tool(program, "xprop", {"-id", std::to_string(program.window()), "WM_NORMAL_HINTS"});
          return hints.find("minimum size: 320 by 480") != std::string::npos;
        },
        30s, 200ms))
        << hints;
    EXPECT_TRUE(shows(program, "Song", "music_app_player")) << program.errors();

    // Preferences, then its "Spotify connection" row, then the connection view's "Continue with Spotify".
    click(program, 126, 28);
    ASSERT_TRUE(click_word(program, "connection", "music_app_preferences")) << program.errors();
    ASSERT_TRUE(click_word(program, "Continue", "music_app_connection_view")) << program.errors();
    EXPECT_TRUE(ht::wait_for([&] { return read_text(service.folder / "browser.log").find("address ") != std::string::npos; },
                             40s, 200ms))
        << program.errors();
    EXPECT_TRUE(ht::wait_for([&] { return std::filesystem::exists(program.state() / "secrets"); }, 10s, 200ms));
    // A granted sign-in closes the connection view, back on the preferences sheet.
    EXPECT_TRUE(shows(program, "Preferences", "music_app_connected")) << read_text(service.folder / "browser.log")
                                                                           << program.errors();
    program.key("Escape");

    // Search, and Enter plays the selected (first) row on the desktop player.
    program.key("ctrl+k");
    program.type("harbour");
    EXPECT_TRUE(shows(program, "Harbour", "music_app_search")) << program.errors();
    // Connected, the search offers no "Connect Spotify" above its results.
    EXPECT_EQ(program.window_text("music_app_search_connected", "11").find("Connect"), std::string::npos) << program.errors();
    program.key("Return");
    EXPECT_TRUE(ht::wait_for([&] { return read_text(player.log).find(fmt::format("OpenUri spotify:track:{}", kHarbourId)) !=
                                          std::string::npos; },
                             30s, 200ms))
        << read_text(player.log) << program.errors();
    EXPECT_TRUE(ht::wait_for([&] { return player.status().find("Playing") != std::string::npos; }, 30s, 500ms));
    EXPECT_NE(player.playerctl({"metadata", "title"}).find("Harbour Lights"), std::string::npos);
    // The playing track's cover comes from the image host and fills the player's square.
    EXPECT_TRUE(ht::wait_for([&] { return cover_pixels(program) > 2000; }, 40s, 500ms))
        << cover_pixels(program) << program.errors();

    // The preferences sheet's "+" (below the providers, the connection row and the backdrops) makes
    // the background darker.
    program.key("Escape");
    click(program, 126, 28);
    EXPECT_TRUE(shows(program, "Darkness", "music_app_darkness")) << program.errors();
    EXPECT_TRUE(ht::wait_for(
        [&] {
          if (darkness(appearance) == 25) return true;
          if (!darkness(appearance)) click(program, 98, 389);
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
  {
    ht::WorkspaceProgram again({.root = player.home.path(), .args = {"--music-player", "--wide"}, .env = env, .deadline = 120s});
    ASSERT_TRUE(again.shown()) << again.errors();
    EXPECT_EQ(window_size(again), "824x620");
    click(again, 126, 28);
    EXPECT_TRUE(shows(again, "Darkness 25%", "music_app_restarted")) << again.errors();
    EXPECT_TRUE(again.quit()) << again.errors();
    EXPECT_EQ(again.run().exit_code, 0) << again.errors();
  }

  // The workspace over the same state: Alt+M shows the music mode with the playing track.
  ht::WorkspaceProgram workspace({.root = player.home.path(), .env = env, .deadline = 180s});
  ASSERT_TRUE(workspace.shown()) << workspace.errors();
  EXPECT_TRUE(ht::wait_for(
      [&] {
        workspace.key("alt+m");
        return ht::receipt_member(workspace.receipt(), "mode") == "music";
      },
      40s, 2s))
      << workspace.receipt() << workspace.errors();
  workspace.key("ctrl+alt+7");
  EXPECT_TRUE(music_member(workspace, [](const json::Value& m) {
    return string_member(m.find("player"), "title") == "Harbour Lights";
  })) << read_text(workspace.receipt_path());
  // The title is drawn large and may wrap, so its words are read one by one.
  EXPECT_TRUE(workspace.window_shows("Harbour", "music_app_workspace")) << workspace.errors();
  EXPECT_TRUE(workspace.window_shows("Nadia Bloom", "music_app_workspace_artist")) << workspace.errors();
  EXPECT_TRUE(workspace.quit()) << workspace.errors();
  EXPECT_EQ(workspace.run().exit_code, 0) << workspace.errors();
}

// "Ask about this view" (Ctrl+Shift+A) in the music workspace attaches only a track the user
// selected: the one that merely plays is not, so the workspace says so and stays in Music.
TEST(MusicApp, AskAboutThisViewWithOnlyAPlayingTrackSaysNoTrackIsSelected) {
  Player player;
  ASSERT_TRUE(player.running);
  ht::WorkspaceProgram workspace(
      {.root = player.home.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", player.bus.address()}}, .deadline = 120s});
  ASSERT_TRUE(workspace.shown()) << workspace.errors();
  workspace.key("ctrl+alt+7");
  EXPECT_TRUE(music_member(workspace, [](const json::Value& m) { return string_member(m.find("player"), "title") == "Song"; }))
      << read_text(workspace.receipt_path());
  workspace.key("ctrl+shift+a");
  EXPECT_TRUE(workspace.window_shows("no selected track", "music_app_ask_refused")) << workspace.errors();
  EXPECT_TRUE(ht::wait_for(
      [&] {
        workspace.key("ctrl+shift+e");
        return ht::receipt_member(read_text(workspace.receipt_path()), "mode") == "music";
      },
      30s, 1s))
      << read_text(workspace.receipt_path()) << workspace.errors();
  EXPECT_TRUE(workspace.quit()) << workspace.errors();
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

// A library larger than a page, paged by an assistive-technology client: "Load more playlists"
// is offered while the service has a further page and asks for that page only, until all 120
// playlists are listed; the first playlist's 70 tracks page the same way with "Load more tracks" (that list
// builds only the rows in sight: the pages the service was asked for show it reached the end).
TEST(MusicApp, TheLibraryPagesItsPlaylistsAndAPlaylistsTracksToTheEnd) {
  const auto& xvfb = ht::shared_xvfb();
  Player player;
  ASSERT_TRUE(player.running);
  ASSERT_TRUE(ht::start_accessibility_bus(player.bus, player.home / "run"));
  SpotifyService service(player.home / "service");
  service.library(120, 70);
  auto env = service.env();
  env["DBUS_SESSION_BUS_ADDRESS"] = player.bus.address();
  ht::WorkspaceProgram program({.root = player.home.path(), .args = {"--music-player"}, .env = env, .deadline = 150s});
  ASSERT_TRUE(program.shown()) << program.errors();
  auto client = ht::run_program("/usr/bin/python3", {.args = {HALVO_MUSIC_LIBRARY_ATSPI_CLIENT, "halvo-glaze", "100", std::to_string(program.window())},
                                                     .env = {{"DISPLAY", xvfb.display()},
                                                             {"DBUS_SESSION_BUS_ADDRESS", player.bus.address()}},
                                                     .deadline = 120s});
  const std::string& out = client.out;
  EXPECT_EQ(client.exit_code, 0) << out << client.err << program.errors();
  EXPECT_NE(out.find(R"("step": "preferences", "opened": true, "row": "Spotify connection")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "connect", "continued": true, "closed": true)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "playlists", "presses": 3, "rows": 120)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "last playlist", "name": "Open Mix 119", "beyond": false)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("step": "tracks", "presses": 2)"), std::string::npos) << out;
  EXPECT_EQ(service.offsets(service.playlist_offsets), (std::vector<std::size_t>{0, 30, 60, 90}));
  EXPECT_EQ(service.offsets(service.track_offsets), (std::vector<std::size_t>{0, 30, 60}));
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

}  // namespace music_app_x11_test
}  // namespace
}  // namespace halvo::ui::music_app
