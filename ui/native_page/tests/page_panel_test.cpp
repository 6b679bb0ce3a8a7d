// The page panel in a headless Glaze window: registration and identity rules, the opening on
// draw, the renderer's state turned into a status, reload in place and reopening after a
// failure with the renderer handed over, against the fake worker; and one real Chromium page
// on a loopback site.
#include "ui/native_page/page_panel.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <limits>
#include <vector>

#include "glaze/contour/contour_window.h"
#include "glaze/window/contour_frame_candidates.h"
#include "platform/linux_web/tests/browser_fixture.h"
#include "platform/linux_web/tests/support.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::ui::native_page {
namespace {
namespace page_panel_test {

namespace web = halvo::linux_web;
using glaze::App;
using glaze::Context;
using glaze::Window;
using halvo::testing::wait_for;
using State = PageStatus::State;

display::ViewOrigin pinned(std::string scheme, std::string host, std::uint16_t port) {
  return {std::move(scheme), std::move(host), port, false};
}

// Walks one table through parse_control_owner. An accepted owner must also print back to the same
// text through control_identity, so the parser and the formatter cannot drift apart.
TEST(PageControlOwner, ParsesItsKindAndThreeNumbers) {
  struct Case {
    PageKind kind;
    std::string owner;
    std::optional<ControlOwner> parsed;
    std::string error;
  };
  // The two errors divide the bad input. An owner with fewer than three numbers, or an empty one
  // between colons, is missing; a part that is no unsigned 64-bit number, a fourth part, or the
  // other kind's prefix is invalid. The largest 64-bit value, 18446744073709551615, parses, and
  // one more is invalid instead of wrapping to 0.
  const std::vector<Case> cases = {
      {PageKind::project, "native-page.project:3:2:1", ControlOwner{3, 2, 1}, ""},
      {PageKind::paper, "native-page.paper:18446744073709551615:0:7", ControlOwner{18446744073709551615ull, 0, 7}, ""},
      {PageKind::project, "native-page.project:3:2", std::nullopt, std::string(kMissingOwner)},
      {PageKind::project, "native-page.project:3::1", std::nullopt, std::string(kMissingOwner)},
      {PageKind::project, "native-page.project:", std::nullopt, std::string(kMissingOwner)},
      {PageKind::project, "native-page.project:3:x:1", std::nullopt, std::string(kInvalidOwner)},
      {PageKind::project, "native-page.project:18446744073709551616:1:1", std::nullopt, std::string(kInvalidOwner)},
      {PageKind::project, "native-page.project:-1:1:1", std::nullopt, std::string(kInvalidOwner)},
      {PageKind::project, "native-page.project:1:1:1:1", std::nullopt, std::string(kInvalidOwner)},
      {PageKind::project, "native-page.paper:1:1:1", std::nullopt, std::string(kInvalidOwner)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_control_owner(c.kind, c.owner);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.owner << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, *c.parsed) << c.owner;
      // The round trip holds for the accepted rows, for example 3, 2, 1 back to
      // "native-page.project:3:2:1".
      EXPECT_EQ(control_identity(c.kind, *parsed), c.owner);
    } else {
      ASSERT_FALSE(parsed) << c.owner;
      EXPECT_EQ(parsed.error().message, c.error) << c.owner;
    }
  }
}

// Hosts one panel as the root of a headless window. A test calls start() first, then registers a
// page, makes the panel active and draws, because the launch happens in a drawing. The launcher
// leaves a copy of each request in requests_, which is how tests count launches and see what the
// panel asked for.
class PagePanel : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // The panel as the window's root, launching through `launcher`.
  // With `published` the window's root publishes to a semantic scene, as the workspace's does.
  void start(PageLauncher launcher, PageKind kind = PageKind::project, PageClock clock = system_page_clock(),
             bool published = false) {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    with([&](App& app) {
      panel_ = app.new_entity<NativePagePanel>(
          [&](Context<NativePagePanel>& cx) { return NativePagePanel(kind, std::move(launcher), std::move(clock), cx); });
    });
    // The root callback takes its own copy of the entity handle but reads scene_ through this at
    // each drawing, so a scene created after the window opened is picked up by the next one.
    auto entity = panel_;
    open([entity, this](Window&, App&) {
      // Without a scene the panel itself is the root. With one it is wrapped in a window node,
      // which gives the Reload button's node a published parent.
      if (!scene_) return glaze::into_any_element(entity);
      semantic::PaintedSemantics window_node;
      window_node.author_key = "halvo.window";
      window_node.role = semantic::Role::Window;
      window_node.label = "Halvo";
      return glaze::into_any_element(
          semantic::SemanticElement("halvo.window", scene_, glaze::into_any_element(entity)).root().snapshot(window_node));
    });
    if (!published) return;
    // The scene is built from the window's identity, so it cannot exist before open() has run. The
    // panel gets the same handle afterwards, and its control reaches the scene at the next
    // drawing.
    update_window([&](Window& w, App&) { scene_ = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
    with([&](App& app) {
      panel_.update(app, [&](NativePagePanel& p, Context<NativePagePanel>&) { p.set_semantic_scene(scene_); });
    });
  }
  // The press a node of the scene offers, by its author key.
  std::optional<std::string> click_action(const std::string& key) {
    // Looks at painted entries alone, so a control that was never drawn gives none, as does a
    // click action whose payload is not text. Draw once after a change before asking.
    for (const auto& e : scene_->entries())
      if (e.author_key == key && e.painted)
        for (const auto& a : e.painted->actions)
          if (a.kind == semantic::ActionKind::Click)
            if (const auto* text = std::get_if<std::string>(&a.payload)) return *text;
    return std::nullopt;
  }
  // Launches the fake worker, logging its commands, and records every request.
  PageLauncher fake_launcher() {
    return [this](web::LaunchRequest request) -> Result<web::WebRenderer> {
      // The copy is taken before the request is moved into web::launch. It includes the
      // predecessor handle, which the handover test compares later.
      requests_.push_back(request);
      web::WorkerLaunch worker;
      worker.program_text = web::testing::read_text(std::string(HALVO_LINUX_WEB_TESTS) + "/fake_worker.py");
      worker.working_directory = dir_.path();
      return web::launch(std::move(request), worker);
    };
  }
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    // Hands back whatever f returns, so a Status from the panel can be checked directly outside
    // the update.
    return with([&](App& app) {
      return panel_.update(app, [&](NativePagePanel& p, Context<NativePagePanel>& cx) { return f(p, cx); });
    });
  }
  Status register_url(const std::string& url, std::uint64_t number = 1, std::string identity = "view-1") {
    return in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) {
      // The policy stays at http, fake.test and port 80 whatever the url is, so a url on another
      // host or scheme tests the refusal. With the default number and identity, calling this twice
      // with one url is the same registration twice.
      return register_page(p, {std::move(identity), url, pinned("http", "fake.test", 80), number}, cx);
    });
  }
  void draw() {
    // Pending tasks run before the frame is requested, so renderer events that have already
    // arrived can change the panel before it is drawn.
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  }
  // Draws until the panel's status is `state`.
  bool wait_status(State state) {
    // Each poll draws, since an active panel launches its page in a drawing; waiting without
    // drawing would never get past loading. After 20 seconds without the wanted status the result
    // is false.
    return wait_for([&] {
      draw();
      return with([&](App& app) { return panel_.read(app).status().state; }) == state;
    }, std::chrono::seconds(20));
  }
  // The reference points into the app's own entity, so tests call this again after each update
  // instead of holding on to an old result.
  const NativePagePanel& panel() {
    return with([&](App& app) -> const NativePagePanel& { return panel_.read(app); });
  }
  std::string log() const { return dir_ / "log"; }

  halvo::testing::TempDir dir_;
  glaze::Entity<NativePagePanel> panel_;
  semantic::SemanticSceneHandle scene_;
  std::vector<web::LaunchRequest> requests_;
};

