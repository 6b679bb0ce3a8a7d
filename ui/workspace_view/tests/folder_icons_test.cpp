// The folder icon cache on the test platform: the first answer arrives after a background
// check, stale answers are kept while one new check runs, at most four checks run at once, and
// the least recently asked path is evicted.

#include "ui/workspace_view/folder_icons.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <filesystem>

#include "testing/glaze/window_fixture.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace halvo::icons {
namespace {
namespace folder_icons_test {

class FolderIconTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void settle() { platform->dispatcher()->run_until_parked(); }
  FolderIconCache::Clock::time_point now{};
  int checks = 0;
  FolderIconCache cache{[this](const std::string& path) -> std::optional<std::string> {
                          ++checks;
                          if (path.starts_with("/dir")) return std::string("folder.png");
                          return std::nullopt;
                        },
                        [this] { return now; }};
};

TEST_F(FolderIconTest, FirstAnswerAfterTheCheckAndStaleAnswersWhileRefreshing) {
  int told = 0;
  auto ask = [&](const std::string& path) {
    return with([&](glaze::App& app) { return cache.request(path, app, [&] { ++told; }); });
  };
  // A reader that only looks (the favourites sidebar) starts no check and sees nothing yet.
  EXPECT_EQ(cache.resolved("/dir/a"), std::nullopt);
  EXPECT_EQ(cache.in_flight(), 0u);
  EXPECT_EQ(ask("/dir/a"), std::nullopt);
  settle();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(cache.resolved("/dir/a"), "folder.png");
  EXPECT_EQ(ask("/dir/a"), "folder.png");
  EXPECT_EQ(checks, 1);
  now += std::chrono::seconds(61);
  EXPECT_EQ(ask("/dir/a"), "folder.png");  // the old answer, with one new check started
  EXPECT_EQ(ask("/dir/a"), "folder.png");  // already in flight: no second check
  settle();
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(ask("/file"), std::nullopt);
  settle();
  EXPECT_EQ(ask("/file"), std::nullopt);
}

TEST_F(FolderIconTest, FourChecksAtOnceAndLeastRecentlyAskedEvicted) {
  with([&](glaze::App& app) {
    for (int i = 0; i < 4; ++i) cache.request(fmt::format("/dir/{}", i), app, nullptr);
    EXPECT_EQ(cache.in_flight(), 4u);
    cache.request("/dir/fifth", app, nullptr);
    EXPECT_EQ(cache.in_flight(), 4u);
  });
  settle();
  EXPECT_EQ(checks, 4);
  // Fill to the bound, ask for /dir/0 again so /dir/1 is the least recent, then add one more.
  for (int i = 4; i < int(kMaxFolderIcons); ++i) {
    with([&](glaze::App& app) { cache.request(fmt::format("/dir/{}", i), app, nullptr); });
    settle();
  }
  EXPECT_EQ(cache.size(), kMaxFolderIcons);
  with([&](glaze::App& app) {
    EXPECT_EQ(cache.request("/dir/0", app, nullptr), "folder.png");
    cache.request("/dir/new", app, nullptr);
  });
  settle();
  EXPECT_EQ(cache.size(), kMaxFolderIcons);
  with([&](glaze::App& app) {
    EXPECT_EQ(cache.request("/dir/0", app, nullptr), "folder.png");
    EXPECT_EQ(cache.request("/dir/1", app, nullptr), std::nullopt);  // evicted
  });
}

TEST(DesktopFolderIcon, DirectoriesOnly) {
  halvo::testing::TempDir dir;
  const std::string file = dir.write("plain.txt", "x");
  EXPECT_EQ(desktop_folder_icon(file), std::nullopt);
  EXPECT_EQ(desktop_folder_icon(dir.path() + "/missing"), std::nullopt);
  // A directory gets the theme's icon when a theme is installed.
  auto icon = desktop_folder_icon(dir.path());
  if (icon) { EXPECT_NE(icon->find("folder"), std::string::npos); }
}

// The folder icon is looked up once per process, so each theme choice is read by a fresh copy
// of this test program, which is told the icon it must find.
constexpr char kExpectedIcon[] = "HALVO_EXPECTED_FOLDER_ICON";

TEST(DesktopFolderIcon, FollowsTheIconThemeChosenInTheDesktopSettings) {
  if (const char* expected = std::getenv(kExpectedIcon)) {
    halvo::testing::TempDir dir;
    EXPECT_EQ(desktop_folder_icon(dir.path()), std::optional<std::string>(expected));
    return;
  }
  // The settings store (dconf, started by the bus) and the icon themes live in a private home;
  // the bus and its services inherit it.
  halvo::testing::TempDir home;
  std::filesystem::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);
  using halvo::testing::ScopedEnv;
  ScopedEnv home_env("HOME", home.path()), config("XDG_CONFIG_HOME", home / "config"),
      runtime("XDG_RUNTIME_DIR", home / "runtime"), data("XDG_DATA_HOME", home / "data"),
      dirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), backend("GSETTINGS_BACKEND", "dconf"),
      schemas("GSETTINGS_SCHEMA_DIR", std::nullopt);
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(bus.add_activatable("ca.desrt.dconf", {"/usr/libexec/dconf-service"}));
  const std::string kestrel = home.write("data/icons/Kestrel/48x48/places/folder.png", "png");
  const std::string plover = home.write("data/icons/Plover/scalable/places/folder.svg", "<svg/>");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const auto& [theme, icon] : {std::pair{"Kestrel", kestrel}, std::pair{"Plover", plover}}) {
    auto set = halvo::testing::run_program("gsettings", {.args = {"set", "org.gnome.desktop.interface", "icon-theme", theme}});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    auto child = halvo::testing::run_program(
        self, {.args = {"--gtest_filter=DesktopFolderIcon.FollowsTheIconThemeChosenInTheDesktopSettings"},
               .env = {{kExpectedIcon, icon}},
               .deadline = std::chrono::seconds(60)});
    EXPECT_EQ(child.exit_code, 0) << theme << "\n" << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  }
}

}  // namespace folder_icons_test
}  // namespace
}  // namespace halvo::icons
