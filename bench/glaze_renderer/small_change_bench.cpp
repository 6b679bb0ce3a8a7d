// A window's frames on lavapipe, drawn with the windows' device (two rasteriser threads) into a
// presenter that offers shared pixels as the X presenter does and shows nothing:
// - a typing frame: a 1312x818 window of text (a background, 3,000 glyph sprites, a caret) where
//   each frame changes one glyph, as a key echoed in a terminal does. Only the changed cell is
//   drawn, so the time is the renderer's own work on the scene (fingerprints, the changed region)
//   and the driver's fixed cost of a frame: its submission, its pass and the wait for it;
// - the same frame in a terminal's pane, where a background, the pane and the cursor block also
//   reach the changed cell;
// - a launcher bar's result list drawn again whole, at one size and changing height every frame;
// - a whole line of text changed, and a 2560x1440 window drawn whole and drawn first, which
//   weigh the rasteriser thread count against the one-glyph frames.
// The "after a gap" cases leave 30 ms between frames, as a typist does, so the driver's threads
// have gone idle and each frame pays for waking them. Each prints its median (p50_us).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/host_presenter.h"
#include "glaze/renderer/window_gpu_context.h"

namespace {

using namespace glaze;

constexpr std::uint32_t kWidth = 1312;
constexpr std::uint32_t kHeight = 818;
constexpr int kGlyphSide = 12;
constexpr int kColumns = 100;
constexpr int kRows = 30;

// Shows nothing, but offers shared pixels as the X presenter does, so the frames take the same
// path as a window's.
class DroppingPresenter final : public gpu::HostPresenter {
 public:
  ~DroppingPresenter() override { std::free(shared_); }
  void present(const gpu::HostPixels&, gpu::HostArea area) override { pixels_ += std::uint64_t(area.width) * area.height; }
  std::uint8_t* shared_pixels(std::size_t bytes) override {
    if (bytes > shared_bytes_) {
      std::free(shared_);
      shared_bytes_ = (bytes + kPage - 1) / kPage * kPage;
      shared_ = static_cast<std::uint8_t*>(std::aligned_alloc(kPage, shared_bytes_));
    }
    return shared_;
  }
  void present_shared(gpu::HostArea area, std::uint32_t, std::uint32_t) override { pixels_ += std::uint64_t(area.width) * area.height; }

 private:
  static constexpr std::size_t kPage = 4096;
  std::uint64_t pixels_ = 0;
  std::uint8_t* shared_ = nullptr;
  std::size_t shared_bytes_ = 0;
};

struct TextWindow {
  std::unique_ptr<gpu::GpuRenderer> renderer;
  std::vector<AtlasTile> tiles;
};

std::unique_ptr<TextWindow> make_window() {
  auto context = gpu::create_window_gpu_context();
  if (!context) {
    std::fprintf(stderr, "no Vulkan device: %s\n", context.error().describe().c_str());
    return nullptr;
  }
  auto window = std::make_unique<TextWindow>();
  window->renderer = gpu::GpuRenderer::create_direct(std::move(*context), std::make_unique<DroppingPresenter>(), kWidth, kHeight, false);
  for (int t = 0; t < 2; ++t) {
    std::vector<std::uint8_t> mask(kGlyphSide * kGlyphSide);
    for (int i = 0; i < kGlyphSide * kGlyphSide; ++i) mask[i] = static_cast<std::uint8_t>(((i + t) % 7) * 40);
    auto tile = window->renderer->atlas()->get_or_insert_with(RenderGlyphParams{1, std::uint32_t(t), 12, {0, 0}, 1, false}, [&] {
      return halvo::Result<std::optional<AtlasUpload>>(AtlasUpload{{kGlyphSide, kGlyphSide}, mask});
    });
    window->tiles.push_back(**tile);
  }
  return window;
}

// How the text lies on the window: straight on its background, or in a terminal's pane (a
// translucent pane over the background, a rounded cursor block under the changed cell), whose
// one-cell frame draws a background, a pane, a cursor and a glyph, each with a stage of its own.
enum class Layers { Plain, TerminalPane };

// The window's scene with `count` glyphs from glyph `changed` on drawn from tile `variant`.
Scene text_scene(const TextWindow& window, int changed, int variant, std::uint32_t width = kWidth, std::uint32_t height = kHeight,
                 float hue = 0.6f, Layers layers = Layers::Plain, int count = 1) {
  Scene scene;
  const ContentMask whole{{{0, 0}, {float(width), float(height)}}};
  scene::Quad background;
  background.bounds = whole.bounds;
  background.content_mask = whole;
  background.background.solid = {hue, 0.1f, 0.1f, 1};
  scene.insert_primitive(background);
  if (layers == Layers::TerminalPane) {
    scene::Quad pane;
    pane.bounds = {{4, 4}, {float(width) - 8, float(height) - 8}};
    pane.content_mask = whole;
    pane.background.solid = {hue, 0.1f, 0.15f, 0.9f};
    scene.insert_primitive(pane);
    scene::Quad cursor;
    cursor.bounds = {{float(8 + (changed % kColumns) * kGlyphSide), float(8 + (changed / kColumns) * 19)}, {float(kGlyphSide), 16}};
    cursor.content_mask = whole;
    cursor.background.solid = {0, 0, 0.8f, 1};
    cursor.corner_radii = {2, 2, 2, 2};
    scene.insert_primitive(cursor);
  }
  for (int i = 0; i < kColumns * kRows; ++i) {
    scene::MonochromeSprite s;
    s.bounds = {{float(8 + (i % kColumns) * kGlyphSide), float(8 + (i / kColumns) * 19)}, {float(kGlyphSide), float(kGlyphSide)}};
    s.content_mask = whole;
    s.color = {0.3f, 0.2f, 0.9f, 1};
    s.tile = window.tiles[i >= changed && i < changed + count ? variant : 0];
    scene.insert_primitive(s);
  }
  if (layers == Layers::TerminalPane) {
    scene.finish();
    return scene;
  }
  scene::Quad caret;
  caret.bounds = {{float(8 + (changed % kColumns + 1) * kGlyphSide), float(8 + (changed / kColumns) * 19)}, {2, 16}};
  caret.content_mask = whole;
  caret.background.solid = {0, 0, 0.9f, 1};
  scene.insert_primitive(caret);
  scene.finish();
  return scene;
}

// Times `draw_frame(n)` for frames 1, 2, ... each a typist's gap after the one before, so the
// driver's threads have gone idle; the median goes in the counters.
template <typename DrawFrame>
void time_after_gaps(benchmark::State& state, DrawFrame draw_frame) {
  std::uint64_t frame = 0;
  std::vector<double> times;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto start = std::chrono::steady_clock::now();
    draw_frame(++frame);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    times.push_back(t * 1e6);
  }
  std::sort(times.begin(), times.end());
  state.counters["p50_us"] = times[times.size() / 2];
}

