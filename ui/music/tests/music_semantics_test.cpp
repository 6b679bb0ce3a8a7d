// The music views as assistive technology reads them: the standalone panel, drawn headless into
// a window's semantic capture, gives every control, text line and slider its node.

#include <gtest/gtest.h>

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
namespace music_semantics_test {

using namespace std::chrono_literals;

class MusicSemantics : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    panel = fixture.with([&](glaze::App& app) {
      return app.new_entity<MusicPanel>([&](Cx& cx) {
        auto p = MusicPanel::create(dir.path(), hm::PlaybackProvider::spotify, cx);
        p.window_layout = true;
        auto paused = testing::playing();
        paused.state = hm::PlaybackState::paused;
        paused.album = "Album 1";
        p.panel_session.player = paused;
        return p;
      });
    });
    fixture.open(
        [this](glaze::Window& window, glaze::App& app) {
          std::optional<glaze::AnyElement> drawn;
          (void)panel->update(app, [&](MusicPanel& p, Cx& cx) { drawn = render_music_panel(p, window, cx); });
          if (!scene) return std::move(*drawn);
          return glaze::into_any_element(semantic::SemanticElement("music.window", scene, std::move(*drawn))
                                             .root()
                                             .snapshot(music_node("music.window", semantic::Role::Window, "Halvo Music")));
        },
        1, {400, 620});
    scene = std::make_shared<semantic::SemanticScene>(
        fixture.update_window([](glaze::Window& w, glaze::App&) { return semantic::window_identity_of(w); }));
    fixture.with([&](glaze::App& app) { panel->update(app, [&](MusicPanel& p, Cx&) { p.semantic_scene = scene; }); });
  }
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    return fixture.with([&](glaze::App& app) { return panel->update(app, [&](MusicPanel& p, Cx& cx) { return f(p, cx); }); });
  }
  // Draws until a kept capture has `key`, and `holds` holds for its node.
  bool draw_until(const std::string& key,
                  std::function<bool(const semantic::PaintedSemantics&)> holds = [](const semantic::PaintedSemantics&) {
                    return true;
                  }) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      on_panel([](MusicPanel&, Cx& cx) { cx.notify(); });
      fixture.platform->dispatcher()->run_until_parked();
      fixture.native->simulate_frame_request();
      fixture.platform->dispatcher()->run_until_parked();
      if (auto n = node(key); n && holds(*n)) return true;
      std::this_thread::sleep_for(1ms);
    }
    if (scene->latest())
      if (const auto* refused = std::get_if<semantic::SceneError>(&scene->latest()->outcome))
        ADD_FAILURE() << "the capture was refused: " << refused->text();
    return false;
  }
  std::optional<semantic::PaintedSemantics> node(const std::string& key) const {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key && entry.painted) return entry.painted;
    return std::nullopt;
  }
  // A connected panel over the stand-in dispatcher already set, shown with its library sidebar.
  void open_library() {
    on_panel([](MusicPanel& p, Cx& cx) {
      p.adapter_factory = [](const std::string&, bool& connected, bool&, std::optional<std::string>&) {
        connected = true;
        return hm::MusicAdapters{};
      };
      p.panel_shown = true;
      p.enter_mode(cx);
    });
    fixture.platform->dispatcher()->run_until_parked();
    ASSERT_EQ(on_panel([](MusicPanel& p, Cx& cx) { return p.route_music_command("sidebar", nullptr, cx); }), std::nullopt);
  }
  // The commands the node's actions run. Every payload, the focus action's too, is marked as the
  // music panel's, which is how the window routes it back here.
  static std::vector<std::string> payloads(const semantic::PaintedSemantics& n) {
    std::vector<std::string> out;
    for (const auto& a : n.actions) {
      const auto* text = std::get_if<std::string>(&a.payload);
      EXPECT_TRUE(text && text->starts_with(kControlAction)) << n.author_key;
      if (text && a.kind != semantic::ActionKind::Focus) out.push_back(std::string(control_command(*text)));
    }
    return out;
  }

  halvo::testing::TempDir dir;
  glaze::test::WindowTest fixture;
  std::optional<glaze::Entity<MusicPanel>> panel;
  semantic::SemanticSceneHandle scene;
};

