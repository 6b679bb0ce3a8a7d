// The real tolv-daemon on a socket in a private directory.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "jux/test_support/tolv_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace jux::testing {
namespace {
namespace daemon_test {

using halvo::testing::built_program;
using halvo::testing::run_program;
using halvo::testing::TempDir;

TEST(TolvDaemonProgram, PrintsTheVersionLineOfItsRole) {
  TempDir dir;
  auto daemon = run_program(built_program("tolv-daemon"), {.args = {"--version"}});
  EXPECT_EQ(daemon.exit_code, 0);
  EXPECT_EQ(daemon.out, "tolv-daemon 0.1.1 (TOLV v1)\n");

  auto supervisor = run_program(built_program("jux-supervisor"), {.args = {"-V"}});
  EXPECT_EQ(supervisor.out, "jux-supervisor 0.1.1 (JUX v1)\n");

  // argv[0] does not choose the role; the executable's own file name does.
  auto renamed = run_program(built_program("tolv-daemon"), {.args = {"--version"}, .argv0 = "jux-supervisor"});
  EXPECT_EQ(renamed.out, "tolv-daemon 0.1.1 (TOLV v1)\n");

  auto help = run_program(built_program("jux-supervisor"), {.args = {"--help"}});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("jux-supervisor \u2014 HALVO device execution service\n\n")) << help.out;
  EXPECT_TRUE(help.out.ends_with("-h, --help     Print help\n"));
}

TEST(TolvDaemonProgram, ReportsCommandLineFailuresOnOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--version", "x"}, "Error: unknown argument '--version'\n"},
      {{"--socket"}, "Error: missing value for --socket\n"},
      {{"mcp", "--grant-file", "/x"}, "Error: mcp requires the native-sdk feature\n"},
      {{"mcp"}, "Error: Usage: jux-supervisor mcp --grant-file PATH\n"},
      {{"agent"}, "Error: agent requires the native-sdk feature\n"},
      {{"--state-dir", "rel"}, "Error: state directory must be absolute\n"},
  };
  for (const auto& c : cases) {
    auto run = run_program(built_program("tolv-daemon"), {.args = c.args});
    EXPECT_EQ(run.exit_code, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST(TolvDaemonSocket, ServesPingAndRefusesASecondDaemon) {
  TempDir dir;
  DaemonProcess first(dir);
  auto client = TolvClient::connect(first.socket_path());
  ASSERT_TRUE(client);
  auto reply = client->request("ping", "{\"extra\":[1,2]}");
  EXPECT_EQ(halvo::json::write(reply).value(), R"({"data":{"pong":true},"id":"t1","ok":true,"v":1})");

  struct stat info{};
  ASSERT_EQ(::lstat(first.socket_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat((first.socket_path() + ".lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat((dir / "run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto second = run_program(built_program("tolv-daemon"), {.args = {"--socket", first.socket_path()}});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "Error: another TOLV daemon owns this socket\n");

  // The first keeps serving.
  EXPECT_EQ(error_message(client->request("ping")), "");
}

TEST(TolvDaemonSocket, ReplacesAStaleSocketButNothingElse) {
  TempDir dir;
  std::filesystem::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  std::string path = dir / "run/tolv.sock";

  auto make_socket = [&](unsigned mode) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // no listener: stale
    ::chmod(path.c_str(), mode);
  };

  make_socket(0660);
  auto unsafe = run_program(built_program("tolv-daemon"), {.args = {"--socket", path}});
  EXPECT_EQ(unsafe.err, "Error: refusing an unsafe or foreign TOLV socket\n");
  ::unlink(path.c_str());

  make_socket(0600);
  {
    DaemonProcess daemon(dir, {.args = {"--socket", path}});
    auto client = TolvClient::connect(path);
    ASSERT_TRUE(client);
    EXPECT_EQ(error_message(client->request("ping")), "");
  }

  ::unlink(path.c_str());
  std::ofstream(path) << "keep me";
  auto regular = run_program(built_program("tolv-daemon"), {.args = {"--socket", path}});
  EXPECT_EQ(regular.err, "Error: refusing to replace a non-socket path\n");
  std::ifstream kept(path);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
}

TEST(TolvDaemonConnection, DropsAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer under another user id";
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "the foreign peer is a python3 script";
  TempDir dir;
  DaemonProcess daemon(dir);
  // The peer keeps the right to reach the private directory but runs as another user.
  std::string script =
      "import os,socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\ns.settimeout(20)\n"
      "try:\n  s.sendall(b'{\"op\":\"ping\"}\\n')\n  got=s.recv(100)\nexcept OSError:\n  got=b''\n"
      "print(os.getuid(), 'closed' if got==b'' else got)\n";
  auto run = run_program("/usr/bin/setpriv",
                         {.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_override",
                                   "--ambient-caps=+dac_override", "/usr/bin/python3", "-c", script, daemon.socket_path()}});
  EXPECT_EQ(run.out, "65534 closed\n") << run.err;
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  EXPECT_EQ(error_message(client->request("ping")), "");
}

TEST(TolvDaemonFraming, HandlesEachFrameAsDocumented) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);

  struct Case {
    std::string line;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {R"({"op":"ping"})", R"({"v":1,"ok":true,"data":{"pong":true}})"},
      {R"({"v":2,"id":"a","op":"session.list"})",
       R"({"v":1,"id":"a","ok":false,"error":{"code":"unsupported","message":"this daemon speaks TOLV v1, not v2"}})"},
      {"not json", R"({"v":1,"ok":false,"error":{"code":"bad_request","message":"malformed frame: expected ident at line 1 column 2"}})"},
      {R"({"v":1,"op":"x","op":"y"})",
       R"({"v":1,"ok":false,"error":{"code":"bad_request","message":"malformed frame: duplicate field `op` at line 1 column 20"}})"},
      {R"({})", R"({"v":1,"ok":false,"error":{"code":"bad_request","message":"malformed frame: missing field `op` at line 1 column 2"}})"},
      {R"({"id":"q","op":"no.such"})",
       R"({"v":1,"id":"q","ok":false,"error":{"code":"unsupported","message":"unknown op 'no.such'"}})"},
      {R"([1,"arr","ping"])", R"({"v":1,"id":"arr","ok":true,"data":{"pong":true}})"},
  };
  for (const auto& c : cases) {
    // Blank lines between requests are never answered.
    ASSERT_TRUE(client->send("\n \t\r\n" + c.line + "\n"));
    EXPECT_EQ(client->read_line().value_or("<none>"), c.reply) << c.line;
  }
}

TEST(TolvDaemonFraming, AcceptsAFrameAtTheLimitAndClosesOnOneByteMore) {
  TempDir dir;
  DaemonProcess daemon(dir);
  constexpr std::size_t kLimit = 8'388'608;
  std::string head = R"({"id":"big","op":"ping","args":{"pad":")";
  std::string tail = "\"}}\n";
  std::string frame = head + std::string(kLimit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(frame.size(), kLimit);

  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(frame));
  EXPECT_EQ(client->read_line().value_or(""), R"({"v":1,"id":"big","ok":true,"data":{"pong":true}})");

  std::string over = head + std::string(kLimit - head.size() - tail.size() + 1, 'x') + tail;
  client->send(over);
  EXPECT_TRUE(client->closed_by_peer());

  auto truncated = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(truncated);
  truncated->send(R"({"v":1)");
  ::shutdown(truncated->fd(), SHUT_WR);
  EXPECT_TRUE(truncated->closed_by_peer());

  auto again = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(again);
  EXPECT_EQ(error_message(again->request("ping")), "");
}

TEST(TolvDaemonLifecycle, ShutdownAndInterruptEndTheDaemon) {
  TempDir dir;
  {
    DaemonProcess daemon(dir);
    auto client = TolvClient::connect(daemon.socket_path());
    ASSERT_TRUE(client);
    auto reply = client->request("daemon.shutdown");
    EXPECT_EQ(halvo::json::write(data_of(reply)).value(), R"({"scope":"backend","stopping":true})");
    EXPECT_EQ(daemon.wait_exit(), 0);
  }
  {
    DaemonProcess daemon(dir);
    daemon.interrupt();
    EXPECT_EQ(daemon.wait_exit(), 0);
    EXPECT_NE(daemon.standard_error().find("TOLV daemon interrupted"), std::string::npos);
  }
}

// Every orderly end takes the daemon's socket with it, for both roles; the lock file stays.
TEST(TolvDaemonLifecycle, RemovesItsSocketOnInterruptTerminationAndShutdown) {
  struct Case {
    const char* program;
    int signal;  // 0: the shutdown request
    const char* log;
  };
  const Case cases[] = {
      {"tolv-daemon", SIGINT, "TOLV daemon interrupted"},
      {"tolv-daemon", SIGTERM, "TOLV daemon terminated"},
      {"tolv-daemon", 0, ""},
      {"jux-supervisor", SIGTERM, "TOLV daemon terminated"},
      {"jux-supervisor", SIGINT, "TOLV daemon interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " signal " + std::to_string(c.signal));
    TempDir dir;
    std::string socket = dir / "run/tolv.sock";
    DaemonProcess::Options options{.args = {"--socket", socket}, .program = c.program};
    // The supervisor fronts a backend daemon of its own.
    std::optional<DaemonProcess> backend;
    if (std::string(c.program) == "jux-supervisor") {
      backend.emplace(dir, DaemonProcess::Options{.args = {"--socket", dir / "backend/tolv.sock"}});
      options.args.insert(options.args.end(), {"--state-dir", dir / "state"});
      options.env = {{"JUX_SESSION_SOCKET", dir / "backend/tolv.sock"}};
    }
    DaemonProcess daemon(dir, options);
    if (c.signal != 0) {
      ::kill(daemon.pid(), c.signal);
    } else {
      auto client = TolvClient::connect(socket);
      ASSERT_TRUE(client);
      (void)client->request("daemon.shutdown");
    }
    EXPECT_EQ(daemon.wait_exit(), 0) << daemon.standard_error();
    EXPECT_NE(daemon.standard_error().find(c.log), std::string::npos) << daemon.standard_error();
    struct stat info{};
    EXPECT_NE(::lstat(socket.c_str(), &info), 0) << "the socket is left behind";
    EXPECT_EQ(::lstat((socket + ".lock").c_str(), &info), 0);
  }
}

// A socket that replaced the daemon's own at its path is someone else's and stays.
TEST(TolvDaemonLifecycle, LeavesASocketThatIsNotItsOwn) {
  TempDir dir;
  std::string socket = dir / "run/tolv.sock";
  DaemonProcess daemon(dir, {.args = {"--socket", socket}});
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::kill(daemon.pid(), SIGTERM);
  EXPECT_EQ(daemon.wait_exit(), 0);
  struct stat info{};
  EXPECT_EQ(::lstat(socket.c_str(), &info), 0);
  ::close(other);
}

TEST(TolvDaemonDispatch, ReportsIdentityAndCapabilities) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  auto info = data_of(client->request("daemon.info"));
  EXPECT_EQ(info.find("role")->as_string(), "tolv_daemon");
  EXPECT_EQ(info.find("backend")->as_string(), "retained_pty");
  EXPECT_EQ(info.find("socket")->as_string(), daemon.socket_path());
  EXPECT_EQ(info.find("pid")->as_unsigned(), static_cast<std::uint64_t>(daemon.pid()));
  EXPECT_EQ(halvo::json::write(*info.find("supervisor")).value(), R"({"foundation":false})");

  auto capabilities = data_of(client->request("device.capabilities"));
  const auto& operations = capabilities.find("operations")->as_array();
  ASSERT_EQ(operations.size(), 22u);
  EXPECT_EQ(operations.front().as_string(), "ping");
  EXPECT_EQ(operations.back().as_string(), "session.scroll");
  EXPECT_EQ(halvo::json::write(*capabilities.find("protocol_versions")).value(), "[1]");
}

}  // namespace daemon_test
}  // namespace
}  // namespace jux::testing
