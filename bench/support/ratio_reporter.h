#pragma once
// Every benchmark measures against a named peer in the same run and prints the ratio:
// this reporter keeps each benchmark's time per iteration and prints the named ratios
// after the usual table. Under --benchmark_repetitions the median of the repetitions
// stands for the benchmark, whether or not the single runs are reported too.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halvo::bench {

enum class Clock { Real, Cpu };

// Prints "<label>: <numerator time / denominator time>x".
struct Ratio {
  std::string label;
  std::string numerator;
  std::string denominator;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios, Clock clock = Clock::Real)
      : ratios_(std::move(ratios)), clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      if (run.run_type != Run::RT_Iteration && !is_median(run)) continue;
      // A median's accumulated time is scaled so that dividing by its iterations gives the
      // median time per iteration, as for a single run.
      const double total = clock_ == Clock::Cpu ? run.cpu_accumulated_time : run.real_accumulated_time;
      // Ratios name the benchmark without an aggregate's suffix; the aggregates are reported
      // after the single runs, so the median is the value that stays.
      seconds_[run.run_name.str()] = total / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& ratio : ratios_) {
      auto numerator = seconds_.find(ratio.numerator);
      auto denominator = seconds_.find(ratio.denominator);
      if (numerator == seconds_.end() || denominator == seconds_.end() || denominator->second <= 0) continue;
      std::printf("%s: %.2fx\n", ratio.label.c_str(), numerator->second / denominator->second);
    }
  }

 private:
  static bool is_median(const Run& run) {
    return run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
  }

  std::vector<Ratio> ratios_;
  Clock clock_;
  std::map<std::string, double> seconds_;
};

// The whole main of a benchmark program that reports ratios.
inline int run_with_ratios(int argc, char** argv, std::vector<Ratio> ratios, Clock clock = Clock::Real) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios), clock);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace halvo::bench