TEST_F(MusicSemantics, TheStandalonePlayerNamesItsControlsTextAndSliders) {
  ASSERT_TRUE(draw_until("music.title"));
  const auto preferences = node("music.header.appearance");
  ASSERT_TRUE(preferences);
  EXPECT_EQ(preferences->role, semantic::Role::Button);
  EXPECT_EQ(preferences->label, "Music preferences");
  EXPECT_EQ(payloads(*preferences), std::vector<std::string>{"appearance"});
  EXPECT_TRUE(preferences->focus_handle.has_value());

  struct Text {
    const char* key;
    const char* label;
  };
  for (const Text& t : {Text{"music.title", "Song 1"}, Text{"music.artist", "Artist 1"}, Text{"music.album", "Album 1"}}) {
    const auto n = node(t.key);
    ASSERT_TRUE(n) << t.key;
    EXPECT_EQ(n->label, t.label) << t.key;
  }
  const auto volume = node("music.volume");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->label, "Music volume");
  EXPECT_EQ(volume->value.text, "40%");
  EXPECT_EQ(payloads(*volume), (std::vector<std::string>{"volume.up", "volume.down", "volume.set"}));
  const auto timeline = node("music.timeline");
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->value.text, "0:10 of 3:20");
  const std::string key = on_panel([](MusicPanel& p, Cx&) { return p.progress_identity(); });
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(payloads(*timeline), (std::vector<std::string>{"seek.forward:" + key, "seek.back:" + key, "seek.set:" + key}));
  const auto play = node("music.play");
  ASSERT_TRUE(play);
  EXPECT_EQ(play->label, "Play music");
  EXPECT_FALSE(play->disabled);

  // While the panel closes every control is reported disabled.
  on_panel([](MusicPanel& p, Cx&) { p.closing = true; });
  ASSERT_TRUE(draw_until("music.play", [](const semantic::PaintedSemantics& n) { return n.disabled; }));
  EXPECT_TRUE(node("music.header.appearance")->disabled);
}

// Assistive technology acts on a control by the id it was drawn with: a press runs the command
// drawn for it, focus goes to its handle; a control not drawn, an action it was not drawn with,
// or a closing panel is refused and changes nothing.
TEST_F(MusicSemantics, AssistiveTechnologyActsOnTheControlDrawnUnderItsId) {
  ASSERT_TRUE(draw_until("music.header.appearance"));
  const auto act = [&](const std::string& id, semantic::ActionKind kind, std::optional<double> number = {}) {
    accessibility::ActionRequest r;
    r.action = kind;
    r.number = number;
    return fixture.update_window([&](glaze::Window& w, glaze::App& app) {
      return panel->update(app, [&](MusicPanel& p, Cx& cx) { return p.perform_control_accessibility_action(id, r, &w, cx); });
    });
  };
  using semantic::ActionKind;
  const std::string appearance = "music.header.appearance";
  EXPECT_EQ(act("music.header.nothing", ActionKind::Click), std::string(kControlGone));
  EXPECT_EQ(act("music.title", ActionKind::Click), std::string(kControlUnsupported)) << "a text line runs nothing";
  EXPECT_EQ(act(appearance, ActionKind::SetValue, 3.0), std::string(kControlUnsupported));
  on_panel([](MusicPanel& p, Cx&) { p.closing = true; });
  EXPECT_EQ(act(appearance, ActionKind::Click), std::string(kClosing));
  on_panel([](MusicPanel& p, Cx&) { p.closing = false; });
  EXPECT_FALSE(on_panel([](MusicPanel& p, Cx&) { return p.appearance_sheet_open; }));
  EXPECT_EQ(act(appearance, ActionKind::Focus), std::nullopt);
  EXPECT_EQ(fixture.update_window([](glaze::Window& w, glaze::App&) { return w.focus_id(); }), node(appearance)->focus_handle);
  EXPECT_EQ(act(appearance, ActionKind::Click), std::nullopt);
  EXPECT_TRUE(on_panel([](MusicPanel& p, Cx&) { return p.appearance_sheet_open; }));
}

