// The Music window's answers to assistive technology and its pending work, on a headless
// window: each request is resolved against the tree it was made on, and only the query field,
// the panel's controls and, while it is open, the connection view take one.

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "ui/music_app/music_window.h"

namespace halvo::ui::music_app {
namespace {

namespace m = ::halvo::ui::music;
using Cx = glaze::Context<MusicWindow>;
using semantic::ActionKind;
using semantic::Role;

semantic::SemanticId id_of(std::string_view key) { return *semantic::node_id_from_key(key); }

// One node of a published tree, with the action it was painted with.
void add_node(semantic::CapturedTree& tree, std::string key, Role role, ActionKind kind, std::string payload,
              bool hidden = false) {
  semantic::SemanticNode node;
  node.id = id_of(key);
  node.author_id = key;
  node.role = static_cast<std::uint8_t>(role);
  node.hidden = hidden;
  node.actions.push_back(static_cast<std::uint8_t>(kind));
  tree.checked.tree.nodes.push_back(node);
  semantic::ActionBinding binding;
  binding.node = node.id;
  binding.kind = kind;
  binding.action.kind = kind;
  if (!payload.empty()) binding.action.payload = std::move(payload);
  tree.bindings.push_back(std::move(binding));
}

accessibility::ActionRequest request(std::string_view key, ActionKind kind, std::optional<std::string> text = {},
                                     std::optional<double> number = {}) {
  accessibility::ActionRequest r;
  r.action = kind;
  r.target = id_of(key);
  r.text = std::move(text);
  r.number = number;
  return r;
}

class MusicWindowRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.open([](glaze::Window&, glaze::App&) { return glaze::into_any_element(glaze::div()); }, 1, {400, 620});
    music = fixture.with([&](glaze::App& app) {
      auto panel = app.new_entity<m::MusicPanel>([&](glaze::Context<m::MusicPanel>& pcx) {
        auto p = m::MusicPanel::create(dir.path(), ::halvo::music::PlaybackProvider::spotify, pcx);
        p.window_layout = true;
        return p;
      });
      return app.new_entity<MusicWindow>([&](Cx&) {
        MusicWindow mw{panel};
        mw.state_directory = dir.path();
        mw.scene = std::make_shared<semantic::SemanticScene>(semantic::WindowIdentity{});
        return mw;
      });
    });
    add_node(tree, "music.connection.connect", Role::Button, ActionKind::Click, "music.connection.connect");
    add_node(tree, "music.query", Role::TextInput, ActionKind::SetValue, "");
    add_node(tree, "music.other.field", Role::TextInput, ActionKind::SetValue, "");
    add_node(tree, "music.header.search", Role::Button, ActionKind::Click, "search");
    add_node(tree, "music.volume", Role::Group, ActionKind::SetValue, "volume.set");
    add_node(tree, "music.title", Role::Label, ActionKind::Focus, "");
    add_node(tree, "music.gone", Role::Button, ActionKind::Click, "play", true);
  }
  std::optional<std::string> ask(const accessibility::ActionRequest& r) {
    return fixture.update_window([&](glaze::Window& window, glaze::App& app) {
      return music->update(app, [&](MusicWindow& mw, Cx& cx) { return mw.handle_request(r, tree, window, cx); });
    });
  }
  template <typename F>
  decltype(auto) on_window(F&& f) {
    return fixture.update_window([&](glaze::Window& window, glaze::App& app) {
      return music->update(app, [&](MusicWindow& mw, Cx& cx) { return f(mw, window, cx); });
    });
  }

  halvo::testing::TempDir dir;
  glaze::test::WindowTest fixture;
  std::optional<glaze::Entity<MusicWindow>> music;
  semantic::CapturedTree tree;
};

