// The music part of the compact bar drawn in a window of the test platform, as assistive
// technology reads it: the tray's rows and footer, the quick pick's track rows, and what the
// tray's rows and the bar's tray button do.

#include "ui/music/music_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "ui/music/music_render.h"
#include "ui/music/tests/music_fixture.h"

namespace halvo::ui::music {
namespace {
namespace music_launcher_test {

using namespace std::chrono_literals;

// Draws the launcher in a window and reads it back through the semantic scene, which tells what
// was painted. The tests change the panel through on_panel(), wait for the drawing with
// draw_until(), and look up rows by key with node() and shown().
class MusicLauncher : public ::testing::Test {
 protected:
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return fixture.with([&](glaze::App& app) { return panel->update(app, [&](MusicPanel& p, Cx& cx) { return f(p, cx); }); });
  }
  void SetUp() override {
    fixture.platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    panel = fixture.with([&](glaze::App& app) {
      return app.new_entity<MusicPanel>([&](Cx& cx) {
        auto p = MusicPanel::create(dir.path(), hm::PlaybackProvider::spotify, cx);
        p.dispatcher = [](const hm::MusicAdapters&, hm::PlaybackProvider, const hm::MusicRequest& r,
                          const std::atomic<bool>&) -> hm::MusicResult<hm::MusicReply> {
          if (r.kind == testing::K::recent) return hm::MusicReply(testing::tracks(1, 2));
          return hm::MusicReply(testing::playing());
        };
        p.adapter_factory = [](const std::string&, bool& connected, bool&, std::optional<std::string>&) {
          connected = true;
          return hm::MusicAdapters{};
        };
        return p;
      });
    });
    // This callback reads panel and scene afresh at each draw, so it picks up the scene that is
    // assigned after the window is open.
    fixture.open([this](glaze::Window&, glaze::App& app) {
      std::optional<glaze::AnyElement> drawn;
      (void)panel->update(app, [&](MusicPanel& p, Cx& cx) { drawn = render_launcher(p, cx); });
      auto body = glaze::into_any_element(glaze::div().size_full().child(std::move(*drawn)));
      // The scene needs the identity of an open window, so a draw before that finds it null and
      // returns the plain body.
      if (!scene) return body;
      return glaze::into_any_element(semantic::SemanticElement("launcher.window", scene, std::move(body)).root());
    }, 1, {440, 320});
    scene = std::make_shared<semantic::SemanticScene>(
        fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
    // Active for the launcher, as in the compact bar: the player itself is not shown.
    on_panel([&](MusicPanel& p, Cx& cx) {
      p.semantic_scene = scene;
      p.enter_mode(cx);
    });
    fixture.platform->dispatcher()->run_until_parked();
  }
  // A key that is in the scene but not painted counts as absent, the same as an unknown key.
  std::optional<semantic::PaintedSemantics> node(const std::string& key) const {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key && entry.painted) return entry.painted;
    return std::nullopt;
  }
  // Runs frames until done() holds, for at most 10 seconds of real time, and returns false when
  // that runs out. Each round marks the panel as changed, lets its tasks run, asks for a frame and
  // runs the tasks that follow from it; done() is asked after that, so it sees the new frame.
  bool draw_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      on_panel([](MusicPanel&, Cx& cx) { cx.notify(); });
      fixture.platform->dispatcher()->run_until_parked();
      fixture.native->simulate_frame_request();
      fixture.platform->dispatcher()->run_until_parked();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // The node's label and the command of its press; "" for none.
  std::pair<std::string, std::string> shown(const std::string& key) const {
    const auto n = node(key);
    if (!n) return {};
    std::string command;
    // Only a click with a string payload counts; other actions leave the command empty.
    for (const auto& a : n->actions)
      if (a.kind == semantic::ActionKind::Click)
        if (const auto* text = std::get_if<std::string>(&a.payload)) command = std::string(control_command(*text));
    return {n->label, command};
  }