// Covers the checks made before a registration is installed and the end of the request counter. In
// both cases a refusal must leave the panel as it was.
TEST_F(PagePanel, RegistrationChecksItsIdentityPolicyAndCounter) {
  start(fake_launcher());
  struct Case {
    std::string url;
    std::string identity;
    std::string error;
  };
  // The first four rows break the identity rule: empty, 513 bytes against a limit of 512, a tab,
  // and a trailing newline. The last four have a good identity but a destination that is empty, on
  // another host, carrying a user and password, or not a web address.
  const std::vector<Case> refused = {
      {"http://fake.test/a", "", std::string(kNoCapturedIdentity)},
      {"http://fake.test/a", std::string(513, 'v'), std::string(kNoCapturedIdentity)},
      {"http://fake.test/a", "view\t1", std::string(kNoCapturedIdentity)},
      {"http://fake.test/a", "view\n", std::string(kNoCapturedIdentity)},
      {"", "view-1", std::string(kDestinationOutsidePolicy)},
      {"http://other.test/a", "view-1", std::string(kDestinationOutsidePolicy)},
      {"http://u:p@fake.test/a", "view-1", std::string(kDestinationOutsidePolicy)},
      {"file:///etc/passwd", "view-1", std::string(kDestinationOutsidePolicy)},
  };
  for (const auto& c : refused) {
    auto registered = register_url(c.url, 4, c.identity);
    ASSERT_FALSE(registered) << c.url << " as " << c.identity.size() << " bytes";
    EXPECT_EQ(registered.error().message, c.error) << c.url;
  }
  // Nothing of a refused registration stays behind.
  EXPECT_EQ(panel().status().state, State::idle);
  // The request number is still 0, so a refused registration does not use one up either.
  EXPECT_FALSE(panel().destination());
  EXPECT_EQ(panel().request(), 0u);

  // 512 bytes is the longest identity that passes. This first accepted registration takes the
  // request from 0 to 1, while the registration number is the caller's own 4.
  ASSERT_TRUE(register_url("http://fake.test/a", 4, std::string(512, 'v')));
  EXPECT_EQ(panel().status().state, State::loading);
  EXPECT_EQ(panel().registration(), 4u);
  EXPECT_EQ(panel().request(), 1u);

  // With the counter at its maximum another request would wrap to 0, and control identities from
  // long ago could match again. Both a new registration and a reload are therefore refused.
  in_panel([](NativePagePanel& p, auto&) { p.set_request_for_test(std::numeric_limits<std::uint64_t>::max()); });
  auto exhausted = register_url("http://fake.test/b", 5);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, kRequestsExhausted);
  auto reload = in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); });
  ASSERT_FALSE(reload);
  EXPECT_EQ(reload.error().message, kRequestsExhausted);
  // The page registered before still stands with its number 4 and its loading status; the refused
  // registration of /b replaced nothing.
  EXPECT_EQ(panel().destination(), "http://fake.test/a");
  EXPECT_EQ(panel().registration(), 4u);
  EXPECT_EQ(panel().status().state, State::loading);
}