TEST_F(MusicSemantics, TheAppearanceSheetReadsItsDarkness) {
  on_panel([](MusicPanel& p, Cx&) {
    p.appearance_sheet_open = true;
    p.appearance.darkness = 35;
  });
  ASSERT_TRUE(draw_until("music.appearance.darkness"));
  EXPECT_EQ(node("music.appearance.darkness")->label, "Darkness 35%");
  const auto darker = node("music.appearance.darker");
  ASSERT_TRUE(darker);
  EXPECT_EQ(darker->label, "Darken background");
  EXPECT_EQ(payloads(*darker), std::vector<std::string>{"appearance.darker"});
}

// The standalone preferences show the providers and the connection row of the current one;
// Apple Music is drawn but cannot be chosen or connected on this platform.
TEST_F(MusicSemantics, TheStandalonePreferencesOfferTheCurrentProvidersConnection) {
  struct Case {
    hm::PlaybackProvider provider;
    const char* label;
    const char* action;
    bool disabled;
  };
  for (const Case& c : {Case{hm::PlaybackProvider::spotify, "Spotify connection", "connections", false},
                        Case{hm::PlaybackProvider::appleMusic, "Connect Apple Music", "open", true}}) {
    on_panel([&](MusicPanel& p, Cx&) {
      p.appearance_sheet_open = true;
      p.panel_session.provider = c.provider;
    });
    ASSERT_TRUE(draw_until("music.preferences.connections",
                           [&](const semantic::PaintedSemantics& n) { return n.label == c.label; }))
        << c.label;
    const auto row = node("music.preferences.connections");
    EXPECT_EQ(payloads(*row), std::vector<std::string>{c.action}) << c.label;
    EXPECT_EQ(row->disabled, c.disabled) << c.label;
    const auto spotify = node("music.provider.spotify"), apple = node("music.provider.apple");
    ASSERT_TRUE(spotify && apple) << c.label;
    EXPECT_EQ(spotify->selected.value_or(false), c.provider == hm::PlaybackProvider::spotify) << c.label;
    EXPECT_TRUE(apple->disabled) << c.label;
  }
}

// The workspace player draws its title in the serif face; a text system without that face gets
// the font error in the player's place, never a half-styled player.
TEST_F(MusicSemantics, TheWorkspacePlayerNeedsItsSerifFace) {
  on_panel([](MusicPanel& p, Cx&) { p.window_layout = false; });
  ASSERT_TRUE(draw_until("music.title"));
  EXPECT_FALSE(node("music.font.error"));
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx& cx) { return p.native_serif_font(cx.app()); }), std::string(kSerifFamily));

  on_panel([](MusicPanel& p, Cx&) { p.serif_family = std::optional<std::string>(); });
  ASSERT_TRUE(draw_until("music.font.error"));
  EXPECT_EQ(node("music.font.error")->label, "Something went wrong. Try again.");
  EXPECT_FALSE(node("music.title"));
  EXPECT_FALSE(node("music.play"));

  // The compact player needs no serif face.
  on_panel([](MusicPanel& p, Cx&) { p.compact = true; });
  ASSERT_TRUE(draw_until("music.title"));
  EXPECT_FALSE(node("music.font.error"));
}