  halvo::testing::TempDir dir;
  glaze::test::WindowTest fixture;
  std::optional<glaze::Entity<MusicPanel>> panel;
  semantic::SemanticSceneHandle scene;
};

// Each state of the launcher shows its own rows and lines, each row with its label and command.
TEST_F(MusicLauncher, EachPartShowsItsRowsAndFooter) {
  using Shown = std::pair<std::string, std::pair<std::string, std::string>>;  // key, (label, command)
  const std::string first = testing::track(1).uri;
  struct Case {
    std::string name;
    std::function<void(MusicPanel&)> set;
    LauncherPart part;
    std::vector<Shown> shown;
  };
  // {g} stands for the list generation, which is not known until the case is set up and is filled
  // in below.
  const std::vector<Case> cases{
      {"closed", [](MusicPanel&) {}, LauncherPart::none, {}},
      {"the tray", [](MusicPanel& p) { p.tray_open = true; }, LauncherPart::tray,
       {{"music.recent", {"Recently played", "launcher.quick-pick"}},
        {"music.player", {"Open player", "launcher.open-player"}},
        {"results.preferences", {"Settings", "launcher.settings"}},
        {"music.launcher.footer", {"Spotify", ""}}}},
      {"the tray over a playing track",
       [](MusicPanel& p) {
         p.tray_open = true;
         p.panel_session.player = testing::playing();
         p.launcher_latency = std::chrono::milliseconds(120);
       },
       LauncherPart::tray,
       {{"music.recent", {"Recently played", "launcher.quick-pick"}},
        {"music.player", {"Open player", "launcher.open-player"}},
        {"results.preferences", {"Settings", "launcher.settings"}},
        {"music.launcher.footer", {"Song 1 · Artist 1 · 120 ms", ""}}}},
      {"the quick pick",
       [](MusicPanel& p) {
         p.launcher_recent_pending = true;
         p.launcher_session.track_rows = testing::tracks(1, 2);
       },
       LauncherPart::quick_pick,
       {{"music.track." + first, {"Play Song 1 by Artist 1", "launcher.play:{g}:" + first}},
        {"music.launcher.footer", {"Spotify", ""}}}},
      {"a launcher search over earlier rows",
       [](MusicPanel& p) {
         p.launcher_session.query = "song";
         p.launcher_session.search_rows = testing::tracks(1, 1);
         // An hour ahead, so the deadline does not pass while the case is drawn; the earlier rows
         // stay under the "Searching…" line.
         p.launcher_search_deadline = p.now() + std::chrono::hours(1);
       },
       LauncherPart::quick_pick,
       {{"music.launcher.searching", {"Searching…", ""}},
        {"music.track." + first, {"Play Song 1 by Artist 1", "launcher.play:{g}:" + first}},
        {"music.launcher.footer", {"Spotify", ""}}}},
  };
  // The keys looked at in each case, whether shown or not: one that the case does not list must be
  // absent. With the tray open, for instance, "music.launcher.searching" may not be painted.
  const std::vector<std::string> keys{"music.recent", "music.player", "results.preferences", "music.launcher.footer",
                                      "music.launcher.searching", "music.track." + first};
  for (const auto& c : cases) {
    // Clears each field that some case sets before c.set() runs, so a case does not see what the
    // one before left. The generation is read last, after the change.
    const std::string generation = on_panel([&](MusicPanel& p, Cx& cx) {
      p.tray_open = p.launcher_recent_pending = false;
      p.panel_session.player.reset();
      p.launcher_latency.reset();
      p.launcher_session.query.clear();
      p.launcher_session.track_rows.clear();
      p.launcher_session.search_rows.clear();
      p.launcher_search_deadline.reset();
      c.set(p);
      cx.notify();
      return std::to_string(p.list_generation);
    });
    EXPECT_EQ(on_panel([](MusicPanel& p, Cx&) { return launcher_part(p); }), c.part) << c.name;
    // True when one frame shows the whole case: listed keys with their label and command, the
    // others gone. A mismatch may mean only that another frame is needed, so it returns false and
    // reports nothing.
    const auto matches = [&] {
      for (const auto& key : keys) {
        auto want = std::find_if(c.shown.begin(), c.shown.end(), [&](const Shown& s) { return s.first == key; });
        if (want == c.shown.end()) {
          if (node(key)) return false;
          continue;
        }
        auto expected = want->second;
        // With generation 7, "launcher.play:{g}:" becomes "launcher.play:7:"; the 3 is the length
        // of "{g}". Commands without it stay as they are.
        if (auto at = expected.second.find("{g}"); at != std::string::npos) expected.second.replace(at, 3, generation);
        if (shown(key) != expected) return false;
      }
      return true;
    };
    // EXPECT rather than ASSERT, so the remaining cases still run after a failure.
    EXPECT_TRUE(draw_until(matches)) << c.name << ": footer " << shown("music.launcher.footer").first;
  }
}

// "Recently played" gives way to the quick pick, which fills with the launcher's recent tracks;
// the bar's tray button opens the tray, and closes whatever is open.
TEST_F(MusicLauncher, RecentlyPlayedOpensTheQuickPickAndTheTrayButtonClosesIt) {
  on_panel([](MusicPanel& p, Cx& cx) { p.toggle_launcher_tray(cx); });
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx&) { return launcher_part(p); }), LauncherPart::tray);
  ASSERT_TRUE(draw_until([&] { return node("music.recent").has_value(); }));
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx& cx) { return p.route_music_command("launcher.quick-pick", nullptr, cx); }), std::nullopt);
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx&) { return launcher_part(p); }), LauncherPart::quick_pick);
  const std::string second = testing::track(2).uri;
  // Track 2 is the last of the two that the dispatcher from SetUp() returns for a recent request.
  // Both conditions must hold in one frame: the track is there and the tray's row is gone.
  EXPECT_TRUE(draw_until([&] { return node("music.track." + second).has_value() && !node("music.recent"); }));

  on_panel([](MusicPanel& p, Cx& cx) { p.toggle_launcher_tray(cx); });
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx&) { return launcher_part(p); }), LauncherPart::none) << "the quick pick closes";
  EXPECT_FALSE(on_panel([](MusicPanel& p, Cx& cx) { return p.close_tray(cx); })) << "nothing left to close";
  on_panel([](MusicPanel& p, Cx& cx) { p.toggle_launcher_tray(cx); });
  EXPECT_TRUE(on_panel([](MusicPanel& p, Cx& cx) { return p.close_tray(cx); }));
}

