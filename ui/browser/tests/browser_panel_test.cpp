// The browser's tab model, tab task and view in a headless Glaze window, against a stand-in
// renderer worker (browser_worker.py) and a test clock for the load watchdog.
#include "ui/browser/browser_panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "foundation/file_digest.h"
#include "platform/linux_web/tests/support.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::ui::browser {
namespace {
namespace browser_panel_test {

namespace web = halvo::linux_web;
using glaze::App;
using glaze::Context;
using glaze::Window;
using halvo::testing::wait_for;
using Phase = LoadState::Phase;

constexpr pid_t kPid = 4012;

// Tests call start() first, then show() when they need live pages; until() then drives frames and
// tasks while the worker process answers. State is read through panel() and changed through
// in_panel().
class BrowserPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // Builds the panel from the given saved state and opens the window with the panel still off
  // screen, so a test can look at the state before any page is launched.
  void start(retained::BrowserState state = {}, std::optional<std::string> profile_error = std::nullopt) {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    with([&](App& app) {
      panel_ = app.new_entity<BrowserPanel>([&](Context<BrowserPanel>& cx) {
        BrowserPanelOptions options;
        options.state = std::move(state);
        options.profile_root = std::filesystem::path(dir_.path()) / "BrowserProfile";
        options.profile_error = std::move(profile_error);
        options.launch = launcher();
        // Real time plus `offset_` seconds: a test moves the load watchdog forward by setting the
        // offset, without sleeping.
        options.clock = [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset_.load()); };
        options.process_id = kPid;
        return BrowserPanel(std::move(options), cx);
      });
    });
    // The root holds its own copy of the handle, so it keeps drawing this panel even if a test
    // later puts another in `panel_`.
    auto entity = panel_;
    open([entity, this](Window&, App&) {
      // While `shown_` is false the panel is not laid out at all, so its bounds probe cannot
      // report it as visible.
      return shown_ ? glaze::into_any_element(entity) : glaze::into_any_element(glaze::EmptyElement{});
    });
  }
  // Each launch is recorded and given its own folder, numbered from the launches before it: the
  // first is "launch-0". The worker writes its command log there, which tests read back.
  ui::native_page::PageLauncher launcher() {
    return [this](web::LaunchRequest request) -> Result<web::WebRenderer> {
      const std::string folder = dir_ / fmt::format("launch-{}", launches_.size());
      std::filesystem::create_directories(folder);
      // The fields are copied out here because the request is moved into web::launch() below.
      launches_.push_back({request.url, request.profile.value_or(""), request.predecessor.has_value(), folder});
      web::WorkerLaunch worker;
      worker.program_text = web::testing::read_text(std::string(HALVO_BROWSER_TESTS) + "/browser_worker.py");
      worker.working_directory = folder;
      return web::launch(std::move(request), worker);
    };
  }
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) {
      return panel_.update(app, [&](BrowserPanel& p, Context<BrowserPanel>& cx) { return f(p, cx); });
    });
  }
  // The reference looks straight into the entity, so later reads through it show the panel's
  // present state.
  const BrowserPanel& panel() {
    return with([&](App& app) -> const BrowserPanel& { return panel_.read(app); });
  }
  // Tasks run on both sides of the frame: before it so that their changes are drawn, and after it
  // because laying out the panel defers its bounds report.
  void draw() {
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
    platform->dispatcher()->run_until_parked();
  }
  // Draws until `done` holds.
  template <typename F>
  bool until(F&& done) {
    // The worker is a separate process, so its answers cannot be had by draining the dispatcher
    // alone. This keeps drawing and asking for up to 20 seconds, and returns false if the
    // condition never held.
    return wait_for([&] {
      draw();
      return done(panel());
    }, std::chrono::seconds(20));
  }
  // `shown_` is a plain member that the window does not watch, so the root has to be told to draw
  // again after it changes.
  void redraw_root() {
    with([&](App& app) { root.update(app, [](glaze::test::RootView&, Context<glaze::test::RootView>& cx) { cx.notify(); }); });
  }
  void show() {
    shown_ = true;
    redraw_root();
    // Visibility arrives through the bounds probe's deferred report, a step after the panel is
    // first laid out, so it has to be waited for.
    ASSERT_TRUE(until([](const BrowserPanel& p) { return p.surface_visible(); }));
  }
  void hide() {
    shown_ = false;
    redraw_root();
    // A panel that is no longer laid out reports nothing, so hiding its surface has to be asked
    // for directly.
    in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.set_content_bounds(std::nullopt, false, cx); });
    draw();
  }
  // A refused open fails the test with its message and returns an empty identity, so the test goes
  // on to its next statement.
  std::string open_tab(const std::string& text) {
    auto opened = in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_in_new_tab(text, cx); });
    EXPECT_TRUE(opened) << opened.error().message;
    return opened.value_or("");
  }
  // Throws for an identity that is not among the tabs, which ends the test instead of reading a
  // default.
  const BrowserTabState& tab(const std::string& id) { return panel().state().tabs.at(id); }
  bool ready(const std::string& id) {
    return until([&](const BrowserPanel& p) { return p.state().tabs.at(id).load.phase == Phase::ready; });
  }
  // Wakes the tab task, so that a changed clock offset is looked at without waiting for news from
  // the page.
  void mark() { panel().task_signal()->mark(); }

  // What one launch asked for, kept so that tests can count launches and compare their addresses
  // and profiles. `predecessor` tells whether an earlier renderer was handed over.
  struct Launch {
    std::string url, profile;
    bool predecessor = false;
    std::string folder;
  };
  halvo::testing::TempDir dir_;
  glaze::Entity<BrowserPanel> panel_;
  std::vector<Launch> launches_;
  std::atomic<long> offset_{0};
  bool shown_ = false;
};