// A window that has drawn both of its one-glyph frames once (so the driver's pipelines are
// built); none, with the benchmark skipped, without a device.
struct GlyphFrames {
  std::unique_ptr<TextWindow> window;
  Scene scenes[2];
  void draw(std::uint64_t frame) { window->renderer->draw(scenes[frame % 2]); }
};
std::unique_ptr<GlyphFrames> glyph_frames(benchmark::State& state, Layers layers = Layers::Plain) {
  auto frames = std::make_unique<GlyphFrames>();
  frames->window = make_window();
  if (!frames->window) {
    state.SkipWithError("no Vulkan device");
    return nullptr;
  }
  frames->scenes[0] = text_scene(*frames->window, 1234, 0, kWidth, kHeight, 0.6f, layers);
  frames->scenes[1] = text_scene(*frames->window, 1234, 1, kWidth, kHeight, 0.6f, layers);
  frames->draw(0);
  frames->draw(1);
  return frames;
}

void BM_LavapipeOneGlyphFrame(benchmark::State& state) {
  auto frames = glyph_frames(state);
  if (!frames) return;
  std::uint64_t frame = 0;
  for (auto _ : state) frames->draw(++frame);
}
BENCHMARK(BM_LavapipeOneGlyphFrame)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime()->MeasureProcessCPUTime();

// The same frames a typist's gap apart: the driver's threads have gone idle before each.
void BM_LavapipeOneGlyphFrameAfterAGap(benchmark::State& state) {
  auto frames = glyph_frames(state);
  if (!frames) return;
  time_after_gaps(state, [&](std::uint64_t frame) { frames->draw(frame); });
}
BENCHMARK(BM_LavapipeOneGlyphFrameAfterAGap)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

