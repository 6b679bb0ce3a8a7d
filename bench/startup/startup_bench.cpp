// Whole-process start-up, from spawn to the reaped exit, with every stream on /dev/null:
//   `tolv-daemon --version` and `halvo-glaze --help`, each a launcher that hashes and loads its
//   library before the library answers, against `tmux -V` in the same run.
// The ratios are printed at the end; the goal is at most 1.5x for each.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"

namespace {

constexpr std::chrono::milliseconds kExitDeadline{10'000};

double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run_process(benchmark::State& state, const std::string& program, const std::vector<std::string>& args) {
  halvo::ChildSpec child_spec;
  child_spec.program = program;
  child_spec.args = args;
  child_spec.stdin_spec = halvo::StdioNull{};
  child_spec.stdout_spec = halvo::StdioNull{};
  child_spec.stderr_spec = halvo::StdioNull{};
  const double cpu_before = children_cpu_seconds();
  for (auto _ : state) {
    auto child = halvo::spawn_child(child_spec);
    if (!child) {
      state.SkipWithError(child.error().describe().c_str());
      return;
    }
    auto exit = halvo::wait_child(child->pid, kExitDeadline);
    if (!exit || !*exit) {
      ::kill(child->pid, SIGKILL);
      (void)halvo::wait_child(child->pid, kExitDeadline);
      state.SkipWithError((program + " did not exit in time").c_str());
      return;
    }
    if (!(*exit)->success()) {
      state.SkipWithError((program + " failed").c_str());
      return;
    }
  }
  // The processes' own CPU time (user and system), beside the wall time of the table.
  state.counters["child_cpu_ms"] =
      benchmark::Counter((children_cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations()));
}

void BM_TolvDaemonVersion(benchmark::State& state) { run_process(state, HALVO_BENCH_TOLV_DAEMON, {"--version"}); }
void BM_HalvoGlazeHelp(benchmark::State& state) { run_process(state, HALVO_BENCH_HALVO_GLAZE, {"--help"}); }
void BM_TmuxVersion(benchmark::State& state) { run_process(state, "tmux", {"-V"}); }
// Wall time: this process only waits, the work is the child's.
BENCHMARK(BM_TolvDaemonVersion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HalvoGlazeHelp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TmuxVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
                                       {{"tolv-daemon --version / tmux -V (goal at most 1.5x)", "BM_TolvDaemonVersion/real_time",
                                         "BM_TmuxVersion/real_time"},
                                        {"halvo-glaze --help / tmux -V (goal at most 1.5x)", "BM_HalvoGlazeHelp/real_time",
                                         "BM_TmuxVersion/real_time"}});
}