// Opening a tab records its address and loading state at once, but the renderer waits until the
// panel is on screen.
TEST_F(BrowserPanelTest, OpensLazilyInItsOwnProfileAndRecordsTheVisit) {
  start();
  const std::string first = open_tab("fake.test/one");
  // The identity is "tab-", the process identity and a counter that begins at 1, so with kPid this
  // is tab-4012-1.
  EXPECT_EQ(first, "tab-4012-1");
  EXPECT_TRUE(tab(first).load.is_loading());
  EXPECT_EQ(tab(first).address.text, "https://fake.test/one");
  // Gives a launch the chance to happen; without this frame the empty list below would prove
  // nothing.
  draw();
  EXPECT_TRUE(launches_.empty()) << "a renderer started while the mode was off screen";

  show();
  ASSERT_TRUE(ready(first));
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].url, "https://fake.test/one");
  // Each tab's profile folder is named by the SHA-256 of its identity, which is why two tabs never
  // share one here.
  EXPECT_EQ(launches_[0].profile,
            (std::filesystem::path(dir_.path()) / "BrowserProfile" / "ChromiumTabs" / sha256_hex(first)).string());
  EXPECT_EQ(tab(first).title, "Title /one");
  EXPECT_EQ(tab(first).committed_url, "https://fake.test/one");
  EXPECT_EQ(panel().view().kind, BrowserView::Kind::page);

  // A second tab: its own page and profile; visiting the first address again keeps it once.
  const std::string second = open_tab("https://fake.test/two");
  ASSERT_TRUE(ready(second));
  ASSERT_EQ(launches_.size(), 2u);
  EXPECT_NE(launches_[1].profile, launches_[0].profile);
  // open_result() loads in the selected tab, which is now the second, so no third tab or renderer
  // is expected.
  ASSERT_TRUE(in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_result("fake.test/one", cx); }));
  ASSERT_TRUE(until([&](const BrowserPanel& p) {
    return p.state().tabs.at(second).committed_url == "https://fake.test/one" &&
           p.state().tabs.at(second).load.phase == Phase::ready;
  }));
  // The list is newest first: after the second visit it read two, one, and visiting "one" again
  // moves it to the front instead of adding it twice.
  EXPECT_EQ(panel().state().recent_destinations,
            (std::vector<std::string>{"https://fake.test/one", "https://fake.test/two"}));
  EXPECT_EQ(launches_.size(), 2u) << "a navigation of a live page started another renderer";
  // The first tab's page was hidden, not ended, when the second was selected.
  EXPECT_TRUE(web::testing::read_text(launches_[0].folder + "/commands.log").find("\"visible\":false") !=
              std::string::npos);
}

