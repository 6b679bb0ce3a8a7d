// Listing and sorting a folder of 100,000 files (the panel's listing job) next to `ls -f`
// (no sort) and `ls -lv` (details and version sort), and one filter pass over the folded names
// next to `fzf --filter`. Prints the ratios of the wall-clock times and of the processor times
// (user and system, every thread; for a tool, the child's), which a busy machine disturbs less;
// under --benchmark_repetitions, of their medians.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "platform/files/folder_listing.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "ui/files/folder_filter.h"

namespace {

constexpr int kEntries = 100'000;

const std::string& folder() {
  static halvo::testing::TempDir* dir = [] {
    auto* d = new halvo::testing::TempDir();
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = d->path() + "/report-" + std::to_string(i) + (i % 3 ? ".txt" : ".pdf");
      ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    return d;
  }();
  return dir->path();
}

// User and system seconds so far of this process (every thread) or of its ended children.
double cpu_seconds(int who) {
  struct rusage usage {};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Records the processor milliseconds per iteration as the benchmark's "cpu_ms" counter.
class CpuTally {
 public:
  CpuTally(benchmark::State& state, int who) : state_(state), who_(who), start_(cpu_seconds(who)) {}
  ~CpuTally() {
    if (state_.iterations() > 0)
      state_.counters["cpu_ms"] = (cpu_seconds(who_) - start_) * 1000.0 / static_cast<double>(state_.iterations());
  }

 private:
  benchmark::State& state_;
  int who_;
  double start_;
};

void BM_ListFolder(benchmark::State& state) {
  CpuTally tally(state, RUSAGE_SELF);
  for (auto _ : state) {
    auto listed = halvo::files::list_folder({.folder = folder(), .show_hidden = false, .sort_key = 0});
    benchmark::DoNotOptimize(listed);
  }
}

void run_tool(benchmark::State& state, std::vector<std::string> args, const std::string& tool) {
  CpuTally tally(state, RUSAGE_CHILDREN);
  for (auto _ : state) {
    auto run = halvo::testing::run_program(tool, {.args = args});
    if (run.exit_code != 0) state.SkipWithError("the tool failed");
  }
}
void BM_LsUnsorted(benchmark::State& state) { run_tool(state, {"-f", folder()}, "/usr/bin/ls"); }
void BM_LsLongVersion(benchmark::State& state) { run_tool(state, {"-lv", folder()}, "/usr/bin/ls"); }

void BM_FilterPass(benchmark::State& state) {
  auto listed = std::get<halvo::files::ListedFolder>(halvo::files::list_folder({.folder = folder()}));
  CpuTally tally(state, RUSAGE_SELF);
  for (auto _ : state) {
    auto result = halvo::ui::files::filter_rows(*listed.search_keys, "rep", 0);
    benchmark::DoNotOptimize(result);
  }
}

void BM_FzfFilter(benchmark::State& state) {
  std::string names;
  auto listed = std::get<halvo::files::ListedFolder>(halvo::files::list_folder({.folder = folder()}));
  for (const auto& row : *listed.rows) names += row.name + "\n";
  CpuTally tally(state, RUSAGE_CHILDREN);
  for (auto _ : state) {
    auto run = halvo::testing::run_program("/usr/bin/fzf", {.args = {"--filter", "rep"}, .input = names});
    if (run.exit_code != 0) state.SkipWithError("fzf failed");
  }
}

BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_LsUnsorted)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_LsLongVersion)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_FilterPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FzfFilter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<halvo::bench::Ratio> ratios;
  for (const auto& [a, b] : {std::pair{"BM_ListFolder", "BM_LsUnsorted"}, std::pair{"BM_ListFolder", "BM_LsLongVersion"},
                             std::pair{"BM_FilterPass", "BM_FzfFilter"}}) {
    const std::string label = std::string(a) + " / " + b;
    ratios.push_back({label, a, b});
    ratios.push_back({label + ", processor time", a, b, "cpu_ms"});
  }
  // The 100,000 files are made before any timing, so no benchmark's first run pays for them.
  return halvo::bench::run_with_ratios(argc, argv, std::move(ratios), halvo::bench::Clock::Real, [] { (void)folder(); });
}
