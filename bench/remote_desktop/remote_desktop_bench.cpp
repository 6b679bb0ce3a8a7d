// The remote desktop session's RFB side (handshake, 12 ms input poll, one update request in
// flight, frames converted for the panel) against a small counter on libvncclient, both on one
// WayVNC of the loopback rig: updates per second while an animating client draws, and the time
// from a key to the first changed frame on a terminal (the mean and the median key). Prints the
// ratios (of the medians under --benchmark_repetitions). Needs root.
#include <benchmark/benchmark.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/remote_desktop/session.h"
#include "testing/remote_rig/remote_rig.h"
#include "testing/wait_for.h"

namespace {

using namespace halvo;
using namespace halvo::remote_desktop;
using Clock = std::chrono::steady_clock;

constexpr auto kThroughputWindow = std::chrono::seconds(4);
constexpr int kKeys = 20;
constexpr std::uint32_t kKeyX = 'x';
constexpr std::uint32_t kKeyBackSpace = 0xff08;

std::string g_socket;
halvo::testing::RemoteRig* g_rig = nullptr;

// WayVNC 0.5 on the rig's desktop, listening on a Unix socket of its own.
std::string start_wayvnc(halvo::testing::RemoteRig& rig) {
  const std::string runtime = "/run/user/" + std::to_string(rig.remote_uid());
  const std::string socket = runtime + "/bench.sock";
  ChildSpec launch;
  launch.program = "/usr/bin/setpriv";
  launch.search_path = false;
  launch.args = {"--reuid=" + std::to_string(rig.remote_uid()), "--regid=" + std::to_string(rig.remote_gid()),
                 "--clear-groups", "/usr/bin/env", "WAYLAND_DISPLAY=" + rig.sway().socket(),
                 "XDG_RUNTIME_DIR=" + runtime, std::string(halvo::testing::kRigDir) + "/bin/wayvnc.real",
                 "--config=/dev/null", "--unix-socket", "--max-fps=60", socket};
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioPath{std::string(halvo::testing::kRigDir) + "/state/bench-wayvnc.log", O_WRONLY | O_CREAT | O_TRUNC};
  if (!spawn_child(launch)) return {};
  if (!halvo::testing::wait_for([&] { return ::access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(10)))
    return {};
  return socket;
}

UniqueFd connect_socket(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  timeval read{8, 0}, write{3, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &read, sizeof read);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &write, sizeof write);
  return fd;
}

// The session from the handshake on, with the panel's view of it: a new frame is a new
// allocation in the display state (consecutive values never share one).
class HalvoClient {
 public:
  bool start() {
    UniqueFd stream = connect_socket(g_socket);
    if (!stream) return false;
    auto channel = make_input_channel();
    sender_ = channel.sender;
    thread_ = std::thread([this, receiver = std::move(channel.receiver), fd = stream.release()]() mutable {
      run_on_stream(std::move(receiver), display_, cancel_, UniqueFd(fd), [] {});
    });
    return wait_change(std::chrono::seconds(10));
  }
  ~HalvoClient() {
    cancel_ = true;
    sender_ = InputSender();
    if (thread_.joinable()) thread_.join();
  }
  const void* current() {
    std::lock_guard lock(display_.mutex);
    auto* frame = std::get_if<RemoteFrame>(&display_.value);
    return frame ? frame->bytes.data() : nullptr;
  }
  bool wait_change(std::chrono::milliseconds deadline) {
    const void* before = last_;
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
      const void* now = current();
      if (now && now != before) {
        last_ = now;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  void key(std::uint32_t keysym) {
    (void)sender_.send(KeyInput{true, keysym});
    (void)sender_.send(KeyInput{false, keysym});
  }

 private:
  RemoteDisplayState display_;
  std::atomic<bool> cancel_{false};
  InputSender sender_;
  std::thread thread_;
  const void* last_ = nullptr;
};

void quiet(const char*, ...) {}

// The peer: libvncclient with the same encodings, counting finished updates.
class PeerClient {
 public:
  bool start() {
    rfbClientLog = rfbClientErr = quiet;
    client_ = rfbGetClient(8, 3, 4);
    client_->serverHost = ::strdup(g_socket.c_str());
    client_->appData.encodingsString = "zrle copyrect raw";
    client_->FinishedFrameBufferUpdate = [](rfbClient* client) {
      ++*static_cast<std::uint64_t*>(rfbClientGetClientData(client, nullptr));
    };
    rfbClientSetClientData(client_, nullptr, &updates_);
    if (!rfbInitClient(client_, nullptr, nullptr)) {
      client_ = nullptr;  // freed by rfbInitClient on failure
      return false;
    }
    return wait_change(std::chrono::seconds(10));
  }
  ~PeerClient() {
    if (client_) rfbClientCleanup(client_);
  }
  bool wait_change(std::chrono::milliseconds deadline) {
    const std::uint64_t before = updates_;
    const auto until = Clock::now() + deadline;
    while (updates_ == before && Clock::now() < until) {
      int ready = WaitForMessage(client_, 100'000);
      if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(client_))) return false;
    }
    return updates_ != before;
  }
  void key(std::uint32_t keysym) {
    SendKeyEvent(client_, keysym, TRUE);
    SendKeyEvent(client_, keysym, FALSE);
  }

 private:
  rfbClient* client_ = nullptr;
  std::uint64_t updates_ = 0;
};

template <typename Client>
void key_to_frame(benchmark::State& state) {
  if (!g_rig) return state.SkipWithError("remote desktop rig unavailable");
  Client client;
  if (!client.start()) return state.SkipWithError("could not connect to WayVNC");
  std::vector<double> keys_ms;
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      // Let the terminal settle, then time one key to the first changed frame.
      while (client.wait_change(std::chrono::milliseconds(300))) {
      }
      const auto start = Clock::now();
      client.key(i % 2 == 0 ? kKeyX : kKeyBackSpace);
      if (!client.wait_change(std::chrono::seconds(5))) return state.SkipWithError("no frame after a key");
      const std::chrono::duration<double> took = Clock::now() - start;
      state.SetIterationTime(took.count());
      keys_ms.push_back(took.count() * 1000);
    }
  }
  // The mean, and the median key: one key that waited on a busy core moves the mean of twenty
  // by more than either client's own cost.
  double total_ms = 0;
  for (double key : keys_ms) total_ms += key;
  state.counters["key_to_frame_ms"] = total_ms / static_cast<double>(keys_ms.size());
  std::sort(keys_ms.begin(), keys_ms.end());
  const std::size_t middle = keys_ms.size() / 2;
  state.counters["key_to_frame_p50_ms"] =
      keys_ms.size() % 2 ? keys_ms[middle] : (keys_ms[middle - 1] + keys_ms[middle]) / 2;
}

