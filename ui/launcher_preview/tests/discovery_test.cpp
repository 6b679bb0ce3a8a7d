/*
 * Runs the launcher's discovery functions against real files in temporary folders: parsing desktop
 * entries, scanning for rows, resolving icons, launching, and reading templates. The fixture lays
 * out the roots, a test writes entries into them, and the scan's rows are compared by name, path
 * or icon. Launching and scanning meet in the fixture's state folder, where a launch records its
 * path and a later scan reads that order back. The icon test also counts file system calls, and
 * several cases use pipes, devices or oversized files that a careless reader would hang on or
 * swallow whole.
 */
#include "ui/launcher_preview/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/syscall_trace.h"
#include "testing/temp_dir.h"

namespace halvo::launcher_preview {
namespace {
namespace discovery_test {

namespace fs = std::filesystem;

// The extra text lands right after the Name line, so its keys still belong to the main section. A
// caller ends each extra key with its own newline.
std::string entry(std::string_view name, std::string_view extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\n" + std::string(extra);
}

// A user folder, a system folder and an icon root, as the scan's three roots.
struct Fixture {
  // Declared first because the initialiser of state and the constructor body both build paths from
  // it, and members are initialised in declaration order.
  testing::TempDir dir;
  DiscoveryRoots roots;
  // The constructor does not create this folder, so a scan before any launch runs with no recency
  // list at all.
  std::string state = dir / "state";
  Fixture() {
    fs::create_directories(dir / "user");
    fs::create_directories(dir / "system");
    fs::create_directories(dir / "icons");
    fs::create_directories(dir / "pixmaps");
    // The order matters: the user folder comes first, so its file wins over a system file of the
    // same name.
    roots.application_dirs = {dir / "user", dir / "system"};
    roots.icons = dir / "icons";
    roots.pixmaps = dir / "pixmaps";
  }
  std::vector<LauncherPreviewItem> applications() const {
    // The two empty arguments are the note folders and the caller's prepared rows, which the
    // application list does not need.
    return scan(state, LauncherPreviewMode::Applications, {}, {}, roots);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& row : applications()) out.push_back(row.name);
    return out;
  }
};

// No test creates files at these paths. They serve as distinct launch arguments for filling the
// recency list.
std::string fmt_path(int n) { return "/opt/apps/app-" + std::to_string(n) + ".desktop"; }

// std::get throws if the row holds another kind, so a wrongly typed row fails the test instead of
// yielding an empty path.
std::string path_of(const LauncherPreviewItem& row) { return std::get<Application>(row.kind).path; }

TEST(LauncherDiscovery, ParsesOnlyTheMainSectionsKeysAsWritten) {
  // An empty name means the whole entry must be rejected, not merely that its name is missing.
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::optional<std::string> icon;
  };
  // In the second row the later Name and Icon win, and the carriage return before the newline is
  // dropped, so the name reads as Two. In the last row the blank after the closing bracket keeps
  // the header from matching, so the keys below it belong to no main section.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nName=Files\n", "Files", std::nullopt},
      {"[Desktop Entry]\nType=Application\nName=One\nName=Two\r\nIcon=a\nIcon=b\n", "Two", "b"},
      // The only name in another section.
      {"[Desktop Entry]\nType=Application\n[Desktop Action x]\nName=Other\n", std::nullopt, std::nullopt},
      {"[Desktop Entry]\nName=NoType\n", std::nullopt, std::nullopt},
      {"[Desktop Entry]\nType=Application\nName=Gone\nNoDisplay=true\n", std::nullopt, std::nullopt},
      {"[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n", std::nullopt, std::nullopt},
      // A trailing blank, or the value false, excludes nothing.
      {"[Desktop Entry]\nType=Application\nName=Kept\nNoDisplay=true \n", "Kept", std::nullopt},
      {"[Desktop Entry]\nType=Application\nName=Kept\nHidden=false\n", "Kept", std::nullopt},
      // Not trimmed, not unescaped; localised names are not read.
      {"[Desktop Entry]\nType=Application\nName= A\\sB \nName[de]=Deutsch\n", " A\\sB ", std::nullopt},
      {"[Desktop Entry] \nType=Application\nName=Spaced\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_desktop_entry(c.text);
    // This has to stop the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), c.name.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, *c.name);
    EXPECT_EQ(parsed->icon_value, c.icon);
  }
}

// A file name is claimed by the first folder that has it, even when that file yields no row. The
// user's hidden and oversized entries therefore suppress the system entries behind them, and only
// plain.desktop is left. The extension is compared with its case, so upper.Desktop is ignored.
TEST(LauncherDiscovery, TheFirstFolderOfAFileNameHidesTheOthers) {
  Fixture f;
  f.dir.write("system/hidden.desktop", entry("Hidden System"));
  f.dir.write("user/hidden.desktop", entry("Hidden User", "NoDisplay=true\n"));
  f.dir.write("system/big.desktop", entry("Big System"));
  f.dir.write("user/big.desktop", entry("Big User") + std::string(65'537, '#'));
  f.dir.write("system/plain.desktop", entry("Plain"));
  f.dir.write("system/readme.txt", entry("Not a desktop file"));
  f.dir.write("system/upper.Desktop", entry("Wrong case"));
  EXPECT_EQ(f.names(), std::vector<std::string>{"Plain"});
}

TEST(LauncherDiscovery, PipesAndDevicesUnderDesktopNamesAreSkippedWithoutBlocking) {
  Fixture f;
  // Opening a pipe for reading normally waits for a writer, and /dev/zero never reaches an end, so
  // a scan that simply opened and read these two would not return.
  ASSERT_EQ(::mkfifo((f.dir / "user/fifo.desktop").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", f.dir / "user/zero.desktop");
  // Shares its name with the user's pipe, which shows that an unreadable kind of file claims the
  // name just as a hidden entry does.
  f.dir.write("system/fifo.desktop", entry("Behind the pipe"));
  f.dir.write("system/ok.desktop", entry("Reachable"));
  // The explicit async policy forces a separate thread. With a deferred one, wait_for would report
  // deferred at once and the check would fail without scanning.
  auto scanned = std::async(std::launch::async, [&] { return f.names(); });
  ASSERT_EQ(scanned.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the scan blocked";
  EXPECT_EQ(scanned.get(), std::vector<std::string>{"Reachable"});
}

TEST(LauncherDiscovery, IconsPreferThemesBeforeSizesAndRefuseEscapingValues) {
  Fixture f;
  // The 48x48 icon is the larger one, but hicolor is preferred to Papirus, so the 32x32 file must
  // win: the theme is settled before the size.
  f.dir.write("icons/Papirus/48x48/apps/mixed.svg", "<svg/>");
  f.dir.write("icons/hicolor/32x32/apps/mixed.png", "png");
  f.dir.write("pixmaps/legacy.png", "png");
  // This file does exist under the icon root, so the value "hicolor/64x64/apps/a" is refused for
  // containing a path, not because nothing is there.
  f.dir.write("icons/hicolor/64x64/apps/a.png", "png");
  fs::create_directories(f.dir / "icons/hicolor/48x48/apps/dir.png");
  f.dir.write("icons/hicolor/32x32/apps/dir.png", "png");
  const std::string absolute = f.dir.write("absolute.png", "png");
  struct Case {
    std::string value;
    std::optional<std::string> icon;
  };
  const Case cases[] = {
      {"mixed", f.dir / "icons/hicolor/32x32/apps/mixed.png"},
      {"legacy", f.dir / "pixmaps/legacy.png"},
      {"dir", f.dir / "icons/hicolor/32x32/apps/dir.png"},  // a folder of that name is no icon
      {absolute, absolute},
      {f.dir / "missing.png", std::nullopt},
      {"hicolor/64x64/apps/a", std::nullopt},
      {"..a", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(resolve_icon(c.value, f.roots), c.icon);
  }
}

// An icon name found nowhere costs 24 theme probes and one pixmap probe, and nothing else.
TEST(LauncherDiscovery, AMissingIconCostsTwentyFourThemeProbesAndOnePixmapProbe) {
  Fixture f;
  // The filter picks the system calls that take a file name, so each probe leaves a line in the
  // log carrying the path it tried.
  const std::string log = testing::syscalls_during("trace=%file", [&] { EXPECT_EQ(resolve_icon("absent-icon", f.roots), std::nullopt); });
  std::size_t themes = 0, pixmaps = 0, others = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Calls that do not mention the icon belong to other work in the traced process and are not
    // counted.
    if (line.find("absent-icon") == std::string::npos) continue;
    // Theme paths have an apps folder before the name and the pixmap path does not, so the two
    // tests cannot overlap. A probe for pixmaps/absent-icon.svg would match neither and be counted
    // among the others.
    if (line.find("/apps/absent-icon.") != std::string::npos) ++themes;
    else if (line.find("pixmaps/absent-icon.png") != std::string::npos) ++pixmaps;
    else ++others;
  }
  EXPECT_EQ(themes, 24u) << log;
  EXPECT_EQ(pixmaps, 1u) << log;
  EXPECT_EQ(others, 0u) << log;
}

TEST(LauncherDiscovery, RowsSortByRecencyThenFullyLowerCasedName) {
  Fixture f;
  const std::string zed = f.dir.write("system/zed.desktop", entry("zed", "Icon=zed\n"));
  f.dir.write("icons/Adwaita/scalable/apps/zed.svg", "<svg/>");
  f.dir.write("system/b.desktop", entry("Ärger"));
  f.dir.write("system/c.desktop", entry("apple"));
  f.dir.write("system/d.desktop", entry("Banana"));
  // Nothing was launched from this state folder, so names alone decide. By raw bytes "Banana"
  // (0x42) would precede "apple" (0x61); lower-cased, apple comes first.
  const auto rows = f.applications();
  ASSERT_EQ(rows.size(), 4u);
  // "ärger" sorts after "banana" bytewise once lower-cased.
  EXPECT_EQ(rows[0].name, "apple");
  EXPECT_EQ(rows[1].name, "Banana");
  EXPECT_EQ(rows[2].name, "zed");
  EXPECT_EQ(rows[3].name, "Ärger");
  EXPECT_EQ(rows[2].icon, f.dir / "icons/Adwaita/scalable/apps/zed.svg");
  EXPECT_EQ(rows[2].detail, "");
  EXPECT_EQ(path_of(rows[2]), zed);
}

TEST(LauncherDiscovery, LaunchingGoesThroughGioAndKeepsTheRecencyList) {
  Fixture f;
  // The desktop opener stand-in answers as gio and logs its arguments.
  const std::string bin = f.dir / "bin";
  fs::create_directories(bin);
  fs::create_symlink(HALVO_DESKTOP_OPENER_STAND_IN, bin + "/gio");
  const std::string log_dir = f.dir / "calls";
  fs::create_directories(log_dir);
  // Copied into a string because setenv may invalidate the pointer getenv returned. An unset PATH
  // becomes empty text, since a string cannot be built from a null pointer.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  ::setenv("DESKTOP_OPENER_STAND_IN_DIR", log_dir.c_str(), 1);

  // The names run against the launch order: sorted by name alone, Alpha would lead, so Zulu in
  // first place can only come from the recorded launch.
  const std::string first = f.dir.write("system/first.desktop", entry("Zulu"));
  const std::string second = f.dir.write("system/second.desktop", entry("Alpha"));
  ASSERT_TRUE(launch_application(f.state, first).has_value());
  std::ifstream calls(log_dir + "/calls");
  std::string line;
  std::getline(calls, line);
  EXPECT_EQ(line, "gio\tlaunch\t" + first + "\ttoken=");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Zulu", "Alpha"}));
  ASSERT_TRUE(launch_application(f.state, second).has_value());
  ASSERT_TRUE(launch_application(f.state, first).has_value());
  // Launching the first entry again moves it to the front without leaving a second copy behind.
  EXPECT_EQ(read_recency(f.state), (std::vector<std::string>{first, second}));

  // The 129th distinct launch drops the oldest.
  for (int n = 0; n < 127; ++n) ASSERT_TRUE(launch_application(f.state, fmt_path(n)).has_value());
  // The list held first and second, and 127 new paths make 129 distinct ones. The oldest, second,
  // drops out, leaving 128 with first at the end.
  auto recency = read_recency(f.state);
  ASSERT_EQ(recency.size(), kMaxRecentApplications);
  EXPECT_EQ(recency.front(), fmt_path(126));
  EXPECT_EQ(recency.back(), first);
  ASSERT_TRUE(launch_application(f.state, fmt_path(127)).has_value());
  recency = read_recency(f.state);
  ASSERT_EQ(recency.size(), kMaxRecentApplications);
  EXPECT_EQ(recency.back(), fmt_path(0));

  // A failing gio is the launch's error, and the list is left alone.
  f.dir.write("calls/gio.status", "4\n");
  EXPECT_EQ(launch_application(f.state, second), std::unexpected(std::string(kLaunchFailed)));
  // The second entry had already dropped out of the list, so had the failed launch been recorded
  // it would now stand at the front.
  EXPECT_EQ(read_recency(f.state).front(), fmt_path(127));
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(LauncherDiscovery, NotesAndTemplatesListNewestFirst) {
  Fixture f;
  const std::string older = f.dir.write("notes/older.md", "a");
  const std::string newer = f.dir.write("notes/newer.txt", "b");
  f.dir.write("notes/skipped.pdf", "c");
  fs::create_directories(f.dir / "notes/folder.md");
  // Set by hand because files written moments apart could carry equal or nearly equal times, which
  // would leave the order to chance.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(older, now - std::chrono::hours(2));
  fs::last_write_time(newer, now - std::chrono::hours(1));
  // The same folder is given twice and one does not exist: its files must still be listed once,
  // and the missing folder must not spoil the scan.
  const std::vector<fs::path> folders{f.dir / "notes", f.dir / "notes", f.dir / "missing"};
  const auto rows = scan(f.state, LauncherPreviewMode::TemplateFiles, folders, {}, f.roots);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "newer");
  EXPECT_EQ(rows[0].detail, newer);
  EXPECT_TRUE(rows[0].template_flag);
  EXPECT_EQ(std::get<NoteFile>(rows[1].kind).path, older);
  // The same files come back in this mode; only the flag tells a template row from a note row.
  EXPECT_FALSE(scan(f.state, LauncherPreviewMode::NoteFiles, folders, {}, f.roots)[0].template_flag);
  // Modes that are not scanned hand back what the caller prepared.
  std::vector<LauncherPreviewItem> prepared{{"Home", "/home", std::nullopt, Folder{"/home"}, false}};
  EXPECT_EQ(scan(f.state, LauncherPreviewMode::Folders, folders, prepared, f.roots)[0].name, "Home");
}

TEST(LauncherDiscovery, TemplatesAreReadWhenRegularAndAtMost64KiB) {
  testing::TempDir dir;
  const std::string exact = dir.write("exact.md", std::string(65'536, 'x'));
  const std::string over = dir.write("over.md", std::string(65'537, 'x'));
  // Neither byte can occur in valid UTF-8, so the content is refused although the file is small
  // and regular.
  const std::string invalid = dir.write("invalid.md", "\xff\xfe");
  ASSERT_EQ(::mkfifo((dir / "fifo.md").c_str(), 0600), 0);
  // A failed read turns into empty text here, so it shows up as a size of 0 rather than as an
  // exception.
  EXPECT_EQ(read_template(exact).value_or("").size(), 65'536u);
  EXPECT_EQ(read_template(over), std::unexpected(std::string(kTemplateTooLarge)));
  // Pipes and devices give the same message as an oversized file, so a caller cannot tell the two
  // cases apart.
  EXPECT_EQ(read_template(dir / "fifo.md"), std::unexpected(std::string(kTemplateTooLarge)));
  EXPECT_EQ(read_template("/dev/zero"), std::unexpected(std::string(kTemplateTooLarge)));
  EXPECT_FALSE(read_template(invalid).has_value());
  EXPECT_FALSE(read_template(dir / "absent.md").has_value());
}

}  // namespace discovery_test
}  // namespace
}  // namespace halvo::launcher_preview