// Follows one healthy page through its life: no launch while inactive, launch on drawing, an
// unchanged registration confirmed, reload in place, and the control identity retiring with each
// of these steps that advances the request.
TEST_F(PagePanel, OpensOnlyWhenActiveAndShowsTheRendererState) {
  start(fake_launcher(), PageKind::project, system_page_clock(), true);
  // A reload before any registration has no page to act on and is refused with its own sentence,
  // not treated as a retired control.
  auto no_page = in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); });
  ASSERT_FALSE(no_page);
  EXPECT_EQ(no_page.error().message, kNoPageOpen);
  // The log parameter in the address tells the fake worker where to write the commands it
  // receives; the checks below read that file.
  ASSERT_TRUE(register_url("http://fake.test/page?log=" + log()));
  draw();
  EXPECT_TRUE(requests_.empty()) << "an inactive panel launched its page";
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(true, cx); });
  ASSERT_TRUE(wait_status(State::shown));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].policy, "project");
  EXPECT_EQ(requests_[0].url, "http://fake.test/page?log=" + log());
  // The panel has not closed a page yet, so there is no earlier renderer for this launch to end.
  EXPECT_FALSE(requests_[0].predecessor);
  EXPECT_TRUE(panel().visible_sent());
  EXPECT_TRUE(panel().control_drawn());
  // The first command after the launch record is the page made visible.
  ASSERT_TRUE(wait_for([&] { return web::testing::read_text(log()).find("\"kind\":\"visible\"") != std::string::npos; }));

  // The same page registered again while it shows: the renderer keeps running. Any other
  // identity, number or address starts the page anew.
  const auto surface = panel().surface();
  // Identity, number, address and policy all equal the held ones and no load is pending, so this
  // is a confirmation. The request stays 1 and the status stays shown, without passing through
  // loading.
  ASSERT_TRUE(register_url("http://fake.test/page?log=" + log()));
  EXPECT_EQ(panel().surface(), surface);
  EXPECT_EQ(panel().request(), 1u);
  EXPECT_EQ(panel().status().state, State::shown);
  EXPECT_EQ(requests_.size(), 1u);

  // A healthy page reloads in place: one navigate to its address, the same surface.
  const std::string captured = with([&](App& app) { return panel_.read(app).control_identity(app); });
  // Request 1, registration 1 and renderer generation 1. A reload advances the first number, which
  // is enough to make this captured text stale.
  EXPECT_EQ(captured, "native-page.project:1:1:1");
  // Published under that identity; its press is named by the kind of page.
  draw();
  EXPECT_EQ(click_action(captured), "native-page.project.reload");
  ASSERT_TRUE(in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.activate_control(captured, cx); }));
  // The surface compared below is the one from before the reload, so the page was sent a
  // navigation and not closed and launched again.
  EXPECT_EQ(panel().request(), 2u);
  EXPECT_EQ(panel().surface(), surface);
  ASSERT_TRUE(wait_for([&] { return web::testing::read_text(log()).find("\"kind\":\"navigate\"") != std::string::npos; }))
      << web::testing::read_text(log());
  // Still the one launch from the beginning, even though the request number has moved on to 2.
  EXPECT_EQ(requests_.size(), 1u);
  // The identity captured before that reload has retired.
  auto retired = in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.activate_control(captured, cx); });
  ASSERT_FALSE(retired);
  EXPECT_EQ(retired.error().message, kControlRetired);
  // Neither may an inactive panel's control be activated, even under its current identity.
  const std::string current = with([&](App& app) { return panel_.read(app).control_identity(app); });
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(false, cx); });
  auto inactive = in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.activate_control(current, cx); });
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().message, kControlRetired);
}