void start_animation() {
  static bool started = false;
  if (started || !g_rig) return;
  started = true;
  // A second terminal printing the time every 5 ms: steady damage over half the output. (The
  // shm demo clients stall on sway's headless output: "Both buffers busy".)
  const std::string script = fmt::format("{}/state/animate.sh", halvo::testing::kRigDir);
  if (FILE* out = std::fopen(script.c_str(), "w")) {
    std::fputs("#!/bin/sh\nwhile :; do date +%s.%N; sleep 0.005; done\n", out);
    std::fclose(out);
    ::chmod(script.c_str(), 0755);
  }
  (void)g_rig->sway().message({"exec", "/usr/bin/weston-terminal --shell=" + script});
  std::this_thread::sleep_for(std::chrono::seconds(2));
}

template <typename Client>
void throughput(benchmark::State& state) {
  if (!g_rig) return state.SkipWithError("remote desktop rig unavailable");
  start_animation();
  Client client;
  if (!client.start()) return state.SkipWithError("could not connect to WayVNC");
  double figure = 0;
  for (auto _ : state) {
    std::uint64_t updates = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < kThroughputWindow)
      if (client.wait_change(std::chrono::seconds(1))) ++updates;
    const std::chrono::duration<double> took = Clock::now() - start;
    state.SetIterationTime(took.count());
    figure = static_cast<double>(updates) / took.count();
  }
  state.counters["updates_per_s"] = figure;
}

void BM_KeyToFrame_Halvo(benchmark::State& state) { key_to_frame<HalvoClient>(state); }
void BM_KeyToFrame_LibVncClient(benchmark::State& state) { key_to_frame<PeerClient>(state); }
void BM_UpdatesPerSecond_Halvo(benchmark::State& state) { throughput<HalvoClient>(state); }
void BM_UpdatesPerSecond_LibVncClient(benchmark::State& state) { throughput<PeerClient>(state); }

BENCHMARK(BM_KeyToFrame_Halvo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyToFrame_LibVncClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdatesPerSecond_Halvo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdatesPerSecond_LibVncClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The two figures, ours against the peer's, from the medians of the repetitions' counters.
class Reporter : public halvo::bench::RatioReporter {
 public:
  Reporter() : RatioReporter({}) {}
  void Finalize() override {
    RatioReporter::Finalize();
    const auto print = [&](const char* what, const char* unit, const std::string& ours, const std::string& peer,
                           const char* counter) {
      const auto a = this->counter(ours, counter), b = this->counter(peer, counter);
      if (a && b && *b > 0)
        std::printf("%s: halvo %.1f%s, libvncclient %.1f%s, ratio %.2f\n", what, *a, unit, *b, unit, *a / *b);
    };
    print("updates per second", "", "BM_UpdatesPerSecond_Halvo", "BM_UpdatesPerSecond_LibVncClient", "updates_per_s");
    print("key to frame", " ms", "BM_KeyToFrame_Halvo", "BM_KeyToFrame_LibVncClient", "key_to_frame_ms");
    print("key to frame, median key", " ms", "BM_KeyToFrame_Halvo", "BM_KeyToFrame_LibVncClient",
          "key_to_frame_p50_ms");
  }
};

// The rig gives this process its own /tmp and /run, where a path given for the results file
// would name another file or none: the file is opened before the rig starts, and Google
// Benchmark writes to it through this process's descriptor of it.
std::vector<char*> open_output_first(int argc, char** argv, std::vector<std::string>& kept) {
  static constexpr std::string_view kFlag = "--benchmark_out=";
  std::vector<char*> args(argv, argv + argc);
  for (char*& arg : args) {
    const std::string_view text(arg);
    if (!text.starts_with(kFlag) || text.size() == kFlag.size()) continue;
    const std::string path(text.substr(kFlag.size()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;  // Google Benchmark reports the path it cannot open
    kept.push_back(fmt::format("{}/proc/self/fd/{}", kFlag, fd));
    arg = kept.back().data();
  }
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kept;
  kept.reserve(static_cast<std::size_t>(argc));
  std::vector<char*> args = open_output_first(argc, argv, kept);
  benchmark::Initialize(&argc, args.data());
  if (auto rig = halvo::testing::RemoteRig::get()) {
    g_rig = *rig;
    g_socket = start_wayvnc(*g_rig);
    if (g_socket.empty()) {
      std::fprintf(stderr, "WayVNC did not start on the rig's desktop\n");
      g_rig = nullptr;
    }
    // A terminal for the key measurements; it takes the focus.
    if (g_rig) (void)g_rig->sway().message({"exec", "/usr/bin/weston-terminal"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
  } else {
    std::fprintf(stderr, "remote desktop rig unavailable: %s\n", rig.error().message.c_str());
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