TEST_F(MusicWindowRequests, EachRequestGoesWhereItBelongs) {
  struct Case {
    accessibility::ActionRequest request;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {request("music.connection.connect", ActionKind::Click), std::string(kConnectionClosed)},
      {request("music.other.field", ActionKind::SetValue, "Song"), std::string(kNotMusicAction)},
      {request("music.query", ActionKind::ReplaceSelectedText, "Song"), std::string(kNotMusicAction)},
      {request("music.title", ActionKind::Focus), std::string(kNoFocusHandle)},
      {request("music.gone", ActionKind::Click), std::string(kControlGone)},
      {request("music.nowhere", ActionKind::Click), std::string(kControlGone)},
      {request("music.header.search", ActionKind::Expand), std::string(kNotMusicAction)},
      // A value request for the volume reaches the panel's own rule.
      {request("music.volume", ActionKind::SetValue, std::nullopt, 30.0), std::string(m::kNoVolumeControl)},
      {request("music.volume", ActionKind::SetValue), std::string(m::kVolumeNeedsNumber)},
      // A press runs the control's own command, as a click does.
      {request("music.header.search", ActionKind::Click), std::nullopt},
      {request("music.query", ActionKind::SetValue, "Song"), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ask(c.request), c.answer) << c.request.target.debug();

  on_window([](MusicWindow& mw, glaze::Window&, Cx& cx) {
    mw.panel.update(cx.app(), [](m::MusicPanel& p, glaze::Context<m::MusicPanel>& pcx) {
      EXPECT_TRUE(p.search_open);
      ASSERT_TRUE(p.query_field);
      EXPECT_EQ(std::string(p.query_field->read(pcx.app()).text()), "Song");
    });
  });
}

TEST_F(MusicWindowRequests, TheConnectionViewTakesOnlyItsOwnActions) {
  on_window([](MusicWindow& mw, glaze::Window&, Cx& cx) { mw.open_connection(nullptr, cx); });
  // While it is open the panel's controls are not the window's to press.
  EXPECT_EQ(ask(request("music.header.search", ActionKind::Click)), std::string(kNotMusicAction));
  EXPECT_EQ(ask(request("music.volume", ActionKind::SetValue, std::nullopt, 30.0)), std::string(kNotMusicAction));
  // "Back" with no sign-in running closes the view.
  add_node(tree, "music.connection.back", Role::Button, ActionKind::Click, "music.connection.back");
  EXPECT_EQ(ask(request("music.connection.back", ActionKind::Click)), std::nullopt);
  fixture.platform->dispatcher()->run_until_parked();
  EXPECT_FALSE(on_window([](MusicWindow& mw, glaze::Window&, Cx&) { return mw.connection.has_value(); }));
}

// The panel's requests of its window: the preferences sheet opens (and stays open when asked
// again), the library replaces it, and the connection view opens over the panel.
TEST_F(MusicWindowRequests, ThePanelsEventsOpenWhatTheyAskFor) {
  struct Case {
    music::MusicPanelRequest request;
    bool sheet, sidebar, connection;
  };
  using enum music::MusicPanelRequest;
  const Case cases[] = {{MusicSettings, true, false, false},
                        {MusicSettings, true, false, false},
                        {OpenLibrary, false, true, false},
                        {Connections, false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.request));
    const auto shown = on_window([&](MusicWindow& mw, glaze::Window&, Cx& cx) {
      mw.on_panel_event(c.request, cx);
      const auto& p = mw.panel.read(cx.app());
      return std::tuple{p.appearance_sheet_open, p.sidebar_open, mw.connection.has_value()};
    });
    EXPECT_EQ(shown, std::tuple(c.sheet, c.sidebar, c.connection));
  }
}

TEST_F(MusicWindowRequests, TheLayoutNoticeGoesWhenItsTimeIsUp) {
  on_window([](MusicWindow& mw, glaze::Window& window, Cx& cx) {
    mw.notice = std::string(kDragNotice);
    mw.notice_deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    mw.process_pending(window, cx);
    EXPECT_EQ(mw.notice, std::string(kDragNotice));
    mw.notice_deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    mw.process_pending(window, cx);
    EXPECT_FALSE(mw.notice);
    EXPECT_FALSE(mw.notice_deadline);
    // Another notice outlives the deadline of the layout notice.
    mw.notice = "The player window is not ready to resize.";
    mw.notice_deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    mw.process_pending(window, cx);
    EXPECT_EQ(mw.notice, std::string(kNotReadyToResize));
  });
}