// Whoever registered the page hears each of its status changes once: loading at the
// registration and at a reload, then shown or failed, each with the registration's number.
struct ReportLog {
  std::vector<NativePageReport> reports;
  // Kept next to the reports so that the subscription lives as long as the entity that collects
  // them.
  glaze::Subscription subscription;
};

// Registration numbers 7 and 8 are chosen unlike the panel's own request numbers 1 and 2, so a
// report that carried the wrong counter would be noticed.
TEST_F(PagePanel, ReportsLoadingShownAndFailedForItsRegistration) {
  start(fake_launcher());
  // The recorder subscribes before the first registration; subscribing later would miss the
  // loading report that register_page emits at once.
  auto recorder = with([&](App& app) {
    return app.new_entity<ReportLog>([&](Context<ReportLog>& cx) {
      ReportLog log;
      log.subscription = cx.subscribe<NativePageReport>(
          panel_, [](ReportLog& l, auto, const NativePageReport& report, auto&) { l.reports.push_back(report); });
      return log;
    });
  });
  using Seen = std::vector<std::tuple<std::uint64_t, std::string, State>>;
  // Copies the reports out of the entity and reduces them to number, address and state, so that
  // whole sequences can be compared.
  const auto seen = [&] {
    Seen out;
    for (const auto& r : with([&](App& app) { return recorder.read(app).reports; }))
      out.emplace_back(r.registration, r.destination, r.status.state);
    return out;
  };
  const std::string page = "http://fake.test/page?log=" + log();
  ASSERT_TRUE(register_url(page, 7));
  EXPECT_EQ(seen(), (Seen{{7, page, State::loading}}));
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(true, cx); });
  ASSERT_TRUE(wait_status(State::shown));
  // One more drawing after the page is shown must add no report, because reports follow changes of
  // the status and not frames.
  draw();
  EXPECT_EQ(seen(), (Seen{{7, page, State::loading}, {7, page, State::shown}}));

  // The fake worker answers this page with HTTP 500.
  ASSERT_TRUE(register_url("http://fake.test/final", 8));
  ASSERT_TRUE(wait_status(State::failed));
  draw();
  const Seen all = seen();
  // The first two reports belong to page 7. Of page 8 the first must be loading and the last
  // failed; the list is not held to an exact length, so a status in between does not break the
  // test.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[2], (std::tuple<std::uint64_t, std::string, State>{8, "http://fake.test/final", State::loading}));
  EXPECT_EQ(all.back(), (std::tuple<std::uint64_t, std::string, State>{8, "http://fake.test/final", State::failed}));
  EXPECT_EQ(with([&](App& app) { return recorder.read(app).reports.back().status.text; }), "The page returned HTTP 500.");
}

