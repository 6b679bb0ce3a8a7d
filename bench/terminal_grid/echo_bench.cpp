// Key to echo through the terminal's helpers: a key sent by a pane's service thread to `cat`
// running in a session of the real jux-supervisor and tolv-daemon, until the capture that shows
// its echo is back on the pane's side. The peer is the floor every terminal pays: the same key
// written straight to a pty running `cat` and its echo read back, as xterm does. The ratio is
// the cost of the helpers' path (two sockets, the screen model and its capture) over a plain pty.
//   ./bench/halvo_terminal_echo_bench

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/ratio_reporter.h"
#include "platform/terminal/service_loop.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace terminal = halvo::terminal;

// The median and the slowest of the keys' times, as counters beside the mean: on a loaded
// machine a few keys wait out a busy core, and the median says what a typist usually sees.
void key_counters(benchmark::State& state, std::vector<double> keys_us) {
  if (keys_us.empty()) return;
  std::sort(keys_us.begin(), keys_us.end());
  state.counters["median_us"] = keys_us[keys_us.size() / 2];
  state.counters["p99_us"] = keys_us[std::min(keys_us.size() - 1, keys_us.size() * 99 / 100)];
}

std::string row_text(const terminal::CaptureSnapshot& capture, std::size_t row) {
  std::string text;
  if (row >= capture.cells.size()) return text;
  for (const auto& cell : capture.cells[row]) text += cell.c.empty() ? " " : cell.c;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A pane's service thread on the real helpers, in a private home and runtime folder.
class Pane {
 public:
  Pane() {
    for (const char* folder : {"home", "run"}) std::filesystem::create_directory(dir_ / folder);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    // Another build's helpers may be named, to compare two builds on the same machine.
    ::setenv("HALVO_SESSION_DAEMON_EXE", halvo::testing::built_program("tolv-daemon").c_str(), 0);
    ::setenv("SHELL", "/bin/bash", 1);
    for (const char* name : {"TOLV_SOCKET", "HALVO_JUX_SOCKET", "HALVO_TOLV_STATE_DIR", "JUX_SESSION_SOCKET"})
      ::unsetenv(name);
    auto [tx, rx] = halvo::channel::make_channel<terminal::ClientRequest>(terminal::kRequestQueueCapacity);
    auto [rtx, rrx] = halvo::channel::make_channel<terminal::ClientEvent>(terminal::kEventQueueCapacity);
    auto [wtx, wrx] = halvo::channel::make_channel<terminal::Wake>(1);
    requests_.emplace(std::move(tx));
    replies_.emplace(std::move(rrx));
    wakes_.emplace(std::move(wrx));
    ok_ = terminal::spawn_service_client<terminal::ServiceBackend>(
              std::move(rx),
              terminal::ReplySink(std::move(rtx), std::make_shared<terminal::WakeHandle>(std::move(wtx))),
              counter_, active_, focused_)
              .has_value();
  }
  ~Pane() {
    requests_.reset();  // the service thread ends with its queue; the temporary folder's end stops the helpers
  }

  // Takes replies until `want` holds for one; false after `limit`.
  template <class Want>
  bool until(Want want, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      auto r = replies_->recv_until(Clock::now() + 50ms);
      if (r && want(*r)) return true;
    }
    return false;
  }
  // A capture reply whose screen satisfies `want`.
  template <class Want>
  bool capture_until(Want want, std::chrono::milliseconds limit = 20s) {
    return until(
        [&](terminal::ClientEvent& r) {
          auto* capture = std::get_if<terminal::reply::Capture>(&r);
          return capture && capture->capture && want(*capture->capture);
        },
        limit);
  }

  // Starts a shell and `cat` in it; the session's id.
  std::optional<std::string> start_cat() {
    if (!ok_ || !until([](auto& r) { return std::holds_alternative<terminal::reply::SessionList>(r); })) return std::nullopt;
    if (!requests_->try_send(terminal::request::Create{"/", std::nullopt, std::nullopt, std::nullopt,
                                                       terminal::next_sequence(*counter_), 24, 80}))
      return std::nullopt;
    std::string session;
    if (!until([&](auto& r) {
          if (auto* ready = std::get_if<terminal::reply::SessionReady>(&r)) session = ready->session.id;
          return !session.empty();
        }))
      return std::nullopt;
    if (!requests_->try_send(terminal::request::Submit{session, "cat", terminal::current_sequence(*counter_)}))
      return std::nullopt;
    const bool running = capture_until([](const terminal::CaptureSnapshot& c) {
      return c.command && c.command->phase == jux::capture::CommandPhase::running;
    });
    if (!running) return std::nullopt;
    return session;
  }

  bool send(const std::string& session, std::string bytes) {
    return requests_->try_send(terminal::request::Input{session, std::move(bytes), terminal::current_sequence(*counter_)})
        .has_value();
  }

 private:
  halvo::testing::TempDir dir_;
  std::optional<halvo::channel::Sender<terminal::ClientRequest>> requests_;
  std::optional<halvo::channel::Receiver<terminal::ClientEvent>> replies_;
  std::optional<halvo::channel::Receiver<terminal::Wake>> wakes_;
  terminal::SharedCounter counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  terminal::SharedFlag active_ = std::make_shared<std::atomic<bool>>(true);
  terminal::SharedFlag focused_ = std::make_shared<std::atomic<bool>>(true);
  bool ok_ = false;
};

