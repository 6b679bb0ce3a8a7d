// The pairing QR code at its largest: 2,331 bytes encoded at version 40-M, p50 over 100 runs,
// against Debian's `qrencode -l M -8` command encoding the same text (the command's own start
// included, as a user of it pays that too). Prints both and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "ui/account_libraries/pairing_qr.h"

namespace {

constexpr int kRuns = 100;

double p50(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <typename F>
double measure(F&& run) {
  std::vector<double> samples;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return p50(std::move(samples));
}

bool run_qrencode(const std::string& text) {
  halvo::ChildSpec command;
  command.program = "qrencode";
  command.args = {"-l", "M", "-8", "-o", "/dev/null", text};
  command.stdout_spec = halvo::StdioNull{};
  command.stderr_spec = halvo::StdioNull{};
  auto child = halvo::spawn_child(command);
  if (!child) return false;
  auto waited = halvo::wait_child(child->pid, std::chrono::seconds(30));
  return waited.has_value();
}

void BM_PairingQrAgainstQrencode(benchmark::State& state) {
  const std::string text(2'331, 'a');
  for (auto _ : state) {
    auto ours = measure([&] {
      auto symbol = halvo::ui::account_libraries::encode_pairing_qr(text);
      if (!symbol || symbol->version != 40) state.SkipWithError("the text did not encode at version 40");
      benchmark::DoNotOptimize(symbol);
    });
    auto theirs = measure([&] {
      if (!run_qrencode(text)) state.SkipWithError("qrencode could not be run");
    });
    state.counters["ours_p50_us"] = ours;
    state.counters["qrencode_p50_us"] = theirs;
    state.counters["ratio"] = ours / theirs;
    std::printf("pairing QR 2331 bytes 40-M: ours p50 %.1f us, qrencode p50 %.1f us, ratio %.3f\n", ours, theirs, ours / theirs);
  }
}
BENCHMARK(BM_PairingQrAgainstQrencode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
