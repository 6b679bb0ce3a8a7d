#include "testing/speech_stand_in.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "foundation/child_process.h"
#include "platform/local_models/model_service.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"

namespace halvo::testing {
namespace {

constexpr auto kStartDeadline = std::chrono::seconds(30);

// The "port <n>" line the stand-in prints once it listens; none when it ends or stays silent.
std::optional<std::uint16_t> read_port_line(int fd) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + kStartDeadline;
  // The line may come in pieces. The size limit ends the loop when 64 bytes or more arrive without
  // a newline, and the prefix and range checks below then judge what was read.
  while (line.find('\n') == std::string::npos && line.size() < 64) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which is what gives up.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  constexpr std::string_view kPrefix = "port ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const int port = std::atoi(line.c_str() + kPrefix.size());
  // atoi gives 0 for text without a number, so "port x" is refused here. So are values the cast
  // would wrap: 65537 would become port 1.
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  (void)wait_child(pid, std::chrono::seconds(5));
}

}  // namespace

std::expected<SpeechStandIn, std::string> start_speech_stand_in() {
  auto child = spawn_child({.program = test_artifact("halvo_model_server_stand_in"),
                            .args = {"--model", "m", "--host", "127.0.0.1", "--port", "0", "--threads", "1"},
                            .argv0 = "whisper-server",
                            .stdout_spec = StdioPipe{}});
  if (!child) return std::unexpected(child.error().message);
  const auto port = read_port_line(child->stdout_fd.get());
  if (!port) {
    stop(child->pid);
    return std::unexpected(std::string("the speech stand-in did not say which port it listens on"));
  }
  if (!wait_for([&] { return local_models::probe_health(*port, local_models::LocalModel::Speech); }, kStartDeadline)) {
    stop(child->pid);
    return std::unexpected("the speech stand-in did not answer its health check on port " + std::to_string(*port));
  }
  // The port line is all it ever prints, so its output can close now.
  return SpeechStandIn{child->pid, *port};
}

}  // namespace halvo::testing
