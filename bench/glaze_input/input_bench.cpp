// Key dispatch: one keystroke matched against a 200-binding keymap under a three-context path,
// with the plain peer of a hash map from keystroke text to action, and against a 2,000-binding
// keymap (its cost should follow the bindings of the keystroke, not the keymap's size). List scrolling: the layout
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
constexpr int kLargeKeymap = 2'000;
constexpr std::size_t kLargeList = 100'000;
constexpr std::size_t kSmallList = 100;

std::string binding_text(int i) {
  static const char* const kModifiers[] = {"ctrl-", "alt-", "ctrl-shift-", "", "cmd-"};
  std::string text = kModifiers[i % 5];
  text += static_cast<char>('a' + (i / 5) % 26);
  if (i % 7 == 0) text += std::string(" ") + static_cast<char>('a' + i % 26);
  return text;
}

// The larger keymap's other bindings lie on the keys that a big keymap spreads over: digits,
// function keys, punctuation and named keys, under the same modifiers, some as two-key chords.
std::string extra_binding_text(int i) {
  static const char* const kModifiers[] = {"ctrl-", "alt-", "ctrl-shift-", "", "cmd-", "ctrl-alt-"};
  static const char* const kKeys[] = {"0",  "1",  "2",  "3",  "4",  "5",   "6",   "7",   "8",   "9",   "f1",     "f2",
                                      "f3", "f4", "f5", "f6", "f7", "f8",  "f9",  "f10", "f11", "f12", "[",      "]",
                                      ";",  "'",  ",",  ".",  "/",  "\\", "-",   "=",   "`",   "up",  "down",   "left",
                                      "right", "home", "end", "pageup", "pagedown", "tab", "enter", "escape", "backspace", "delete"};
  constexpr int kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);
  std::string text = kModifiers[i % 6];
  text += kKeys[(i / 6) % kKeyCount];
  if (i % 4 == 0) text += std::string(" ") + static_cast<char>('a' + (i / 3) % 26);
  return text;
}

Keymap make_keymap(int count) {
  Keymap k;
  std::vector<KeyBinding> bindings;
  static const char* const kPredicates[] = {"Editor", "Workspace > Pane", "Editor && mode == full", "!Terminal"};
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string_view> predicate =
        i % 3 == 0 ? std::nullopt : std::optional<std::string_view>(kPredicates[i % 4]);
    const std::string text = i < kBindings ? binding_text(i) : extra_binding_text(i - kBindings);
    bindings.push_back(KeyBinding::make(text, std::make_unique<glaze_input_bench::Command>(), predicate));
  }
  k.append_bindings(std::move(bindings));
  return k;
}

Keymap& bench_keymap() {
  static Keymap keymap = make_keymap(kBindings);
  return keymap;
}

Keymap& large_keymap() {
  static Keymap keymap = make_keymap(kLargeKeymap);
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

// The same keystroke among 2,000 bindings: the first 200 as above, so the matches are the same.
void BM_KeymapDispatch2000(benchmark::State& state) {
  const Keystroke keystroke = *parse_keystroke("ctrl-k");
  for (auto _ : state) {
    auto outcome = dispatch_keystroke(large_keymap(), {}, keystroke, bench_contexts());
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
BENCHMARK(BM_KeymapDispatch2000);
BENCHMARK(BM_HashMapPeer);
BENCHMARK(BM_ListScroll100k);
BENCHMARK(BM_ListScroll1k);


}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
                                       {
                                           {"keymap dispatch / hash map lookup", "BM_KeymapDispatch", "BM_HashMapPeer"},
                                           {"keymap dispatch, 2,000 bindings / 200 bindings", "BM_KeymapDispatch2000",
                                            "BM_KeymapDispatch"},
                                           {"list scroll, 100,000 items / 1,000 items", "BM_ListScroll100k", "BM_ListScroll1k"}},
                                       halvo::bench::Clock::Cpu);
}
