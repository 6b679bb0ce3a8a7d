// One "show" and one "list" exchange with the real halvo-display against the same exchange
// with a socat echo on a Unix socket (p50 and p99 as counters); the Music Tools static assets
// under "ab -n 2000 -c 16" against python3 -m http.server; and the identity checks one runtime
// dispatch makes (a re-hash of the helper and two reads of /proc) against a plain "list".

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "platform/display/display.h"
#include "platform/display/helper.h"
#include "platform/display/unix.h"

namespace {

using namespace halvo;
using Clock = std::chrono::steady_clock;

// The processes and files the exchanges run against, set up by the constructor and taken down by
// the destructor. A pid stays at -1 until its process has started, and the destructor relies on
// that to tell which ones to stop.
struct Peers {
  std::string dir;
  std::string helper_socket;
  std::string echo_socket;
  pid_t helper = -1;
  pid_t echo = -1;
  std::uint16_t music_port = 0;
  std::string music_token;
  pid_t http_server = -1;
  std::uint16_t http_port = 0;

  Peers() {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/halvo-display-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    ::mkdir((dir + "/halvo-glaze-display-b").c_str(), 0700);
    helper_socket = dir + "/halvo-glaze-display-b/control.sock";
    echo_socket = dir + "/echo.sock";
    helper = start(HALVO_DISPLAY_HELPER, {"serve", "--socket", helper_socket, "--state-directory", dir + "/state"});
    // With fork, socat keeps listening and hands each connection to a child, which runs a cat of
    // its own. Without it, the probe in wait_for_socket would use up the one connection socat
    // accepts. The echo figures therefore include starting processes for each exchange.
    echo = start("socat", {"UNIX-LISTEN:" + echo_socket + ",fork", "EXEC:cat"});
    wait_for_socket(helper_socket);
    wait_for_socket(echo_socket);
    ::mkdir((dir + "/www").c_str(), 0700);
    // The Python server gets a copy of the very bytes Music Tools holds for this path, so both
    // sides of the asset comparison send the same body.
    std::FILE* css = std::fopen((dir + "/www/spotify.css").c_str(), "w");
    auto asset = halvo::music_tools::static_asset("/spotify.css");
    std::fwrite(asset->body.data(), 1, asset->body.size(), css);
    std::fclose(css);
    // The port falls between 18000 and 18999, taken from the process id so that two runs at once
    // seldom meet: pid 12345 gives 18345.
    http_port = 18'000 + static_cast<std::uint16_t>(::getpid() % 1000);
    ChildSpec http;
    http.program = "python3";
    http.args = {"-m", "http.server", std::to_string(http_port), "--bind", "127.0.0.1", "--directory", dir + "/www"};
    http.stdout_spec = StdioNull{};
    http.stderr_spec = StdioNull{};
    http_server = spawn_child(http)->pid;
  }
  ~Peers() {
    for (pid_t pid : {helper, echo, http_server})
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        (void)wait_child(pid, std::chrono::milliseconds(5000));
      }
    std::string command = "rm -rf '" + dir + "'";
    (void)std::system(command.c_str());
  }
  static pid_t start(const std::string& program, std::vector<std::string> args) {
    ChildSpec launch;
    launch.program = program;
    launch.args = std::move(args);
    launch.stdin_spec = StdioNull{};
    launch.stdout_spec = StdioNull{};
    launch.stderr_spec = StdioNull{};
    auto child = spawn_child(launch);
    // A program that could not be started gives -1, which the destructor skips. The failure shows
    // later, when an exchange with its socket fails.
    return child ? child->pid : -1;
  }
  static void wait_for_socket(const std::string& path) {
    // Tries up to 500 times with 10 ms between, so about 5 seconds of sleeping at most. It returns
    // the same way whether or not the socket answered. A successful probe connection is dropped at
    // once.
    for (int i = 0; i < 500; ++i) {
      if (display::connect(path, display::make_cancel_flag())) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

Peers& peers() {
  // Built on the first call and destroyed at normal program exit, which is what stops the
  // processes. The benchmarks call this before their timing loops, so starting the peers is not
  // measured.
  static Peers instance;
  return instance;
}

// One exchange: connect, write, read one frame back.
bool exchange(const std::string& socket, const std::string& frame) {
  auto cancel = display::make_cancel_flag();
  auto stream = display::connect_stream(socket, cancel);
  if (!stream) return false;
  if (!display::write_frame(*stream, frame, cancel)) return false;
  std::string pending;
  // The 5 second deadline turns a peer that accepts but never replies into a failed exchange
  // instead of a hang.
  return display::read_frame(*stream, pending, Clock::now() + std::chrono::seconds(5), cancel).has_value();
}

void run_exchanges(benchmark::State& state, const std::string& socket, const std::string& frame) {
  // Each exchange is timed here as well as by the library, because percentiles need the separate
  // samples and the library reports only a time per iteration.
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!exchange(socket, frame)) state.SkipWithError("exchange failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    // For 500 samples this is index 495, leaving four slower ones above it, and the median is
    // index 250. The min keeps the index within the vector.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

const std::string kShow =
    R"({"version":1,"requestId":"bench","operation":"show","payload":{"url":"http://127.0.0.1:8000/","project":"P"}})"
    "\n";
// The newline is a separate literal because a raw string would keep the backslash as text.
// BM_RuntimeVerification also sends this frame and decodes the reply with the id "bench", so the
// two must change together.
const std::string kList = R"({"version":1,"requestId":"bench","operation":"list","payload":{}})"
                          "\n";

void BM_HelperShow(benchmark::State& state) { run_exchanges(state, peers().helper_socket, kShow); }
void BM_HelperList(benchmark::State& state) { run_exchanges(state, peers().helper_socket, kList); }
void BM_SocatEchoShow(benchmark::State& state) { run_exchanges(state, peers().echo_socket, kShow); }
void BM_SocatEchoList(benchmark::State& state) { run_exchanges(state, peers().echo_socket, kList); }
// A fixed count adds "/iterations:500" to the reported name, and main pairs results by that full
// name. Changing a count here means changing it there too.
BENCHMARK(BM_HelperShow)->Iterations(500);
BENCHMARK(BM_SocatEchoShow)->Iterations(500);
BENCHMARK(BM_HelperList)->Iterations(500);
BENCHMARK(BM_SocatEchoList)->Iterations(500);

// The checks of one runtime dispatch: the running helper's identity verified (one hash of
// the executable, two reads of /proc), against the plain list exchange it precedes.
void BM_RuntimeVerification(benchmark::State& state) {
  // Everything up to the loop is setup: one list exchange fetches the helper's identity, and only
  // the verification itself is timed.
  auto cancel = display::make_cancel_flag();
  auto stream = display::connect_stream(peers().helper_socket, cancel);
  auto frame = std::string(kList);
  (void)display::write_frame(*stream, frame, cancel);
  std::string pending;
  auto reply = display::read_frame(*stream, pending, Clock::now() + std::chrono::seconds(5), cancel);
  auto result = display::decode_reply(*reply, "bench");
  auto identity = display_runtime::parse_service_identity(*result);
  // Two tests, because parsing can fail and can also succeed without finding an identity.
  if (!identity || !*identity) return state.SkipWithError("no identity");
  // The expected values are taken from the identity the helper just reported, so both sides of the
  // comparison agree and the loop times a check that runs to its end.
  display_runtime::Candidate candidate{(*identity)->executable_path, (*identity)->executable_sha256,
                                       (*identity)->source_digest, (*identity)->source_revision, **identity};
  pid_t peer = static_cast<pid_t>((*identity)->pid);
  for (auto _ : state) {
    auto verified = display_runtime::verify_running_helper(candidate, **identity, peer, false, std::nullopt);
    if (!verified) state.SkipWithError(verified.error().message.c_str());
  }
}
BENCHMARK(BM_RuntimeVerification)->Iterations(200);

// ab's requests per second for one URL, or 0.
double requests_per_second(const std::string& url, const std::vector<std::string>& headers) {
  ChildSpec ab;
  ab.program = "ab";
  // The 2000 requests here are the same 2000 that BM_StaticAssets divides by the rate, so the two
  // numbers must stay equal.
  ab.args = {"-q", "-n", "2000", "-c", "16"};
  for (const std::string& header : headers) ab.args.insert(ab.args.end(), {"-H", header});
  ab.args.push_back(url);
  auto run = run_child(ab, "", RunLimits{std::chrono::milliseconds(60'000)});
  if (!run) return 0;
  std::smatch match;
  static const std::regex kRate(R"(Requests per second:\s+([0-9.]+))");
  // From a line such as "Requests per second:    4211.37 [#/sec] (mean)" the group captures
  // 4211.37. Output without that line counts as a failure and gives 0.
  if (!std::regex_search(run->standard_output, match, kRate)) return 0;
  return std::stod(match[1]);
}

void BM_StaticAssets(benchmark::State& state, bool music_tools) {
  // The Music Tools port from a spotify view of the running helper.
  static std::uint16_t port = [] {
    // Runs once, on the first call of either variant, and the port is then kept for the rest of
    // the program.
    auto cancel = display::make_cancel_flag();
    auto stream = display::connect_stream(peers().helper_socket, cancel);
    std::string frame = R"({"version":1,"requestId":"m","operation":"spotify","payload":{}})"
                        "\n";
    (void)display::write_frame(*stream, frame, cancel);
    std::string pending;
    auto reply = display::read_frame(*stream, pending, Clock::now() + std::chrono::seconds(5), cancel);
    auto result = display::decode_reply(*reply, "m");
    std::string url = result->find("view")->find("url")->as_string();
    // stoi stops at the first character that is not a digit, so what follows the port does no
    // harm: "43817/spotify" gives 43817. The prefix length assumes the view's address begins with
    // exactly this host.
    return static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
  }();
  double rate = 0;
  for (auto _ : state) {
    rate = music_tools ? requests_per_second("http://127.0.0.1:" + std::to_string(port) + "/spotify.css",
                                             {"Host: 127.0.0.1:" + std::to_string(port)})
                       : requests_per_second("http://127.0.0.1:" + std::to_string(peers().http_port) + "/spotify.css", {});
    if (rate <= 0) state.SkipWithError("ab failed");
  }
  state.counters["requests_per_s"] = rate;
  // Time per 2000 requests, so that the ratio compares like with like.
  state.SetIterationTime(rate > 0 ? 2000.0 / rate : 1);
}
// One iteration is one whole ab run. The time reported is the one set by hand from the rate, so
// starting ab and reading its output are left out: 4000 requests per second gives 0.5 seconds.
BENCHMARK_CAPTURE(BM_StaticAssets, MusicTools, true)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_StaticAssets, PythonHttpServer, false)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each entry is a label, the benchmark on top of the ratio and the one below it. The names must
  // match the reported ones in full, including the suffixes added by Iterations and UseManualTime.
  halvo::bench::RatioReporter reporter({
      {"helper show / socat echo", "BM_HelperShow/iterations:500", "BM_SocatEchoShow/iterations:500"},
      {"helper list / socat echo", "BM_HelperList/iterations:500", "BM_SocatEchoList/iterations:500"},
      {"runtime verification / helper list", "BM_RuntimeVerification/iterations:200", "BM_HelperList/iterations:500"},
      {"Music Tools assets time / python http.server", "BM_StaticAssets/MusicTools/iterations:1/manual_time",
       "BM_StaticAssets/PythonHttpServer/iterations:1/manual_time"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
