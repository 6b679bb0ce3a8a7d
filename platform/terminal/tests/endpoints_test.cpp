// Endpoint paths, private directories, the helper start and discovery's refusals.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/terminal/compatibility.h"
#include "platform/terminal/endpoints.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/line_server.h"
#include "testing/temp_dir.h"

namespace halvo::terminal {
namespace {
namespace endpoints_test {

namespace fs = std::filesystem;
using halvo::testing::TempDir;
using testing::EnvScope;

TEST(EndpointPathTest, VariableThenRuntimeDirectoryThenHome) {
  // The lookup order is walked by removing one variable at a time, so each expectation relies on
  // the removals before it. TOLV_SOCKET gives the whole path, while the other two give a base
  // under which a directory and the file name are added.
  EnvScope env;
  env.set("TOLV_SOCKET", "/x/tolv.sock");
  env.set("XDG_RUNTIME_DIR", "/run/user/5");
  env.set("HOME", "/home/u");
  env.set("HALVO_SESSION_DAEMON_EXE", halvo::testing::built_program("tolv-daemon"));
  EXPECT_EQ(endpoint_path("TOLV_SOCKET", "tolv.sock"), fs::path("/x/tolv.sock"));
  env.set("TOLV_SOCKET", std::nullopt);
  EXPECT_EQ(endpoint_path("TOLV_SOCKET", "tolv.sock"), fs::path("/run/user/5/halvo-tolv/tolv.sock"));
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(endpoint_path("TOLV_SOCKET", "tolv.sock"), fs::path("/home/u/.local/state/halvo/tolv/tolv.sock"));
  env.set("HOME", std::nullopt);
  EXPECT_FALSE(endpoint_path("TOLV_SOCKET", "tolv.sock"));
  EXPECT_EQ(discover_backend().error().display(), "TOLV discovery requires the user home directory");
}

TEST(PrivatePathTest, RefusesWhatAnotherUserCouldReplace) {
  for (const char* bad : {"", "relative/tolv.sock", "/a/../tolv.sock"})
    EXPECT_EQ(check_private_path(bad).error().display(), "TOLV paths must be absolute without traversal") << bad;
  // A single dot stays in the same directory, so it is no traversal and the path passes.
  EXPECT_TRUE(check_private_path("/a/./b"));

  TempDir dir;  // under /tmp, whose sticky bit lets it pass
  const fs::path open = dir / "open";
  ::mkdir(open.c_str(), 0755);
  EXPECT_EQ(ensure_private_dir(open, false).error().display(),
            "TOLV endpoint and state directories must be private to their owner");
  const fs::path shared = dir / "shared";
  ::mkdir(shared.c_str(), 0700);
  ::chmod(shared.c_str(), 0777);
  ::mkdir((shared / "inner").c_str(), 0700);
  // The inner directory is itself 0700, but anyone may write to its 0777 parent and so could
  // rename it and put another in its place. The check therefore has to cover the ancestors too.
  EXPECT_EQ(ensure_private_dir(shared / "inner", false).error().display(),
            "TOLV directory ancestry permits foreign replacement");
  ::chmod(shared.c_str(), 01777);
  // With the sticky bit, users who own neither the entry nor the parent can't rename or remove it,
  // so the same tree now passes.
  EXPECT_TRUE(ensure_private_dir(shared / "inner", false));
  ::symlink((shared / "inner").c_str(), (dir / "link").c_str());
  // The link's target has just passed, so this refusal is due to the link alone.
  EXPECT_EQ(ensure_private_dir(dir / "link", false).error().display(),
            "TOLV directory path contains a link or non-directory");

  const fs::path deep = dir / "a/b/c";
  // None of a, a/b and a/b/c exists yet. Passing true makes the whole chain, and each level has to
  // come out private, not just the last.
  ASSERT_TRUE(ensure_private_dir(deep, true));
  for (const fs::path& p : {fs::path(dir / "a"), fs::path(dir / "a/b"), deep}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
    // those would fail the comparison as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }

  // Mode 0600 and a private parent leave only the file type to object to: this is a regular file,
  // not a socket.
  const std::string file = dir.write("a/plain.sock", "x", 0600);
  EXPECT_EQ(connect_authenticated(file).error().display(), "TOLV socket must be an owner-only actual Unix socket");
}

// Helper stand-ins: shell scripts that exit, never bind, or bind late.
class HelperStartTest : public ::testing::Test {
 protected:
  // Writes an executable shell script into the test's directory and returns its path, ready to be
  // passed to start_helper.
  std::string stand_in(const std::string& name, const std::string& body) {
    return dir_.write(name, "#!/bin/sh\n" + body + "\n", 0755);
  }
  TempDir dir_;
  // Has to follow dir_, whose path its initializer uses. Only the path is formed here; a test that
  // puts a file in the run directory before any helper starts has to make that directory itself.
  fs::path socket_ = fs::path(dir_ / "run") / "tolv.sock";
};

TEST_F(HelperStartTest, HelperThatExitsIsReportedWithItsStatus) {
  const auto helper = stand_in("exits", "exit 1");
  // Nothing ever binds the socket here, so the exit status is what gets reported.
  auto started = start_helper(helper, socket_, std::nullopt, std::nullopt, connect_tolv_owner);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "included " + helper +
                                           " startup failed (exit status: 1); existing owners and state were preserved");
}

TEST_F(HelperStartTest, AStaleSocketIsReplacedByANewHelperAndAForeignFileIsNot) {
  ASSERT_TRUE(ensure_private_dir(socket_.parent_path(), true));
  {
    halvo::testing::LineServer closed(socket_, [](const std::string&) { return std::vector<std::string>{}; });
  }  // the socket file stays, with nothing listening, as a killed helper leaves it
  std::ofstream(socket_.native(), std::ios::app);
  auto started = start_helper(halvo::testing::built_program("tolv-daemon"), socket_, std::nullopt, std::nullopt,
                              connect_tolv_owner);
  ASSERT_TRUE(started) << started.error().display();
  // The result of start_helper is a client, so the daemon is asked for its own process id, which
  // is needed to stop it when the test ends.
  auto info = started->request("daemon.info", json::Value::object({}));
  ASSERT_TRUE(info);
  ::kill(static_cast<pid_t>(info->find("pid")->as_unsigned()), SIGTERM);

  // Anything but a refused connection is still reported, and nothing starts.
  const auto marker = dir_ / "started";
  // This helper would create the marker file if it ran, so the missing marker below shows that it
  // was not launched.
  const auto helper = stand_in("marks", "touch " + marker);
  const fs::path plain = dir_.write("run/plain.sock", "x", 0600);
  auto refused = start_helper(helper, plain, std::nullopt, std::nullopt, connect_tolv_owner);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "TOLV socket must be an owner-only actual Unix socket");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(HelperStartTest, HelperThatBindsLateIsWaitedFor) {
  // The escaped "$@" hands the script's own arguments on to the daemon. With exec the daemon takes
  // over the shell's process, so the process that was started is still the one that binds, about
  // 0.3 s later.
  const auto helper =
      stand_in("late", "sleep 0.3; exec " + halvo::testing::built_program("tolv-daemon") + " \"$@\"");
  auto started = start_helper(helper, socket_, std::nullopt, std::nullopt, connect_tolv_owner);
  ASSERT_TRUE(started) << started.error().display();
  auto info = started->request("daemon.info", json::Value::object({}));
  ASSERT_TRUE(info);
  ::kill(static_cast<pid_t>(info->find("pid")->as_unsigned()), SIGTERM);
}

TEST_F(HelperStartTest, HelperThatLosesToAnotherStartIsNotAFailure) {
  // Ours exits because another process's helper took the socket; that one serves.
  const auto helper = stand_in(
      "loses", "(sleep 0.2; exec " + halvo::testing::built_program("tolv-daemon") + " \"$@\") & exit 1");
  // The script exits with 1 at once while its background part binds about 0.2 s later. The same
  // exit status is a failure in the first test of this class, where no socket appears; here the
  // exit alone must not end the attempt.
  auto started = start_helper(helper, socket_, std::nullopt, std::nullopt, connect_tolv_owner);
  ASSERT_TRUE(started) << started.error().display();
  auto info = started->request("daemon.info", json::Value::object({}));
  ASSERT_TRUE(info);
  ::kill(static_cast<pid_t>(info->find("pid")->as_unsigned()), SIGTERM);
}

TEST_F(HelperStartTest, HelperThatNeverBindsTimesOut) {
  // The process stays alive and silent, so neither an exit nor a connection can end the wait
  // early.
  const auto helper = stand_in("silent", "exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  auto started = start_helper(helper, socket_, std::nullopt, std::nullopt, connect_tolv_owner);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(),
            "included terminal owner did not publish a compatible authenticated endpoint; existing owners and state "
            "were preserved");
  // Shows that the error came from waiting out the whole deadline, measured on a clock that time
  // adjustments don't move.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kHelperStartDeadline);
}

TEST(DiscoveryRefusalTest, SocketAndExecutableChecksComeFirst) {
  TempDir dir;
  EnvScope env;
  ::mkdir((dir / "run").c_str(), 0700);
  env.set("HOME", dir.path());
  env.set("XDG_RUNTIME_DIR", dir / "run");
  env.set("HALVO_JUX_SOCKET", std::nullopt);
  env.set("HALVO_SESSION_DAEMON_EXE", halvo::testing::built_program("tolv-daemon"));

  const std::string base = dir / "run/";
  // Pads the name to exactly 107 bytes: a base of 20 bytes gets 87 letters. On Linux a socket
  // address has 108 bytes for the path, which leaves 107 beside the closing NUL, so the extra "x"
  // below is one too many.
  const std::string long107 = base + std::string(107 - base.size(), 's');
  env.set("TOLV_SOCKET", long107 + "x");
  EXPECT_EQ(discover_backend().error().display(), "TOLV socket pathname is invalid or too long");
  env.set("TOLV_SOCKET", dir / "run/same.sock");
  // The two spellings differ as text but name one file, so the paths can't be compared as plain
  // strings.
  env.set("HALVO_JUX_SOCKET", dir / "run/./same.sock");
  EXPECT_EQ(discover_backend().error().display(), "TOLV backend and JUX supervisor require distinct sockets");
  env.set("HALVO_JUX_SOCKET", std::nullopt);

  // A link to a valid helper is refused; a helper without its supervisor beside it too, before
  // anything is started.
  ::symlink(halvo::testing::built_program("tolv-daemon").c_str(), (dir / "link").c_str());
  env.set("HALVO_SESSION_DAEMON_EXE", dir / "link");
  EXPECT_EQ(discover_backend().error().display(),
            "Invalid TOLV frame: included terminal helper must be an absolute regular file");
  const std::string lone = dir.write("lone/tolv-daemon", "#!/bin/sh\n", 0755);
  env.set("HALVO_SESSION_DAEMON_EXE", lone);
  auto refused = discover_backend();
  ASSERT_FALSE(refused);
  // The helper passes as a regular executable file; ENOENT is for the supervisor that is not
  // beside it.
  EXPECT_TRUE(refused.error().is_io(ENOENT)) << refused.error().display();
  EXPECT_FALSE(fs::exists(dir / "run/same.sock"));
  // The length bound itself: 107 bytes pass the check (the supervisor check then fails).
  env.set("TOLV_SOCKET", long107);
  // Any other error will do, since only the length check is of interest here.
  EXPECT_NE(discover_backend().error().display(), "TOLV socket pathname is invalid or too long");
}

}  // namespace endpoints_test
}  // namespace
}  // namespace halvo::terminal
