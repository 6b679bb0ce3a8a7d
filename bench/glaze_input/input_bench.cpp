// Key dispatch: one keystroke matched against a 200-binding keymap under a three-context path,
// with the plain peer of a hash map from keystroke text to action. List scrolling: the layout
// pass of the visible range of a 100,000-item list, one wheel step per frame, against the same
// pass over a 1,000-item list (the item tree should make the difference logarithmic).

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <cstdio>
#include <string>
#include <unordered_map>

#include "glaze/keymap/binding_match.h"
#include "glaze/keymap/keystroke_parse.h"
#include "glaze/list_model/list_state.h"

namespace glaze_input_bench {
struct Command final : glaze::UnitAction<Command, "bench::Command"> {};
}  // namespace glaze_input_bench

namespace {

using namespace glaze;

constexpr int kBindings = 200;
constexpr std::size_t kLargeList = 100'000;
constexpr std::size_t kSmallList = 100;

std::string binding_text(int i) {
  static const char* const kModifiers[] = {"ctrl-", "alt-", "ctrl-shift-", "", "cmd-"};
  std::string text = kModifiers[i % 5];
  text += static_cast<char>('a' + (i / 5) % 26);
  if (i % 7 == 0) text += std::string(" ") + static_cast<char>('a' + i % 26);
  return text;
}

Keymap& bench_keymap() {
  static Keymap keymap = [] {
    Keymap k;
    std::vector<KeyBinding> bindings;
    static const char* const kPredicates[] = {"Editor", "Workspace > Pane", "Editor && mode == full", "!Terminal"};
    for (int i = 0; i < kBindings; ++i) {
      const std::optional<std::string_view> predicate =
          i % 3 == 0 ? std::nullopt : std::optional<std::string_view>(kPredicates[i % 4]);
      bindings.push_back(KeyBinding::make(binding_text(i), std::make_unique<glaze_input_bench::Command>(), predicate));
    }
    k.append_bindings(std::move(bindings));
    return k;
  }();
  return keymap;
}

const std::vector<KeyContext>& bench_contexts() {
  static const std::vector<KeyContext> contexts{KeyContext::parse("Workspace"), KeyContext::parse("Pane"),
                                                KeyContext::parse("Editor mode=full")};
  return contexts;
}

void BM_KeymapDispatch(benchmark::State& state) {
  const Keystroke keystroke = *parse_keystroke("ctrl-k");
  for (auto _ : state) {
    auto outcome = dispatch_keystroke(bench_keymap(), {}, keystroke, bench_contexts());
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HashMapPeer(benchmark::State& state) {
  std::unordered_map<std::string, int> table;
  for (int i = 0; i < kBindings; ++i) table.emplace(binding_text(i), i);
  const std::string key = "ctrl-k";
  for (auto _ : state) {
    auto found = table.find(key);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

class FixedItems final : public ListItemMeasurer {
 public:
  Size<float> measure(std::size_t index, bool) override { return Size<float>{400, 18.0f + static_cast<float>(index % 5)}; }
  bool encloses_focus(const FocusHandle&) override { return false; }
};

void scroll_frames(benchmark::State& state, std::size_t count) {
  ListState list(ListAlignment::Top, 200);
  list.reset(count);
  const Bounds<float> bounds{{0, 0}, {400, 800}};
  FixedItems items;
  list.begin_prepaint(bounds, {});
  auto layout = list.layout_items(400, 800, {}, items);
  list.finish_prepaint(bounds, {});
  list.scroll_to({count / 2, 0});
  const ScrollDelta wheel{ScrollDelta::Kind::Lines, Point<float>{0, -3}};
  for (auto _ : state) {
    list.begin_prepaint(bounds, {});
    layout = list.layout_items(400, 800, {}, items);
    list.finish_prepaint(bounds, {});
    list.scroll_by_wheel(layout.scroll_top, 800, wheel);
    if (list.logical_scroll_top().item_ix + 100 >= count) list.scroll_to({count / 2, 0});
    benchmark::DoNotOptimize(layout);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ListScroll100k(benchmark::State& state) { scroll_frames(state, kLargeList); }
void BM_ListScroll1k(benchmark::State& state) { scroll_frames(state, kSmallList * 10); }

BENCHMARK(BM_KeymapDispatch);
BENCHMARK(BM_HashMapPeer);
BENCHMARK(BM_ListScroll100k);
BENCHMARK(BM_ListScroll1k);


}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
                                       {
                                           {"keymap dispatch / hash map lookup", "BM_KeymapDispatch", "BM_HashMapPeer"},
                                           {"list scroll, 100,000 items / 1,000 items", "BM_ListScroll100k", "BM_ListScroll1k"}},
                                       halvo::bench::Clock::Cpu);
}