// A failed page cannot be navigated in place. Its reload closes the surface, keeps the renderer as
// the predecessor and lets the next drawing launch a new one, at the page's last address if the
// policy allows it and otherwise at the registered destination.
TEST_F(PagePanel, AFailedPageReopensWithItsRendererHandedOver) {
  start(fake_launcher(), PageKind::paper);
  // The fake worker reports the failure and ends.
  ASSERT_TRUE(register_url("http://fake.test/final"));
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(true, cx); });
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(panel().status().text, "The page returned HTTP 500.");
  EXPECT_EQ(requests_.at(0).policy, "paper");
  // The handle is copied out while the surface still exists, since reload removes the surface. It
  // is compared with the predecessor of the next launch further down.
  const web::WebRenderer first = panel().surface()->read(*with([](App& app) { return &app; })).renderer();
  // The page's address left the registration's policy before it closed: the reopening goes
  // back to the registered destination. (The worker has ended, so nothing overwrites this.)
  first.lock()->url = "http://elsewhere.test/";
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); }));
  EXPECT_FALSE(panel().surface());
  EXPECT_EQ(panel().status().state, State::loading);
  // elsewhere.test is outside the registered origin, so the address is not kept and the reopening
  // has nothing to use but the registered destination.
  EXPECT_FALSE(panel().committed_address());
  ASSERT_TRUE(wait_status(State::failed));
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].url, "http://fake.test/final");
  ASSERT_TRUE(requests_[1].predecessor);
  // Compares the handles themselves: the second launch was given the very renderer the first
  // launch produced.
  EXPECT_TRUE(*requests_[1].predecessor == first);

  // A page that ended within the policy reopens where it was.
  const web::WebRenderer second = panel().surface()->read(*with([](App& app) { return &app; })).renderer();
  // Same scheme, host and port as the policy, with a query added. This address is kept as the
  // committed one and becomes the url of the third launch.
  second.lock()->url = "http://fake.test/final?later";
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); }));
  EXPECT_EQ(panel().committed_address(), "http://fake.test/final?later");
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(requests_.at(2).url, "http://fake.test/final?later");
}

// The launcher here always refuses, so no surface ever exists. The refusal's own text must become
// the failed status, and a further launch must come from a reload.
TEST_F(PagePanel, ALaunchRefusalIsShownAndRetryLaunchesAgain) {
  int launches = 0;
  start([&](web::LaunchRequest) -> Result<web::WebRenderer> {
    ++launches;
    return fail("The Linux web renderer could not start: no worker");
  });
  // Activating first shows that being active is not enough: a drawing without a registration
  // leaves the panel idle.
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(true, cx); });
  draw();
  EXPECT_EQ(panel().status().state, State::idle) << "nothing registered, nothing launched";
  ASSERT_TRUE(register_url("http://fake.test/a"));
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(panel().status().text, "The Linux web renderer could not start: no worker");
  EXPECT_EQ(launches, 1);
  draw();
  EXPECT_EQ(launches, 1) << "a failure is never retried on its own";
  // Ctrl+R on the window reloads the page, that is, launches it again.
  glaze::Keystroke ctrl_r;
  ctrl_r.modifiers.control = true;
  ctrl_r.key = "r";
  // The key event goes to what has the focus, so the page control is focused and the window drawn
  // before the key is sent.
  const glaze::FocusId control = panel().page_control().id();
  update_window([&](Window& w, App&) {
    w.focus(control);
    return 0;
  });
  draw();
  (void)native->simulate_input(glaze::InputEvent{glaze::KeyDownEvent{ctrl_r}});
  // The registration took request 1 and Ctrl+R took 2. The press itself counts as a request; the
  // launch follows in a later drawing.
  EXPECT_EQ(panel().request(), 2u);
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(launches, 2);
  // An inactive panel takes no Ctrl+R.
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(false, cx); });
  // Draws after the deactivation so that the window handles the key with the panel's new state.
  // The request stays at 2.
  draw();
  (void)native->simulate_input(glaze::InputEvent{glaze::KeyDownEvent{ctrl_r}});
  EXPECT_EQ(panel().request(), 2u);
  // Clearing forgets the registration; the panel then has nothing to reload.
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.clear(cx); });
  EXPECT_EQ(panel().status().state, State::idle);
  auto reload = in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); });
  ASSERT_FALSE(reload);
  EXPECT_EQ(reload.error().message, kNoPageOpen);
}

