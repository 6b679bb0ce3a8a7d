// The paint-list rebuild of a 240x70 terminal grid, with real shaping of DejaVu Sans Mono runs,
// against the screen model's cost of producing the same frame (parsing the output into the
// model and writing the screen capture the pane draws from). Two streams: a full screen of
// coloured text redrawn every frame, and a scrolling `yes` stream. At 60 frames a second the
// grid has 16.7 ms per frame; the ratio says how its rebuild compares to the daemon's work.
//   ./bench/halvo_terminal_grid_bench

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "glaze/text_system/linux_text_system.h"
#include "glaze/text_system/window_text_system.h"
#include "jux/screen/session_capture.h"
#include "ui/terminal/grid.h"

namespace {

using halvo::terminal::CaptureSnapshot;
using halvo::terminal::GridLayoutCache;

constexpr std::uint16_t kRows = 70, kCols = 240;
constexpr float kCellWidth = 8.4f, kLineHeight = 17.0f;
const halvo::terminal::TerminalMetrics kMetrics{glaze::SharedString::from_static("DejaVu Sans Mono"), 14, kCellWidth,
                                                kLineHeight, 13};

glaze::WindowTextSystem& text_system() {
  static glaze::WindowTextSystem system(glaze::TextSystem::create(
      std::make_shared<glaze::LinuxTextSystem>(glaze::LinuxTextSystem::Options{true, {}, "en-US"})));
  return system;
}

halvo::terminal::RunShaper shaper() {
  return [](const std::string& text, const glaze::Font& font, float size, glaze::Hsla colour, bool underline) {
    glaze::TextRun run;
    run.len = text.size();
    run.font = font;
    run.color = colour;
    if (underline) run.underline = glaze::UnderlineStyle{1, colour, false};
    return text_system().shape_line(glaze::SharedString(text), size, {run});
  };
}

// One full screen: every cell a letter in one of 16 colours on one of 8 backgrounds, some bold.
std::string coloured_frame(unsigned frame) {
  std::string out = "\x1b[H";
  for (unsigned r = 0; r < kRows; ++r) {
    for (unsigned c = 0; c < kCols; ++c) {
      const unsigned k = r * 7 + c * 3 + frame;
      out += fmt::format("\x1b[{};{}{}m{}", 30 + k % 8, 40 + (k / 8) % 8, k % 5 == 0 ? ";1" : "",
                         static_cast<char>('a' + k % 26));
    }
    out += "\x1b[0m";
    if (r + 1 < kRows) out += "\r\n";
  }
  return out;
}

// What a `yes` stream writes in one frame at the daemon's pace: many lines, scrolling.
std::string yes_frame() {
  std::string out;
  for (int i = 0; i < 2048; ++i) out += "y\r\n";
  return out;
}

struct Frames {
  jux::screen::SessionCapture capture{kRows, kCols, false};
  const jux::screen::CaptureContext context{R"({"agent_type":"Shell","cols":240,"created_at":"t","id":"bench","name":"Shell","rows":70,"status":"Running"})"};
  std::shared_ptr<const CaptureSnapshot> snapshot() {
    const jux::screen::CaptureRequest request{capture.sequence(), 0, true, false};
    auto data = capture.capture(request, context);
    if (!data) std::abort();
    auto decoded = jux::capture::decode_capture_text(*data);
    if (!decoded) {
      fmt::print(stderr, "capture: {}\n", decoded.error().message);
      std::abort();
    }
    return std::make_shared<const CaptureSnapshot>(std::move(*decoded));
  }
};

void screen_model(benchmark::State& state, bool yes) {
  Frames frames;
  const std::string yes_bytes = yes_frame();
  std::vector<std::string> coloured = {coloured_frame(0), coloured_frame(1)};
  unsigned frame = 0;
  const jux::screen::CaptureRequest request{0, 0, true, false};
  for (auto _ : state) {
    benchmark::DoNotOptimize(frames.capture.record_output(yes ? yes_bytes : coloured[frame++ % 2]));
    auto data = frames.capture.capture({frames.capture.sequence(), 0, true, false}, frames.context);
    benchmark::DoNotOptimize(data);
  }
  (void)request;
}

void grid_rebuild(benchmark::State& state, bool yes) {
  Frames frames;
  const std::string yes_bytes = yes_frame();
  std::vector<std::shared_ptr<const CaptureSnapshot>> snapshots;
  for (unsigned f = 0; f < 2; ++f) {
    (void)frames.capture.record_output(yes ? yes_bytes + fmt::format("{}\r\n", f) : coloured_frame(f));
    snapshots.push_back(frames.snapshot());
  }
  GridLayoutCache cache;
  const auto shape = shaper();
  const float width = kCols * kCellWidth, height = kRows * kLineHeight;
  unsigned frame = 0;
  for (auto _ : state) {
    // A new snapshot object every frame, as the daemon's output brings one.
    const bool rebuilt = cache.prepare(snapshots[frame++ % 2], kMetrics, {}, {true, 0}, width, height, shape);
    benchmark::DoNotOptimize(rebuilt);
  }
  state.counters["cells"] = static_cast<double>(cache.paints().size());
  state.counters["runs"] = static_cast<double>(cache.shaped_runs());
}

void BM_ScreenModel_Coloured(benchmark::State& state) { screen_model(state, false); }
void BM_GridRebuild_Coloured(benchmark::State& state) { grid_rebuild(state, false); }
void BM_ScreenModel_Yes(benchmark::State& state) { screen_model(state, true); }
void BM_GridRebuild_Yes(benchmark::State& state) { grid_rebuild(state, true); }
BENCHMARK(BM_ScreenModel_Coloured)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridRebuild_Coloured)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenModel_Yes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridRebuild_Yes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"240x70 coloured frame: grid rebuild / screen model", "BM_GridRebuild_Coloured", "BM_ScreenModel_Coloured"},
       {"yes stream frame: grid rebuild / screen model", "BM_GridRebuild_Yes", "BM_ScreenModel_Yes"}},
      halvo::bench::Clock::Real);
}
