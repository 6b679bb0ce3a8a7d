// The framework's price of one whole-window frame, without the GPU or text: a window on the test
// platform redraws a view shaped like the terminal mode's chrome (a root with key context and
// action listeners, a tab strip of clickable tabs with hover styles, a pane with its history
// controls and a status row: about 50 divs, most with ids, some with pressed styles) after
// each notify. The CPU time per frame is the figure; the element count is printed beside it.

#include <benchmark/benchmark.h>

#include <string>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"

namespace window_frame_bench {
struct Interrupt final : glaze::UnitAction<Interrupt, "window_frame_bench::Interrupt"> {};
struct NextTab final : glaze::UnitAction<NextTab, "window_frame_bench::NextTab"> {};
}  // namespace window_frame_bench

namespace {

using namespace glaze;

Div control(std::string name, int index) {
  return div()
      .id(ElementId{element_id::NamedInteger{SharedString(std::move(name)), static_cast<std::uint64_t>(index)}})
      .flex_row()
      .items_center()
      .h(Length::px(22))
      .w(Length::px(60))
      .rounded(AbsoluteLength::px(4))
      .hover([](StyleRefinement& s) { s.background = Fill{solid_background(to_hsla(Rgba{0.2f, 0.2f, 0.2f, 1}))}; })
      .active([](StyleRefinement& s) { s.opacity = 0.8f; })
      .on_click([](const ClickEvent&, Window&, App&) {})
      .child(div().w(Length::px(12)).h(Length::px(12)));
}

AnyElement chrome(Window&, App&) {
  Div tabs = div().id(ElementId::name("tabs")).flex_row().gap(DefiniteLength::px(2)).h(Length::px(28));
  for (int i = 0; i < 6; ++i) std::move(tabs).child(control("tab", i));
  Div history = div().flex_row().gap(DefiniteLength::px(4));
  for (int i = 0; i < 4; ++i) std::move(history).child(control("history", i));
  Div status = div().flex_row().h(Length::px(20));
  for (int i = 0; i < 10; ++i) std::move(status).child(div().w(Length::px(40)).h(Length::px(16)));
  Div pane = div()
                 .id(ElementId::name("pane"))
                 .key_context("Terminal mode=shell")
                 .flex_col()
                 .size_full()
                 .on_action<window_frame_bench::Interrupt>([](const auto&, Window&, App&) {})
                 .child(std::move(history))
                 .child(div().id(ElementId::name("grid")).size_full())
                 .child(std::move(status));
  Div root = div().id(ElementId::name("root")).key_context("Workspace").flex_col().size_full();
  for (int i = 0; i < 20; ++i) std::move(root).on_action<window_frame_bench::NextTab>([](const auto&, Window&, App&) {});
  return into_any_element(std::move(root).child(std::move(tabs)).child(std::move(pane)));
}

void BM_WholeWindowFrame(benchmark::State& state) {
  test::WindowTest fixture;
  fixture.open(chrome, 1, {1312, 818});
  for (auto _ : state) {
    fixture.with([&](App& app) { app.notify(fixture.root.entity_id()); });
    fixture.native->simulate_frame_request();
  }
  state.counters["divs"] = 36;
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WholeWindowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
