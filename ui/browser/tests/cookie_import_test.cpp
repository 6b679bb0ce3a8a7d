// The cookie import: the payload checks against the page's exact host, and the install task
// against the stand-in renderer (every cookie host-only, the page reloaded at the end, a tab
// switch stopping it with the count) and against the real worker with Chromium on a loopback
// HTTPS site that echoes the cookies it receives.
#include "ui/browser/cookie_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/linux_web/tests/browser_fixture.h"
#include "platform/linux_web/tests/support.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::ui::browser {
namespace {
namespace cookie_import_test {

namespace web = halvo::linux_web;
using glaze::App;
using glaze::Context;
using glaze::Window;

// Stands in for the current time in the payload tests. An expiry has to be strictly later:
// 1800000000 is refused and 1800000001 accepted.
constexpr std::int64_t kNow = 1'800'000'000;

// Wraps the members of one record as a complete payload, so the text always ends in "}]"; the size
// test below relies on those two characters when it pads.
std::string one(const std::string& members) { return "[{" + members + "}]"; }

TEST(CookiePayload, ChecksEveryRecordAgainstTheExactHost) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string host = std::string(kCookieForeignHost);
  const std::string bad = std::string(kCookieInvalid);
  const std::string shape = std::string(kCookiesMalformed);
  const std::vector<Case> cases = {
      {one(R"("name":"a","value":"1")"), ""},
      {one(R"("name":"a","value":"1","domain":".Site.Test")"), ""},
      {one(R"("name":"a","value":"1","domain":"site.test")"), ""},
      {one(R"("name":"a","value":"1","domain":"..site.test")"), ""},
      {one(R"("name":"a","value":"1","domain":"test")"), host},
      {one(R"("name":"a","value":"1","domain":"www.site.test")"), host},
      {one(R"("name":"a","value":"1","domain":"othersite.test")"), host},
      {one(R"("name":"a","value":"1","sameSite":"Lax")"), shape},
      {one(R"("name":"a","value":"1","name":"b")"), shape},
      {one(R"("value":"1")"), shape},
      {one(R"("name":1,"value":"1")"), shape},
      {R"([["a","1",null,null,null,null,null]])", ""},
      {"[{\"name\":\"a\",\"value\":\"1\"}] x", shape},
      {"[]", std::string(kCookieCount)},
      {one(R"("name":"a b","value":"1")"), bad},
      {one(R"("name":"","value":"1")"), bad},
      {one(R"("name":"a","value":"x y, z")"), ""},
      {one(R"("name":"a","value":"x;y")"), bad},
      {one(R"("name":"a","value":"\u0085")"), bad},
      {one(R"("name":"a","value":"1","path":"nope")"), bad},
      {one(R"("name":"a","value":"1","expires":1800000000)"), bad},
      {one(R"("name":"a","value":"1","expires":1800000001)"), ""},
      {one(R"("name":"a","value":"1","expires":253402300800)"), bad},
      {one(R"("name":"__Secure-a","value":"1","secure":false)"), bad},
      {one(R"("name":"__Host-a","value":"1","path":"/x")"), bad},
      {one(R"("name":"__Host-a","value":"1","domain":".site.test")"), bad},
      {one(R"("name":"__Host-a","value":"1")"), ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cookie_payload(c.text, "site.test", kNow);
    if (c.error.empty())
      EXPECT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    else
      EXPECT_EQ(parsed ? std::string("accepted") : parsed.error().message, c.error) << c.text;
  }
  // Acceptance alone would not show what omitted members become, so the whole record is compared:
  // no domain, the path "/", then true and false for the two flags.
  auto host_cookie = parse_cookie_payload(one(R"("name":"__Host-a","value":"1")"), "site.test", kNow);
  ASSERT_TRUE(host_cookie);
  EXPECT_EQ(host_cookie->front(), (CookieRecord{"__Host-a", "1", std::nullopt, "/", true, false}));
}

TEST(CookiePayload, BoundsTheCountAndTheText) {
  std::string many = "[";
  // Every record is valid and has its own name, c0 to c200, so the count is the only thing left to
  // refuse. The doubled braces are fmt's escape for literal ones.
  for (int i = 0; i < 201; ++i) many += fmt::format("{}{{\"name\":\"c{}\",\"value\":\"v\"}}", i ? "," : "", i);
  many += "]";
  auto refused = parse_cookie_payload(many, "site.test", kNow);
  ASSERT_FALSE(refused);
  // The same message answers an empty list in the table above, so it covers both ends of the
  // permitted range.
  EXPECT_EQ(refused.error().message, kCookieCount);
  // Exactly the limit is parsed (and refused for its content only); one byte more is not read.
  std::string text = one(R"("name":"a","value":")" + std::string(16'385, 'x') + "\"");
  // The spaces go in front of the closing "}]", where JSON allows white space, so the payload
  // grows without changing its meaning. The text starts at 16'410 characters (22 before the x's,
  // 16'385 of them, 3 after); a limit below that would make the unsigned subtraction wrap.
  text.insert(text.size() - 2, std::string(kCookieTextLimit - text.size(), ' '));
  ASSERT_EQ(text.size(), kCookieTextLimit);
  auto parsed = parse_cookie_payload(text, "site.test", kNow);
  ASSERT_FALSE(parsed);
  // Getting the content error instead of the size error proves that a text of exactly the limit
  // reached the record checks.
  EXPECT_EQ(parsed.error().message, kCookieInvalid);
  // One trailing space changes nothing but the length, so the different error comes from the size
  // check, which must therefore run before the content is judged.
  auto too_long = parse_cookie_payload(text + " ", "site.test", kNow);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, kCookiesTooLarge);
}

