// Calculator latency over a launcher query corpus: p50 and p99 of evaluate_query (rewrites,
// rate table, the engine thread) against bare libqalculate evaluating the same lines in a
// process of its own (the engine is one global object, so the two cannot share a process).
// Both sides evaluate one line before the timed rounds, so neither pays its first use.

#include <benchmark/benchmark.h>
#include <libqalculate/qalculate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "domain/calculator/calculator.h"
#include "foundation/child_process.h"

namespace {

constexpr int kRounds = 30;

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> lines = {
      "2+2",          "15% of 80",         "200 + 15%",      "5km",          "100f to c",      "255 to hex",
      "0x1F",         "3 × 4 ÷ 2",         "sqrt(2)",        "1 km to miles", "20 as % of 80",  "5k",
      "100 usd in eur", "10 GBP to EUR",   "12*(3+4)^2",     "sin(pi/4)",    "5 feet to miles", "today + 3 days",
      "2^64",         "1/3",               "ln(10)",         "60 mph to km/h", "hello world",   "50 kg",
  };
  return lines;
}

struct Percentiles {
  double p50_us, p99_us;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

template <typename F>
Percentiles measure(F&& evaluate) {
  std::vector<double> samples;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& line : corpus()) {
      auto start = std::chrono::steady_clock::now();
      evaluate(line);
      samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return percentiles(std::move(samples));
}

int run_bare() {
  new Calculator(true);
  ::calculator->loadExchangeRates();
  ::calculator->loadGlobalDefinitions();
  EvaluationOptions eo = default_user_evaluation_options;
  PrintOptions po = default_print_options;
  // The same warm-up as the halvo side: one evaluation before the timed rounds.
  (void)::calculator->calculateAndPrint("1+1", 40, eo, po);
  ::calculator->clearMessages();
  auto result = measure([&](const std::string& line) {
    benchmark::DoNotOptimize(::calculator->calculateAndPrint(line, 40, eo, po));
    ::calculator->clearMessages();
  });
  std::printf("%f %f\n", result.p50_us, result.p99_us);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return run_bare();
  halvo::calculator::ExchangeRateTable rates{{{"USD", 1.08}, {"EUR", 1.0}, {"GBP", 0.85}, {"JPY", 160.0}}};
  auto now = halvo::calculator::LocalDateTime::now();
  (void)halvo::calculator::evaluate_query("1+1", rates, now);  // the engine loads its definitions once
  auto ours = measure([&](const std::string& line) { benchmark::DoNotOptimize(halvo::calculator::evaluate_query(line, rates, now)); });
  halvo::ChildSpec launch;
  launch.program = "/proc/self/exe";
  launch.search_path = false;
  launch.args = {"--bare"};
  auto bare_run = halvo::run_child(launch, "", halvo::RunLimits{std::chrono::minutes(5)});
  double bare_p50 = 0, bare_p99 = 0;
  if (!bare_run || std::sscanf(bare_run->standard_output.c_str(), "%lf %lf", &bare_p50, &bare_p99) != 2) {
    std::fprintf(stderr, "bare libqalculate run failed\n");
    return 1;
  }
  std::printf("%zu lines x %d rounds\n", corpus().size(), kRounds);
  std::printf("halvo evaluate_query   p50 %8.1f us  p99 %8.1f us\n", ours.p50_us, ours.p99_us);
  std::printf("bare libqalculate      p50 %8.1f us  p99 %8.1f us\n", bare_p50, bare_p99);
  std::printf("ratio halvo / bare     p50 %8.2fx    p99 %8.2fx\n", ours.p50_us / bare_p50, ours.p99_us / bare_p99);
  return 0;
}
