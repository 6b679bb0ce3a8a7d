// The transport against a stand-in for ssh that logs every argument list and plays the remote
// side: it prints a runtime directory, takes the start-up line and forwards the local socket
// with socat to a scripted peer.
#include "platform/remote_desktop/transport/transport.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/remote_desktop/tests/stand_in_ssh.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::remote_desktop::transport {
namespace {
namespace transport_test {

using halvo::testing::TempDir;
using halvo::testing::wait_for;
using remote_desktop::testing::read_file;
using remote_desktop::testing::Remote;

// The arguments before the remote command in the discovery, start-up and stop calls. Whole lists
// are compared, so their order matters too; the tunnel call has a longer list of its own.
const std::vector<std::string> kBase = {"-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                                        "ConnectTimeout=8", "-o", "ServerAliveInterval=2", "-o",
                                        "ServerAliveCountMax=3", "omarchy"};

// Takes args by value, so kBase itself is not changed.
std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(RemoteTransport, OpensTheTunnelWithTheExactCommandsAndTearsItDown) {
  Remote remote;
  std::atomic<bool> cancel{false};
  auto opened = open_tunnel(cancel, remote.settings);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  // The id differs from run to run, so the names and commands expected below are built from it.
  const std::string& id = opened->session_id;
  ASSERT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(opened->session_directory, remote.path("devices"));
  const std::string unit = "halvo-eye-" + id;
  // The local socket carries only the first eight digits of the id, while the unit and the remote
  // socket carry all 24.
  const std::string local = remote.path("devices") + "/vnc-" + id.substr(0, 8) + ".sock";
  const std::string remote_socket = "/run/user/1000/" + unit + ".sock";
  EXPECT_EQ(opened->session.unit_name, unit);
  EXPECT_EQ(opened->session.remote_socket, remote_socket);

  // The RFB banner's first byte is still in the socket.
  char banner[12];
  // The set-up checks the first byte but must leave it in the socket, since the RFB reader needs
  // the whole banner. MSG_WAITALL covers a banner that arrives in pieces.
  ASSERT_EQ(::recv(opened->stream.get(), banner, sizeof banner, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(banner, 12), "RFB 003.008\n");

  struct stat log {};
  ASSERT_EQ(::stat((remote.path("devices") + "/" + unit + ".log").c_str(), &log), 0);
  // The mask drops the file type bits, leaving the permissions: the log is for its owner alone.
  EXPECT_EQ(log.st_mode & 0777, 0600u);
  struct stat directory {};
  ASSERT_EQ(::stat(remote.path("devices").c_str(), &directory), 0);
  EXPECT_EQ(directory.st_mode & 0777, 0700u);

  EXPECT_EQ(read_file(remote.path("startup")),
            "systemd-run --user --quiet --unit=" + unit +
                " --collect --property=UMask=0077 --property=RuntimeMaxSec=43200 /usr/bin/wayvnc --config=/dev/null "
                "--socket=/run/user/1000/" + unit +
                "-control.sock --unix-socket --exit-on-disconnect --disable-resizing --max-fps=60 " + remote_socket +
                "\n");
  // Called before the log is compared because the last two calls, the cancelled forward and the
  // stopped unit, come from it.
  opened->session.teardown();
  EXPECT_FALSE(std::filesystem::exists(local));

  const std::string forward = local + ":" + remote_socket;
  const std::vector<std::vector<std::string>> expected = {
      with(kBase, {"printf '/run/user/%s' \"$(id -u)\""}),
      with(kBase, {"sh -s"}),
      {"-T", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o", "ExitOnForwardFailure=yes", "-o",
       "ConnectTimeout=8", "-o", "ServerAliveInterval=2", "-o", "ServerAliveCountMax=3", "-o",
       "StreamLocalBindMask=0177", "-L", forward, "omarchy", "cat >/dev/null"},
      {"-O", "cancel", "-L", forward, "omarchy"},
      with(kBase, {"systemctl --user stop " + unit}),
  };
  // Comparing the complete log checks the order of the steps and also that no further ssh was run.
  EXPECT_EQ(remote.calls(), expected);
  // Counts the characters that reach ssh, without the C++ escapes: 6 for printf, 14 for the quoted
  // path, 10 for the quoted id call and two spaces make 32.
  EXPECT_EQ(std::string("printf '/run/user/%s' \"$(id -u)\"").size(), 32u);
}

TEST(RemoteTransport, SetUpFailuresGiveTheirMessagesAndTheLogPath) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string peer;
    std::string message;
    bool torn_down;  // the unit is stopped afterwards
  };
  // The cases follow the order of the set-up. Failures up to the discovery have started nothing
  // remotely, so nothing is stopped. From the start-up on the unit is stopped, even when the
  // start-up itself fails, since a failed ssh does not prove that no unit came up.
  const std::vector<Case> cases = {
      {"runtime directory with a line feed", {{"discovery", "/run/user/1000\n"}}, "", kNotRuntimeDirectory, false},
      {"the bare prefix", {{"discovery", "/run/user/"}}, "", kNotRuntimeDirectory, false},
      {"not digits", {{"discovery", "/run/user/10a"}}, "", kNotRuntimeDirectory, false},
      {"discovery fails", {{"discovery-status", "255"}}, "", kDiscoveryFailed, false},
      {"start-up fails", {{"startup-status", "1"}}, "", kStartFailed, true},
      {"tunnel exits", {{"tunnel-exits", ""}}, "", kTunnelExited, true},
      {"first byte is not R", {}, "printf X; sleep 5", kInvalidBanner, true},
  };
  for (const auto& c : cases) {
    // A new Remote for each case gives it an empty call log, so the last call below belongs to
    // this case.
    Remote remote;
    for (const auto& [name, value] : c.files) remote.set(name, value);
    if (!c.peer.empty()) remote.peer(c.peer);
    std::atomic<bool> cancel{false};
    auto opened = open_tunnel(cancel, remote.settings);
    ASSERT_FALSE(opened.has_value()) << c.what;
    EXPECT_EQ(opened.error().message, c.message) << c.what;
    ASSERT_TRUE(opened.error().log_path) << c.what;
    EXPECT_TRUE(opened.error().log_path->starts_with(remote.path("devices") + "/halvo-eye-")) << c.what;
    // The log exists even when discovery fails, so it must be created before the first ssh runs.
    EXPECT_TRUE(std::filesystem::exists(*opened.error().log_path)) << c.what;
    const auto calls = remote.calls();
    ASSERT_FALSE(calls.empty());
    // Checks both directions: where nothing is to be torn down, the last call is the discovery and
    // must not be a stop.
    EXPECT_EQ(calls.back().back().starts_with("systemctl --user stop halvo-eye-"), c.torn_down) << c.what;
  }
}

TEST(RemoteTransport, ReconnectsWhileTheForwardClosesAndGivesUpAfterTenSeconds) {
  Remote remote;
  // Until the flag exists the forward closes every connection, as before WayVNC listens.
  remote.peer("[ -f " + remote.path("listening") + " ] || exit 0; printf 'RFB 003.008\\n'; sleep 5");
  // The 700 ms leave time for attempts that are closed without a byte before the peer starts to
  // answer.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    remote.set("listening", "");
  });
  std::atomic<bool> cancel{false};
  auto opened = open_tunnel(cancel, remote.settings);
  // Joined before the ASSERT, which may return from the test: a thread still joinable at that
  // point would terminate the process.
  later.join();
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  opened->session.teardown();

  Remote silent;
  silent.peer("exit 0");
  const auto start = std::chrono::steady_clock::now();
  auto failed = open_tunnel(cancel, silent.settings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, kNotReady);
  // Only the lower bound is checked, because a loaded machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RemoteTransport, CancellingDuringDiscoveryKillsTheSshProcess) {
  Remote remote;
  remote.set("discovery-sleep", "");
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    wait_for([&] { return std::filesystem::exists(remote.path("discovery-pid")); });
    cancel = true;
  });
  auto opened = open_tunnel(cancel, remote.settings);
  canceller.join();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, kCancelled);
  const pid_t pid = std::stoi(read_file(remote.path("discovery-pid")));
  // Signal 0 only asks whether the process exists. A killed child that was not yet waited for
  // would still count, so this also needs the reaping.
  EXPECT_NE(::kill(pid, 0), 0) << "the discovery ssh was killed and reaped";
  EXPECT_EQ(remote.calls().size(), 1u) << "nothing was started remotely";
}