// Saved tabs keep their addresses but not their load state, and only the selected one loads when
// the panel is shown.
TEST_F(BrowserPanelTest, RestoredTabsComeBackWithoutPagesUntilShown) {
  retained::BrowserState saved;
  BrowserTabState kept;
  kept.title = "Kept";
  kept.address = Draft::with_text("https://fake.test/kept");
  kept.committed_url = "https://fake.test/kept";
  // Saved in the middle of a load on purpose: no renderer stands behind that state after a
  // restart, so it must come back as empty.
  kept.load = LoadState::loading(7);
  saved.tabs["tab-1-3"] = kept;
  saved.tabs["tab-1-4"] = BrowserTabState{};
  saved.selected_tab = "tab-1-3";
  start(saved);
  for (const auto& [id, t] : panel().state().tabs) EXPECT_EQ(t.load.phase, Phase::empty) << id;
  draw();
  EXPECT_TRUE(launches_.empty());
  show();
  ASSERT_TRUE(ready("tab-1-3"));
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].url, "https://fake.test/kept");
  // A blank restored tab has nothing to load: selecting it shows the start page.
  ASSERT_TRUE(in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.select_tab("tab-1-4", cx); }));
  EXPECT_EQ(panel().view().kind, BrowserView::Kind::start);
  EXPECT_EQ(launches_.size(), 1u);
}

TEST_F(BrowserPanelTest, ClosingTheSelectedTabSelectsTheSmallestIdentityAndRemovesItsProfile) {
  start();
  // Starting the counter at 7 makes the identities 8, 9 and 10. Crossing from one digit to two is
  // what tells text order from number order.
  in_panel([](BrowserPanel& p, auto&) { p.set_counters_for_test(7, 0); });
  const std::string a = open_tab("fake.test/a");  // tab-4012-8
  const std::string b = open_tab("fake.test/b");  // tab-4012-9
  const std::string c = open_tab("fake.test/c");  // tab-4012-10
  ASSERT_EQ(c, "tab-4012-10");
  show();
  ASSERT_TRUE(ready(c));
  // Closing a tab that is not selected would not show which tab is chosen next, so the first is
  // selected and given a page before it is closed.
  ASSERT_TRUE(in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.select_tab(a, cx); }));
  ASSERT_TRUE(ready(a));
  const std::string profile = panel().tab_profile(a).string();
  // Shows that the folder was there before closing, so its absence later means it was removed.
  ASSERT_TRUE(std::filesystem::is_directory(profile));
  ASSERT_TRUE(in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.close_tab(a, cx); }));
  // Identities order as texts: "tab-4012-10" comes before "tab-4012-9".
  EXPECT_EQ(panel().state().selected_tab, c);
  EXPECT_FALSE(panel().state().tabs.contains(a));
  EXPECT_TRUE(wait_for([&] {
    // Time on the test dispatcher moves by being advanced, so each try moves it 50 ms to let
    // timers behind the removal fire.
    platform->dispatcher()->advance_clock(std::chrono::milliseconds(50));
    draw();
    return !std::filesystem::exists(profile);
  }, std::chrono::seconds(30)))
      << "the closed tab's profile folder stayed";
  auto gone = in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.select_tab(a, cx); });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, kTabClosed);
}

