// One 1920x1080 frame of 10,000 rounded, bordered quads, 20,000 glyph sprites and 200 paths:
// the Vulkan renderer on lavapipe (VK_ICD_FILENAMES is pinned to it) against cairo/pixman
// drawing the same scene into an image surface; both run on the CPU here. Prints the ratio.

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "glaze/renderer/gpu_renderer.h"

namespace {

using namespace glaze;

// Both renderers are fed from one seeded workload, which is built once and shared. It is turned
// into a renderer scene with atlas tiles on one side, and into cairo surfaces plus direct drawing
// calls on the other. Each benchmark does its setup and one untimed frame first, then times
// repeated draws of the same content. The scene is built before timing, while the cairo side
// converts colours and rebuilds outlines in every frame. The main function chooses the driver,
// then runs both benchmarks and reports their ratio.
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kQuads = 10'000;
constexpr int kGlyphs = 20'000;
constexpr int kPaths = 200;
constexpr int kGlyphSide = 12;
constexpr int kGlyphTiles = 64;
constexpr int kTimedFrames = 5;
constexpr int kRepetitions = 3;

struct QuadItem {
  float x, y, w, h, radius, border;
  Hsla color;
};
struct GlyphItem {
  float x, y;
  int tile;
  Hsla color;
};
struct PathItem {
  Point<float> a, b, c;
  Hsla color;
};

// Neutral description of the frame. A glyph's tile indexes glyph_masks, and both setups build
// their tiles or surfaces in that same order, so the index serves either side.
struct Workload {
  std::vector<QuadItem> quads;
  std::vector<GlyphItem> glyphs;
  std::vector<PathItem> paths;
  std::vector<std::vector<std::uint8_t>> glyph_masks;
};

Workload make_workload() {
  std::mt19937 rng(12345);
  // The upper limits keep quads inside the frame: x stays below 1840 and a width below 80, y below
  // 1020 and a height below 48.
  std::uniform_real_distribution<float> x(0, kWidth - 80), y(0, kHeight - 60), size(8, 80), hue(0, 1);
  Workload w;
  for (int i = 0; i < kQuads; ++i)
    w.quads.push_back({x(rng), y(rng), size(rng), size(rng) * 0.6f, 4, i % 3 == 0 ? 1.0f : 0.0f, {hue(rng), 0.6f, 0.5f, 1}});
  for (int i = 0; i < kGlyphs; ++i) w.glyphs.push_back({x(rng), y(rng), i % kGlyphTiles, {hue(rng), 0.2f, 0.1f, 1}});
  for (int i = 0; i < kPaths; ++i) {
    Point<float> a{x(rng), y(rng)};
    // The third point can lie up to 80 below the first, so a triangle starting near y = 1020 may
    // cross the bottom edge and be clipped.
    w.paths.push_back({a, {a.x + size(rng), a.y + size(rng) / 2}, {a.x + size(rng) / 3, a.y + size(rng)}, {hue(rng), 0.7f, 0.5f, 0.8f}});
  }
  for (int t = 0; t < kGlyphTiles; ++t) {
    std::vector<std::uint8_t> mask(kGlyphSide * kGlyphSide);
    // Coverage runs in diagonal stripes of 0, 60, 120, 180 and 240. For t = 3, px = 4, py = 5 the
    // sum is 12, its remainder 2, and the value 120.
    for (int py = 0; py < kGlyphSide; ++py)
      for (int px = 0; px < kGlyphSide; ++px) mask[py * kGlyphSide + px] = static_cast<std::uint8_t>(((px + py + t) % 5) * 60);
    w.glyph_masks.push_back(std::move(mask));
  }
  return w;
}

// The scene's sprites hold tiles from this renderer's atlas, so the two are kept and drawn
// together.
struct VulkanFrame {
  std::unique_ptr<gpu::GpuRenderer> renderer;
  Scene scene;
};

std::unique_ptr<VulkanFrame> make_vulkan(const Workload& w) {
  auto context = gpu::GpuContext::create();
  if (!context) {
    std::fprintf(stderr, "no Vulkan device: %s\n", context.error().describe().c_str());
    return nullptr;
  }
  auto frame = std::make_unique<VulkanFrame>();
  frame->renderer = gpu::GpuRenderer::create_offscreen(*context, kWidth, kHeight);
  const ContentMask whole{{{0, 0}, {float(kWidth), float(kHeight)}}};
  std::vector<AtlasTile> tiles;
  for (int t = 0; t < kGlyphTiles; ++t) {
    // The key varies only with t, giving each of the 64 masks its own entry. Tiles must exist
    // before the sprites below, which store them.
    auto tile = frame->renderer->atlas()->get_or_insert_with(RenderGlyphParams{1, std::uint32_t(t), 12, {0, 0}, 1, false}, [&] {
      return halvo::Result<std::optional<AtlasUpload>>(AtlasUpload{{kGlyphSide, kGlyphSide}, w.glyph_masks[t]});
    });
    tiles.push_back(**tile);
  }
  // Quads, paths and glyphs go in the same order as draw_cairo paints them, since order decides
  // what covers what.
  for (const QuadItem& q : w.quads) {
    scene::Quad quad;
    quad.bounds = {{q.x, q.y}, {q.w, q.h}};
    quad.content_mask = whole;
    quad.background.solid = q.color;
    quad.corner_radii = Corners<float>::all(q.radius);
    quad.border_widths = Edges<float>::all(q.border);
    quad.border_color = {0, 0, 0, 1};
    frame->scene.insert_primitive(quad);
  }
  for (const PathItem& p : w.paths) {
    scene::Path path;
    path.vertices = {p.a, p.b, p.c};
    float minx = std::min({p.a.x, p.b.x, p.c.x}), miny = std::min({p.a.y, p.b.y, p.c.y});
    // Bounds are an origin and a size, not two corners: points (100,100), (140,120), (110,160)
    // give origin (100,100) and size 40 by 60.
    path.bounds = {{minx, miny}, {std::max({p.a.x, p.b.x, p.c.x}) - minx, std::max({p.a.y, p.b.y, p.c.y}) - miny}};
    path.content_mask = whole;
    path.color.solid = p.color;
    frame->scene.insert_primitive(path);
  }
  for (const GlyphItem& g : w.glyphs) {
    scene::MonochromeSprite s;
    s.bounds = {{g.x, g.y}, {float(kGlyphSide), float(kGlyphSide)}};
    s.content_mask = whole;
    s.color = g.color;
    s.tile = tiles[g.tile];
    frame->scene.insert_primitive(s);
  }
  frame->scene.finish();
  return frame;
}

// Alpha is left to the caller. Hue 0.25, saturation 0.6, lightness 0.5 give ch = 0.6, h6 = 1.5, x
// = 0.3 and m = 0.2, so the result is (0.5, 0.8, 0.2).
void hsla_to_rgb(const Hsla& c, double* r, double* g, double* b) {
  double ch = (1 - std::fabs(2 * c.l - 1)) * c.s, h6 = c.h * 6, x = ch * (1 - std::fabs(std::fmod(h6, 2.0) - 1)), m = c.l - ch / 2;
  double rr = 0, gg = 0, bb = 0;
  if (h6 < 1) rr = ch, gg = x;
  else if (h6 < 2) rr = x, gg = ch;
  else if (h6 < 3) gg = ch, bb = x;
  else if (h6 < 4) gg = x, bb = ch;
  else if (h6 < 5) rr = x, bb = ch;
  else rr = ch, bb = x;
  *r = rr + m, *g = gg + m, *b = bb + m;
}

// The glyph surfaces borrow their pixels from storage. The destructor body runs before members are
// destroyed, so the surfaces go first.
struct CairoFrame {
  cairo_surface_t* target = nullptr;
  std::vector<cairo_surface_t*> glyphs;
  std::vector<std::vector<std::uint8_t>> storage;
  ~CairoFrame() {
    for (auto* g : glyphs) cairo_surface_destroy(g);
    if (target) cairo_surface_destroy(target);
  }
};

std::unique_ptr<CairoFrame> make_cairo(const Workload& w) {
  auto frame = std::make_unique<CairoFrame>();
  frame->target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, kGlyphSide);
  for (const auto& mask : w.glyph_masks) {
    std::vector<std::uint8_t> data(stride * kGlyphSide);
    // Rows are copied singly because cairo may pad them: a side of 12 gives a stride of 12, but 13
    // would give 16.
    for (int y = 0; y < kGlyphSide; ++y) std::copy_n(&mask[y * kGlyphSide], kGlyphSide, &data[y * stride]);
    frame->storage.push_back(std::move(data));
    // The pointer is taken after the move into storage. Later growth of the outer vector moves the
    // inner ones without relocating their pixels.
    frame->glyphs.push_back(
        cairo_image_surface_create_for_data(frame->storage.back().data(), CAIRO_FORMAT_A8, kGlyphSide, kGlyphSide, stride));
  }
  return frame;
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Starts without a current point, so the first arc isn't joined to an earlier one by a line. The
  // arcs' own joins form the straight sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void draw_cairo(const Workload& w, CairoFrame& frame) {
  cairo_t* cr = cairo_create(frame.target);
  // Clearing first keeps translucent paths from building up over repeated frames; OVER must then
  // be restored for blending.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  double r, g, b;
  for (const QuadItem& q : w.quads) {
    hsla_to_rgb(q.color, &r, &g, &b);
    // The radius is capped at half the shorter side, or the arcs would overlap: a quad 4.8 high
    // gets 2.4 instead of 4.
    rounded_rect(cr, q.x, q.y, q.w, q.h, std::min<double>(q.radius, std::min(q.w, q.h) / 2));
    cairo_set_source_rgba(cr, r, g, b, q.color.a);
    if (q.border > 0) {
      // Keeps the outline for the stroke, which a plain fill would discard. The stroke is centred
      // on that outline, half of it outside.
      cairo_fill_preserve(cr);
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
      cairo_set_line_width(cr, q.border);
      cairo_stroke(cr);
    } else {
      cairo_fill(cr);
    }
  }
  for (const PathItem& p : w.paths) {
    hsla_to_rgb(p.color, &r, &g, &b);
    cairo_move_to(cr, p.a.x, p.a.y);
    cairo_line_to(cr, p.b.x, p.b.y);
    cairo_line_to(cr, p.c.x, p.c.y);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, r, g, b, p.color.a);
    cairo_fill(cr);
  }
  for (const GlyphItem& gl : w.glyphs) {
    hsla_to_rgb(gl.color, &r, &g, &b);
    cairo_set_source_rgba(cr, r, g, b, gl.color.a);
    cairo_mask_surface(cr, frame.glyphs[gl.tile], gl.x, gl.y);
  }
  cairo_destroy(cr);
  // Completes any pending drawing to the surface within the timed frame.
  cairo_surface_flush(frame.target);
}

