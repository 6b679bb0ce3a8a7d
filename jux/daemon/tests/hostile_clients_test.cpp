// The real tolv-daemon under clients that take more than their share: descriptors, connection
// slots, memory. After every attack a new client is served, the daemon holds what it held
// before, and the sessions it had are still there.

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "jux/test_support/tolv_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace jux::testing {
namespace {
namespace hostile_clients_test {

using halvo::json::Value;
using halvo::testing::built_program;
using halvo::testing::TempDir;

// The daemon, started by a shell that first sets its open-file limits.
DaemonProcess::Options limited(std::size_t soft, std::size_t hard) {
  std::string limits = "ulimit -Sn " + std::to_string(soft) + " && ulimit -Hn " + std::to_string(hard) +
                       " && exec \"$0\" \"$@\"";
  return {.args = {"-c", limits, built_program("tolv-daemon")}, .program = "/bin/sh"};
}

// The soft open-file limit in force in a process.
std::size_t soft_open_files(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(14));
    std::size_t soft = 0;
    fields >> soft;
    return soft;
  }
  return 0;
}

std::string create(TolvClient& client, const std::string& args) {
  auto reply = client.request("session.create", args);
  EXPECT_EQ(error_message(reply), "") << args;
  const Value* id = data_of(reply).find("id");
  return id ? id->as_string() : "";
}

bool running_session(TolvClient& client, const std::string& id) {
  const Value* status = data_of(client.request("session.get", R"({"session":")" + id + R"("})")).find("status");
  return status && status->as_string() == "Running";
}

// Holding connections until the daemon has none left to give, and descriptors until it cannot
// accept at all, ends neither the daemon nor a session.
TEST(TolvHostileClients, OutlastsRunningOutOfDescriptors) {
  TempDir dir;
  DaemonProcess daemon(dir, limited(100, 200));
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  EXPECT_EQ(soft_open_files(daemon.pid()), 200u);
  std::string bystander = create(*client, R"({"name":"bystander","command":["sleep","600"]})");
  ASSERT_TRUE(answers_ping(daemon.socket_path()));
  auto baseline = holdings_of(daemon.pid());

  // More connections than the limit allows.
  {
    std::vector<TolvClient> crowd;
    for (int i = 0; i < 300; ++i)
      if (auto c = TolvClient::connect(daemon.socket_path())) crowd.push_back(std::move(*c));
    ASSERT_TRUE(daemon.wait_for_log("refusing a connection"));
    for (auto& c : crowd) c.send("{\"v\":1,\"id\":\"x\",\"op\":\"ping\"}\n");
    EXPECT_TRUE(daemon.running());
  }
  EXPECT_TRUE(halvo::testing::wait_for([&] { return answers_ping(daemon.socket_path()); }, 20s, 20ms));
  EXPECT_TRUE(returns_to(daemon.pid(), baseline)) << holdings_of(daemon.pid()).descriptors << "/" << baseline.descriptors
                                                 << " fds, " << holdings_of(daemon.pid()).threads << "/"
                                                 << baseline.threads << " threads";
  EXPECT_TRUE(running_session(*client, bystander));

  // Sessions take the rest of the descriptors; then connections find accept failing.
  std::vector<std::string> hogs;
  for (int i = 0; i < 127; ++i) {
    auto reply = client->request("session.create", R"({"name":"hog","command":["sleep","600"]})");
    if (!error_message(reply).empty()) break;
    hogs.push_back(data_of(reply).find("id")->as_string());
  }
  {
    std::vector<TolvClient> crowd;
    for (int i = 0; i < 100; ++i)
      if (auto c = TolvClient::connect(daemon.socket_path())) crowd.push_back(std::move(*c));
    EXPECT_TRUE(daemon.wait_for_log("accept failed: Too many open files"));
    EXPECT_TRUE(daemon.running());
  }
  for (const auto& id : hogs)
    EXPECT_EQ(error_message(client->request("session.kill", R"({"session":")" + id + R"("})")), "");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return answers_ping(daemon.socket_path()); }, 20s, 20ms));
  EXPECT_TRUE(returns_to(daemon.pid(), baseline)) << holdings_of(daemon.pid()).descriptors << " fds, "
                                                 << holdings_of(daemon.pid()).threads << " threads";
  EXPECT_TRUE(running_session(*client, bystander));
  EXPECT_TRUE(daemon.running());
}

