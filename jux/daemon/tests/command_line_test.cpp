#include "jux/daemon/command_line.h"

#include <gtest/gtest.h>

namespace jux::daemon {
namespace {
namespace command_line_test {

struct OptionCase {
  std::vector<std::string> args;
  std::string error;  // empty: accepted
};

TEST(TolvDaemonOptions, AcceptsAndRefusesAsDocumented) {
  const std::vector<OptionCase> cases = {
      {{}, ""},
      {{"--socket", "/tmp/a.sock"}, ""},
      {{"-s", "a", "-s", "b"}, ""},
      {{"--version", "x"}, "unknown argument '--version'"},
      {{"--socket"}, "missing value for --socket"},
      {{"--socket", "-x"}, "missing value for --socket"},
      {{"--state-dir", "relative/dir"}, "state directory must be absolute"},
      {{"--state-dir", "/abs"}, ""},
      {{"--relay-bind", "localhost:80"}, "relay bind must be an IP:port"},
      {{"--relay-bind", "127.0.0.1"}, "relay bind must be an IP:port"},
      {{"--relay-bind", "127.0.0.1:0"}, "relay requires --relay-cert, --relay-key and --device-ca"},
      {{"--relay-bind", "[::1]:9"}, "relay requires --relay-cert, --relay-key and --device-ca"},
      {{"--relay-max-connections", "32"}, ""},
      {{"--relay-max-connections", "+32"}, ""},
      {{"--relay-max-connections", "8"}, "relay options require --relay-bind"},
      {{"--relay-max-connections", "x"}, "invalid connection limit"},
      {{"--device-ca", "ca.der"}, "relay options require --relay-bind"},
      {{"--relay-key", "k"}, "relay options require --relay-bind"},
      {{"--relay-key", "k", "--relay-bind", "127.0.0.1:1"}, "relay requires --relay-cert, --relay-key and --device-ca"},
      {{"--relay-cert", "c"}, "relay options require --relay-bind"},
      {{"--relay-cert", "c", "--relay-bind", "127.0.0.1:1"}, "relay requires --relay-cert, --relay-key and --device-ca"},
      {{"--relay-cert", "c", "--relay-key", "k", "--device-ca", "a", "--relay-bind", "127.0.0.1:1"}, ""},
      {{"--relay-cert", "c", "--relay-key", "k", "--device-ca", "a", "--relay-bind", "127.0.0.1:1",
        "--relay-max-connections", "0"},
       "invalid connection limit"},
      {{"--relay-cert", "c", "--relay-key", "k", "--device-ca", "a", "--relay-bind", "127.0.0.1:1",
        "--relay-max-connections", "2305843009213693952"},
       "invalid connection limit"},
      {{"--bogus", "1"}, "unknown argument '--bogus'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_daemon_options(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << joined << ": " << (parsed ? "" : parsed.error().message);
    } else {
      ASSERT_FALSE(parsed.has_value()) << joined;
      EXPECT_EQ(parsed.error().message, c.error) << joined;
    }
  }
}

TEST(TolvDaemonRole, ComesFromTheExecutableFileName) {
  EXPECT_EQ(role_from_executable_path("/opt/halvo/bin/jux-supervisor"), Role::Supervisor);
  EXPECT_EQ(role_from_executable_path("/opt/halvo/bin/tolv-daemon"), Role::Daemon);
  EXPECT_EQ(role_from_executable_path("/opt/jux-supervisor/tolv"), Role::Daemon);
  EXPECT_EQ(role_from_executable_path("jux-supervisor-old"), Role::Daemon);
  EXPECT_EQ(version_line(Role::Daemon), "tolv-daemon 0.1.1 (TOLV v1)");
  EXPECT_EQ(version_line(Role::Supervisor), "jux-supervisor 0.1.1 (JUX v1)");
}

}  // namespace command_line_test
}  // namespace
}  // namespace jux::daemon

#include <cstdlib>

#include "jux/daemon/socket_placement.h"

namespace jux::daemon {
namespace {
namespace command_line_test {

TEST(TolvDaemonSocketPath, DefaultFollowsTheEnvironment) {
  ::unsetenv("TOLV_SOCKET");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(default_socket_path(), "/run/user/1000/tolv/tolv.sock");
  EXPECT_EQ(lock_path_for(default_socket_path()), "/run/user/1000/tolv/tolv.sock.lock");
  ::setenv("TOLV_SOCKET", "/tmp/x.sock", 1);
  EXPECT_EQ(default_socket_path(), "/tmp/x.sock");
  ::unsetenv("TOLV_SOCKET");
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(default_socket_path(), "/home/u/.local/state/tolv/tolv.sock");
  EXPECT_EQ(default_supervisor_socket_path(), "/home/u/.local/state/halvo/jux.sock");
}

}  // namespace command_line_test
}  // namespace
}  // namespace jux::daemon

#include "jux/daemon/dispatcher.h"

namespace jux::daemon {
namespace {
namespace command_line_test {

TEST(TolvDaemonReplies, ReplaceAReplyThatWouldNotFitAFrame) {
  using tolv_records::Response;
  std::string big(8'388'608, 'x');
  auto line = encode_response_line(Response::success(std::string("r"), halvo::json::Value(big)));
  EXPECT_EQ(line, R"({"v":1,"id":"r","ok":false,"error":{"code":"internal","message":"response exceeds TOLV frame limit"}})"
                  "\n");
  auto fits = encode_response_line(Response::success(std::string("r"), halvo::json::Value(std::string(1000, 'y'))));
  EXPECT_TRUE(fits.ends_with("\"}\n"));
  EXPECT_EQ(fits.size(), 1000 + std::string(R"({"v":1,"id":"r","ok":true,"data":""})").size() + 1);
  auto unwritable = encode_response_line(Response::success(std::string("r"), halvo::json::Value(std::string("\xff"))));
  EXPECT_EQ(unwritable, std::string(kFallbackEncodingFailed));
}

}  // namespace command_line_test
}  // namespace
}  // namespace jux::daemon