// The last 64-bit number may still be used, but the one after it must be refused, since wrapping
// round would hand out an identity twice.
TEST_F(BrowserPanelTest, ExhaustedIdentitiesFailInsteadOfRepeating) {
  start();
  // One below the maximum, so the next tab gets the maximum itself, 18446744073709551615, and the
  // tab after that has no number left.
  in_panel([](BrowserPanel& p, auto&) { p.set_counters_for_test(std::numeric_limits<std::uint64_t>::max() - 1, 0); });
  const std::string last = open_tab("fake.test/a");
  EXPECT_EQ(last, "tab-4012-18446744073709551615");
  auto refused = in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_in_new_tab("fake.test/b", cx); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kIdentitiesExhausted);
  // The refused open left no half-made tab behind.
  EXPECT_EQ(panel().state().tabs.size(), 1u);
  // The page of the one tab cannot take a page identity either: the tab fails, nothing repeats.
  show();
  EXPECT_EQ(tab(last).load.phase, Phase::failed);
  EXPECT_EQ(tab(last).load.message, kIdentitiesExhausted);
  EXPECT_TRUE(launches_.empty());
}

// Follows one stalled load through the watchdog's failure, an outdated Retry and a current one.
TEST_F(BrowserPanelTest, WatchdogFailsAStalledLoadAndRetryReloadsIt) {
  start();
  const std::string id = open_tab("fake.test/never");
  show();
  // The page has to exist before the clock moves, so that the time is counted against a load
  // already under way.
  ASSERT_TRUE(until([](const BrowserPanel& p) { return !p.native_tabs().empty(); }));
  draw();
  EXPECT_TRUE(tab(id).load.is_loading());
  // Puts the clock 31 seconds ahead, past the watchdog's limit; mark() then has the task look at
  // it.
  offset_ = 31;
  mark();
  ASSERT_TRUE(until([&](const BrowserPanel& p) { return p.state().tabs.at(id).load.phase == Phase::failed; }));
  EXPECT_EQ(tab(id).load.message, kWatchdog);
  EXPECT_EQ(panel().status(), std::string(kWatchdog));
  BrowserView card = panel().view();
  EXPECT_EQ(card.kind, BrowserView::Kind::unavailable);
  EXPECT_EQ(card.card_text, kWatchdog);
  EXPECT_TRUE(card.retry);

  // A Retry drawn before a later change is refused; the current one reloads with the old
  // renderer handed to the new launch.
  const std::uint64_t drawn = panel().change_counter();
  in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { p.set_favorites({"https://x.test/"}, cx); });
  hide();
  show();
  auto stale = in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.activate_control(drawn, std::nullopt, cx); });
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, kControlInactive);
  // A refused control must not have started a reload on its way out.
  EXPECT_EQ(tab(id).load.phase, Phase::failed);
  // Read after show(), so it is the number a freshly drawn button would carry.
  const std::uint64_t current = panel().change_counter();
  ASSERT_TRUE(in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.activate_control(current, std::nullopt, cx); }));
  EXPECT_TRUE(tab(id).load.is_loading());
  ASSERT_TRUE(until([&](const BrowserPanel&) { return launches_.size() == 2; }));
  // The failed page's renderer was passed to the new launch instead of being dropped beforehand.
  EXPECT_TRUE(launches_[1].predecessor);
  EXPECT_EQ(launches_[1].url, "https://fake.test/never");
}

// A failure reported by the page must stay as it is, even when the watchdog's time would have run
// out later.
TEST_F(BrowserPanelTest, RendererErrorsFailTheTabAndStopItsClock) {
  start();
  const std::string id = open_tab("fake.test/fail");
  show();
  ASSERT_TRUE(until([&](const BrowserPanel& p) { return p.state().tabs.at(id).load.phase == Phase::failed; }));
  EXPECT_EQ(tab(id).load.message, "The page returned HTTP 500.");
  // Well beyond the 31 seconds that fail a stalled load in the test above, so a clock still
  // running would show itself here.
  offset_ = 60;
  mark();
  draw();
  EXPECT_EQ(tab(id).load.message, "The page returned HTTP 500.") << "the watchdog replaced the renderer's error";
  // A failed tab keeps no page on screen until it is reloaded or given a new address.
  EXPECT_EQ(panel().view().kind, BrowserView::Kind::unavailable);
}

