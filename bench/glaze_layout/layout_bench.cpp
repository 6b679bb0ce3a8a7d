// A 10,000-node tree of rows, columns, grids and blocks with fixed-size leaves, laid out by the
// engine alone (the peer) and taken through the window's request-layout, layout and prepaint as
// div elements; and a 10,000-node flex tree (wrapping rows and columns) laid out by the engine
// and by yoga-layout (Yoga as WebAssembly, run by node) on the same tree. Building the trees is
// not timed. Prints nodes per millisecond and the ratios.
//
// The yoga-layout peer is installed by scripts/setup (scripts/bench_peers) into
// GLAZE_LAYOUT_BENCH_YOGA_DIR, or into $HALVO_BENCH_PEERS_DIR/yoga where that is set; the
// benchmark itself installs nothing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/child_process.h"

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

// --- the flex tree, shared by the engine and the yoga peer

std::string fmt_line(const char* tag, float a, float b) {
  return std::string(tag) + " " + std::to_string(static_cast<int>(a)) + " " + std::to_string(static_cast<int>(b)) + "\n";
}

constexpr float kFlexPadding = 2;
constexpr float kRootWidth = 1600;
constexpr float kRootHeight = 1000;

struct FlexRecipe {
  bool leaf = false;
  bool row = false;  // a row wraps, a column does not
  float width = 0, height = 0;
  std::vector<int> children;
};

int make_flex_recipe(std::vector<FlexRecipe>& nodes, int& budget, int depth) {
  int n = budget--;
  const int at = static_cast<int>(nodes.size());
  nodes.emplace_back();
  if (budget <= 0 || depth > 6 || n % kFanOut == 5) {
    nodes[at].leaf = true;
    nodes[at].width = static_cast<float>(20 + n % 30);
    nodes[at].height = static_cast<float>(10 + n % 20);
    return at;
  }
  nodes[at].row = n % 2 == 0;
  for (int i = 0; i < kFanOut && budget > 0; ++i) {
    int child = make_flex_recipe(nodes, budget, depth + 1);
    nodes[at].children.push_back(child);
  }
  return at;
}

const std::vector<FlexRecipe>& flex_recipe() {
  static const std::vector<FlexRecipe> nodes = [] {
    std::vector<FlexRecipe> out;
    int budget = kNodes;
    make_flex_recipe(out, budget, 0);
    return out;
  }();
  return nodes;
}

layout::NodeId build_flex_engine(layout::LayoutTree& tree, const std::vector<FlexRecipe>& nodes, int at, bool root) {
  const FlexRecipe& r = nodes[at];
  layout::Style s;
  if (r.leaf) {
    s.size = {layout::Dimension::length(r.width), layout::Dimension::length(r.height)};
    return tree.new_leaf(s);
  }
  s.display = layout::Display::Flex;
  s.flex_direction = r.row ? layout::FlexDirection::Row : layout::FlexDirection::Column;
  s.flex_wrap = r.row ? layout::FlexWrap::Wrap : layout::FlexWrap::NoWrap;
  s.padding = layout::Rect<layout::Dimension>::all(layout::Dimension::length(kFlexPadding));
  if (root) s.size = {layout::Dimension::length(kRootWidth), layout::Dimension::length(kRootHeight)};
  std::vector<layout::NodeId> children;
  children.reserve(r.children.size());
  for (int child : r.children) children.push_back(build_flex_engine(tree, nodes, child, false));
  return *tree.new_with_children(s, children);
}

// The tree as the yoga peer reads it.
std::string flex_tree_text(const std::vector<FlexRecipe>& nodes) {
  std::string text = fmt_line("r", kRootWidth, kRootHeight);
  std::function<void(int)> emit = [&](int at) {
    const FlexRecipe& r = nodes[at];
    if (r.leaf) {
      text += fmt_line("l", r.width, r.height);
      return;
    }
    text += std::string("c ") + (r.row ? "row wrap " : "column nowrap ") + std::to_string(static_cast<int>(kFlexPadding)) + " " +
            std::to_string(r.children.size()) + "\n";
    for (int child : r.children) emit(child);
  };
  emit(0);
  return text;
}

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

