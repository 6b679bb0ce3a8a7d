// The page panel in a headless Glaze window: registration and identity rules, the opening on
// draw, the renderer's state turned into a status, reload in place and reopening after a
// failure with the renderer handed over, against the fake worker; and one real Chromium page
// on a loopback site.
#include "ui/native_page/page_panel.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/linux_web/tests/browser_fixture.h"
#include "platform/linux_web/tests/support.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::ui::native_page {
namespace {

namespace web = halvo::linux_web;
using glaze::App;
using glaze::Context;
using glaze::Window;
using halvo::testing::wait_for;
using State = PageStatus::State;

display::ViewOrigin pinned(std::string scheme, std::string host, std::uint16_t port) {
  return {std::move(scheme), std::move(host), port, false};
}

TEST(PageControlOwner, ParsesItsKindAndThreeNumbers) {
  struct Case {
    PageKind kind;
    std::string owner;
    std::optional<ControlOwner> parsed;
    std::string error;
  };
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
      EXPECT_EQ(control_identity(c.kind, *parsed), c.owner);
    } else {
      ASSERT_FALSE(parsed) << c.owner;
      EXPECT_EQ(parsed.error().message, c.error) << c.owner;
    }
  }
}

class PagePanel : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // The panel as the window's root, launching through `launcher`.
  void start(PageLauncher launcher, PageKind kind = PageKind::project) {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    with([&](App& app) {
      panel_ = app.new_entity<NativePagePanel>(
          [&](Context<NativePagePanel>& cx) { return NativePagePanel(kind, std::move(launcher), cx); });
    });
    auto entity = panel_;
    open([entity](Window&, App&) { return glaze::into_any_element(entity); });
  }
  // Launches the fake worker, logging its commands, and records every request.
  PageLauncher fake_launcher() {
    return [this](web::LaunchRequest request) -> Result<web::WebRenderer> {
      requests_.push_back(request);
      web::WorkerLaunch worker;
      worker.program_text = web::testing::read_text(std::string(HALVO_LINUX_WEB_TESTS) + "/fake_worker.py");
      worker.working_directory = dir_.path();
      return web::launch(std::move(request), worker);
    };
  }
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) {
      return panel_.update(app, [&](NativePagePanel& p, Context<NativePagePanel>& cx) { return f(p, cx); });
    });
  }
  Status register_url(const std::string& url, std::uint64_t number = 1) {
    return in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) {
      return register_page(p, {url, pinned("http", "fake.test", 80), number}, cx);
    });
  }
  void draw() {
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  }
  // Draws until the panel's status is `state`.
  bool wait_status(State state) {
    return wait_for([&] {
      draw();
      return with([&](App& app) { return panel_.read(app).status().state; }) == state;
    }, std::chrono::seconds(20));
  }
  const NativePagePanel& panel() {
    return with([&](App& app) -> const NativePagePanel& { return panel_.read(app); });
  }
  std::string log() const { return dir_ / "log"; }

  halvo::testing::TempDir dir_;
  glaze::Entity<NativePagePanel> panel_;
  std::vector<web::LaunchRequest> requests_;
};

