// Masks per second for 256-point outlines at 2048² against cairo's A8 even-odd fill of the same
// path, and the inner-shadow blur against a plain separable Gaussian. Prints the ratios.
// Wall-clock figures vary with the machine; for repeatable figures count instructions:
//   valgrind --tool=callgrind bench/contour_bench --benchmark_min_time=0.01
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "glaze/contour/contour.h"
#include "glaze/contour/contour_gaussian.h"
#include "glaze/contour/coverage_fill.h"
#include "glaze/contour/mask.h"

namespace {

using namespace glaze::contour;

// One A8 byte per pixel makes a mask of this side 2048 x 2048 = 4 MiB.
constexpr int kSide = 2048;
constexpr int kPoints = 256;

// A 256-point star that spans the whole 2048² mask.
std::vector<Point> star_points() {
  // The vertices go once round the centre in angular order, so the outline never crosses itself
  // and the even-odd rule fills the whole star.
  std::vector<Point> points;
  for (int i = 0; i < kPoints; ++i) {
    double angle = 2 * M_PI * i / kPoints;
    // Even points lie at radius 1023 and odd ones at 0.78 x 1023, about 798. Taking 1 off the half
    // side keeps the tips between 1 and 2047, inside the mask.
    double radius = (i % 2 ? 0.78 : 1.0) * (kSide / 2.0 - 1);
    points.push_back({float(kSide / 2.0 + radius * std::cos(angle)), float(kSide / 2.0 + radius * std::sin(angle))});
  }
  // Point 0 has angle 0, so its x was 1024 + 1023 = 2047; it becomes 2047.75, still below 2048.
  points[0].x = kSide - 0.25f;  // let the union reach the far edge without widening it
  return points;
}

// Both results are dereferenced unchecked, which relies on the fixed star being a valid outline at
// scale 1.
ContourMaskRequest star_request() {
  auto contour = Contour::from_points(star_points());
  auto scaled = Contour::scaled(*contour, 1);
  ContourMaskRequest request;
  request.entries = std::make_shared<const std::vector<ScaledContour>>(std::vector<ScaledContour>{*scaled});
  return request;
}

void BM_ContourMask(benchmark::State& state) {
  // Built before the loop, so the timing covers rasterizing and releasing each mask, not preparing
  // the outline.
  ContourMaskRequest request = star_request();
  for (auto _ : state) {
    auto mask = rasterize_contour(request);
    if (!mask) state.SkipWithError(mask.error().message.c_str());
    benchmark::DoNotOptimize(mask);
  }
  // kIsRate divides the count by the measured time: 200 iterations in 2 s read as 100 masks/s.
  state.counters["masks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ContourMask)->Unit(benchmark::kMillisecond);

void BM_CairoA8EvenOdd(benchmark::State& state) {
  std::vector<Point> points = star_points();
  for (auto _ : state) {
    // A new surface starts fully transparent, so each pass fills an empty mask; its allocation and
    // clearing are part of the time.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    // Cairo's default is the winding rule, so even-odd has to be set on each new context.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Cairo requires a flush before the pixels are read directly, so that pending drawing has
    // reached them.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    // The context holds its own reference to the surface; the pixels are freed once both
    // references are dropped.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  state.counters["masks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CairoA8EvenOdd)->Unit(benchmark::kMillisecond);

// A shadow buffer of 1024² holding a rounded outline, blurred with sigma 8.
struct BlurInput {
  std::vector<std::uint8_t> coverage;
  std::vector<float> kernel;
  std::size_t side = 1024;
  BlurInput() {
    coverage.assign(side * side, 0);
    CoveragePath path;
    // None of the four edges is parallel to an axis, so the borders get partial coverage. The
    // shape stays at least 100 samples from each side, well beyond the blur's reach of 24.
    path.move_to({100, 100});
    path.line_to({900, 140});
    path.line_to({920, 880});
    path.line_to({120, 900});
    path.close();
    fill_coverage(path, side, side, coverage.data());
    const double sigma = 8;
    // Three sigmas on each side: r = 24, hence 2 x 24 + 1 = 49 taps.
    const int r = int(std::ceil(3 * sigma));
    double sum = 0;
    for (int k = -r; k <= r; ++k) sum += std::exp(-0.5 * (k / sigma) * (k / sigma));
    // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value through
    // the blur.
    for (int k = -r; k <= r; ++k) kernel.push_back(float(std::exp(-0.5 * (k / sigma) * (k / sigma)) / sum));
  }
};

void BM_ContourGaussian(benchmark::State& state) {
  BlurInput input;
  for (auto _ : state) {
    auto blurred = contour_gaussian_blur(input.coverage, input.side, input.side, input.kernel, nullptr);
    if (!blurred) state.SkipWithError(blurred.error().message.c_str());
    benchmark::DoNotOptimize(blurred);
  }
}
BENCHMARK(BM_ContourGaussian)->Unit(benchmark::kMillisecond);

// Every tap of every sample, rows then columns.
void BM_PlainSeparableGaussian(benchmark::State& state) {
  BlurInput input;
  const std::size_t n = input.side, taps = input.kernel.size(), r = taps / 2;
  // The buffers are allocated once, outside the timing. The row pass writes rows, which the column
  // pass reads, so neither pass overwrites its own input.
  std::vector<float> u(n * n), rows(n * n), out(n * n);
  for (auto _ : state) {
    // Coverage is inverted: 255 becomes 0 and 0 becomes 1, so the blur spreads the outside of the
    // shape inwards.
    for (std::size_t i = 0; i < n * n; ++i) u[i] = 1.0f - input.coverage[i] / 255.0f;
    for (std::size_t y = 0; y < n; ++y)
      for (std::size_t x = 0; x < n; ++x) {
        float acc = 0;
        for (std::size_t k = 0; k < taps; ++k) {
          // The index must be signed: at x = 0 and k = 0 it is -24, which would wrap round in an
          // unsigned type.
          std::ptrdiff_t i = std::ptrdiff_t(x + k) - std::ptrdiff_t(r);
          // Samples beyond the border count as 1, the value of uncovered ones, so the edge of the
          // buffer casts no shadow of its own.
          acc += input.kernel[k] * ((i < 0 || std::size_t(i) >= n) ? 1.0f : u[y * n + i]);
        }
        rows[y * n + x] = acc;
      }
    for (std::size_t y = 0; y < n; ++y)
      for (std::size_t x = 0; x < n; ++x) {
        float acc = 0;
        for (std::size_t k = 0; k < taps; ++k) {
          std::ptrdiff_t i = std::ptrdiff_t(y + k) - std::ptrdiff_t(r);
          // Rows above and below the buffer also count as 1, which is what the first pass yields
          // for an uncovered row.
          acc += input.kernel[k] * ((i < 0 || std::size_t(i) >= n) ? 1.0f : rows[i * n + x]);
        }
        out[y * n + x] = acc;
      }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainSeparableGaussian)->Unit(benchmark::kMillisecond);


}  // namespace

// The names must match the registered ones. These benchmarks fix no iteration count, so their
// names carry no suffix.
int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
                                       {
                                           {"contour mask / cairo A8 even-odd fill (256-point outline, 2048x2048)", "BM_ContourMask", "BM_CairoA8EvenOdd"},
                                           {"contour inner-shadow blur / plain separable Gaussian (1024x1024, sigma 8)", "BM_ContourGaussian", "BM_PlainSeparableGaussian"}},
                                       halvo::bench::Clock::Real);
}
