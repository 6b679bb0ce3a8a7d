// One scrolling frame of the list element in a window on the test platform: a wheel event, then
// layout and prepaint of the visible range and paint. A 100,000-item list against a 1,000-item
// one: the item tree keeps the difference small.

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <cstdio>
#include <map>
#include <string>

#include "glaze/elements/div.h"
#include "glaze/elements/list.h"
#include "testing/glaze/window_fixture.h"

namespace {

using namespace glaze;

void scroll_list_frames(benchmark::State& state, std::size_t count) {
  test::WindowTest fixture;
  auto list_state = std::make_shared<ListState>(ListAlignment::Top, 200);
  list_state->reset(count);
  fixture.open([&](Window&, App&) {
    return into_any_element(list(list_state, [](std::size_t index, Window&, App&) {
                              return into_any_element(
                                  div().w(Length::px(400)).h(Length::px(18.0f + static_cast<float>(index % 5))));
                            }).w(Length::px(400)).h(Length::px(800)));
  });
  list_state->scroll_to({count / 2, 0});
  const ScrollWheelEvent wheel{{10, 10}, ScrollDelta{ScrollDelta::Kind::Lines, {0, -3}}, {}, TouchPhase::Moved};
  for (auto _ : state) {
    fixture.native->simulate_input(wheel);
    fixture.native->simulate_frame_request();
    if (list_state->logical_scroll_top().item_ix + 100 >= count) list_state->scroll_to({count / 2, 0});
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ListElementFrame100k(benchmark::State& state) { scroll_list_frames(state, 100'000); }
void BM_ListElementFrame1k(benchmark::State& state) { scroll_list_frames(state, 1'000); }

BENCHMARK(BM_ListElementFrame100k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListElementFrame1k)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
                                       {
                                           {"list element frame, 100,000 items / 1,000 items", "BM_ListElementFrame100k", "BM_ListElementFrame1k"}},
                                       halvo::bench::Clock::Cpu);
}