// Gone, or a zombie waiting for its reaper.
bool process_ended(pid_t pid) {
  // Signal 0 is not delivered; the call just tells whether the process can be found.
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = web::testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  // In /proc/<pid>/stat the state letter follows the command name in parentheses. The name may
  // itself contain a parenthesis, so the search starts from the end, and adding 2 skips the
  // parenthesis and the space: "1234 (python3) Z 1" gives "Z". Text without a closing parenthesis
  // counts as ended.
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// A private app of the account: the claim is checked at each opening against the bound account
// and the clock, and only a current one launches a "hosted" renderer with the session secret.
class PrivateAppPage : public PagePanel {
 protected:
  // A quarter of a second is exact in a double, as are this number's sums with whole seconds, so
  // the tests at the very edge of a lifetime are not blurred by rounding.
  static constexpr double kNow = 1'800'000'000.25;
  static constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // 43 bytes long, the length a PortalClaim secret has.
  static constexpr std::string_view kSecret = "Abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE";

  void start_private() {
    // The fake worker draws a small red page image and logs its commands; the stand-in in
    // front of it takes the session secret that follows a private app's launch record.
    start(
        [this](web::LaunchRequest request) -> Result<web::WebRenderer> {
          // Recorded before the query is added below, so requests_ holds the address exactly as
          // the panel built it.
          requests_.push_back(request);
          request.url += "?png=red&log=" + log();
          web::WorkerLaunch worker;
          worker.program_text = web::testing::read_text(std::string(HALVO_NATIVE_PAGE_TESTS) + "/private_app_stand_in.py") +
                                web::testing::read_text(std::string(HALVO_LINUX_WEB_TESTS) + "/fake_worker.py");
          worker.working_directory = dir_.path();
          return web::launch(std::move(request), worker);
        },
        PageKind::project, [this] { return now_; });
  }
  PrivateAccount account() const { return {"https://apps.test", "acct-1", "binding-1"}; }
  // The expiry counts from kNow and not from now_, so moving now_ lets an existing claim run out.
  // The result is not const, so that a test can alter a field before binding it.
  std::shared_ptr<PortalClaim> claim(double lifetime) const {
    return std::make_shared<PortalClaim>(PortalClaim{personal_apps::App{kId}, "https://apps.test", "acct-1",
                                                     "binding-1", kNow + lifetime, std::string(kSecret)});
  }
  Status bind(std::optional<PrivateAccount> account, std::shared_ptr<const PortalClaim> claim) {
    return in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) {
      // Made active first, so the next drawing checks the claim and opens the page. The returned
      // Status covers the binding alone.
      p.set_active(true, cx);
      return bind_private_page(p, std::move(account), std::move(claim), cx);
    });
  }
  void give_window_frames() {
    update_window([&](Window& w, App&) {
      const glaze::WindowId& id = handle.window_id;
      // Gives the window candidate frames, through which the panel can learn that a particular
      // frame was presented. A window without them fails a visible private app with
      // kFrameUnobserved.
      w.set_frame_candidates(std::make_unique<glaze::ContourFrameCandidates>(
          std::array<std::uint32_t, 2>{id.version, id.index}, std::make_shared<glaze::contour::WindowContours>()));
      return 0;
    });
  }

  // The panel's clock returns this at each call, so assigning to it moves the time; none stands
  // for a clock that cannot be read.
  std::optional<double> now_ = kNow;
};