// 'a' then BackSpace into `cat`, each timed until the capture shows it: a row holding just "a"
// says which of the two the screen holds.
void BM_KeyToEchoThroughTheHelpers(benchmark::State& state) {
  Pane pane;
  auto session = pane.start_cat();
  if (!session) {
    state.SkipWithError("cat did not start in a helpers' session");
    return;
  }
  bool typed = false;
  std::vector<double> keys_us;
  for (auto _ : state) {
    const auto started = Clock::now();
    if (!pane.send(*session, typed ? "\x7f" : "a")) {
      state.SkipWithError("the pane's queue refused the key");
      return;
    }
    const bool want_a = !typed;
    std::string seen;
    const bool shown = pane.capture_until([&](const terminal::CaptureSnapshot& c) {
      bool a_shown = false;
      seen.clear();
      for (std::size_t row = 0; row < c.cells.size(); ++row) {
        a_shown = a_shown || row_text(c, row) == "a";
        seen += row_text(c, row) + "|";
      }
      return a_shown == want_a;
    });
    if (!shown) {
      state.SkipWithError(("the echo never came: " + seen).c_str());
      return;
    }
    const std::chrono::duration<double> took = Clock::now() - started;
    state.SetIterationTime(took.count());
    keys_us.push_back(took.count() * 1e6);
    typed = !typed;
    std::this_thread::sleep_for(5ms);  // a typist's gap: the pane's quick looks have ended
  }
  key_counters(state, std::move(keys_us));
}

// The same keys straight into a pty running `cat`, until its echo is read back.
void BM_KeyToEchoOnAPty(benchmark::State& state) {
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) {
    state.SkipWithError("no pty");
    return;
  }
  bool typed = false;
  std::vector<double> keys_us;
  char buffer[256];
  for (auto _ : state) {
    const auto started = Clock::now();
    const char* key = typed ? "\x7f" : "a";
    if (::write(master, key, 1) != 1) {
      state.SkipWithError("the pty refused the key");
      break;
    }
    // 'a' echoes as "a", BackSpace as "\b \b".
    std::size_t want = typed ? 3 : 1, got = 0;
    while (got < want) {
      pollfd entry{master, POLLIN, 0};
      if (::poll(&entry, 1, 5'000) <= 0) break;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < want) {
      state.SkipWithError("the echo never came");
      break;
    }
    const std::chrono::duration<double> took = Clock::now() - started;
    state.SetIterationTime(took.count());
    keys_us.push_back(took.count() * 1e6);
    typed = !typed;
    std::this_thread::sleep_for(5ms);
  }
  key_counters(state, std::move(keys_us));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(master);
}

BENCHMARK(BM_KeyToEchoThroughTheHelpers)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_KeyToEchoOnAPty)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv,
      // From the keys' medians (p50): a few keys that wait out a busy core move the mean.
      {{"key to echo p50, through the helpers / on a plain pty",
        "BM_KeyToEchoThroughTheHelpers/iterations:200/manual_time", "BM_KeyToEchoOnAPty/iterations:200/manual_time",
        "median_us"},
       {"key to echo mean, through the helpers / on a plain pty",
        "BM_KeyToEchoThroughTheHelpers/iterations:200/manual_time", "BM_KeyToEchoOnAPty/iterations:200/manual_time"}});
}