// Puts a BrowserPanel in a test window and replaces its launch hook with one that runs
// browser_worker.py. Each launch works in a folder of its own, and the tests learn what the panel
// sent by reading commands.log there.
class CookieImport : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    with([&](App& app) {
      panel_ = app.new_entity<BrowserPanel>([&](Context<BrowserPanel>& cx) {
        BrowserPanelOptions options;
        options.profile_root = std::filesystem::path(dir_.path()) / "BrowserProfile";
        // Captures the fixture itself, so dir_ and folders_ must be alive whenever the panel
        // launches a renderer.
        options.launch = [this](web::LaunchRequest request) -> Result<web::WebRenderer> {
          // The folder's number is the size of folders_ before the push below, which keeps
          // launch-0 at index 0, where log(0) looks for it.
          const std::string folder = dir_ / fmt::format("launch-{}", folders_.size());
          std::filesystem::create_directories(folder);
          folders_.push_back(folder);
          web::WorkerLaunch worker;
          worker.program_text = web::testing::read_text(std::string(HALVO_BROWSER_TESTS) + "/browser_worker.py");
          worker.working_directory = folder;
          return web::launch(std::move(request), worker);
        };
        return BrowserPanel(std::move(options), cx);
      });
    });
    // A member can't be captured by name, so the view builder gets its own copy of the entity
    // handle and does not depend on the fixture.
    auto entity = panel_;
    open([entity](Window&, App&) { return glaze::into_any_element(entity); });
  }
  // Runs f with mutable access to the panel and its context, and hands back whatever f returns.
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) {
      return panel_.update(app, [&](BrowserPanel& p, Context<BrowserPanel>& cx) { return f(p, cx); });
    });
  }
  const BrowserPanel& panel() {
    // The explicit return type matters: without it the lambda would deduce a plain value and copy
    // the panel instead of referring to it.
    return with([&](App& app) -> const BrowserPanel& { return panel_.read(app); });
  }
  // Tasks run on both sides of the frame: first those already queued, so the frame sees their
  // effects, then those the frame itself queued.
  void draw() {
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
    platform->dispatcher()->run_until_parked();
  }
  // Opens `address` in a new tab and waits for its page.
  std::string ready_tab(const std::string& address) {
    auto id = in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_in_new_tab(address, cx); });
    // EXPECT is used because gtest's ASSERT macros return without a value and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(id);
    EXPECT_TRUE(halvo::testing::wait_for([&] {
      draw();
      return panel().state().tabs.at(*id).load.phase == LoadState::Phase::ready;
    }, std::chrono::seconds(20)));
    return *id;
  }
  // Passing nullopt stands for having no text at all, which is answered differently from text that
  // fails to parse.
  Status import(std::optional<std::string> text) {
    return in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return start_cookie_import(p, std::move(text), cx); });
  }
  // Reads the file afresh on each call, so a polling loop sees lines the worker has added since.
  // The index is the launch number, and at() throws if that launch has not happened.
  std::string log(std::size_t launch) { return web::testing::read_text(folders_.at(launch) + "/commands.log"); }
  static std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  // The domain argument is pasted in raw after the value, so it must be empty or start with its
  // own comma, as in ,"domain":".SITE.test". With no domain, cookies(2) gives c0=v0 and c1=v1.
  static std::string cookies(int n, const std::string& domain = "") {
    std::string text = "[";
    for (int i = 0; i < n; ++i)
      text += fmt::format("{}{{\"name\":\"c{}\",\"value\":\"v{}\"{}}}", i ? "," : "", i, i, domain);
    return text + "]";
  }

  halvo::testing::TempDir dir_;
  glaze::Entity<BrowserPanel> panel_;
  std::vector<std::string> folders_;
};