// Goes through the three refusals, each with its own message: no page at all, a page without
// history in that direction, and a page that is hidden.
TEST_F(BrowserPanelTest, HistoryNeedsAShownPageWithHistory) {
  start();
  auto none = in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.go_in_history(false, cx); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNoHistory);
  const std::string id = open_tab("fake.test/a");
  show();
  ASSERT_TRUE(ready(id));
  auto no_way = in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.go_in_history(false, cx); });
  ASSERT_FALSE(no_way);
  EXPECT_EQ(no_way.error().message, kNoHistoryThatWay);
  // A refused step leaves the page as it was, and does not put it into loading.
  EXPECT_EQ(tab(id).load.phase, Phase::ready);

  ASSERT_TRUE(in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_result("fake.test/b", cx); }));
  // History is reported by the worker some time after the navigation, so it is waited for before
  // stepping back.
  ASSERT_TRUE(until([](const BrowserPanel& p) { return p.can_go_back(); }));
  ASSERT_TRUE(in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.go_in_history(false, cx); }));
  // Both parts are needed: the address shows which page was reached, and the phase shows that its
  // load has ended.
  ASSERT_TRUE(until([&](const BrowserPanel& p) {
    return p.state().tabs.at(id).committed_url == "https://fake.test/a" && p.state().tabs.at(id).load.phase == Phase::ready;
  }));
  ASSERT_TRUE(until([](const BrowserPanel& p) { return p.can_go_forward(); }));
  // Hidden, the page area offers no history even though the page has some.
  hide();
  EXPECT_FALSE(panel().can_go_forward());
  auto hidden = in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.go_in_history(true, cx); });
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message, kNoActiveHistory);
  const auto controls = panel().toolbar_controls();
  ASSERT_EQ(controls.size(), 3u);
  // Index 1 is forward and index 2 is reload, in the order of toolbar_controls().
  EXPECT_FALSE(controls[1].enabled);
  EXPECT_TRUE(controls[2].enabled) << "reload stays possible for a tab with an address";
}

// Alt+Left and Alt+Right on the shown page step back and forward, as in other browsers.
TEST_F(BrowserPanelTest, AltLeftAndAltRightStepThroughTheHistory) {
  start();
  const std::string id = open_tab("fake.test/a");
  show();
  ASSERT_TRUE(ready(id));
  ASSERT_TRUE(in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_result("fake.test/b", cx); }));
  ASSERT_TRUE(until([](const BrowserPanel& p) { return p.can_go_back(); }));
  // The key event starts at the focused element. Focusing the page's surface makes the chord
  // bubble up to the handler on the panel's root, as it would for a user reading the page.
  update_window([&](Window& w, App& app) {
    w.focus(panel_.read(app).selected_page()->surface.read(app).focus_handle().id());
    return 0;
  });
  // Sends a key press with Alt as its one modifier; the panel ignores the arrow if another is
  // held.
  auto chord = [&](const char* key) {
    glaze::Modifiers alt;
    alt.alt = true;
    native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{alt, key, std::nullopt}, false, 255});
  };
  chord("left");
  EXPECT_TRUE(until([&](const BrowserPanel& p) {
    return p.state().tabs.at(id).committed_url == "https://fake.test/a" && p.state().tabs.at(id).load.phase == Phase::ready;
  })) << "Alt+Left went back";
  // Forward history has to be reported before the second chord, or the panel would find nothing to
  // step to and let the key pass.
  ASSERT_TRUE(until([](const BrowserPanel& p) { return p.can_go_forward(); }));
  chord("right");
  EXPECT_TRUE(until([&](const BrowserPanel& p) {
    return p.state().tabs.at(id).committed_url == "https://fake.test/b" && p.state().tabs.at(id).load.phase == Phase::ready;
  })) << "Alt+Right went forward";
}

