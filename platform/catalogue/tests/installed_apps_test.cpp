/*
 * Checks how desktop entries become the list of installed applications, one stage at a time:
 * environment variables to folders, entry text to an accepted name, folders to a sorted list, and
 * the list to a running writer. The file tests lay out small entry trees in a temporary folder and
 * compare the result or the exact error message. The last test shares the writer's state with the
 * writer itself, so it reads that state under the names lock and waits for the publication instead
 * of expecting it at once.
 */
#include "platform/catalogue/installed_apps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/catalogue/database.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue::apps {
namespace {
namespace installed_apps_test {

using halvo::testing::TempDir;
using halvo::testing::wait_for;
namespace fs = std::filesystem;

const char kEntry[] = "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %f\n";

// Missing parent folders are made and an existing file is replaced. The stream is a temporary that
// closes at the end of its statement, so the content is on its way to readers before this returns.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string application(const std::string& name) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=run\n";
}

TEST(InstalledApplications, FoldersFollowTheDataDirectoryVariables) {
  using Folders = std::vector<std::string>;
  struct Case {
    ApplicationEnvironment environment;
    Folders folders;
  };
  // The values are the home folder, the data home and the list of data directories. A relative or
  // empty data home falls back to .local/share under home, and relative or empty parts of the list
  // are dropped: "/opt/a::relative:/opt/b" leaves two folders. An empty list gives no system
  // folders, while an unset one gives the two defaults.
  const Case cases[] = {
      {{"/home/u", std::nullopt, std::nullopt},
       {"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
      {{"/home/u", "relative/data", ""}, {"/home/u/.local/share/applications"}},
      {{"/home/u", "", "/opt/a::relative:/opt/b"},
       {"/home/u/.local/share/applications", "/opt/a/applications", "/opt/b/applications"}},
      {{"/home/u", "/data", "/usr/share"}, {"/data/applications", "/usr/share/applications"}},
  };
  for (const auto& c : cases) {
    auto folders = application_folders(c.environment);
    ASSERT_TRUE(folders) << folders.error().message;
    EXPECT_EQ(*folders, c.folders);
  }
  // The home folder is required even when the data home is given and no folder would be derived
  // from it.
  auto homeless = application_folders({std::nullopt, "/data", std::nullopt});
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().message, "Home directory is unavailable");
}

TEST(InstalledApplications, OnlyShownRunnableApplicationEntriesAreAccepted) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
  };
  // Spaces and carriage returns around a value are trimmed, so an Exec of blanks counts as
  // missing. Keys count only inside the main group, which is why a Name under [Other] does not
  // help and a NoDisplay in an action group does not hurt. Name[de] is not Name. Hidden=true holds
  // even when Hidden=false follows, unlike Name, where the last value wins.
  const Case cases[] = {
      {kEntry, "Editor"},
      {"[Desktop Entry]\r\n  Type=Application  \r\nName=A\r\nExec=a\r\n", "A"},
      {"[Desktop Entry]\nType=Application\nName=A\nExec=   \n", std::nullopt},
      {"[Desktop Entry]\nType=Application\nName=A\nExec=a\nNoDisplay=true\n", std::nullopt},
      {"[Desktop Entry]\nType=Application\nName=A\nExec=a\nHidden=true\nHidden=false\n", std::nullopt},
      {"[Desktop Entry]\nType=Link\nName=A\nExec=a\n", std::nullopt},
      {"[Desktop Entry]\nType=Application\nExec=a\n[Other]\nName=A\n", std::nullopt},
      {"[Desktop Entry]\nType=Application\nName[de]=A\nExec=a\n", std::nullopt},
      // A comment or a line without "=" keeps the group open; a later Name replaces the first.
      {"[Desktop Entry]\nType=Application\n# note\nno equals sign\nName=A\nName=B\nExec=a\n", "B"},
      {"[Desktop Entry]\nType=Application\nName=A\nExec=a\n[Desktop Action new]\nNoDisplay=true\n", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted_entry_name(c.text), c.name) << c.text;
}

TEST(InstalledApplications, TheEarlierFolderWinsAndOnlyRegularDesktopFilesCount) {
  TempDir dir;
  std::string user = dir / "user/applications", system = dir / "system/applications";
  write(user + "/editor.desktop", kEntry);
  // A refused entry still claims its ID: this one keeps the system's hidden.desktop out of the
  // list, so a user can switch an application off.
  write(user + "/hidden.desktop", "[Desktop Entry]\nType=Application\nName=H\nExec=h\nNoDisplay=true\n");
  write(system + "/editor.desktop", application("System editor"));
  write(system + "/hidden.desktop", application("System hidden"));
  write(system + "/kde/org.x.desktop", application("X"));
  write(system + "/notes.txt", application("Not an entry"));
  write(system + "/.desktop", application("No stem"));
  // Neither the link nor the folder made next may appear in the result, although both names end in
  // .desktop.
  fs::create_symlink(system + "/kde/org.x.desktop", system + "/linked.desktop");
  fs::create_directory(system + "/folder.desktop");
  // The folder that does not exist is passed over without an error.
  auto apps = read_installed_applications({user, dir / "missing/applications", system});
  ASSERT_TRUE(apps) << apps.error().message;
  // An entry in a subfolder gets an ID with the separator turned into a dash: kde/org.x.desktop
  // becomes kde-org.x.desktop.
  std::vector<InstalledApp> expected = {{"editor.desktop", "Editor", user + "/editor.desktop"},
                                                {"kde-org.x.desktop", "X", system + "/kde/org.x.desktop"}};
  EXPECT_EQ(*apps, expected);
}

TEST(InstalledApplications, ReadingIsAllOrNothingWithinItsBounds) {
  TempDir dir;
  std::string folder = dir / "applications";
  // Exactly the bound is read; the name line comes last.
  std::string body = std::string(kEntry);
  // The 7 is the newline plus the six characters of "Name=Z", which makes the total exactly the
  // bound. kEntry ends in a newline, so the filler forms one comment line of its own.
  std::string padded = body + std::string(kMaxDesktopEntryBytes - body.size() - 7, '#') + "\nName=Z";
  ASSERT_EQ(padded.size(), kMaxDesktopEntryBytes);
  write(folder + "/big.desktop", padded);
  auto read = read_installed_applications({folder});
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 1u);
  // Z replaces Editor only if the very last bytes were read.
  EXPECT_EQ(read->front().name, "Z");
  // One byte over the bound fails the whole read; the entry is not merely left out.
  write(folder + "/big.desktop", padded + "x");
  read = read_installed_applications({folder});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Application entry is too large: " + folder + "/big.desktop");
  fs::remove(folder + "/big.desktop");

