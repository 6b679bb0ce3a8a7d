// One System redraw's work over a synthetic sample of 10,000 processes (the heatmap surface:
// the filter with full Unicode lowercasing, the tiles and their rectangles; the table surface:
// the filter, the sort and the first 200 rows) against `ps -eo pid,comm,rss,pcpu --sort=-rss` producing its sorted table; and
// the Diagnose walk of a generated tree of 9,000 files against `du -s` over the same tree, warm
// and, when HALVO_BENCH_DROP_CACHES=1 lets it drop the kernel's caches (root only, and felt by
// everything else on the machine), cold.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/diagnostics/site_walk.h"
#include "testing/temp_dir.h"
#include "ui/system/process_views.h"

namespace {

using namespace halvo;

SystemSample synthetic_sample() {
  static const char* kNames[] = {"worker", "Überwacher", "indexer", "ΣΥΣΤΗΜΑ", "compositor", "güterzug", "shell", "daemon"};
  SystemSample s;
  for (std::uint32_t i = 0; i < 10'000; ++i) {
    ProcessSample p;
    p.pid = 100 + i;
    p.name = fmt::format("{}-{}", kNames[i % 8], i);
    p.executable_path = fmt::format("/usr/lib/halvo/{}/{}", kNames[(i / 8) % 8], p.name);
    p.owner = std::uint32_t{1000 + i % 3};
    p.start_time = 9'000 + i;
    p.cpu_percent = static_cast<float>((i * 37) % 1000) / 10.0f;
    p.resident_memory = 4'096ull * ((i * 7919) % 50'000 + 1);
    s.processes.push_back(std::move(p));
  }
  s.generation = 1;
  s.sampled_at = 1'000'000.0;
  s.boot_time = 500;
  s.logical_cpu_count = 8;
  s.memory_total = 16ull << 30;
  s.memory_used = 4ull << 30;
  s.process_total = s.processes.size();
  return s;
}

// The heatmap surface's redraw: the filter, the tiles and their rectangles.
void BM_HeatmapRedraw(benchmark::State& state) {
  const SystemSample sample = synthetic_sample();
  const persistence::AssignmentMap assignments;
  // Capitals that only full lowercasing matches ("Ü" and "Σ" among the names).
  const std::string filter = state.range(0) ? "ÜBER" : "";
  for (auto _ : state) {
    auto filtered = system::filter_processes(sample.processes, filter, assignments);
    auto tiles = system::heatmap_tiles(filtered);
    auto cells = system::layout_tiles(tiles, 900, 520);
    benchmark::DoNotOptimize(cells);
  }
}

// The table surface's redraw: the filter, the sort and the first 200 rows with the footer.
void BM_TableRedraw(benchmark::State& state) {
  const SystemSample sample = synthetic_sample();
  const persistence::AssignmentMap assignments;
  const std::string filter = state.range(0) ? "ÜBER" : "";
  for (auto _ : state) {
    auto table = system::table_view(sample, filter, assignments, system::ProcessSort::Memory);
    benchmark::DoNotOptimize(table);
  }
}

void run_program(benchmark::State& state, const std::string& program, std::vector<std::string> args,
                 bool cold = false) {
  ChildSpec launch;
  launch.program = program;
  launch.args = std::move(args);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      ::sync();
      std::ofstream("/proc/sys/vm/drop_caches") << "2\n";
      state.ResumeTiming();
    }
    auto done = run_child(launch, "", RunLimits{std::chrono::seconds(60), 64 * 1024 * 1024});
    if (!done || !done->exit.success()) state.SkipWithError("the peer failed");
    benchmark::DoNotOptimize(done);
  }
}

void BM_PsSorted(benchmark::State& state) { run_program(state, "ps", {"-eo", "pid,comm,rss,pcpu", "--sort=-rss"}); }

// 30 folders of 300 files each, all below the walk's budget of 10,000 entries.
const std::string& tree() {
  static testing::TempDir* dir = [] {
    auto* made = new testing::TempDir();
    for (int d = 0; d < 30; ++d) {
      const auto folder = std::filesystem::path(made->path()) / fmt::format("folder-{}", d);
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 300; ++f) std::ofstream(folder / fmt::format("file-{}.txt", f)) << "diagnose\n";
    }
    return made;
  }();
  static const std::string path = dir->path();
  return path;
}

bool may_drop_caches() {
  const char* allowed = std::getenv("HALVO_BENCH_DROP_CACHES");
  return allowed && std::string_view(allowed) == "1" && ::geteuid() == 0;
}

void walk(benchmark::State& state, bool cold) {
  const std::string& root = tree();
  if (cold && !may_drop_caches()) return state.SkipWithError("set HALVO_BENCH_DROP_CACHES=1 as root for the cold walk");
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      ::sync();
      std::ofstream("/proc/sys/vm/drop_caches") << "2\n";
      state.ResumeTiming();
    }
    diagnostics::WalkBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto observed = diagnostics::observe_site(records::diagnostics::SiteKind::workspace, root, std::nullopt, budget);
    if (budget.entries_left == diagnostics::kWalkEntryBudget) state.SkipWithError("the walk read nothing");
    benchmark::DoNotOptimize(observed);
  }
}
void BM_WalkWarm(benchmark::State& state) { walk(state, false); }
void BM_DuWarm(benchmark::State& state) { run_program(state, "du", {"-s", tree()}); }
void BM_WalkCold(benchmark::State& state) { walk(state, true); }
void BM_DuCold(benchmark::State& state) {
  if (!may_drop_caches()) return state.SkipWithError("set HALVO_BENCH_DROP_CACHES=1 as root for the cold walk");
  run_program(state, "du", {"-s", tree()}, true);
}

BENCHMARK(BM_HeatmapRedraw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableRedraw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DuCold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"heatmap redraw, 10,000 processes, capital filter / ps sorted by rss", "BM_HeatmapRedraw/1", "BM_PsSorted"},
       {"table redraw, 10,000 processes, capital filter / ps sorted by rss", "BM_TableRedraw/1", "BM_PsSorted"},
       {"table redraw, 10,000 processes, no filter / ps sorted by rss", "BM_TableRedraw/0", "BM_PsSorted"},
       {"Diagnose walk / du -s (9,000 files, warm)", "BM_WalkWarm", "BM_DuWarm"},
       {"Diagnose walk / du -s (9,000 files, cold)", "BM_WalkCold/iterations:5", "BM_DuCold/iterations:5"}},
      halvo::bench::Clock::Real);
}
