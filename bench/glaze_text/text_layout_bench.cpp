// A 10,000-line document shaped and wrapped at 600 pixels in DejaVu Sans 14 px: the text system
// with a cold line-layout cache (a new window cache each run) and a warm one (the previous
// frame's layouts), against a Pango layout of the same text, font and width. Prints the ratios.

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include <fmt/format.h>
#include <pango/pangoft2.h>

#include <map>
#include <string>

#include "glaze/text_system/linux_text_system.h"
#include "glaze/text_system/window_text_system.h"

namespace {

// Every figure the benchmarks share sits in these constants, so both engines shape the same amount
// of text at the same size and width.
constexpr int kLines = 10'000;
constexpr float kFontSize = 14;
constexpr float kWrapWidth = 600;

// The text is built once, on the first call, and later calls return the same string, so views into
// it stay valid until the program ends.
const std::string& document() {
  static const std::string text = [] {
    const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit;", "sed",
                           "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua."};
    std::string out;
    unsigned seed = 7;
    for (int line = 0; line < kLines; ++line) {
      int count = 4 + static_cast<int>(seed % 20);
      for (int w = 0; w < count; ++w) {
        // Unsigned arithmetic wraps, which this generator relies on. The word comes from the upper
        // bits: from 7 the seed becomes 3429651764, shifted down that is 52332, and 52332 % 19 = 6
        // picks "adipiscing".
        seed = seed * 1103515245u + 12345u;
        out += words[(seed >> 16) % 19];
        out += ' ';
      }
      // The line number makes each line's text unique, so no line can repeat another's whole text.
      out += fmt::format("{}\n", line);
    }
    // Drops the last newline; with it, the split in BM_Pango would add an empty last line.
    out.pop_back();
    return out;
  }();
  return text;
}

// One text system serves both glaze benchmarks, so what it holds outlives each window. Only the
// window is renewed in the cold case.
std::shared_ptr<glaze::TextSystem> text_system() {
  static auto shared = glaze::TextSystem::create(
      std::make_shared<glaze::LinuxTextSystem>(glaze::LinuxTextSystem::Options{true, {}, "en-US"}));
  return shared;
}

std::vector<glaze::TextRun> runs() {
  glaze::TextRun run;
  // The single run must span the whole text, so its length is taken from the same string the
  // benchmarks shape.
  run.len = document().size();
  run.font.family = glaze::SharedString::from_static("DejaVu Sans");
  run.color = glaze::black();
  return {run};
}

void BM_GlazeTextCold(benchmark::State& state) {
  glaze::SharedString text(document());
  auto text_runs = runs();
  for (auto _ : state) {
    // Built inside the loop so no window state carries over; its construction and destruction are
    // timed too.
    glaze::WindowTextSystem window(text_system());
    auto lines = window.shape_text(text, kFontSize, text_runs, kWrapWidth, std::nullopt);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_GlazeTextCold)->Unit(benchmark::kMillisecond);

void BM_GlazeTextWarm(benchmark::State& state) {
  glaze::SharedString text(document());
  auto text_runs = runs();
  glaze::WindowTextSystem window(text_system());
  (void)window.shape_text(text, kFontSize, text_runs, kWrapWidth, std::nullopt);
  for (auto _ : state) {
    // Ending the frame first makes the layouts of the call before it the previous frame's. This
    // call is part of the measured time.
    window.finish_frame();
    auto lines = window.shape_text(text, kFontSize, text_runs, kWrapWidth, std::nullopt);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_GlazeTextWarm)->Unit(benchmark::kMillisecond);

void BM_Pango(benchmark::State& state) {
  PangoFontMap* map = pango_ft2_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  // Absolute sizes are in Pango units and bypass the font map's resolution: 14 * 1024 = 14336.
  pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE);
  // One layout per line, as a text view lays out its lines (a single Pango layout of the whole
  // document is many times slower still).
  std::vector<std::string_view> lines;
  std::string_view text = document();
  // With "a\nb" the first pass takes "a" and sets start to 2. The second finds no newline, so end
  // is clamped to 3, takes "b" and sets start to 4, which ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (auto _ : state) {
    int total = 0;
    for (std::string_view line : lines) {
      PangoLayout* layout = pango_layout_new(context);
      pango_layout_set_font_description(layout, font);
      pango_layout_set_width(layout, static_cast<int>(kWrapWidth * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
      pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));
      int width = 0, height = 0;
      // Pango lays text out lazily, so asking for the size is what forces the shaping and wrapping
      // to happen.
      pango_layout_get_size(layout, &width, &height);
      total += height;
      g_object_unref(layout);
    }
    benchmark::DoNotOptimize(total);
  }
  pango_font_description_free(font);
  g_object_unref(context);
  g_object_unref(map);
}
BENCHMARK(BM_Pango)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
  // The names must match the registered benchmarks. A ratio below 1 means glaze took less time.
  return halvo::bench::run_with_ratios(argc, argv,
                                       {
                                           {"glaze text, cold cache / Pango", "BM_GlazeTextCold", "BM_Pango"},
                                           {"glaze text, warm cache / Pango", "BM_GlazeTextWarm", "BM_Pango"}},
                                       halvo::bench::Clock::Real);
}