// The minimum size goes to the native window once, the first time the pending work runs while
// the window shows a frame.
TEST_F(MusicWindowRequests, TheMinimumSizeIsSetOnceTheWindowIsShown) {
  const auto asked = [&] {
    return std::count(fixture.native->operations.begin(), fixture.native->operations.end(), "minimum 320x480");
  };
  const auto pending = [&] { on_window([](MusicWindow& mw, glaze::Window& window, Cx& cx) { mw.process_pending(window, cx); }); };
  fixture.native->simulate_frame_request();
  EXPECT_EQ(asked(), 0) << "the window was opened without one";
  pending();
  pending();
  EXPECT_EQ(asked(), 1);
  EXPECT_EQ(fixture.native->minimum_size, (glaze::Size<float>{320, 480}));
}

TEST_F(MusicWindowRequests, TheDesktopOrTheWindowReducesMotion) {
  struct Case {
    DesktopMotion desktop;
    bool own;
    bool reduced;
  };
  for (const Case c : {Case{DesktopMotion::undetermined, false, false}, Case{DesktopMotion::full, false, false},
                       Case{DesktopMotion::reduce, false, true}, Case{DesktopMotion::full, true, true},
                       Case{DesktopMotion::undetermined, true, true}}) {
    const bool reduced = on_window([&](MusicWindow& mw, glaze::Window&, Cx& cx) {
      mw.desktop_motion = c.desktop;
      mw.reduce_motion = c.own;
      mw.apply_reduce_motion(cx);
      return mw.panel.read(cx.app()).reduced_motion;
    });
    EXPECT_EQ(reduced, c.reduced) << static_cast<int>(c.desktop) << " " << c.own;
  }
}

// Quitting does not refuse: Ctrl+Q and the close request end the application, whose quit
// callback waits for the sign-in's listener and the panel's workers, and writes each one left
// unfinished once, on a line of its own.
TEST_F(MusicWindowRequests, AQuitEndsTheApplicationAndWaitsForTheSignInAndThePanel) {
  on_window([](MusicWindow& mw, glaze::Window&, Cx& cx) { mw.quit(cx); });
  fixture.platform->dispatcher()->run_until_parked();
  EXPECT_EQ(fixture.platform->quit_requests, 1u);
  EXPECT_TRUE(on_window([](MusicWindow& mw, glaze::Window&, Cx& cx) { return mw.panel.read(cx.app()).closing; }));

  // A job holds its permit and the sign-in's listener still runs, both past eight seconds.
  auto permits = on_window([](MusicWindow& mw, glaze::Window&, Cx& cx) { return mw.panel.read(cx.app()).request_permits; });
  permits->fetch_add(1);
  on_window([](MusicWindow& mw, glaze::Window&, Cx& cx) {
    mw.open_connection(nullptr, cx);
    mw.connection->update(cx.app(), [](music_connection::MusicConnection& view, auto&) { view.in_flight->store(true); });
  });
  ::testing::internal::CaptureStderr();
  fixture.with([&](glaze::App& app) {
    auto waited = music->update(app, [](MusicWindow& mw, Cx& cx) { return mw.on_quit(cx); });
    app.foreground_executor().spawn(std::move(waited)).detach();
  });
  fixture.platform->dispatcher()->run_until_parked();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            fmt::format("Spotify connection shutdown remains unfinished: {}\nMusic shutdown remains unfinished: {}\n",
                        kAuthorizationClosing, m::kInFlightAtShutdown));
  EXPECT_TRUE(on_window([](MusicWindow& mw, glaze::Window&, Cx& cx) {
    return mw.closing && mw.panel.read(cx.app()).closing && !mw.preference;
  }));
  permits->fetch_sub(1);
}

}  // namespace
}  // namespace halvo::ui::music_app