TEST_F(CookieImport, RefusesWithoutAnHttpsPage) {
  // The payload is valid, so the refusal can only come from there being no page open yet.
  auto none = import(cookies(1));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kOpenHttpsFirst);
  draw();
  ready_tab("http://fake.test/plain");
  auto plain = import(cookies(1));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, kOpenHttpsPage);
  // The plain http page is still selected, yet the answer is about the missing text: that check
  // comes before the one on the page.
  auto empty = import(std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, kCopyCookiesFirst);
}

// A supplied domain is installed less one leading dot, its letters as given; a cookie without
// one goes with a null domain, for the page's host alone.
TEST_F(CookieImport, InstallsTheCookiesThenReloads) {
  draw();
  ready_tab("https://site.test/page");
  ASSERT_TRUE(import(cookies(3, R"(,"domain":".SITE.test")")));
  // Nothing has been drawn since the first import began, so it is still running. The second is
  // refused, not queued, and the notice awaited below still speaks of 3 cookies.
  auto again = import(cookies(1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kImportRunning);
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    // The dispatcher's clock is moved by hand, a millisecond per pass, so that work scheduled on
    // it can come due.
    platform->dispatcher()->advance_clock(std::chrono::milliseconds(1));
    draw();
    return panel().last_notice() == std::optional<std::string>("Imported 3 cookies.");
  }));
  EXPECT_FALSE(panel().cookie_import_running);
  // The worker is a separate process and its log may trail the panel's notice, hence the wait.
  // Exactly one navigate line means the reload alone: opening the page did not log one.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return count(log(0), "\"kind\":\"navigate\"") == 1; }));
  const std::string commands = log(0);
  EXPECT_EQ(count(commands, "\"kind\":\"cookie\""), 3u);
  EXPECT_EQ(count(commands, "\"domain\":\"SITE.test\""), 3u) << commands;
  // Matches "url" directly followed by "value", so it depends on the order in which the log writes
  // a command's members as well as on the page's address.
  EXPECT_EQ(count(commands, "\"url\":\"https://site.test/page\",\"value\""), 3u) << commands;
  // Compares the last cookie line with the first navigate line, so a reload placed between two
  // cookies fails too.
  EXPECT_LT(commands.rfind("\"kind\":\"cookie\""), commands.find("\"kind\":\"navigate\"")) << "reloaded before the last cookie";
}

TEST_F(CookieImport, ATabSwitchStopsItWithTheCount) {
  draw();
  const std::string first = ready_tab("https://site.test/page");
  const std::string second = ready_tab("https://other.test/");
  // Goes back to the first tab so that the import runs on its page and the later move to the
  // second tab is a real change.
  ASSERT_TRUE(in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.select_tab(first, cx); }));
  draw();
  ASSERT_TRUE(import(cookies(10)));
  // A few passes, then the other tab.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    platform->dispatcher()->advance_clock(std::chrono::milliseconds(1));
    platform->dispatcher()->run_until_parked();
    // Two logged cookies give the lower bound checked below, and ten in the payload leave room for
    // a few more to go out before the switch takes hold.
    return count(log(0), "\"kind\":\"cookie\"") >= 2;
  }));
  ASSERT_TRUE(in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.select_tab(second, cx); }));
  // The switch is not expected to end the import at once; the loop keeps the task running until it
  // has cleared its own flag.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    platform->dispatcher()->advance_clock(std::chrono::milliseconds(1));
    draw();
    return !panel().cookie_import_running;
  }));
  const std::string prefix = fmt::format("{} ", kImportStopped);
  ASSERT_TRUE(panel().last_notice() && panel().last_notice()->starts_with(prefix)) << panel().last_notice().value_or("");
  // stoul stops at the first character that is no digit, so from "4 applied." it takes 4. The next
  // check rebuilds the whole notice from that number, which rules out any other wording around it.
  const std::size_t applied = std::stoul(panel().last_notice()->substr(prefix.size()));
  EXPECT_EQ(*panel().last_notice(), fmt::format("{}{} applied.", prefix, applied));
  EXPECT_GE(applied, 2u);
  EXPECT_LT(applied, 10u);
  // The log may need time to catch up with the notice, but it has to settle on the same number: a
  // cookie sent and not counted would keep this from ever being true.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return count(log(0), "\"kind\":\"cookie\"") == applied; }));
  EXPECT_EQ(count(log(0), "\"kind\":\"navigate\""), 0u) << "a stopped import reloaded the page";
}

