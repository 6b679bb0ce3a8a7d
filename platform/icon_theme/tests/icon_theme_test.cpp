/*
 * Tests the parsing of the gsettings answer and the base directories on their own, then the whole
 * search against temporary icon trees. The fixture puts a shell script named gsettings first on
 * PATH, so each test decides what the desktop answers, how long it takes and how it exits. Only
 * the last test goes through the process-wide cache.
 */
#include "platform/icon_theme/icon_theme.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace halvo::icon_theme {
namespace {

TEST(IconTheme, SettingsAnswers) {
  EXPECT_EQ(theme_from_answer("'Papirus'\n"), "Papirus");
  EXPECT_EQ(theme_from_answer("  Yaru  "), "Yaru");
  // Covers names that hold a slash or two dots anywhere, and answers with nothing left after
  // trimming.
  for (const char* ignored : {"'a/b'\n", "'..'", "'x..y'", "''\n", "", "   "}) EXPECT_EQ(theme_from_answer(ignored), std::nullopt) << ignored;
}

TEST(IconTheme, BaseDirectories) {
  {
    halvo::testing::ScopedEnv home("HOME", "/h"), data("XDG_DATA_HOME", "/data"), dirs("XDG_DATA_DIRS", "/one::/two");
    EXPECT_EQ(icon_base_directories(), (std::vector<std::string>{"/data/icons", "/h/.icons", "/one/icons", "/two/icons"}));
  }
  {
    // With HOME unset, even the XDG_DATA_HOME given here is ignored, and the built-in data
    // directories take over.
    halvo::testing::ScopedEnv home("HOME", std::nullopt), data("XDG_DATA_HOME", "/data"), dirs("XDG_DATA_DIRS", std::nullopt);
    EXPECT_EQ(icon_base_directories(), (std::vector<std::string>{"/usr/local/share/icons", "/usr/share/icons"}));
  }
  halvo::testing::ScopedEnv home("HOME", "/h"), data("XDG_DATA_HOME", std::nullopt), dirs("XDG_DATA_DIRS", "/d");
  EXPECT_EQ(icon_base_directories(), (std::vector<std::string>{"/h/.local/share/icons", "/h/.icons", "/d/icons"}));
}

// Member order matters: the variables are built from the paths of the two directories, so those
// must be declared first. The old PATH stays behind tools_, as timeout and the script's own
// commands are still needed.
class IconSearch : public ::testing::Test {
 protected:
  std::string icon(const std::string& relative) { return trees_.write(relative, "icon"); }
  void answer(const std::string& script) { tools_.write("gsettings", "#!/bin/sh\n" + script + "\n", 0755); }
  halvo::testing::TempDir trees_, tools_;
  halvo::testing::ScopedEnv path_{"PATH", tools_.path() + ":" + std::getenv("PATH")};
  halvo::testing::ScopedEnv home_{"HOME", trees_ / "home"};
  halvo::testing::ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
  halvo::testing::ScopedEnv dirs_{"XDG_DATA_DIRS", trees_ / "share" + ":/usr/share"};
};

TEST_F(IconSearch, SizeAndFileOrder) {
  answer("echo \"'Mine'\"");
  icon("home/.local/share/icons/Mine/scalable/places/folder.svg");
  const std::string png = icon("home/.local/share/icons/Mine/48x48/places/folder.png");
  EXPECT_EQ(find_folder_icon(), png);
  // With the PNG gone, a 48x48 SVG in "legacy" still beats a scalable PNG in "places": size
  // outranks context, and context outranks file name.
  std::filesystem::remove(png);
  const std::string svg48 = icon("home/.local/share/icons/Mine/48x48/legacy/folder.svg");
  icon("home/.local/share/icons/Mine/scalable/places/folder.png");
  EXPECT_EQ(find_folder_icon(), svg48);
}

TEST_F(IconSearch, TheUserThemeInALaterBaseBeatsAFallbackInAnEarlierOne) {
  answer("echo \"'Mine'\"");
  icon("home/.icons/Adwaita/48x48/places/folder.png");
  const std::string mine = icon("share/icons/Mine/16x16/places/folder.png");
  EXPECT_EQ(find_folder_icon(), mine);
}

TEST_F(IconSearch, AHangingOrUnusableAnswerLeavesTheFallbackThemes) {
  // Nothing in the fake trees: Debian's Adwaita under /usr/share answers.
  const std::string adwaita = "/usr/share/icons/Adwaita/48x48/places/folder.png";
  // exec makes the sleep itself the process that timeout ends, instead of a child of the shell.
  answer("exec sleep 30");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(find_folder_icon(), adwaita);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // ended after 1 s
  // A real icon waits under the name "evil", so the last script, which prints that name but exits
  // with 1, would find it if the exit status were ignored.
  icon("share/icons/evil/48x48/places/folder.png");
  for (const char* script : {"echo \"'../evil'\"", "echo \"'share/evil'\"", "echo \"''\"", "echo \"'evil'\"; exit 1"}) {
    answer(script);
    EXPECT_EQ(find_folder_icon(), adwaita) << script;
  }
}

// The cache lasts as long as the process, so another test that called folder_icon_for on a
// directory first would fix the answer before this one.
TEST_F(IconSearch, OnlyDirectoriesAskAndTheAnswerIsKeptForTheProcess) {
  const std::string marker = tools_ / "asked";
  answer("echo asked >> '" + marker + "'; echo \"'Mine'\"");
  const std::string mine = icon("home/.icons/Mine/32x32/places/folder.png");
  EXPECT_EQ(folder_icon_for(trees_.write("file.txt", "x")), nullptr);
  EXPECT_FALSE(std::filesystem::exists(marker));
  IconPath first = folder_icon_for(trees_.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, mine);
  // Comparing pointers shows that a different directory shares the cached string and not an equal
  // copy.
  EXPECT_EQ(folder_icon_for(trees_ / "home").get(), first.get());
  std::ifstream asked(marker);
  std::string line;
  int lines = 0;
  while (std::getline(asked, line)) ++lines;
  // The script adds a line per run, so one line proves that two directory lookups asked once.
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace halvo::icon_theme