const Workload& workload() {
  // Built on first use, which is in a benchmark's setup and so outside its timed loop.
  static const Workload w = make_workload();
  return w;
}

void BM_VulkanLavapipeFrame(benchmark::State& state) {
  auto frame = make_vulkan(workload());
  if (!frame) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  frame->renderer->draw(frame->scene);  // pipelines and atlases made before the timed frames
  for (auto _ : state) frame->renderer->draw(frame->scene);
}
// Wall time per frame, and the CPU time of the whole process: lavapipe draws on its own threads.
// The ratio is of the medians of the repetitions.
BENCHMARK(BM_VulkanLavapipeFrame)->Unit(benchmark::kMillisecond)->Iterations(kTimedFrames)->Repetitions(kRepetitions)->UseRealTime()->MeasureProcessCPUTime();

void BM_CairoPixmanFrame(benchmark::State& state) {
  auto frame = make_cairo(workload());
  draw_cairo(workload(), *frame);
  for (auto _ : state) draw_cairo(workload(), *frame);
}
// These settings match the Vulkan benchmark's, three repetitions of five frames, so the medians
// compare like with like.
BENCHMARK(BM_CairoPixmanFrame)->Unit(benchmark::kMillisecond)->Iterations(kTimedFrames)->Repetitions(kRepetitions)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  // Must precede the creation of any Vulkan context, as the loader reads the variable then. A
  // value already set is kept.
  if (std::getenv("VK_ICD_FILENAMES") == nullptr) ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  std::printf("frame 1920x1080, %d quads, %d glyph sprites, %d paths\n", kQuads, kGlyphs, kPaths);
  // The strings repeat the benchmark function names, so a rename must be made here too. Cairo is
  // the numerator: 100 ms against 50 ms would be 2.
  return halvo::bench::run_with_ratios(
      argc, argv, {{"frame time cairo/pixman / vulkan/lavapipe", "BM_CairoPixmanFrame", "BM_VulkanLavapipeFrame"}});
}