TEST_F(PagePanel, RegistrationChecksItsIdentityPolicyAndCounter) {
  start(fake_launcher());
  struct Case {
    std::string url;
    std::uint64_t number;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"http://fake.test/a", 0, std::string(kNoCapturedIdentity)},
      {"", 4, std::string(kNoCapturedIdentity)},
      {"http://other.test/a", 4, std::string(kDestinationOutsidePolicy)},
      {"http://u:p@fake.test/a", 4, std::string(kDestinationOutsidePolicy)},
      {"file:///etc/passwd", 4, std::string(kDestinationOutsidePolicy)},
  };
  for (const auto& c : refused) {
    auto registered = register_url(c.url, c.number);
    ASSERT_FALSE(registered) << c.url;
    EXPECT_EQ(registered.error().message, c.error) << c.url;
  }
  // Nothing of a refused registration stays behind.
  EXPECT_EQ(panel().status().state, State::idle);
  EXPECT_FALSE(panel().destination());
  EXPECT_EQ(panel().request(), 0u);

  ASSERT_TRUE(register_url("http://fake.test/a", 4));
  EXPECT_EQ(panel().status().state, State::loading);
  EXPECT_EQ(panel().registration(), 4u);
  EXPECT_EQ(panel().request(), 1u);

  in_panel([](NativePagePanel& p, auto&) { p.set_request_for_test(std::numeric_limits<std::uint64_t>::max()); });
  auto exhausted = register_url("http://fake.test/b", 5);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message, kRequestsExhausted);
  auto reload = in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); });
  ASSERT_FALSE(reload);
  EXPECT_EQ(reload.error().message, kRequestsExhausted);
  EXPECT_EQ(panel().destination(), "http://fake.test/a");
  EXPECT_EQ(panel().registration(), 4u);
  EXPECT_EQ(panel().status().state, State::loading);
}

TEST_F(PagePanel, OpensOnlyWhenActiveAndShowsTheRendererState) {
  start(fake_launcher());
  auto no_page = in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); });
  ASSERT_FALSE(no_page);
  EXPECT_EQ(no_page.error().message, kNoPageOpen);
  ASSERT_TRUE(register_url("http://fake.test/page?log=" + log()));
  draw();
  EXPECT_TRUE(requests_.empty()) << "an inactive panel launched its page";
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(true, cx); });
  ASSERT_TRUE(wait_status(State::shown));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].policy, "project");
  EXPECT_EQ(requests_[0].url, "http://fake.test/page?log=" + log());
  EXPECT_FALSE(requests_[0].predecessor);
  EXPECT_TRUE(panel().visible_sent());
  EXPECT_TRUE(panel().control_drawn());
  // The first command after the launch record is the page made visible.
  ASSERT_TRUE(wait_for([&] { return web::testing::read_text(log()).find("\"kind\":\"visible\"") != std::string::npos; }));

  // A healthy page reloads in place: one navigate to its address, the same surface.
  const auto surface = panel().surface();
  const std::string captured = with([&](App& app) { return panel_.read(app).control_identity(app); });
  EXPECT_EQ(captured, "native-page.project:1:1:1");
  ASSERT_TRUE(in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.activate_control(captured, cx); }));
  EXPECT_EQ(panel().request(), 2u);
  EXPECT_EQ(panel().surface(), surface);
  ASSERT_TRUE(wait_for([&] { return web::testing::read_text(log()).find("\"kind\":\"navigate\"") != std::string::npos; }))
      << web::testing::read_text(log());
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
  glaze::Subscription subscription;
};

TEST_F(PagePanel, ReportsLoadingShownAndFailedForItsRegistration) {
  start(fake_launcher());
  auto recorder = with([&](App& app) {
    return app.new_entity<ReportLog>([&](Context<ReportLog>& cx) {
      ReportLog log;
      log.subscription = cx.subscribe<NativePageReport>(
          panel_, [](ReportLog& l, auto, const NativePageReport& report, auto&) { l.reports.push_back(report); });
      return log;
    });
  });
  using Seen = std::vector<std::tuple<std::uint64_t, std::string, State>>;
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
  draw();
  EXPECT_EQ(seen(), (Seen{{7, page, State::loading}, {7, page, State::shown}}));

  // The fake worker answers this page with HTTP 500.
  ASSERT_TRUE(register_url("http://fake.test/final", 8));
  ASSERT_TRUE(wait_status(State::failed));
  draw();
  const Seen all = seen();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[2], (std::tuple<std::uint64_t, std::string, State>{8, "http://fake.test/final", State::loading}));
  EXPECT_EQ(all.back(), (std::tuple<std::uint64_t, std::string, State>{8, "http://fake.test/final", State::failed}));
  EXPECT_EQ(with([&](App& app) { return recorder.read(app).reports.back().status.text; }), "The page returned HTTP 500.");
}

