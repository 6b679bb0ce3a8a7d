#include "glaze/platform/linux/desktop/opener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "glaze/app/executor.h"
#include "glaze/platform/linux/desktop/tests/desktop_fixture.h"
#include "testing/glaze/threaded_dispatcher.h"
#include "testing/wait_for.h"

namespace glaze::desktop {
namespace {
namespace opener_test {

using halvo::testing::SessionBus;
using halvo::testing::TempDir;
using testing::OpenerStandIns;
using testing::PortalStandIn;
using Kind = OpenOutcome::Kind;

// In the order in which the openers are expected to be tried; the cases further down drop names
// from the front to reach the next one.
const std::vector<std::string> kAllOpeners = {"xdg-open", "gio", "gnome-open", "kde-open"};

OpenOutcome open_uri_now(const std::string& url, const std::optional<std::string>& token) {
  return testing::drive(open_uri_attempt(url, token));
}
OpenOutcome reveal_path_now(const std::filesystem::path& path, const std::optional<std::string>& token) {
  return testing::drive(reveal_path_attempt(path, token));
}
OpenOutcome open_with_system_now(const std::filesystem::path& path) { return testing::drive(open_with_system_attempt(path)); }

TEST(DesktopOpener, PortalAnswerEndsTheAttemptEvenWhenCancelled) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  // Response code 1 is the portal's answer for a request the user cancelled.
  PortalStandIn portal(bus, R"({"interfaces": ["OpenURI"], "responses": {"OpenURI": {"code": 1}}})");
  ASSERT_TRUE(portal.started());
  // All openers are installed although none may run: an empty call list then shows that they were
  // passed over, not that none was found.
  OpenerStandIns openers(kAllOpeners);
  EXPECT_EQ(open_uri_now("https://example.org/a b", std::string("token-1")).kind, Kind::PortalAnswered);
  EXPECT_TRUE(openers.calls().empty());
  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The space in the URL must arrive percent-encoded.
  EXPECT_NE(calls[0].find(R"("https://example.org/a%20b")"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find(R"("activation_token": "token-1")"), std::string::npos) << calls[0];
  EXPECT_EQ(calls[0].find("writeable"), std::string::npos) << calls[0];
}

TEST(DesktopOpener, WithoutPortalTheOpenersAreTriedInOrder) {
  struct Case {
    std::vector<std::string> installed;
    std::string expected_line;  // empty: nothing starts
  };
  // A recorded call is the program name, its arguments and the token, joined by tabs. The
  // arguments differ by program: gio needs its subcommand "open", and kde-open gets "--" before
  // the URL.
  const Case cases[] = {
      {kAllOpeners, "xdg-open\tmailto:someone@example.org\ttoken="},
      {{"gio", "gnome-open", "kde-open"}, "gio\topen\tmailto:someone@example.org\ttoken="},
      {{"gnome-open", "kde-open"}, "gnome-open\tmailto:someone@example.org\ttoken="},
      {{"kde-open"}, "kde-open\t--\tmailto:someone@example.org\ttoken="},
      {{}, ""},
  };
  SessionBus bus;  // a bus without any portal on it
  ASSERT_TRUE(bus.running());
  for (const auto& c : cases) {
    OpenerStandIns openers(c.installed);
    auto outcome = open_uri_now("mailto:someone@example.org", std::nullopt);
    auto calls = openers.calls();
    if (c.expected_line.empty()) {
      EXPECT_EQ(outcome.kind, Kind::NothingStarted);
      EXPECT_TRUE(calls.empty());
      continue;
    }
    EXPECT_EQ(outcome.kind, Kind::ProgramStarted);
    // Exactly one call: once a program has started, the ones after it are not tried as well.
    ASSERT_EQ(calls.size(), 1u) << c.expected_line;
    EXPECT_EQ(calls[0], c.expected_line);
  }
}

TEST(DesktopOpener, FailingOpenerStillCountsAndCarriesTheToken) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  OpenerStandIns openers(kAllOpeners);
  // The exit status does not change the outcome. xdg-open ends with 4, yet the attempt counts as
  // started and gio is not called after it.
  openers.set_status("xdg-open", 4);
  EXPECT_EQ(open_uri_now("https://example.org/", std::string("tok")), (OpenOutcome{Kind::ProgramStarted, "xdg-open"}));
  auto calls = openers.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "xdg-open\thttps://example.org/\ttoken=tok");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(DesktopOpener, TextWithoutSchemeIsRefused) {
  OpenerStandIns openers(kAllOpeners);
  // Refused is distinct from NothingStarted, which stands for a valid URL that found no program.
  EXPECT_EQ(open_uri_now("plain words", std::nullopt).kind, Kind::Refused);
  EXPECT_TRUE(openers.calls().empty());
}

TEST(DesktopOpener, RevealOpensTheDirectoryOfAFileOrTheDirectoryItself) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  TempDir dir;
  std::string file = dir.write("notes/a.md", "x");
  std::string notes = dir / "notes";
  OpenerStandIns openers(kAllOpeners);
  EXPECT_EQ(reveal_path_now(file, std::nullopt).kind, Kind::ProgramStarted);
  EXPECT_EQ(reveal_path_now(notes, std::nullopt).kind, Kind::ProgramStarted);
  EXPECT_EQ(reveal_path_now(dir / "missing", std::nullopt).kind, Kind::Refused);
  auto calls = openers.calls();
  // Three reveals but two calls: the missing path is refused before any opener runs.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "xdg-open\t" + notes + "\ttoken=");
  EXPECT_EQ(calls[1], "xdg-open\t" + notes + "\ttoken=");
}

TEST(DesktopOpener, RevealGoesToThePortalWithAnOpenHandle) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  PortalStandIn portal(bus, R"({"interfaces": ["OpenURI"]})");
  ASSERT_TRUE(portal.started());
  TempDir dir;
  std::string file = dir.write("a.md", "x");
  OpenerStandIns openers(kAllOpeners);
  EXPECT_EQ(reveal_path_now(file, std::nullopt).kind, Kind::PortalAnswered);
  EXPECT_TRUE(openers.calls().empty());
  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The first argument is the empty parent window; the second shows that the portal received a
  // file descriptor instead of a path.
  EXPECT_NE(calls[0].find(R"("method": "OpenDirectory", "args": ["", "fd")"), std::string::npos) << calls[0];
}

TEST(DesktopOpener, OpenWithSystemPassesAnAbsolutePathAndSkipsThePortal) {
  SessionBus bus;
  ASSERT_TRUE(bus.running());
  PortalStandIn portal(bus, R"({"interfaces": ["OpenURI"]})");
  ASSERT_TRUE(portal.started());
  OpenerStandIns openers(kAllOpeners);
  TempDir dir;
  // Handed over as it stands, this name would read as options to the opener; the absolute path
  // begins with a slash and cannot.
  dir.write("-rf", "x");
  auto cwd = std::filesystem::current_path();
  // The relative name resolves against the working directory, which is restored before the first
  // check so that a failed assertion cannot leave the process in a removed folder.
  std::filesystem::current_path(dir.path());
  auto outcome = open_with_system_now("-rf");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(outcome.kind, Kind::ProgramStarted);
  auto calls = openers.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "xdg-open\t" + dir / "-rf" + "\ttoken=");
  // The portal offers OpenURI here, so the empty list shows a deliberate bypass.
  EXPECT_TRUE(portal.calls().empty());
}

