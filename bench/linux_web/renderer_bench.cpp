// Capture-to-paint latency and CPU of one visible web page: a key press flips the page's
// background, and an iteration lasts until a decoded frame (the surface's decoder, ready for the
// atlas) shows the new colour. Ours: the worker's capture every 0.12 s with duplicate frames
// suppressed, through the command channel. The peer: Chromium's own screencast
// (Page.startScreencast, PNG frames) of the same page, started the same way. At 1280x800 and
// 1920x1080; the "cpu" counter is the cores the worker and its Chromium (or the peer and its
// Chromium) used while the iterations ran. At rest: the cores an unchanged shown page uses over
// 30 seconds, ours against Chromium alone on the same page.
//
//   build/bench/halvo_linux_web_renderer_bench
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "foundation/private_file.h"
#include "platform/linux_web/protocol.h"
#include "platform/linux_web/renderer.h"
#include "platform/linux_web/tests/browser_fixture.h"
#include "ui/linux_web/surface.h"

namespace {

namespace web = halvo::linux_web;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// CPU seconds of every process whose command line names `needle`, plus `extra`.
double cpu_seconds(const std::string& needle, pid_t extra) {
  double ticks = 0;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string dir = "/proc/" + std::string(entry->d_name);
    if (pid != extra && web::testing::read_text(dir + "/cmdline").find(needle) == std::string::npos) continue;
    std::string stat = web::testing::read_text(dir + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  if (proc) ::closedir(proc);
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The colour of a decoded frame's middle pixel: true for red.
std::optional<bool> red_frame(const web::PngBuffer& png) {
  auto decoded = halvo::ui::linux_web::decode_frame(png);
  if (!decoded.image) return std::nullopt;
  const auto& frame = decoded.image->frame(0);
  std::size_t at = (std::size_t(frame.height / 2) * frame.width + frame.width / 2) * 4;
  const auto& p = frame.pixels;
  if (p[at + 2] > 200 && p[at] < 60) return true;
  if (p[at] > 200 && p[at + 2] < 60) return false;
  return std::nullopt;
}

web::testing::FixtureSite& site() {
  static web::testing::FixtureSite s;
  return s;
}

// Why no frame can come any more (the browser's last word, say, when Chromium refuses to run as
// root), or none while one still can.
using Failure = std::function<std::optional<std::string>()>;

void measure(benchmark::State& state, const std::function<void()>& flip, const std::function<web::PngBuffer()>& latest,
             const Failure& failure, const std::string& needle, pid_t extra) {
  bool red = false;
  // The page starts blue; wait for that first.
  web::PngBuffer shown;
  auto settle = Clock::now() + 30s;
  while (Clock::now() < settle) {
    if (auto png = latest(); png && png != shown) {
      shown = png;
      if (red_frame(png) == red) break;
    }
    if (auto failed = failure()) return state.SkipWithError(failed->c_str());
    std::this_thread::sleep_for(2ms);
  }
  double cpu_before = cpu_seconds(needle, extra);
  auto wall_before = Clock::now();
  for (auto _ : state) {
    red = !red;
    auto start = Clock::now();
    flip();
    bool seen = false;
    while (!seen && Clock::now() - start < 10s) {
      auto png = latest();
      if (png && png != shown) {
        shown = png;
        seen = red_frame(png) == red;  // one decode per distinct frame
      } else if (auto failed = failure()) {
        return state.SkipWithError(failed->c_str());
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    if (!seen) {
      state.SkipWithError("no frame showed the change");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  state.counters["cpu"] = (cpu_seconds(needle, extra) - cpu_before) / wall;
}

// The flip page shown at the benchmark's size, or why its renderer did not start.
auto launch_shown(benchmark::State& state, web::testing::WorkerHome& home) {
  auto renderer = web::launch({.url = site().a("/flip")}, home.launch());
  if (!renderer) return renderer;
  (void)web::set_visible(*renderer, true);
  {
    auto locked = renderer->lock();
    (void)web::send_resize_locked(*renderer, locked.state, std::uint32_t(state.range(0)), std::uint32_t(state.range(1)), 1);
  }
  return renderer;
}

void BM_Halvo(benchmark::State& state) {
  web::testing::WorkerHome home;
  auto renderer = launch_shown(state, home);
  if (!renderer) return state.SkipWithError(renderer.error().message.c_str());
  auto flip = [&] {
    for (const char* type : {"keyDown", "keyUp"})
      (void)web::send_input(*renderer, "Input.dispatchKeyEvent",
                            halvo::json::Value::object({{"type", type}, {"key", "a"}, {"windowsVirtualKeyCode", 65}, {"modifiers", 0}}));
  };
  auto latest = [&] { return web::snapshot(*renderer).frame; };
  auto failure = [&] { return web::snapshot(*renderer).error; };
  measure(state, flip, latest, failure, "--user-data-dir=" + home.path(), renderer->process_id().value_or(0));
}

// The cores used while a shown page stays unchanged for `kRestSeconds` after its first frame.
constexpr auto kRestSeconds = 30s;

void measure_rest(benchmark::State& state, const std::function<web::PngBuffer()>& latest, const Failure& failure,
                  const std::string& needle, pid_t extra) {
  auto settle = Clock::now() + 30s;
  while (!latest() && Clock::now() < settle) {
    if (auto failed = failure()) return state.SkipWithError(failed->c_str());
    std::this_thread::sleep_for(10ms);
  }
  if (!latest()) return state.SkipWithError("no frame arrived");
  std::this_thread::sleep_for(2s);  // the load's own work ends
  for (auto _ : state) {
    const double cpu_before = cpu_seconds(needle, extra);
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(kRestSeconds);
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    state.counters["cpu"] = (cpu_seconds(needle, extra) - cpu_before) / wall;
    state.SetIterationTime(wall);
  }
}

void BM_HalvoAtRest(benchmark::State& state) {
  web::testing::WorkerHome home;
  auto renderer = launch_shown(state, home);
  if (!renderer) return state.SkipWithError(renderer.error().message.c_str());
  auto latest = [&] { return web::snapshot(*renderer).frame; };
  auto failure = [&] { return web::snapshot(*renderer).error; };
  measure_rest(state, latest, failure, "--user-data-dir=" + home.path(), renderer->process_id().value_or(0));
}

// Chromium alone on the same page: the screencast peer, which after the first frame of an
// unchanged page is told of nothing and does nothing.
void run_peer(benchmark::State& state, bool at_rest);

void BM_ChromiumAtRest(benchmark::State& state) { run_peer(state, true); }

void BM_Screencast(benchmark::State& state) { run_peer(state, false); }

void run_peer(benchmark::State& state, bool at_rest) {
  web::testing::WorkerHome home;
  halvo::ChildSpec peer;
  std::vector<std::string> argv = home.launch().wrapper;
  for (std::string a : std::vector<std::string>{"/usr/bin/python3", "-I", "-u", std::string(HALVO_SOURCE_DIR) + "/bench/linux_web/screencast_peer.py",
                        site().a("/flip"), std::to_string(state.range(0)), std::to_string(state.range(1))})
    argv.push_back(a);
  peer.program = argv.front();
  peer.args.assign(argv.begin() + 1, argv.end());
  peer.search_path = false;
  peer.environment = web::worker_environment({});
  for (auto& e : home.launch().environment_overrides) peer.environment->push_back(e);
  peer.environment->push_back("PATH=/usr/bin:/bin");
  peer.working_directory = home.path();
  peer.stdin_spec = halvo::StdioPipe{};
  peer.stdout_spec = halvo::StdioPipe{};
  peer.stderr_spec = halvo::StdioNull{};
  auto child = halvo::spawn_child(peer);
  if (!child) return state.SkipWithError(child.error().message.c_str());
  std::mutex mutex;
  web::PngBuffer frame;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::string line;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(child->stdout_fd.get(), buffer, sizeof buffer)) > 0) {
      line.append(buffer, std::size_t(n));
      std::size_t end;
      while ((end = line.find('\n')) != std::string::npos) {
        auto bytes = web::decode_base64(std::string_view(line).substr(0, end));
        line.erase(0, end + 1);
        if (!bytes) continue;
        std::lock_guard lock(mutex);
        frame = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
      }
    }
    done = true;
  });
  auto flip = [&] { (void)halvo::write_all(child->stdin_fd.get(), "flip\n"); };
  auto latest = [&] {
    std::lock_guard lock(mutex);
    return frame;
  };
  const bool as_root = ::geteuid() == 0 && home.launch().wrapper.empty();
  auto failure = [&]() -> std::optional<std::string> {
    if (!done) return std::nullopt;
    return as_root ? "Chromium's screencast ended: Chromium refuses to run as root"
                   : "Chromium's screencast ended before the page changed";
  };
  if (at_rest)
    measure_rest(state, latest, failure, "--user-data-dir=" + home.path(), child->pid);
  else
    measure(state, flip, latest, failure, "--user-data-dir=" + home.path(), child->pid);
  child->stdin_fd.reset();
  (void)halvo::wait_child(child->pid, 20s);
  reader.join();
}

BENCHMARK(BM_Halvo)->Args({1280, 800})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Screencast)->Args({1280, 800})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HalvoAtRest)->Args({1280, 800})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ChromiumAtRest)->Args({1280, 800})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (!web::testing::have_chromium()) {
    std::fprintf(stderr, "Chromium (/usr/bin/chromium) is not installed; scripts/setup installs it\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  halvo::bench::RatioReporter reporter({{"capture-to-paint, ours / Chromium's screencast, 1280x800", "BM_Halvo/1280/800/iterations:20/manual_time",
                                         "BM_Screencast/1280/800/iterations:20/manual_time"},
                                        {"capture-to-paint, ours / Chromium's screencast, 1920x1080", "BM_Halvo/1920/1080/iterations:20/manual_time",
                                         "BM_Screencast/1920/1080/iterations:20/manual_time"},
                                        {"cores used by an unchanged shown page, ours / Chromium alone, 1280x800",
                                         "BM_HalvoAtRest/1280/800/iterations:1/manual_time",
                                         "BM_ChromiumAtRest/1280/800/iterations:1/manual_time", "cpu"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
