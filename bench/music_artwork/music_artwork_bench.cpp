// Artwork: decoding a 3000 × 3000 JPEG and reducing it to the 32 × 32 backdrop, against
// ImageMagick's `convert -filter Triangle -resize 32x32!` of the same file (its process start
// included, as a worker that shelled out would pay it). Peak resident memory of each side is
// reported as a counter.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/music_artwork/artwork_decode.h"
#include "platform/music_artwork/artwork_palette.h"

namespace {

// Compares decoding and shrinking a cover image in this process with a `convert` child doing the
// same to the same file. The first call here makes the picture and later calls return the same
// path, so both benchmarks share one fixture and its cost stays outside their timed loops. A
// failure is remembered as an empty path, which both benchmarks check before they start. main
// calls it once more at the end to find the file and folder to delete.
const std::string& jpeg_path() {
  static const std::string path = [] {
    std::string dir = "/tmp/halvo-artwork-bench-" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0700);
    std::string file = dir + "/cover.jpg";
    auto made = halvo::run_child(
        {.program = "convert", .args = {"-size", "3000x3000", "plasma:fractal", "-seed", "11", "-quality", "90", file}}, "",
        {.deadline = std::chrono::seconds(120)});
    if (!made || !made->exit.success()) return std::string();
    return file;
  }();
  return path;
}

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<std::uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Linux reports ru_maxrss in KiB, so 204,800 becomes 200 MiB. The figure is a high-water mark that
// never falls; for RUSAGE_CHILDREN it is the largest child waited for, not a sum.
double peak_rss_mib(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_HalvoArtworkBackdrop(benchmark::State& state) {
  if (jpeg_path().empty()) return state.SkipWithError("ImageMagick could not make the fixture");
  // Read once before the loop, so the timed part starts from bytes in memory.
  const auto bytes = read_all(jpeg_path());
  for (auto _ : state) {
    auto image = halvo::music_artwork::decode_artwork(bytes);
    if (!image) return state.SkipWithError(image.error().message.c_str());
    auto backdrop = halvo::music_artwork::premultiplied(halvo::music_artwork::thumbnail(image->rgba, image->width, image->height));
    benchmark::DoNotOptimize(backdrop.data());
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_SELF);
}
// UseRealTime adds "/real_time" to the name, which main's ratio entry must match. It also makes
// the comparison one of wall time, as convert's work happens in another process.
BENCHMARK(BM_HalvoArtworkBackdrop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickTriangleResize(benchmark::State& state) {
  if (jpeg_path().empty()) return state.SkipWithError("ImageMagick could not make the fixture");
  for (auto _ : state) {
    // The "!" forces 32 × 32 whatever the proportions, and "rgba:-" sends raw pixels to standard
    // output: 32 × 32 × 4 = 4,096 bytes at depth 8.
    auto run = halvo::run_child({.program = "convert",
                                 .args = {jpeg_path(), "-filter", "Triangle", "-resize", "32x32!", "-depth", "8", "rgba:-"}},
                                "");
    if (!run || !run->exit.success()) return state.SkipWithError("convert failed");
    benchmark::DoNotOptimize(run->standard_output.data());
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_CHILDREN);
}
BENCHMARK(BM_ImageMagickTriangleResize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int status = halvo::bench::run_with_ratios(
      argc, argv,
      {{"artwork backdrop / convert -filter Triangle", "BM_HalvoArtworkBackdrop/real_time",
        "BM_ImageMagickTriangleResize/real_time"}});
  // The file goes first because rmdir removes only an empty folder; the folder is the path up to
  // its last slash.
  if (!jpeg_path().empty()) {
    ::unlink(jpeg_path().c_str());
    ::rmdir(jpeg_path().substr(0, jpeg_path().rfind('/')).c_str());
  }
  return status;
}