TEST_F(PrivateAppPage, OnlyACurrentClaimOfTheBoundAccountOpens) {
  start_private();
  // Starts from a claim good for an hour and changes it in one place, so a refusal comes from that
  // change.
  const auto with_claim = [&](auto change) {
    auto c = claim(3600);
    change(*c);
    return c;
  };
  struct Case {
    std::string name;
    std::optional<PrivateAccount> account;
    std::shared_ptr<PortalClaim> claim;
    std::optional<double> now;
    std::string error;
  };
  PrivateAccount plain = account();
  plain.origin = "http://apps.test";
  // The order of the checks shows here. A plain HTTP claim on another origin is told about HTTPS,
  // not about the mismatch, so the scheme is looked at before the account is compared. The limits
  // are strict at the near end: a claim that expires exactly now is already refused.
  const std::vector<Case> refused = {
      {"one second past the week", account(), claim(604'802), kNow, std::string(kClaimRefused)},
      {"expiring now", account(), claim(0), kNow, std::string(kClaimRefused)},
      {"expired", account(), claim(-1), kNow, std::string(kClaimRefused)},
      {"another account", account(), with_claim([](PortalClaim& c) { c.account_id = "acct-2"; }), kNow,
       std::string(kClaimRefused)},
      {"another binding", account(), with_claim([](PortalClaim& c) { c.binding = "binding-2"; }), kNow,
       std::string(kClaimRefused)},
      {"another origin", account(), with_claim([](PortalClaim& c) { c.origin = "https://other.test"; }), kNow,
       std::string(kClaimRefused)},
      {"plain HTTP, all else matching", plain, with_claim([](PortalClaim& c) { c.origin = "http://apps.test"; }), kNow,
       std::string(kClaimNeedsHttps)},
      {"plain HTTP on another origin", account(), with_claim([](PortalClaim& c) { c.origin = "http://other.test"; }),
       kNow, std::string(kClaimNeedsHttps)},
      {"an origin that does not parse", PrivateAccount{"https://", "acct-1", "binding-1"},
       with_claim([](PortalClaim& c) { c.origin = "https://"; }), kNow, std::string(kInvalidPrivateOrigin)},
      {"no bound account", std::nullopt, claim(3600), kNow, std::string(kPrivateAccountChanged)},
      {"a bad app identifier", account(), with_claim([](PortalClaim& c) { c.route = personal_apps::App{"app-1"}; }),
       kNow, "Invalid personal-app identifier."},
      {"no clock", account(), claim(3600), std::nullopt, std::string(kClockUnavailable)},
  };
  for (const auto& c : refused) {
    // The clock is set before the binding, because the drawing that follows reads it. Binding
    // succeeds for all of these rows.
    now_ = c.now;
    ASSERT_TRUE(bind(c.account, c.claim)) << c.name;
    ASSERT_TRUE(wait_status(State::failed)) << c.name;
    EXPECT_EQ(panel().status().text, c.error) << c.name;
  }
  EXPECT_TRUE(requests_.empty()) << "a refused claim launched a renderer";

  // Seven days and one second ahead is the longest claim that opens.
  now_ = kNow;
  // 7 * 86400 + 1 = 604801 seconds. The first row above, one second longer, was refused.
  ASSERT_TRUE(bind(account(), claim(604'801)));
  ASSERT_TRUE(wait_status(State::shown)) << panel().status().text;
  ASSERT_EQ(requests_.size(), 1u);
  // A reference into requests_, good while no further launch makes the vector grow. The reload
  // below is refused before it reaches the launcher.
  const web::LaunchRequest& launched = requests_[0];
  EXPECT_EQ(launched.policy, "hosted");
  EXPECT_EQ(launched.url, std::string("https://apps.test/apps/") + kId);
  // No profile means nonpersistent storage for the private app.
  EXPECT_FALSE(launched.profile);
  EXPECT_FALSE(launched.predecessor);
  ASSERT_TRUE(launched.claim);
  EXPECT_EQ(launched.claim->host, "apps.test");
  EXPECT_EQ(launched.claim->secret, kSecret);
  EXPECT_EQ(launched.claim->expires, kNow + 604'801);
  EXPECT_TRUE(panel().private_app());

  // A failed page reopens with a new renderer and the claim checked again: a week later it is over.
  const web::WebRenderer first = panel().surface()->read(*with([](App& app) { return &app; })).renderer();
  // Read while the renderer is still running; after the page closes this number is how the test
  // finds out that the process ended.
  const std::optional<pid_t> pid = first.process_id();
  // The failure is written straight into the renderer's state with its revision raised, and
  // refresh_status is called by hand where the surface observer would call it.
  first.lock()->error = "The page returned HTTP 500.";
  first.lock()->revision += 1;
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.refresh_status(cx); });
  ASSERT_EQ(panel().status().state, State::failed);
  // The clock now equals the claim's expiry, so the same claim that opened the page is refused at
  // the reopening.
  now_ = kNow + 604'801;
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); }));
  EXPECT_FALSE(panel().predecessor()) << "a private app's renderer is handed to no one";
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(panel().status().text, kClaimRefused);
  EXPECT_EQ(requests_.size(), 1u);
  // The closed renderer was ended, not kept for the next launch.
  ASSERT_TRUE(pid);
  EXPECT_TRUE(wait_for([&] { return process_ended(*pid); }, std::chrono::seconds(20)));
}

// The status can be shown before the page's picture has reached the window, so the panel
// separately records the request whose frame was presented. The test waits for that record to
// equal the current request.
TEST_F(PrivateAppPage, ItsFrameIsObservedOnlyOnceThePageReallyPainted) {
  start_private();
  give_window_frames();
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.set_surface_visible(true, cx); }));
  ASSERT_TRUE(bind(account(), claim(600)));
  ASSERT_TRUE(wait_status(State::shown)) << panel().status().text;
  ASSERT_TRUE(wait_for([&] {
    draw();
    return panel().observed_request() == panel().request();
  }, std::chrono::seconds(20))) << panel().status().text;
  const auto app = [&]() -> App& { return *with([](App& a) { return &a; }); };
  // By the time the frame counts as observed, the surface holds an image of the page.
  EXPECT_TRUE(panel().surface()->read(app()).image());
  // Hidden and shown again, the observation runs again.
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.set_surface_visible(false, cx); }));
  // Hiding drops the record at once, without waiting for a drawing, so an observation from before
  // cannot vouch for the page when it is shown again.
  EXPECT_FALSE(panel().observed_request());
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.set_surface_visible(true, cx); }));
  ASSERT_TRUE(wait_for([&] {
    draw();
    return panel().observed_request() == panel().request();
  }, std::chrono::seconds(20)));
  EXPECT_EQ(panel().status().state, State::shown);
}

// Sets up the same page and claim as the test before it, leaving out give_window_frames(). The
// page is failed instead of staying shown without proof.
TEST_F(PrivateAppPage, AWindowThatCannotNameItsFrameFailsThePage) {
  start_private();  // the test window has no candidate frames
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.set_surface_visible(true, cx); }));
  ASSERT_TRUE(bind(account(), claim(600)));
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(panel().status().text, kFrameUnobserved);
  EXPECT_FALSE(panel().observed_request());
}