// The player menu button sits in the player's bottom right corner, clear of the notice line
// that starts at the player's left: it stood at the left edge over the notice's first letter.
TEST_F(MusicSemantics, ThePlayerMenuButtonSitsInTheBottomRightCornerClearOfTheNotice) {
  on_panel([](MusicPanel& p, Cx&) { p.window_layout = false; });
  ASSERT_TRUE(draw_until("music.tray.toggle"));
  const auto [bounds, player] = on_panel([&](MusicPanel& p, Cx&) {
    std::optional<glaze::Bounds<float>> drawn;
    for (const auto& entry : scene->entries())
      if (entry.author_key == "music.tray.toggle" && entry.painted) drawn = entry.bounds;
    return std::pair(drawn, workspace_layout(p.bounds_width, p.bounds_height, p.sidebar_open, p.tray_open, p.compact).player);
  });
  ASSERT_TRUE(bounds);
  ASSERT_GT(player.width, 100);
  // The player area starts at the window's left edge: the button's right edge is 8 in from its own.
  EXPECT_NEAR(bounds->origin.x + bounds->size.width, player.x + player.width - 8, 1) << "x " << bounds->origin.x;
  // The notice line ends 52 short of the player's right edge, left of the button.
  EXPECT_GE(bounds->origin.x, player.x + 12 + (player.width - 52)) << "the button overlaps the notice line";
}

// A stand-in library of 120 playlists served 50 a page: the standalone sidebar offers "Load more
// playlists" while a further page exists, each press asks for the next page only, and at the end
// the control is gone with every playlist listed once.
TEST_F(MusicSemantics, LoadMorePlaylistsPagesTheLibraryToItsEnd) {
  static constexpr std::uint32_t kPlaylists = 120, kPage = 50;
  auto offsets = std::make_shared<std::vector<std::uint32_t>>();
  auto mutex = std::make_shared<std::mutex>();
  on_panel([&](MusicPanel& p, Cx&) {
    p.dispatcher = [offsets, mutex](const hm::MusicAdapters&, hm::PlaybackProvider, const hm::MusicRequest& r,
                                    const std::atomic<bool>&) -> hm::MusicResult<hm::MusicReply> {
      if (r.kind != hm::MusicRequest::Kind::library_playlists) return hm::MusicReply(testing::playing());
      {
        std::lock_guard lock(*mutex);
        offsets->push_back(r.page);
      }
      hm::PlaylistPage page;
      page.offset = r.page;
      page.total = kPlaylists;
      for (std::uint32_t i = r.page; i < std::min(kPlaylists, r.page + kPage); ++i)
        page.playlists.push_back({fmt::format("{:0>22}", i), fmt::format("Mix {}", i)});
      if (r.page + kPage < kPlaylists) page.next_offset = r.page + kPage;
      return hm::MusicReply(page);
    };
  });
  ASSERT_NO_FATAL_FAILURE(open_library());

  int presses = 0;
  for (;;) {
    ASSERT_TRUE(draw_until("music.recent"));
    const auto more = node("music.playlists.more");
    if (!more) break;
    ASSERT_LE(++presses, 3) << "Load more is still offered after the last page";
    ASSERT_TRUE(draw_until("music.playlists.more", [](const semantic::PaintedSemantics& n) { return !n.disabled; }));
    const auto shown = on_panel([](MusicPanel& p, Cx&) { return p.panel_session.playlists.size(); });
    ASSERT_EQ(payloads(*node("music.playlists.more")), std::vector<std::string>{"playlists.more"});
    EXPECT_EQ(node("music.playlists.more")->label, "Load more playlists");
    on_panel([](MusicPanel& p, Cx& cx) { p.perform("playlists.more", nullptr, cx); });
    ASSERT_TRUE(draw_until("music.recent", [&](const semantic::PaintedSemantics&) {
      return on_panel([](MusicPanel& p, Cx&) { return p.panel_session.playlists.size(); }) > shown;
    }));
  }
  EXPECT_EQ(presses, 2) << on_panel([](MusicPanel& p, Cx&) {
    const auto& e = p.panel_session.playlists_error;
    return e ? e->text : std::string("no error");
  });
  EXPECT_EQ(on_panel([](MusicPanel& p, Cx&) { return p.panel_session.playlists.size(); }), std::size_t{kPlaylists});
  {
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*offsets, (std::vector<std::uint32_t>{0, 50, 100}));
  }
  ASSERT_TRUE(draw_until("music.playlist.119"));
  EXPECT_EQ(node("music.playlist.119")->label, "Open Mix 119");
  EXPECT_FALSE(node("music.playlist.120"));
}