std::size_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// Half-sent frames get 30 s from their first byte, however slowly they trickle on; what all
// partial frames hold together is bounded, while a large frame within the bound still passes
// and a ping is answered while the bound is taken.
// Idle connections that have sent nothing stay.
TEST(TolvHostileClients, BoundsHalfSentFrames) {
  TempDir dir;
  DaemonProcess daemon(dir);
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  std::string bystander = create(*client, R"({"name":"bystander","command":["sleep","600"]})");
  ASSERT_TRUE(answers_ping(daemon.socket_path()));
  auto baseline = holdings_of(daemon.pid());

  auto idle = TolvClient::connect(daemon.socket_path());
  auto stalled = TolvClient::connect(daemon.socket_path());
  auto trickle = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(idle && stalled && trickle);
  auto first_byte = std::chrono::steady_clock::now();
  ASSERT_TRUE(stalled->send(R"({"v":1,)"));
  ASSERT_TRUE(trickle->send("{"));

  // Twelve frames of 7 MiB each, unterminated: more than the daemon lets partial frames hold.
  const std::string head = R"({"v":1,"id":"big","op":"ping","args":{"pad":")";
  const std::string pad(7 * 1024 * 1024, 'a');
  std::vector<TolvClient> heavy;
  std::vector<bool> refused;
  for (int i = 0; i < 12; ++i) {
    auto c = TolvClient::connect(daemon.socket_path());
    ASSERT_TRUE(c);
    refused.push_back(!(c->send(head) && c->send(pad)));
    heavy.push_back(std::move(*c));
  }
  // With the budget full of the heavy frames, a small frame still fits: the connection holding
  // the most partial bytes is closed to make room, not every newcomer.
  EXPECT_TRUE(answers_ping(daemon.socket_path()));
  std::size_t closed = 0;
  for (std::size_t i = 0; i < heavy.size(); ++i)
    if (refused[i] || heavy[i].closed_by_peer(200ms)) ++closed;
  EXPECT_GE(closed, 3u);
  EXPECT_LT(resident_bytes(daemon.pid()), std::size_t{150} << 20);
  // Those the daemon kept finish their frames and are answered.
  std::size_t answered = 0;
  for (std::size_t i = 0; i < heavy.size(); ++i) {
    if (refused[i] || !heavy[i].send("\"}}\n")) continue;
    if (auto line = heavy[i].read_line(20s); line && line->find(R"("pong":true)") != std::string::npos) ++answered;
  }
  EXPECT_GE(answered, 4u);
  EXPECT_EQ(answered + closed, heavy.size());
  heavy.clear();

  bool stalled_closed = false;
  bool trickle_closed = false;
  auto until = first_byte + 45s;
  while (std::chrono::steady_clock::now() < until && !(stalled_closed && trickle_closed)) {
    if (!trickle_closed) trickle_closed = !trickle->send(" ");
    if (!stalled_closed && stalled->closed_by_peer(500ms)) {
      stalled_closed = true;
      EXPECT_GE(std::chrono::steady_clock::now() - first_byte, 29s);
    }
    if (stalled_closed && !trickle_closed) trickle_closed = trickle->closed_by_peer(500ms);
  }
  EXPECT_TRUE(stalled_closed);
  EXPECT_TRUE(trickle_closed);
  EXPECT_EQ(error_message(idle->request("ping")), "");

  idle.reset();
  stalled.reset();
  trickle.reset();
  EXPECT_TRUE(answers_ping(daemon.socket_path()));
  EXPECT_TRUE(returns_to(daemon.pid(), baseline)) << holdings_of(daemon.pid()).descriptors << " fds, "
                                                 << holdings_of(daemon.pid()).threads << " threads";
  EXPECT_TRUE(running_session(*client, bystander));
}

// Two hundred connections at once, each answered and then closed, leave the daemon and the
// supervisor holding about what they held before: what the connections' threads freed goes back
// to the system (kept, it came to some 15 MB).
TEST(TolvHostileClients, ClosedConnectionsGiveTheirMemoryBack) {
  for (const char* program : {"tolv-daemon", "jux-supervisor"}) {
    SCOPED_TRACE(program);
    TempDir dir;
    const std::string socket = dir / "run/tolv.sock";
    DaemonProcess::Options options{.args = {"--socket", socket}, .program = program};
    // The supervisor fronts a backend daemon of its own.
    std::optional<DaemonProcess> backend;
    if (std::string(program) == "jux-supervisor") {
      backend.emplace(dir, DaemonProcess::Options{.args = {"--socket", dir / "backend/tolv.sock"}});
      options.args.insert(options.args.end(), {"--state-dir", dir / "state"});
      options.env = {{"JUX_SESSION_SOCKET", dir / "backend/tolv.sock"}};
    }
    DaemonProcess daemon(dir, options);
    ASSERT_TRUE(halvo::testing::wait_for([&] { return answers_ping(socket); }, 20s, 20ms));
    const auto held = holdings_of(daemon.pid());
    const std::size_t resident = resident_bytes(daemon.pid());
    {
      std::vector<TolvClient> crowd;
      for (int i = 0; i < 200; ++i)
        if (auto c = TolvClient::connect(socket)) crowd.push_back(std::move(*c));
      ASSERT_EQ(crowd.size(), 200u);
      for (auto& c : crowd) EXPECT_EQ(error_message(c.request("ping")), "");
    }
    EXPECT_TRUE(returns_to(daemon.pid(), held));
    std::size_t now = 0;
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] { return (now = resident_bytes(daemon.pid())) < resident + (std::size_t{5} << 20); }, 20s, 100ms))
        << resident << " bytes before, " << now << " after";
  }
}

}  // namespace hostile_clients_test
}  // namespace
}  // namespace jux::testing