// A redirect always moves the committed address here, but the draft follows only if it still held
// the address being loaded.
TEST_F(BrowserPanelTest, CommitsFollowRedirectsAndRefuseCredentialAddresses) {
  // A restored tab whose draft was typed into: its redirect leaves the draft as typed.
  retained::BrowserState saved;
  BrowserTabState typed;
  // Differs from the committed address below, which is what marks the draft as typed by the user.
  typed.address = Draft::with_text("elsewhere.test/typed");
  typed.committed_url = "https://fake.test/redirect";
  saved.tabs["tab-1-1"] = typed;
  saved.selected_tab = "tab-1-1";
  start(saved);
  show();
  ASSERT_TRUE(ready("tab-1-1"));
  EXPECT_EQ(tab("tab-1-1").committed_url, "https://fake.test/landed");
  EXPECT_EQ(tab("tab-1-1").address.text, "elsewhere.test/typed") << "a redirect replaced what the user typed";

  // A new tab's draft is the address it loads, so this one is untouched and should end at the
  // landing address.
  const std::string moved = open_tab("fake.test/redirect");
  ASSERT_TRUE(ready(moved));
  EXPECT_EQ(tab(moved).committed_url, "https://fake.test/landed");
  EXPECT_EQ(tab(moved).address.text, "https://fake.test/landed") << "the untouched draft did not follow the redirect";

  const std::string secret = open_tab("fake.test/credentials");
  // Waits until something the page reported has been taken in. Without this the checks below would
  // pass simply because nothing had arrived yet.
  ASSERT_TRUE(until([&](const BrowserPanel& p) {
    return p.native_tabs().contains(secret) && p.native_tabs().at(secret).seen_revision > 0;
  }));
  draw();
  EXPECT_NE(tab(secret).committed_url, std::optional<std::string>("https://user:pw@fake.test/x"));
  // The recent list is saved and shown on the start page, so the credentials must not get in there
  // either.
  for (const auto& recent : panel().state().recent_destinations) EXPECT_EQ(recent.find("user:pw"), std::string::npos);
}

// The page asks for a new window by itself; the panel answers with a tab of its own and selects
// it.
TEST_F(BrowserPanelTest, APopupOpensOneTabOnlyFromTheShownSelectedPage) {
  start();
  const std::string id = open_tab("fake.test/popup");
  show();
  ASSERT_TRUE(until([](const BrowserPanel& p) { return p.state().tabs.size() == 2; }));
  // One more round gives a repeated request the chance to open a third tab before the count is
  // checked again.
  draw();
  EXPECT_EQ(panel().state().tabs.size(), 2u);
  const auto& opened = *panel().state().selected_tab;
  EXPECT_NE(opened, id);
  EXPECT_EQ(tab(opened).address.text, "http://fake.test/opened");
}

// Bounds that cannot be used are refused and also hide the surface, so a page is not left at its
// old place.
TEST_F(BrowserPanelTest, InvalidBoundsHideEveryPage) {
  start();
  const std::string id = open_tab("fake.test/a");
  show();
  ASSERT_TRUE(ready(id));
  // Any frame drawn from here on leaves the panel out, so its probe cannot report good bounds and
  // undo what is being tested.
  shown_ = false;
  const double nan = std::nan("");
  // A negative origin, a width of zero and a value that is not a number: the last is the one that
  // plain comparisons tend to let through.
  for (ContentBounds bounds : {ContentBounds{-1, 0, 100, 100}, ContentBounds{0, 0, 0, 100}, ContentBounds{nan, 0, 100, 100}}) {
    auto refused = in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.set_content_bounds(bounds, true, cx); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kBoundsInvalid);
    EXPECT_FALSE(panel().surface_visible());
    EXPECT_FALSE(panel().native_tabs().at(id).shown);
  }
}