TEST(RemoteTransport, CancelledOrMalformedBeforeAnySshRuns) {
  Remote remote;
  std::atomic<bool> cancelled{true};
  EXPECT_EQ(open_tunnel(cancelled, remote.settings).error().message, kCancelled);
  std::atomic<bool> cancel{false};
  // ssh would read the first as an option because of its leading dash. The others hold a space,
  // hold a semicolon, or are empty.
  for (const char* destination : {"-oProxyCommand=touch", "host name", "host;id", ""}) {
    TransportSettings settings = remote.settings;
    settings.destination = destination;
    auto opened = open_tunnel(cancel, settings);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, kBadDestination) << destination;
  }
  TransportSettings settings = remote.settings;
  // A Unix socket path has 108 bytes on Linux. The 90 letters, a slash and the 18 characters of
  // the socket's name make 109 before the temporary directory is even counted.
  settings.session_directory = remote.path(std::string(90, 'd'));
  EXPECT_EQ(open_tunnel(cancel, settings).error().message, kPathTooLong);
  // One Remote serves all the refusals above, so this covers each of them. The call log is first
  // written when ssh runs, and a missing file reads as no calls.
  EXPECT_TRUE(remote.calls().empty());
}

TEST(RemoteTransport, SessionDirectoryMustBeAPrivateDirectoryOfTheUser) {
  TempDir dir;
  // Made here with mode 0700; an existing private one is accepted again.
  ASSERT_TRUE(open_session_directory(dir / "fresh").has_value());
  EXPECT_TRUE(open_session_directory(dir / "fresh").has_value());
  // Missing parents are made as well, with the same private mode.
  ASSERT_TRUE(open_session_directory(dir / "missing/parent").has_value());
  struct stat parent {};
  ASSERT_EQ(::stat((dir / "missing").c_str(), &parent), 0);
  EXPECT_EQ(parent.st_mode & 0777, 0700u);

  ASSERT_EQ(::mkdir((dir / "private").c_str(), 0700), 0);
  // The link leads to a directory that would be accepted by itself, so the link alone is the
  // reason for the refusal.
  ASSERT_EQ(::symlink((dir / "private").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0700), 0);
  // The mode is set with chmod because mkdir's own is cut by the umask, which could remove the
  // group bits this case needs.
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0750), 0);
  dir.write("file", "");
  std::vector<std::string> refused = {dir / "link", dir / "shared", dir / "file"};
  // Only root can give a directory away, and the other account may not exist, so this case is
  // added where both hold. Its mode is 0700, leaving the owner as the only thing wrong.
  if (::geteuid() == 0) {
    if (passwd* other = ::getpwnam("halvo-sway")) {
      ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0700), 0);
      ASSERT_EQ(::chown((dir / "theirs").c_str(), other->pw_uid, other->pw_gid), 0);
      refused.push_back(dir / "theirs");
    }
  }
  for (const auto& path : refused) {
    auto opened = open_session_directory(path);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error().message, kUnsafeDirectory) << path;
  }
  // Through the whole set-up, with the log path.
  Remote remote;
  remote.settings.session_directory = dir / "shared";
  std::atomic<bool> cancel{false};
  auto opened = open_tunnel(cancel, remote.settings);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, kUnsafeDirectory);
  // The directory is checked before any ssh runs.
  EXPECT_TRUE(remote.calls().empty());
}