  // 4096 accepted publish; one more candidate fails before it is opened, accepted or not.
  for (std::size_t i = 0; i < kMaxInstalledApplications; ++i)
    write(folder + "/" + std::to_string(i) + ".desktop", application("A" + std::to_string(i)));
  read = read_installed_applications({folder});
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->size(), kMaxInstalledApplications);
  // IDs sort as text, so 10.desktop comes before 2.desktop although the files were written in
  // number order.
  EXPECT_TRUE(std::is_sorted(read->begin(), read->end(), [](auto& a, auto& b) { return a.id < b.id; }));
  write(folder + "/sub/z.desktop", "not an entry");
  read = read_installed_applications({folder});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Installed application catalogue exceeds 4096 entries");

  std::string odd = dir / "odd/applications";
  // The byte 0xff cannot occur in UTF-8, so this file name cannot become an ID.
  write(odd + "/bad\xff.desktop", kEntry);
  read = read_installed_applications({odd});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Application ID is not UTF-8");
  // A path that exists but is not a folder is an error, unlike a missing one.
  write(odd + "/file", "");
  read = read_installed_applications({odd + "/file"});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Cannot read installed applications " + odd + "/file: Not a directory");
}

// The refresh reaches the running writer, which publishes the list; a refresh that finds a
// newer publication sends nothing; once the writer has stopped the send fails and says so.
TEST(InstalledApplications, RefreshPublishesThroughTheWriter) {
  TempDir dir;
  write(dir / "home/.local/share/applications/editor.desktop", kEntry);
  write(dir / "system/applications/viewer.desktop", application("Viewer"));
  fs::create_directories(dir / "db");
  // The names builder passed in fails if called and the pressure callback reports default values,
  // so only the applications path is exercised here.
  auto opened = service::open_writer(
      dir / "db/object-catalogue.sqlite",
      [](auto&&...) -> Result<HelperReply> { return fail("no names build in this test"); },
      [] { return throttle::IndexingPressure{}; });
  ASSERT_TRUE(opened) << opened.error().message;
  auto& writer = *opened;
  ApplicationEnvironment environment{dir / "home", std::nullopt, dir / "system"};
  ASSERT_TRUE(refresh_installed_applications(writer, environment));
  EXPECT_EQ(writer.published_applications->load(), 1u);
  // The snapshot appears some time after the refresh returns. The lock lives inside the lambda, so
  // it is released between polls and the writer can get in.
  ASSERT_TRUE(wait_for([&] {
    std::shared_lock lock(writer.names->lock);
    return writer.names->apps_snapshot && !writer.names->apps_pending;
  }));
  {
    std::shared_lock lock(writer.names->lock);
    // One application comes from the home folder and one from the system folder.
    EXPECT_EQ(writer.names->apps_snapshot->location_count(), 2u);
    EXPECT_FALSE(writer.names->apps_error);
  }

  // A stored 10 stands for a newer list already published. The next publication takes number 2,
  // finds 10 ahead of it, and returns success without leaving anything pending.
  writer.published_applications->store(10);
  ASSERT_TRUE(publish_installed_applications(writer, {}));
  EXPECT_EQ(writer.applications_generation->load(), 2u);
  {
    std::shared_lock lock(writer.names->lock);
    EXPECT_FALSE(writer.names->apps_pending);
  }

  writer.service.stop();
  // Back to 0, so the refresh is not skipped as outdated and gets as far as sending to the stopped
  // writer.
  writer.published_applications->store(0);
  auto stopped = refresh_installed_applications(writer, environment);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Catalogue worker stopped");
  std::shared_lock lock(writer.names->lock);
  // The failed send must also clear the pending mark and leave its message as the status;
  // otherwise a reader would wait for a list that never comes.
  EXPECT_FALSE(writer.names->apps_pending);
  EXPECT_EQ(writer.names->status, "Catalogue worker stopped");
}

}  // namespace installed_apps_test
}  // namespace
}  // namespace halvo::catalogue::apps