TEST_F(PagePanel, AFailedPageReopensWithItsRendererHandedOver) {
  start(fake_launcher(), PageKind::paper);
  // The fake worker reports the failure and ends.
  ASSERT_TRUE(register_url("http://fake.test/final"));
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(true, cx); });
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(panel().status().text, "The page returned HTTP 500.");
  EXPECT_EQ(requests_.at(0).policy, "paper");
  const web::WebRenderer first = panel().surface()->read(*with([](App& app) { return &app; })).renderer();
  // The page's address left the registration's policy before it closed: the reopening goes
  // back to the registered destination. (The worker has ended, so nothing overwrites this.)
  first.lock()->url = "http://elsewhere.test/";
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); }));
  EXPECT_FALSE(panel().surface());
  EXPECT_EQ(panel().status().state, State::loading);
  EXPECT_FALSE(panel().committed_address());
  ASSERT_TRUE(wait_status(State::failed));
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].url, "http://fake.test/final");
  ASSERT_TRUE(requests_[1].predecessor);
  EXPECT_TRUE(*requests_[1].predecessor == first);

  // A page that ended within the policy reopens where it was.
  const web::WebRenderer second = panel().surface()->read(*with([](App& app) { return &app; })).renderer();
  second.lock()->url = "http://fake.test/final?later";
  ASSERT_TRUE(in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { return p.reload(cx); }));
  EXPECT_EQ(panel().committed_address(), "http://fake.test/final?later");
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(requests_.at(2).url, "http://fake.test/final?later");
}

TEST_F(PagePanel, ALaunchRefusalIsShownAndRetryLaunchesAgain) {
  int launches = 0;
  start([&](web::LaunchRequest) -> Result<web::WebRenderer> {
    ++launches;
    return fail("The Linux web renderer could not start: no worker");
  });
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
  const glaze::FocusId control = panel().page_control().id();
  update_window([&](Window& w, App&) {
    w.focus(control);
    return 0;
  });
  draw();
  (void)native->simulate_input(glaze::InputEvent{glaze::KeyDownEvent{ctrl_r}});
  EXPECT_EQ(panel().request(), 2u);
  ASSERT_TRUE(wait_status(State::failed));
  EXPECT_EQ(launches, 2);
  // An inactive panel takes no Ctrl+R.
  in_panel([](NativePagePanel& p, Context<NativePagePanel>& cx) { p.set_active(false, cx); });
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

// A loopback page in the real worker and Chromium is shown, with its title in the renderer's state.
TEST_F(PagePanel, ShowsARealLoopbackPage) {
  if (!web::testing::have_chromium()) GTEST_SKIP() << "Chromium (/usr/bin/chromium) is not installed; scripts/setup installs it";
  web::testing::FixtureSite site;
  ASSERT_TRUE(site.ok());
  web::testing::WorkerHome home;
  start([&](web::LaunchRequest request) { return web::launch(std::move(request), home.launch()); });
  const std::string url = site.a("/page");
  auto origin = display::view_origin(url);
  ASSERT_TRUE(origin);
  origin->unrestricted = false;
  ASSERT_TRUE(in_panel([&](NativePagePanel& p, Context<NativePagePanel>& cx) {
    p.set_active(true, cx);
    return register_page(p, {url, *origin, 1}, cx);
  }));
  ASSERT_TRUE(wait_for([&] {
    draw();
    return panel().status().state == State::shown || panel().status().state == State::failed;
  }, std::chrono::seconds(90)));
  ASSERT_EQ(panel().status().state, State::shown) << panel().status().text;
  const auto renderer_state = [&] {
    return web::snapshot(panel().surface()->read(*with([](App& app) { return &app; })).renderer());
  };
  // The page's title can arrive in an event after the one that made the page ready.
  EXPECT_TRUE(wait_for([&] { return !renderer_state().title.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(renderer_state().url, url);
}

}  // namespace
}  // namespace halvo::ui::native_page
