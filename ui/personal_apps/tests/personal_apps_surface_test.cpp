// The Personal Apps surface in a headless Glaze window, over a stand-in account service and
// the fake renderer worker: an opened app's claim is checked before the page gets it, the page
// takes the list's place until "portal-back", and the catalogue cannot change meanwhile.
#include "ui/personal_apps/personal_apps_surface.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <vector>

#include "glaze/contour/contour_window.h"
#include "glaze/window/contour_frame_candidates.h"
#include "platform/linux_web/tests/support.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::ui::personal_apps {
namespace {
namespace personal_apps_surface_test {

namespace np = ui::native_page;
namespace web = halvo::linux_web;
using glaze::App;
using glaze::Context;
using State = np::PageStatus::State;

// The single catalogue entry's identity. It returns in the app's path and in the "select:" route,
// so the launch test can expect "/apps/" followed by it.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// The only time the surface sees. Claim expiries are offsets from it, so none of the expiry cases
// depends on the machine's clock.
constexpr double kNow = 1'800'000'000;

// The account, namespace and binding share one value, which is why the account-switch test
// replaces all three together.
Binding account() { return {"https://apps.test", "acct-1", "acct-1", "acct-1"}; }

class Surface : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    SurfaceOptions options;
    options.panel.cache_directory = dir_ / "PersonalApps";
    options.panel.fetch = [](const Binding&, const pa::CancelWatch&) -> Result<pa::Catalog> {
      return pa::Catalog{{{kId, "Planner", "Plans the week", "v3", "2026-12-01", "/apps/" + kId, true}}};
    };
    // Builds a claim that agrees with the binding it was asked for and expires 600 seconds after
    // the fixed time. change_claim_ is looked up at each call, so a test can spoil the next claim
    // between two openings.
    options.panel.claim = [this](const Binding& b, const pa::AppPage& page,
                                 const pa::CancelWatch&) -> Result<np::PortalClaim> {
      np::PortalClaim claim{page, b.origin, b.account_id, b.binding, kNow + 600, std::string(43, 's')};
      if (change_claim_) change_claim_(claim);
      return claim;
    };
    options.launch = [this](web::LaunchRequest request) -> Result<web::WebRenderer> {
      // Recorded before the query is appended below, so launches_ keeps the URL exactly as the
      // surface asked for it.
      launches_.push_back(request);
      request.url += "?png=red&log=" + std::string(dir_ / "log");
      web::WorkerLaunch worker;
      // The worker's program is two scripts joined into one text, the private-app part first. It
      // logs to the path given in the query, which the tests read back.
      worker.program_text = web::testing::read_text(std::string(HALVO_NATIVE_PAGE_TESTS) + "/private_app_stand_in.py") +
                            web::testing::read_text(std::string(HALVO_LINUX_WEB_TESTS) + "/fake_worker.py");
      worker.working_directory = dir_.path();
      return web::launch(std::move(request), worker);
    };
    options.clock = [] { return std::optional<double>(kNow); };
    with([&](App& app) {
      surface_ = app.new_entity<PersonalAppsSurface>(
          [&](Context<PersonalAppsSurface>& cx) { return PersonalAppsSurface(std::move(options), cx); });
      // The recorder entity exists to hold the subscription that counts SurfaceBack events, so it
      // has to last as long as the surface under test.
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscription = cx.subscribe<SurfaceBack>(surface_, [this](Recorder&, auto, const SurfaceBack&, auto&) { ++backs_; });
        return r;
      });
    });
    auto entity = surface_;
    open([entity](glaze::Window&, App&) { return glaze::into_any_element(entity); });
    // Frames the page can name, as the program's windows have.
    update_window([&](glaze::Window& w, App&) {
      const glaze::WindowId& id = handle.window_id;
      w.set_frame_candidates(std::make_unique<glaze::ContourFrameCandidates>(
          std::array<std::uint32_t, 2>{id.version, id.index}, std::make_shared<glaze::contour::WindowContours>()));
      return 0;
    });
  }
  // Enters the app, then the surface entity, and hands back whatever the callback returns. The
  // other helpers use it instead of nesting both calls themselves.
  template <typename F>
  decltype(auto) in_surface(F&& f) {
    return with([&](App& app) {
      return surface_.update(app, [&](PersonalAppsSurface& s, Context<PersonalAppsSurface>& cx) { return f(s, cx); });
    });
  }
  // An empty result means the surface took the action; otherwise the text says why it was refused.
  std::optional<std::string> route(std::string_view rest) {
    return in_surface([&](PersonalAppsSurface& s, auto& cx) { return s.route(rest, cx); });
  }
  // One frame as the workspace draws it: the surface shown and on screen.
  void draw() {
    in_surface([](PersonalAppsSurface& s, auto& cx) { (void)s.present(true, true, cx); });
    // Queued work runs before the frame is requested, so the frame shows results that have just
    // arrived.
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  }
  const PersonalAppsSurface& surface() {
    return with([&](App& app) -> const PersonalAppsSurface& { return surface_.read(app); });
  }
  const PersonalAppsPanel& panel() {
    return with([&](App& app) -> const PersonalAppsPanel& { return surface_.read(app).panel().read(app); });
  }
  const np::NativePagePanel& page() {
    return with([&](App& app) -> const np::NativePagePanel& { return surface_.read(app).page().read(app); });
  }
  // Binds the account, lets the list load, selects the app and opens it.
  void open_app() {
    in_surface([](PersonalAppsSurface& s, auto& cx) { s.bind(account(), cx); });
    // Each poll draws, because a finished load is applied only when queued work runs. An arrived
    // row alone is not enough: the panel must also have no operation left.
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      draw();
      return panel().apps().size() == 1 && panel().operation() == PersonalAppsPanel::Operation::none;
    }));
    // The route carries the list's generation along with the id, so the generation is read only
    // after the load has settled.
    ASSERT_EQ(route("select:" + std::to_string(panel().generation()) + ":" + kId), std::nullopt);
    ASSERT_EQ(route("open"), std::nullopt);
    // Waits for the opening to end, whether it succeeded or was refused. The refusal test relies
    // on this, and callers check portal() themselves.
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      draw();
      return !panel().opening();
    }));
  }

  struct Recorder {
    glaze::Subscription subscription;
  };
  // Declared before the entity handles and therefore destroyed after them.
  halvo::testing::TempDir dir_;
  glaze::Entity<PersonalAppsSurface> surface_;
  glaze::Entity<Recorder> recorder_;
  // Left empty, it lets the good claim through unchanged.
  std::function<void(np::PortalClaim&)> change_claim_;
  std::vector<web::LaunchRequest> launches_;
  int backs_ = 0;
};