// The real page: three imported cookies reach the site with the reload that ends the import.
class RealCookieImport : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine lacking these tools
    // reports a skip, not a failure.
    if (!web::testing::have_chromium()) GTEST_SKIP() << "Chromium (/usr/bin/chromium) is not installed; scripts/setup installs it";
    if (!web::testing::TestCertificates::available()) GTEST_SKIP() << "certutil (libnss3-tools) or openssl is missing";
    ASSERT_TRUE(certificates_.ok());
    ASSERT_TRUE(certificates_.trust(home_.path(), home_.launch().wrapper));
    // The site can be built only once the certificate and key exist, which is why it is an
    // optional filled here. Its last argument is the file in which the test later looks for the
    // received cookies.
    site_.emplace(std::vector<std::string>{certificates_.certificate(), certificates_.key(), cookies_});
    ASSERT_TRUE(site_->ok());
    const std::string profiles = home_.path() + "/BrowserProfile";
    std::filesystem::create_directories(profiles + "/ChromiumTabs");
    // The root and its ChromiumTabs folder are handed over one by one, after both have been
    // created.
    home_.hand_over(profiles);
    home_.hand_over(profiles + "/ChromiumTabs");
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    with([&](App& app) {
      panel_ = app.new_entity<BrowserPanel>([&](Context<BrowserPanel>& cx) {
        BrowserPanelOptions options;
        options.profile_root = profiles;
        // Uses the launch settings of the same home whose wrapper was given to trust() above, so
        // the browser runs where the site's certificate was set up.
        options.launch = [this](web::LaunchRequest request) { return web::launch(std::move(request), home_.launch()); };
        return BrowserPanel(std::move(options), cx);
      });
    });
    auto entity = panel_;
    open([entity](Window&, App&) { return glaze::into_any_element(entity); });
  }
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) {
      return panel_.update(app, [&](BrowserPanel& p, Context<BrowserPanel>& cx) { return f(p, cx); });
    });
  }
  const BrowserPanel& panel() {
    return with([&](App& app) -> const BrowserPanel& { return panel_.read(app); });
  }
  // Unlike the other fixture's draw, this one moves the clock as well, so the waiting loops below
  // only need to call it.
  void draw() {
    platform->dispatcher()->advance_clock(std::chrono::milliseconds(1));
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
    platform->dispatcher()->run_until_parked();
  }

  halvo::testing::TempDir dir_;
  web::testing::WorkerHome home_;
  web::testing::TestCertificates certificates_;
  // Initialised from dir_, which therefore has to stay declared before it.
  std::string cookies_ = dir_ / "cookies.log";
  std::optional<web::testing::FixtureSite> site_;
  glaze::Entity<BrowserPanel> panel_;
};

TEST_F(RealCookieImport, ThreeCookiesAreEchoedAfterTheReload) {
  draw();
  const std::string page = site_->https("/cookie");
  auto id = in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) { return p.open_in_new_tab(page, cx); });
  ASSERT_TRUE(id) << id.error().message;
  // Waits for loading to end in any way, not for ready, so a failed load stops the wait early and
  // the next assertion can print its message.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    draw();
    return panel().state().tabs.at(*id).load.phase != LoadState::Phase::loading;
  }, std::chrono::seconds(90)));
  ASSERT_EQ(panel().state().tabs.at(*id).load.phase, LoadState::Phase::ready) << panel().state().tabs.at(*id).load.message;
  // The records cover a missing domain, an explicit one and an explicit path. "localhost" passes
  // the exact host check only because the site's address uses that host.
  ASSERT_TRUE(in_panel([&](BrowserPanel& p, Context<BrowserPanel>& cx) {
    return start_cookie_import(p, R"([{"name":"a","value":"1"},{"name":"b","value":"2","domain":"localhost"},)"
                                  R"({"name":"c","value":"3","path":"/"}])", cx);
  }));
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    draw();
    return panel().last_notice() == std::optional<std::string>("Imported 3 cookies.");
  }, std::chrono::seconds(60))) << panel().last_notice().value_or("");
  // The reload that ends the import carries all three.
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    // Each pair is searched for on its own, so neither their order nor the separators between them
    // matter.
    const std::string log = web::testing::read_text(cookies_);
    return log.find("a=1") != std::string::npos && log.find("b=2") != std::string::npos &&
           log.find("c=3") != std::string::npos;
  }, std::chrono::seconds(60))) << web::testing::read_text(cookies_) << [&] {
    // Runs only when the wait has failed, because gtest evaluates the streamed message on failure
    // alone. The returns must agree on one type, hence the explicit std::string for the missing
    // page.
    const auto* page = panel().selected_page();
    if (!page) return std::string("no page");
    auto s = web::snapshot(page->page);
    return fmt::format("url {} loading {} ready {} error {} input_error {} nav {}", s.url, s.loading, s.ready,
                       s.error.value_or("-"), s.input_error.value_or("-"), s.navigation_sequence);
  }();
}

}  // namespace cookie_import_test
}  // namespace
}  // namespace halvo::ui::browser