// One tree reused from frame to frame, as the window reuses its engine: cleared and built
// again (not timed), then laid out (timed).
void BM_EngineLayout(benchmark::State& state) {
  int nodes = 0;
  layout::LayoutTree tree;
  for (auto _ : state) {
    state.PauseTiming();
    tree.clear();
    int budget = kNodes;
    layout::NodeId root = build_engine(tree, budget, 0);
    nodes = count_engine_nodes(tree);
    state.ResumeTiming();
    auto status = tree.compute_layout(root, {layout::AvailableSpace::definite(1600), layout::AvailableSpace::definite(1000)});
    benchmark::DoNotOptimize(status);
  }
  state.SetItemsProcessed(state.iterations() * nodes);
  state.counters["nodes"] = nodes;
  state.counters["nodes_per_ms"] =
      benchmark::Counter(static_cast<double>(nodes) / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The flex tree on the engine alone, the same way.
double engine_flex_ms(layout::LayoutTree& tree) {
  tree.clear();
  layout::NodeId root = build_flex_engine(tree, flex_recipe(), 0, true);
  auto start = std::chrono::steady_clock::now();
  auto status = tree.compute_layout(root, {layout::AvailableSpace::definite(kRootWidth), layout::AvailableSpace::definite(kRootHeight)});
  benchmark::DoNotOptimize(status);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_EngineFlexLayout(benchmark::State& state) {
  layout::LayoutTree tree;
  for (auto _ : state) {
    state.PauseTiming();
    tree.clear();
    layout::NodeId root = build_flex_engine(tree, flex_recipe(), 0, true);
    state.ResumeTiming();
    auto status = tree.compute_layout(root, {layout::AvailableSpace::definite(kRootWidth), layout::AvailableSpace::definite(kRootHeight)});
    benchmark::DoNotOptimize(status);
  }
  state.counters["nodes_per_ms"] = benchmark::Counter(static_cast<double>(flex_recipe().size()) / 1000.0,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

// The window's request-layout, layout and prepaint of the div tree; building the elements (the
// views' render) is not timed.
void BM_WindowLayoutAndPrepaint(benchmark::State& state) {
  test::WindowTest t;
  t.open([](Window&, App&) { return into_any_element(EmptyElement{}); }, 1.0f, {1600, 1000});
  for (auto _ : state) {
    state.PauseTiming();
    int budget = kNodes;
    std::optional<AnyElement> root = build_div(budget, 0);
    state.ResumeTiming();
    t.update_window([&root](Window& w, App& app) {
      root->layout_and_prepaint_at({0, 0}, {AvailableSpace::definite(1600), AvailableSpace::definite(1000)}, w, app);
      benchmark::DoNotOptimize(w.next_frame().dispatch_tree.len());
      w.next_frame().clear();
      root.reset();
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
BENCHMARK(BM_EngineFlexLayout)->Unit(benchmark::kMillisecond);

constexpr int kPeerRuns = 7;

// Where the peer was installed; the error text when it is not there.
std::string find_yoga(std::filesystem::path& folder) {
  folder = GLAZE_LAYOUT_BENCH_YOGA_DIR;
  if (const char* peers = std::getenv("HALVO_BENCH_PEERS_DIR"); peers && *peers) folder = std::filesystem::path(peers) / "yoga";
  if (std::filesystem::exists(folder / "node_modules" / "yoga-layout" / "package.json")) return {};
  return fmt::format("the yoga-layout peer is not installed in {} (bash scripts/setup installs it)", folder.string());
}

struct YogaRun {
  double ms = 0;
  std::string root;  // width, height and the last child's top
  std::string error;
};

YogaRun run_yoga() {
  YogaRun out;
  std::filesystem::path folder;
  if (std::string error = find_yoga(folder); !error.empty()) {
    out.error = error;
    return out;
  }
  halvo::ChildSpec node;
  node.program = "node";
  node.args = {GLAZE_LAYOUT_BENCH_YOGA_SCRIPT, folder.string(), std::to_string(kPeerRuns)};
  halvo::RunLimits limits;
  limits.deadline = std::chrono::milliseconds(120'000);
  auto ran = halvo::run_child(node, flex_tree_text(flex_recipe()), limits);
  if (!ran) {
    out.error = ran.error().describe();
    return out;
  }
  if (!ran->exit.success()) {
    out.error = "node failed: " + ran->standard_error;
    return out;
  }
  const std::string& text = ran->standard_output;
  if (auto at = text.find("yoga_ms "); at != std::string::npos) out.ms = std::strtod(text.c_str() + at + 8, nullptr);
  if (auto at = text.find("yoga_root "); at != std::string::npos) out.root = text.substr(at + 10, text.find('\n', at) - at - 10);
  if (out.ms <= 0) out.error = "no time in the peer's output: " + text;
  return out;
}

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
      if (run.benchmark_name() == "BM_EngineLayout") engine = it->second.value;
      if (run.benchmark_name() == "BM_WindowLayoutAndPrepaint") window = it->second.value;
    }
  }
  double engine = 0, window = 0;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.engine > 0 && reporter.window > 0)
    std::printf("mixed tree: layout engine alone %.0f nodes/ms; window request-layout + layout + prepaint %.0f nodes/ms; "
                "window / engine time ratio %.2f\n",
                reporter.engine, reporter.window, reporter.engine / reporter.window);
  // The flex tree: the engine and yoga-layout, median of the same number of runs each.
  layout::LayoutTree tree;
  std::vector<double> samples;
  for (int i = 0; i < kPeerRuns; ++i) samples.push_back(engine_flex_ms(tree));
  std::sort(samples.begin(), samples.end());
  const double ours = samples[samples.size() / 2];
  YogaRun yoga = run_yoga();
  if (!yoga.error.empty()) {
    std::printf("flex tree of %zu nodes: engine %.3f ms; yoga-layout peer unavailable: %s\n", flex_recipe().size(), ours,
                yoga.error.c_str());
  } else {
    std::printf("flex tree of %zu nodes: engine %.3f ms, yoga-layout %.3f ms, engine / yoga time ratio %.2f (yoga root and "
                "last child top: %s)\n",
                flex_recipe().size(), ours, yoga.ms, ours / yoga.ms, yoga.root.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
