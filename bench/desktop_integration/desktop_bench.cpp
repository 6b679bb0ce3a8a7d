// The sampler (at most 10,000 rows) against "ps -eo pid,ppid,rss,vsz,pcpu,comm" and "top -bn1"
// with 2,000 sleeping children, and the custody hash (16 KiB reads, 512 MiB bound) against
// sha256sum on a 512 MiB file. Prints each time over its peer's.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/display/executable_identity.h"
#include "platform/system_sampler/system_sampler.h"

namespace {

constexpr int kChildren = 2'000;

struct Children {
  std::vector<pid_t> pids;
  // The sleepers fill the process table that the sampler, ps and top all have to walk.
  Children() {
    for (int i = 0; i < kChildren; ++i) {
      halvo::ChildSpec launch;
      launch.program = "sleep";
      // If the destructor never runs, the children still end by themselves after ten minutes.
      launch.args = {"600"};
      launch.stdin_spec = halvo::StdioNull{};
      // A pid is recorded only for a child that started, so the destructor has no placeholder
      // value to pass to kill, where 0 or -1 would address many processes.
      if (auto child = halvo::spawn_child(launch)) pids.push_back(child->pid);
    }
  }
  ~Children() {
    // Signalling them all before the first wait lets the children die in parallel. An unreaped
    // child keeps its pid, so the number cannot have passed to another process.
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) (void)halvo::wait_child(pid, std::chrono::seconds(5));
  }
};

// Started on the first call and shared by three benchmarks, which call this before their loops so
// that spawning stays untimed.
Children& children() {
  static Children instance;
  return instance;
}

struct BigFile {
  std::string path;
  BigFile() {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array.
    char name[] = "/tmp/halvo-custody-bench-XXXXXX";
    int fd = ::mkstemp(name);
    ::close(fd);
    path = name;
    // Growing the file adds zero bytes without writing them one by one. The size equals the hash's
    // own bound, the longest input it is meant to take.
    std::filesystem::resize_file(path, halvo::display::kMaxExecutableBytes);
    { std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "head"; }
  }
  ~BigFile() { ::unlink(path.c_str()); }
};

BigFile& big_file() {
  static BigFile instance;
  return instance;
}

// The time includes starting the tool, collecting its output and waiting for its exit.
void run_program(benchmark::State& state, const std::string& program, std::vector<std::string> args) {
  halvo::ChildSpec launch;
  launch.program = program;
  launch.args = std::move(args);
  for (auto _ : state) {
    auto done = halvo::run_child(launch, "", halvo::RunLimits{std::chrono::seconds(60), 64 * 1024 * 1024});
    if (!done || !done->exit.success()) state.SkipWithError("the peer failed");
    benchmark::DoNotOptimize(done);
  }
}

void BM_Sampler(benchmark::State& state) {
  children();
  // One sampler serves the whole run, so its construction is not timed.
  halvo::system_sampler::SystemSampler sampler;
  for (auto _ : state) {
    auto sample = sampler.sample();
    if (!sample) state.SkipWithError(sample.error().message.c_str());
    benchmark::DoNotOptimize(sample);
  }
}
void BM_Ps(benchmark::State& state) {
  children();
  run_program(state, "ps", {"-eo", "pid,ppid,rss,vsz,pcpu,comm"});
}
void BM_Top(benchmark::State& state) {
  children();
  run_program(state, "top", {"-bn1"});
}
void BM_CustodyHash(benchmark::State& state) {
  const std::string& path = big_file().path;
  for (auto _ : state) {
    auto digest = halvo::display::hash_executable(path);
    if (!digest) state.SkipWithError(digest.error().message.c_str());
    benchmark::DoNotOptimize(digest);
  }
}
void BM_Sha256sum(benchmark::State& state) { run_program(state, "sha256sum", {big_file().path}); }

BENCHMARK(BM_Sampler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Top)->Unit(benchmark::kMillisecond);
// A fixed count adds "/iterations:3" to the reported name, and main has to repeat that suffix.
BENCHMARK(BM_CustodyHash)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Wall-clock time is compared because the peers work in child processes, whose CPU time the
// benchmark thread's clock does not include.
int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"sampler / ps -eo pid,ppid,rss,vsz,pcpu,comm (2,000 sleeping children)", "BM_Sampler", "BM_Ps"},
       {"sampler / top -bn1 (2,000 sleeping children)", "BM_Sampler", "BM_Top"},
       {"custody hash / sha256sum (512 MiB)", "BM_CustodyHash/iterations:3", "BM_Sha256sum/iterations:3"}},
      halvo::bench::Clock::Real);
}