// A terminal's one-cell frame after a gap: its background, pane and cursor block reach the cell,
// and the frame's draws go as one per stage unless the small redraw joins them. Prints the draws
// a frame makes.
void BM_LavapipeOneTerminalCellAfterAGap(benchmark::State& state) {
  auto frames = glyph_frames(state, Layers::TerminalPane);
  if (!frames) return;
  const std::uint64_t draws_before = frames->window->renderer->draw_calls();
  time_after_gaps(state, [&](std::uint64_t frame) { frames->draw(frame); });
  state.counters["draws_per_frame"] =
      double(frames->window->renderer->draw_calls() - draws_before) / double(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_LavapipeOneTerminalCellAfterAGap)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

// The renderer's own work on the typing frame before it records a draw, without a device: the
// batches of its scene, a fingerprint for each of its 3,000 primitives and the region that
// changed since the frame before. It runs on the main thread ahead of every frame's submission.
void BM_OneGlyphFrameDamage(benchmark::State& state) {
  TextWindow window;
  for (std::uint32_t t = 0; t < 2; ++t) window.tiles.push_back(AtlasTile{0, t + 1, 0, {{int(t) * kGlyphSide, 0}, {kGlyphSide, kGlyphSide}}});
  const Scene scenes[2] = {text_scene(window, 1234, 0), text_scene(window, 1234, 1)};
  std::vector<gpu::PrimitivePrint> prints[2];
  gpu::scene_prints(scenes[0], gpu::scene_batches(scenes[0]), prints[0]);
  std::uint64_t frame = 0;
  for (auto _ : state) {
    ++frame;
    const Scene& scene = scenes[frame % 2];
    std::vector<gpu::PrimitivePrint>& now = prints[frame % 2];
    gpu::scene_prints(scene, gpu::scene_batches(scene), now);
    benchmark::DoNotOptimize(gpu::changed_region(prints[(frame + 1) % 2], now));
  }
}
BENCHMARK(BM_OneGlyphFrameDamage)->Unit(benchmark::kMicrosecond);

// A whole line of the window's text changed, as a shell's prompt redrawn or a line scrolled in.
void BM_LavapipeOneLineAfterAGap(benchmark::State& state) {
  auto window = make_window();
  if (!window) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const Scene scenes[2] = {text_scene(*window, 12 * kColumns, 0, kWidth, kHeight, 0.6f, Layers::Plain, kColumns),
                           text_scene(*window, 12 * kColumns, 1, kWidth, kHeight, 0.6f, Layers::Plain, kColumns)};
  window->renderer->draw(scenes[0]);
  window->renderer->draw(scenes[1]);
  time_after_gaps(state, [&](std::uint64_t frame) { window->renderer->draw(scenes[frame % 2]); });
}
BENCHMARK(BM_LavapipeOneLineAfterAGap)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

// A 2560x1440 window drawn again whole (its background's hue changes every frame), as after a
// theme change or a resize; range 1 times a new window's first frame instead (a new device each
// time, its shaders out of the driver's caches).
void BM_LavapipeLargeFullRedrawAfterAGap(benchmark::State& state) {
  constexpr std::uint32_t kLargeWidth = 2560, kLargeHeight = 1440;
  const bool first = state.range(0) != 0;
  auto window = make_window();
  if (!window) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  window->renderer->update_drawable_size(kLargeWidth, kLargeHeight);
  const Scene scenes[2] = {text_scene(*window, 0, 0, kLargeWidth, kLargeHeight, 0.6f),
                           text_scene(*window, 0, 1, kLargeWidth, kLargeHeight, 0.3f)};
  window->renderer->draw(scenes[1]);
  std::uint64_t frame = 0;
  std::vector<double> times;
  for (auto _ : state) {
    if (first) {
      window = make_window();
      window->renderer->update_drawable_size(kLargeWidth, kLargeHeight);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const auto start = std::chrono::steady_clock::now();
    window->renderer->draw(scenes[++frame % 2]);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    times.push_back(t * 1e6);
  }
  std::sort(times.begin(), times.end());
  state.counters["p50_us"] = times[times.size() / 2];
}
BENCHMARK(BM_LavapipeLargeFullRedrawAfterAGap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(30)->UseManualTime();

// A launcher bar's result list, 440x352: a panel, 16 rows (every other one shaded) of 24 glyphs
// each; `variant` changes every row's text, so the whole list is drawn again.
Scene list_scene(const TextWindow& window, int variant, std::uint32_t height) {
  Scene scene;
  const ContentMask whole{{{0, 0}, {440.0f, float(height)}}};
  scene::Quad quad;
  quad.bounds = whole.bounds;
  quad.content_mask = whole;
  quad.background.solid = {0.6f, 0.1f, 0.95f, 1};
  scene.insert_primitive(quad);
  quad.bounds = {{3, 20}, {434, float(height) - 23}};
  quad.background.solid = {0.6f, 0.1f, 0.9f, 1};
  scene.insert_primitive(quad);
  for (int row = 0; row < 16 && 30 + row * 19 < int(height); ++row) {
    if (row % 2 == 0) {
      quad.bounds = {{3, float(30 + row * 19)}, {434, 19}};
      quad.background.solid = {0.6f, 0.1f, 0.85f + 0.01f * float(variant), 1};
      scene.insert_primitive(quad);
    }
    for (int i = 0; i < 24; ++i) {
      scene::MonochromeSprite s;
      s.bounds = {{float(12 + i * kGlyphSide), float(33 + row * 19)}, {float(kGlyphSide), float(kGlyphSide)}};
      s.content_mask = whole;
      s.color = {0.6f, 0.2f, 0.1f, 1};
      s.tile = window.tiles[(i + row + variant) % 2];
      scene.insert_primitive(s);
    }
  }
  scene.finish();
  return scene;
}

// Every frame redraws the whole list a typist's gap after the one before; with a range of 1
// the window also changes height every frame, as the bar does when its results come and go.
void BM_LavapipeListFrameAfterAGap(benchmark::State& state) {
  auto window = make_window();
  if (!window) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  const bool resized = state.range(0) != 0;
  const Scene scenes[2] = {list_scene(*window, 0, resized ? 104 : 352), list_scene(*window, 1, 352)};
  window->renderer->update_drawable_size(440, 352);
  window->renderer->draw(scenes[1]);
  time_after_gaps(state, [&](std::uint64_t frame) {
    if (resized) window->renderer->update_drawable_size(440, frame % 2 ? 104 : 352);
    window->renderer->draw(scenes[frame % 2]);
  });
}
BENCHMARK(BM_LavapipeListFrameAfterAGap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VK_ICD_FILENAMES") == nullptr) ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