// Both lists get five entries, one more than the start page shows, to prove the limit of four.
TEST_F(BrowserPanelTest, StartPageAndProfileErrorViews) {
  retained::BrowserState saved;
  saved.recent_destinations = {"https://a.test/1", "https://b.test/", "https://c.test/", "https://d.test/", "https://e.test/"};
  start(saved);
  in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) {
    p.set_favorites({"not an address", "https://f.test/", "https://g.test/", "https://h.test/", "https://i.test/"}, cx);
  });
  BrowserView start_page = panel().view();
  ASSERT_EQ(start_page.kind, BrowserView::Kind::start);
  ASSERT_EQ(start_page.saved.size(), 4u);
  // A favourite that does not parse as an address is labelled with its own text and still takes
  // one of the four places.
  EXPECT_EQ(start_page.saved[0].first, "not an address");
  ASSERT_EQ(start_page.recent.size(), 4u);
  EXPECT_EQ(start_page.recent[0], (std::pair<std::string, std::string>{"a.test", "https://a.test/1"}));
  // A start page entry opens in a tab through the control check.
  show();
  // Taken after show() because activate_control() refuses while the surface is hidden, and a
  // number read earlier might be outdated.
  const std::uint64_t control = panel().change_counter();
  ASSERT_TRUE(in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) {
    return p.activate_control(control, std::string("https://b.test/"), cx);
  }));
  // There was no tab before, so opening the entry had to create one.
  EXPECT_EQ(panel().state().tabs.size(), 1u);
}

// First checks which windows give an error, then that a panel made with that error refuses to open
// pages.
TEST_F(BrowserPanelTest, AWindowWithoutARawHandleGivesTheProfileError) {
  start();
  const auto handle_error = [&] {
    return update_window([](glaze::Window& w, App&) { return window_handle_error(w.platform_window()); });
  };
  // An empty handle still counts as having one; only a handle that is absent gives the error.
  native->raw_handle = glaze::RawWindowHandle{};
  EXPECT_EQ(handle_error(), std::nullopt);
  native->raw_handle.reset();
  const std::optional<std::string> error = handle_error();
  ASSERT_EQ(error, std::string(kWindowHandleUnavailable) + glaze::kHandleUnavailable);
  // A panel made with it opens no page.
  with([&](App& app) {
    panel_ = app.new_entity<BrowserPanel>([&](Context<BrowserPanel>& cx) {
      BrowserPanelOptions options;
      options.profile_root = std::filesystem::path(dir_.path()) / "BrowserProfile";
      // The window's error takes the same way into the panel as a profile failure, so one check
      // covers both.
      options.profile_error = error;
      options.launch = launcher();
      options.process_id = kPid;
      return BrowserPanel(std::move(options), cx);
    });
  });
  auto opened = in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_in_new_tab("fake.test/a", cx); });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Browser window handle unavailable: window handle unavailable");
  EXPECT_TRUE(launches_.empty());
}

// A profile error concerns the panel and not a tab, so trying again cannot help and Retry is never
// offered.
TEST_F(BrowserPanelTest, AProfileErrorFailsEveryOpenWithoutRetry) {
  start({}, std::string(kProfileCreationFailed) + "Permission denied");
  show();
  BrowserView card = panel().view();
  EXPECT_EQ(card.kind, BrowserView::Kind::unavailable);
  // Nothing has been attempted yet, so there is no status and the card falls back to the hint.
  EXPECT_EQ(card.card_text, kStartPageHint);
  EXPECT_FALSE(card.retry);
  auto opened = in_panel([](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_in_new_tab("fake.test/a", cx); });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Browser profile creation failed: Permission denied");
  card = panel().view();
  // The failed open stored its message as the panel's status, and the card now shows that.
  EXPECT_EQ(card.card_text, "Browser profile creation failed: Permission denied");
  EXPECT_FALSE(card.retry);
  EXPECT_TRUE(launches_.empty());
}

}  // namespace browser_panel_test
}  // namespace
}  // namespace halvo::ui::browser