// A private app in the real worker and Chromium on the loopback HTTPS origin: the page is
// requested with the claim's secret as the session cookie, and its link to the other origin
// fails the page instead of leaving.
TEST_F(PrivateAppPage, TheRealPageGetsTheSessionCookieAndStaysInItsOrigin) {
  if (!web::testing::have_chromium()) GTEST_SKIP() << "Chromium (/usr/bin/chromium) is not installed; scripts/setup installs it";
  if (!web::testing::TestCertificates::available()) GTEST_SKIP() << "certutil (libnss3-tools) or openssl is missing";
  web::testing::TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  web::testing::WorkerHome home;
  // The certificate has to be trusted in the worker's home before the launch, or the browser would
  // reject the site's HTTPS origin.
  ASSERT_TRUE(certificates.trust(home.path(), home.launch().wrapper));
  const std::string cookies = dir_ / "cookies.log";
  web::testing::FixtureSite site({certificates.certificate(), certificates.key(), cookies});
  ASSERT_TRUE(site.ok());
  // The origin without a path: it serves as the account's and the claim's origin, and the app's
  // route is appended to it.
  const std::string origin = site.https("");
  // Unlike start_private(), this passes the request on unchanged and leaves the panel on the
  // system clock, which is why the claim below expires relative to the real time and not to kNow.
  start([&](web::LaunchRequest request) {
    requests_.push_back(request);
    return web::launch(std::move(request), home.launch());
  });
  give_window_frames();
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto page_claim = std::make_shared<PortalClaim>(
      PortalClaim{personal_apps::App{kId}, origin, "acct-1", "binding-1", now + 600, std::string(kSecret)});
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.set_surface_visible(true, cx); }));
  ASSERT_TRUE(bind(PrivateAccount{origin, "acct-1", "binding-1"}, page_claim));
  // The page may be shown for a while first; the wait is for its link to be followed and blocked.
  // A real browser gets 90 seconds.
  ASSERT_TRUE(wait_for([&] {
    draw();
    return panel().status().state == State::failed;
  }, std::chrono::seconds(90)));
  EXPECT_EQ(panel().status().text, "Navigation outside the private app origin was blocked.");
  const std::string log = web::testing::read_text(cookies);
  // The site logs the path followed by the cookie it received, so this finds the app's route and
  // the claim's secret in one request.
  EXPECT_NE(log.find(std::string("/apps/") + kId + " __Host-halvo_session=" + std::string(kSecret)), std::string::npos)
      << log;
  // The blocked navigation did not lead to a second launch.
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].url, origin + "/apps/" + kId);
}

// A loopback page in the real worker and Chromium is shown, with its title in the renderer's state.
TEST_F(PagePanel, ShowsARealLoopbackPage) {
  if (!web::testing::have_chromium()) GTEST_SKIP() << "Chromium (/usr/bin/chromium) is not installed; scripts/setup installs it";
  web::testing::FixtureSite site;
  ASSERT_TRUE(site.ok());
  web::testing::WorkerHome home;
  start([&](web::LaunchRequest request) { return web::launch(std::move(request), home.launch()); });
  const std::string url = site.a("/page");
  // Derived from the address itself, since the loopback site's port is not known beforehand.
  // Clearing unrestricted then holds the page to that origin.
  auto origin = display::view_origin(url);
  ASSERT_TRUE(origin);
  origin->unrestricted = false;
  ASSERT_TRUE(in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) {
    p.set_active(true, cx);
    return register_page(p, {"loopback-view", url, *origin, 1}, cx);
  }));
  ASSERT_TRUE(wait_for([&] {
    draw();
    // Either outcome ends the wait, so a failure is reported at once with its text by the next
    // check instead of running out the 90 seconds.
    return panel().status().state == State::shown || panel().status().state == State::failed;
  }, std::chrono::seconds(90)));
  ASSERT_EQ(panel().status().state, State::shown) << panel().status().text;
  // Takes a new snapshot at each call, so the wait below sees a title that arrives late.
  const auto renderer_state = [&] {
    return web::snapshot(panel().surface()->read(*with([](App& app) { return &app; })).renderer());
  };
  // The page's title can arrive in an event after the one that made the page ready.
  EXPECT_TRUE(wait_for([&] { return !renderer_state().title.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(renderer_state().url, url);
}

}  // namespace page_panel_test
}  // namespace
}  // namespace halvo::ui::native_page
