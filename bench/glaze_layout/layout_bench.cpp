// A 10,000-node tree of rows, columns, grids and blocks with fixed-size leaves, laid out by the
// engine alone (the peer) and taken through the window's request-layout, layout and prepaint as
// div elements. Prints nodes per millisecond and the ratio of the two.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

#include "glaze/elements/div.h"
#include "glaze/layout/layout_tree.h"
#include "testing/glaze/window_fixture.h"

namespace {

using namespace glaze;

constexpr int kNodes = 10000;
constexpr int kFanOut = 6;

// Node kinds cycle: row flex with wrap, column flex, grid of 3, block; every sixth child a leaf.
int kind_of(int n) { return n % 4; }

layout::NodeId build_engine(layout::LayoutTree& tree, int& budget, int depth) {
  int n = budget--;
  if (budget <= 0 || depth > 6 || n % kFanOut == 5) {
    layout::Style leaf;
    leaf.size = {layout::Dimension::length(20 + n % 30), layout::Dimension::length(10 + n % 20)};
    return tree.new_leaf(leaf);
  }
  layout::Style s;
  switch (kind_of(n)) {
    case 0: s.display = layout::Display::Flex; s.flex_wrap = layout::FlexWrap::Wrap; break;
    case 1: s.display = layout::Display::Flex; s.flex_direction = layout::FlexDirection::Column; break;
    case 2: s.display = layout::Display::Grid; s.grid_template_columns = 3; break;
    default: s.display = layout::Display::Block; break;
  }
  s.padding = layout::Rect<layout::Dimension>::all(layout::Dimension::length(2));
  std::vector<layout::NodeId> children;
  for (int i = 0; i < kFanOut && budget > 0; ++i) children.push_back(build_engine(tree, budget, depth + 1));
  return *tree.new_with_children(s, children);
}

int count_engine_nodes(layout::LayoutTree& tree) { return static_cast<int>(tree.size()); }

AnyElement build_div(int& budget, int depth) {
  int n = budget--;
  if (budget <= 0 || depth > 6 || n % kFanOut == 5)
    return into_any_element(div().w(Length::px(20 + n % 30)).h(Length::px(10 + n % 20)));
  Div d = div().p(DefiniteLength::px(2));
  StyleRefinement& style = d.base_style();
  switch (kind_of(n)) {
    case 0: style.display = Display::Flex, style.flex_wrap = FlexWrap::Wrap; break;
    case 1: style.display = Display::Flex, style.flex_direction = FlexDirection::Column; break;
    case 2: style.display = Display::Grid, style.grid_cols = 3; break;
    default: break;
  }
  for (int i = 0; i < kFanOut && budget > 0; ++i) {
    Div next = std::move(d).child(build_div(budget, depth + 1));
    d = std::move(next);
  }
  return into_any_element(std::move(d));
}

void BM_EngineLayout(benchmark::State& state) {
  int nodes = 0;
  for (auto _ : state) {
    layout::LayoutTree tree;
    int budget = kNodes;
    layout::NodeId root = build_engine(tree, budget, 0);
    nodes = count_engine_nodes(tree);
    auto status = tree.compute_layout(root, {layout::AvailableSpace::definite(1600), layout::AvailableSpace::definite(1000)});
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations() * nodes);
  state.counters["nodes"] = nodes;
  state.counters["nodes_per_ms"] =
      benchmark::Counter(static_cast<double>(nodes) / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WindowLayoutAndPrepaint(benchmark::State& state) {
  test::WindowTest t;
  t.open([](Window&, App&) { return into_any_element(EmptyElement{}); }, 1.0f, {1600, 1000});
  for (auto _ : state) {
    t.update_window([](Window& w, App& app) {
      int budget = kNodes;
      AnyElement root = build_div(budget, 0);
      root.layout_and_prepaint_at({0, 0}, {AvailableSpace::definite(1600), AvailableSpace::definite(1000)}, w, app);
      benchmark::DoNotOptimize(w.next_frame().dispatch_tree.len());
      w.next_frame().clear();
    });
    state.PauseTiming();
    t.update_window([](Window& w, App&) { w.clear_layout(); });
    element_arena().clear();
    state.ResumeTiming();
  }
  state.counters["nodes_per_ms"] =
      benchmark::Counter(static_cast<double>(kNodes) / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_EngineLayout)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowLayoutAndPrepaint)->Unit(benchmark::kMillisecond);

}  // namespace

// Prints the nodes per millisecond of both and their ratio after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Under repetitions the median stands for the benchmark; the other aggregates are spreads.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("nodes_per_ms");
      if (it == run.counters.end()) continue;
      if (run.benchmark_name().find("Engine") != std::string::npos) engine = it->second.value;
      if (run.benchmark_name().find("Window") != std::string::npos) window = it->second.value;
    }
  }
  double engine = 0, window = 0;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.engine > 0 && reporter.window > 0)
    std::printf("layout engine alone: %.0f nodes/ms; window request-layout + layout + prepaint: %.0f nodes/ms "
                "(ratio %.2f)\n",
                reporter.engine, reporter.window, reporter.window / reporter.engine);
  benchmark::Shutdown();
  return 0;
}