TEST_F(Surface, AnOpenedAppShowsItsPrivatePageUntilPortalBack) {
  EXPECT_EQ(route("refresh"), kNotVisible) << "the list takes no action before it is shown";
  draw();
  open_app();
  EXPECT_TRUE(surface().portal()) << panel().status();
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    draw();
    return page().status().state == State::shown;
  })) << page().status().text;
  // Many frames were drawn while waiting, yet the renderer was launched once.
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].policy, "hosted");
  EXPECT_EQ(launches_[0].url, "https://apps.test/apps/" + kId);
  ASSERT_TRUE(launches_[0].claim);
  EXPECT_EQ(launches_[0].claim->host, "apps.test");
  EXPECT_TRUE(page().visible_requested());
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    draw();
    return page().observed_request() == page().request();
  })) << "the page's frame was never observed";

  // While the page is shown the catalogue stays as it is.
  EXPECT_EQ(route("refresh"), kReturnFirst);
  // The refusal is the same as for refresh: the open page decides it, not the generation in the
  // route.
  EXPECT_EQ(route("select:0:" + kId), kReturnFirst);

  EXPECT_EQ(route("portal-back"), std::nullopt);
  EXPECT_FALSE(surface().portal());
  EXPECT_FALSE(page().visible_requested());
  EXPECT_FALSE(page().active());
  // The surface's own state changed at once, but the worker is another process, so its log is
  // polled until it reports being hidden.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    draw();
    return web::testing::read_text(dir_ / "log").find("\"visible\":false") != std::string::npos;
  })) << web::testing::read_text(dir_ / "log");
  // The list's own controls work again; Back goes to the workspace.
  EXPECT_EQ(route("back"), std::nullopt);
  // A count of one after both routes also shows that "portal-back" raised no SurfaceBack of its
  // own.
  EXPECT_EQ(backs_, 1);
}

