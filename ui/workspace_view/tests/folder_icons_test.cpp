// The folder icon cache on the test platform: the first answer arrives after a background
// check, stale answers are kept while one new check runs, at most four checks run at once, and
// the least recently asked path is evicted.

#include "ui/workspace_view/folder_icons.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::icons {
namespace {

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
  EXPECT_EQ(ask("/dir/a"), std::nullopt);
  settle();
  EXPECT_EQ(told, 1);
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
  if (icon) EXPECT_NE(icon->find("folder"), std::string::npos);
}

}  // namespace
}  // namespace halvo::icons