TEST(RemoteTransport, TheSessionDirectoryIsTheUsersOneInTmpWhateverTheRuntimeDirectory) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate the pointer from getenv.
  std::string kept = saved ? saved : "";
  const std::string expected = "/tmp/halvo-devices-" + std::to_string(::getuid());
  // The cast gives the list a single element type; a bare nullptr would not compile here.
  for (const char* runtime : {"/run/user/4242", "relative", static_cast<const char*>(nullptr)}) {
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(session_directory_path({}), expected) << (runtime ? runtime : "unset");
  }
  // If the variable was unset at the start nothing is left to do, as the last pass of the loop has
  // unset it.
  if (saved) ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

TEST(RemoteTransport, WaitForExitTimesOutAndKills) {
  ChildSpec sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"30"};
  sleeper.search_path = false;
  auto child = spawn_child(sleeper);
  ASSERT_TRUE(child.has_value());
  std::atomic<bool> cancel{false};
  // One second against a sleep of thirty: the deadline has to end the wait.
  auto waited = wait_for_exit(child->pid, 1, cancel);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message, kTimedOut);
  // The child is already gone when the wait returns, so a timeout leaves no process behind.
  EXPECT_NE(::kill(child->pid, 0), 0);
  ChildSpec quick = sleeper;
  quick.program = "/bin/sh";
  quick.args = {"-c", "exit 3"};
  // A program that ends with a non-zero status is a result and not an error: the 3 arrives in
  // exit_code.
  auto status = run_with_deadline(quick, 5);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 3);
}

}  // namespace transport_test
}  // namespace
}  // namespace halvo::remote_desktop::transport