TEST(DesktopOpener, PlatformOperationsRunAsBackgroundTasks) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  OpenerStandIns openers(kAllOpeners);
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(2);
  BackgroundExecutor background(dispatcher);
  open_uri_internal(background, "https://example.org/x", std::nullopt);
  open_with_system(background, "/tmp");
  // This call has no outcome to inspect; its refusal shows as the absence of a third opener call.
  open_uri_internal(background, "no scheme here", std::nullopt);
  EXPECT_TRUE(halvo::testing::wait_for([&] { return openers.calls().size() >= 2; }));
  dispatcher->shut_down();
  // Counted again after the shut-down, because the wait above already ends at two calls and would
  // not notice a later one.
  EXPECT_EQ(openers.calls().size(), 2u);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A started opener is awaited without its worker, and reaped once it ends: with the only worker
// free, other background work runs while the opener is still running.
TEST(DesktopOpener, AWaitedOpenerHoldsNoWorkerAndIsReaped) {
  TempDir dir;
  const std::string pid_file = dir / "pid";
  const std::string go_file = dir / "go";
  // The script writes its process id to a side file and renames it, so a reader sees either no
  // file or the complete id. It then loops until the go file exists, which keeps the opener
  // running for as long as the test needs.
  std::string opener = dir.write("bin/xdg-open", "#!/bin/sh\necho $$ > " + pid_file + ".part && mv " + pid_file +
                                                     ".part " + pid_file + "\nwhile [ ! -e " + go_file +
                                                     " ]; do sleep 0.02; done\n");
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  // Copied into a string because setenv may invalidate the pointer getenv returned. The old PATH
  // stays behind the new folder so that the script still finds mv and sleep.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir / "bin" + ":" + saved_path).c_str(), 1);
  // With a single worker, a wait that occupied it would keep the task spawned below from running
  // until the opener ended.
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(1);
  BackgroundExecutor background(dispatcher);
  // The target does not exist, which is no matter here: the script ignores its arguments.
  open_with_system(background, dir / "target");
  std::string pid;
  EXPECT_TRUE(halvo::testing::wait_for([&] { return !(pid = testing::read_file(pid_file)).empty(); }));
  std::atomic<bool> ran{false};
  background.spawn([&ran] { ran = true; }).detach();
  EXPECT_TRUE(halvo::testing::wait_for([&] { return ran.load(); }));
  // Lets the script leave its loop and end.
  dir.write("go", "");
  // For example "4711" plus a newline becomes "4711", giving /proc/4711. An empty id has to be
  // ruled out in the check below, since /proc/ itself exists.
  if (!pid.empty()) pid.pop_back();  // the line end
  // A child that ended but was not reaped keeps its entry in /proc.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return !pid.empty() && !std::filesystem::exists("/proc/" + pid); }));
  dispatcher->shut_down();
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace opener_test
}  // namespace
}  // namespace glaze::desktop