// An open playlist of 70 tracks served 30 a page: its list offers "Load more tracks" while a
// further page exists, and each press adds that page's rows until the last one.
TEST_F(MusicSemantics, LoadMoreTracksPagesAnOpenPlaylistToItsEnd) {
  static constexpr std::uint32_t kTracks = 70, kPage = 30;
  const std::string playlist(22, 'P');
  auto offsets = std::make_shared<std::vector<std::uint32_t>>();
  auto mutex = std::make_shared<std::mutex>();
  on_panel([&](MusicPanel& p, Cx&) {
    p.dispatcher = [offsets, mutex, playlist](const hm::MusicAdapters&, hm::PlaybackProvider, const hm::MusicRequest& r,
                                              const std::atomic<bool>&) -> hm::MusicResult<hm::MusicReply> {
      if (r.kind == hm::MusicRequest::Kind::library_playlists) {
        hm::PlaylistPage page;
        page.playlists.push_back({playlist, "Long mix"});
        page.total = 1;
        return hm::MusicReply(page);
      }
      if (r.kind != hm::MusicRequest::Kind::playlist_tracks) return hm::MusicReply(testing::playing());
      {
        std::lock_guard lock(*mutex);
        offsets->push_back(r.page);
      }
      hm::TrackPage page;
      page.offset = r.page;
      page.total = kTracks;
      page.tracks = testing::tracks(static_cast<int>(r.page), static_cast<int>(std::min(kPage, kTracks - r.page)));
      if (r.page + kPage < kTracks) page.next_offset = r.page + kPage;
      return hm::MusicReply(page);
    };
  });
  ASSERT_NO_FATAL_FAILURE(open_library());
  ASSERT_TRUE(draw_until("music.playlist.0"));
  const auto open = payloads(*node("music.playlist.0"));
  ASSERT_EQ(open.size(), 1u);
  ASSERT_EQ(on_panel([&](MusicPanel& p, Cx& cx) { return p.route_music_command(open[0], nullptr, cx); }), std::nullopt);

  const auto rows = [&] { return on_panel([](MusicPanel& p, Cx&) { return p.visible_rows().size(); }); };
  int presses = 0;
  for (;;) {
    ASSERT_TRUE(draw_until("music.track." + testing::track(0).uri));
    if (!node("music.tracks.more")) break;
    ASSERT_LE(++presses, 3) << "Load more is still offered after the last page";
    ASSERT_TRUE(draw_until("music.tracks.more", [](const semantic::PaintedSemantics& n) { return !n.disabled; }));
    EXPECT_EQ(node("music.tracks.more")->label, "Load more tracks");
    const auto shown = rows();
    ASSERT_EQ(on_panel([](MusicPanel& p, Cx& cx) { return p.route_music_command("tracks.more", nullptr, cx); }), std::nullopt);
    ASSERT_TRUE(draw_until("music.track." + testing::track(0).uri, [&](const semantic::PaintedSemantics&) { return rows() > shown; }));
  }
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(rows(), std::size_t{kTracks});
  // Only the rows in sight are built: the last one shows once the list scrolls to it.
  const std::string last = "music.track." + testing::track(kTracks - 1).uri;
  EXPECT_FALSE(node(last));
  on_panel([&](MusicPanel& p, Cx&) { p.list_scroll.scroll_to_item(kTracks - 1, glaze::RowScrollStrategy::Top); });
  EXPECT_TRUE(draw_until(last));
  {
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*offsets, (std::vector<std::uint32_t>{0, 30, 60}));
  }
}

}  // namespace music_semantics_test
}  // namespace
}  // namespace halvo::ui::music