// Enter in the bar's composer. A new text is searched for in the launcher's own session, not the
// player's, and its quick pick shows "Searching…", then what was found; Enter again on the same
// text plays the selected row; a search that found nothing says so; the open provider menu takes
// Enter for its highlighted row.
TEST_F(MusicLauncher, EnterSearchesInTheLaunchersOwnSessionAndPlaysWhatItFound) {
  // Shared by the test and the dispatcher; the mutex guards both requests and hold. The dispatcher
  // keeps its own shared_ptr, so the object lasts as long as the panel may call it.
  struct Sent {
    std::mutex mutex;
    std::vector<hm::MusicRequest> requests;
    bool hold = false;  // searches wait while set
  };
  auto sent = std::make_shared<Sent>();
  on_panel([&](MusicPanel& p, Cx&) {
    p.dispatcher = [sent](const hm::MusicAdapters&, hm::PlaybackProvider, const hm::MusicRequest& r,
                          const std::atomic<bool>&) -> hm::MusicResult<hm::MusicReply> {
      {
        std::lock_guard lock(sent->mutex);
        sent->requests.push_back(r);
      }
      if (r.kind == testing::K::search) {
        // Takes the lock anew for each look and sleeps without it, so hold() and take() can get
        // in. A held search stays here until hold(false), so the test lets go before it waits in
        // draw_until().
        for (;;) {
          {
            std::lock_guard lock(sent->mutex);
            if (!sent->hold) break;
          }
          std::this_thread::sleep_for(1ms);
        }
        // "harbour" finds tracks 4 and 5; all other texts find nothing.
        return hm::MusicReply(r.text == "harbour" ? testing::tracks(4, 2) : std::vector<hm::Track>{});
      }
      if (r.kind == testing::K::recent) return hm::MusicReply(testing::tracks(1, 2));
      auto now = testing::playing();
      if (r.kind == testing::K::play_track) now.spotifyUrl = r.text;
      return hm::MusicReply(now);
    };
  });
  // Hands over the requests so far and empties the list, so each call returns those sent since the
  // last one.
  const auto take = [&] {
    std::lock_guard lock(sent->mutex);
    return std::exchange(sent->requests, {});
  };
  const auto hold = [&](bool on) {
    std::lock_guard lock(sent->mutex);
    sent->hold = on;
  };
  const auto enter = [&](std::string text) {
    return on_panel([&](MusicPanel& p, Cx& cx) { return submit_launcher_query(p, text, cx); });
  };
  // The second row of the "harbour" result, index 1 in the selection, so playing it can't be
  // confused with playing the first row.
  const std::string fifth = testing::track(5).uri;

  // From the open tray over the recent list, a new text: the launcher searches for it.
  on_panel([](MusicPanel& p, Cx& cx) {
    p.tray_open = true;
    p.panel_session.query = "player's own";
    cx.notify();
  });
  // Drops requests from before, so the count below covers the two Enters alone.
  take();
  // Held before Enter is pressed, so the search is still running for the checks that follow.
  hold(true);
  // The blanks round the text are cut before it is stored and sent: "  harbour " is searched for
  // as "harbour".
  auto first = enter("  harbour ");
  EXPECT_EQ(first.sentence, std::nullopt);
  EXPECT_FALSE(first.played);
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx&) { return launcher_part(p); }), LauncherPart::quick_pick);
  EXPECT_TRUE(on_panel([](MusicPanel& p, Cx&) { return p.is_searching(); }));
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx&) { return p.launcher_session.query; }), "harbour");
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx&) { return p.panel_session.query; }), "player's own");
  // Enter while that search runs sends nothing more.
  EXPECT_EQ(enter("harbour").sentence, std::nullopt);
  hold(false);
  ASSERT_TRUE(draw_until([&] { return node("music.track." + fifth).has_value(); }));
  auto searched = take();
  // One request for two Enters: the second found the search for the same text still running.
  ASSERT_EQ(searched.size(), 1u);
  EXPECT_EQ(searched[0].kind, testing::K::search);
  EXPECT_EQ(searched[0].text, "harbour");

  struct Case {
    const char* name;
    std::function<void(MusicPanel&)> set;
    std::string text;
    std::optional<std::string> sentence;
    bool played;
    std::vector<testing::K> requests;
  };
  // The cases run in order on one panel. The first relies on the finished "harbour" search from
  // above, whose query and rows are still in the launcher's session.
  const Case cases[] = {
      {"the same text plays the selected row", [](MusicPanel& p) { p.launcher_selection = 1; }, "harbour", std::nullopt,
       true, {testing::K::play_track}},
      {"a finished search that found nothing",
       [](MusicPanel& p) {
         p.launcher_session.query = "nothing here";
         p.launcher_session.search_rows.clear();
       },
       "nothing here", std::string(kNoMatchingTracks), false, {}},
      {"the provider menu's first row",
       [](MusicPanel& p) {
         // The query is still "nothing here" from the case before, so "harbour" would be a new
         // text to search for if the open menu did not take Enter first.
         p.provider_menu_open = true;
         p.launcher_selection.reset();
       },
       "harbour", std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    on_panel([&](MusicPanel& p, Cx& cx) {
      c.set(p);
      cx.notify();
    });
    const auto got = enter(c.text);
    EXPECT_EQ(got.sentence, c.sentence);
    EXPECT_EQ(got.played, c.played);
    fixture.platform->dispatcher()->run_until_parked();
    std::vector<testing::K> kinds;
    // A request may take a moment to go out, so a case that expects some is polled for up to 2
    // seconds. A case that expects none goes through the body once.
    const auto end = std::chrono::steady_clock::now() + 2s;
    do {
      for (const auto& r : take()) {
        kinds.push_back(r.kind);
        if (r.kind == testing::K::play_track) { EXPECT_EQ(r.text, fifth); }
      }
      if (kinds.size() >= c.requests.size() && !c.requests.empty()) break;
      on_panel([](MusicPanel&, Cx& cx) { cx.notify(); });
      fixture.platform->dispatcher()->run_until_parked();
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < end && !c.requests.empty());
    // Compares as many requests as the case lists, so a follow-up after the play is allowed:
    // {play_track, control} passes for {play_track}.
    EXPECT_EQ(std::vector<testing::K>(kinds.begin(), std::min(kinds.end(), kinds.begin() + c.requests.size())),
              c.requests);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), testing::K::search), 0);
  }
  EXPECT_FALSE(on_panel([](MusicPanel& p, Cx&) { return p.provider_menu_open; })) << "the menu's row ran";
}

}  // namespace music_launcher_test
}  // namespace
}  // namespace halvo::ui::music