TEST_F(Surface, AClaimThePageWouldRefuseNeverReachesIt) {
  struct Case {
    std::string name;
    std::function<void(np::PortalClaim&)> change;
    std::string status;
  };
  // Each case spoils one field of an otherwise good claim. Eight days is 691,200 seconds past the
  // fixed time, against the 600 that are accepted; "expired" lies one second before it. The
  // changed binding has a status of its own, while the other three share the page's refusal.
  const std::vector<Case> cases = {
      {"another binding", [](np::PortalClaim& c) { c.binding = "acct-2"; }, std::string(kRetiredScope)},
      {"eight days", [](np::PortalClaim& c) { c.expires = kNow + 8 * 86'400; }, std::string(np::kClaimRefused)},
      {"expired", [](np::PortalClaim& c) { c.expires = kNow - 1; }, std::string(np::kClaimRefused)},
      {"another account", [](np::PortalClaim& c) { c.account_id = "acct-2"; }, std::string(np::kClaimRefused)},
  };
  draw();
  // Only the first case binds, loads and selects. The selection outlives a refused opening, so
  // later cases just send "open" again.
  bool bound = false;
  for (const auto& c : cases) {
    // Set before the opening, since the claim callback reads it while the app is being opened.
    change_claim_ = c.change;
    if (!bound) {
      open_app();
      bound = true;
    } else {
      ASSERT_EQ(route("open"), std::nullopt) << c.name;
      ASSERT_TRUE(halvo::testing::wait_for([&] {
        draw();
        return !panel().opening();
      })) << c.name;
    }
    EXPECT_EQ(panel().status(), c.status) << c.name;
    EXPECT_FALSE(surface().portal()) << c.name;
    EXPECT_EQ(page().status().state, State::idle) << c.name;
  }
  // Checked once after the loop: none of the four cases got as far as starting a renderer.
  EXPECT_TRUE(launches_.empty());
}

TEST_F(Surface, AnotherAccountClosesTheOpenPage) {
  draw();
  open_app();
  ASSERT_TRUE(surface().portal());
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    draw();
    return page().surface().has_value();
  }));
  // The process id is copied out before the account changes, because the page's surface is gone
  // afterwards and could no longer be asked.
  const auto pid = with([&](App& app) {
    return surface_.read(app).page().read(app).surface()->read(app).renderer().process_id();
  });
  in_surface([](PersonalAppsSurface& s, auto& cx) {
    Binding other = account();
    other.account_id = other.ns = other.binding = "acct-2";
    s.bind(other, cx);
  });
  // No frame is drawn between the new binding and these checks, so the page must close and the old
  // list must empty within bind itself.
  EXPECT_FALSE(surface().portal());
  EXPECT_FALSE(page().private_app());
  EXPECT_FALSE(page().surface());
  EXPECT_TRUE(panel().apps().empty());
  ASSERT_TRUE(pid);
  // Signal 0 sends nothing and only tests whether the process exists. An exited process that has
  // not been reaped still passes that test, so state Z after the closing bracket in its stat file
  // also counts as ended.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return ::kill(*pid, 0) != 0 || web::testing::read_text(
                                                         "/proc/" + std::to_string(*pid) + "/stat").find(") Z") != std::string::npos; },
                                       std::chrono::seconds(20)))
      << "the closed page's renderer still runs";
}

}  // namespace personal_apps_surface_test
}  // namespace
}  // namespace halvo::ui::personal_apps
