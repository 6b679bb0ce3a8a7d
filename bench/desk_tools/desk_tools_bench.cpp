// PDF preview and text recognition against the bare tools on the same input: preview_pdf (pdfinfo
// and pdftoppm under timeout, from a memory file) against one bare pdftoppm run on the file, and
// recognize_image (intake, orientation, PNG re-encode, tesseract, TSV) against one bare tesseract
// run on the same PNG. Medians of a few rounds and the overhead ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench/support/median_time.h"
#include "foundation/child_process.h"
#include "platform/files/pdf_preview.h"
#include "platform/ocr/visra.h"
#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"

namespace {

using halvo::bench::median_ms;

bool run_bare(const std::string& program, std::vector<std::string> args) {
  halvo::ChildSpec launch;
  launch.program = program;
  launch.args = std::move(args);
  auto done = halvo::run_child(launch, "", halvo::RunLimits{std::chrono::minutes(2)});
  return done && done->exit.success();
}

}  // namespace

int main() {
  // One tesseract thread on both sides: on a shared machine its thread pool makes the timings
  // depend on whatever else runs, not on what is measured.
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  halvo::testing::TempDir dir;
  const std::string pdf = dir / "bench.pdf";
  halvo::testing::write_text_pdf(pdf, {"Benchmark page one", "The second page of the benchmark"});
  auto page = halvo::files::preview_pdf(pdf, 2);
  if (!page) {
    std::fprintf(stderr, "preview failed: %s\n", page.error().c_str());
    return 1;
  }
  const std::string png = dir.write("page.png", std::string(page->png.begin(), page->png.end()));

  const double ours_pdf = median_ms(9, [&] { benchmark::DoNotOptimize(halvo::files::preview_pdf(pdf, 2)); });
  const double bare_pdf = median_ms(9, [&] {
    run_bare("pdftoppm", {"-f", "2", "-l", "2", "-singlefile", "-cropbox", "-scale-to", "1200", "-png", pdf});
  });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const double ours_ocr = median_ms(5, [&] { benchmark::DoNotOptimize(halvo::visra::recognize_image(png, 0, cancel)); });
  const double bare_ocr = median_ms(5, [&] { run_bare("tesseract", {png, "stdout", "-l", "eng", "--psm", "3", "tsv"}); });

  std::printf("pdf preview (page 2)   halvo %8.1f ms   bare pdftoppm  %8.1f ms   ratio %5.2fx\n", ours_pdf, bare_pdf,
              ours_pdf / bare_pdf);
  std::printf("text recognition       halvo %8.1f ms   bare tesseract %8.1f ms   ratio %5.2fx\n", ours_ocr, bare_ocr,
              ours_ocr / bare_ocr);
  return 0;
}
