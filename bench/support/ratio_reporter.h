#pragma once
// Every benchmark measures against a named peer in the same run and prints the ratio:
// this reporter keeps each benchmark's time per iteration (and its counters) and prints the
// named ratios after the usual table. Under --benchmark_repetitions the median of the
// repetitions stands for the benchmark, whether or not the single runs are reported too.
// A benchmark is named by its full run name ("BM_Save/4/min_time:3.000/real_time") or by its
// function and arguments alone ("BM_Save/4").

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvo::bench {

enum class Clock { Real, Cpu };

// Prints "<label>: <numerator time / denominator time>x", or the ratio of the counter of that
// name when one is given.
struct Ratio {
  std::string label;
  std::string numerator;
  std::string denominator;
  std::string counter = {};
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
      std::string bare = run.run_name.function_name;
      if (!run.run_name.args.empty()) bare += "/" + run.run_name.args;
      for (const std::string& name : {run.run_name.str(), bare}) {
        seconds_[name] = total / static_cast<double>(run.iterations);
        for (const auto& [counter, value] : run.counters) counters_[name][counter] = value.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& ratio : ratios_) {
      const auto numerator = ratio.counter.empty() ? seconds(ratio.numerator) : counter(ratio.numerator, ratio.counter);
      const auto denominator =
          ratio.counter.empty() ? seconds(ratio.denominator) : counter(ratio.denominator, ratio.counter);
      if (!numerator || !denominator || *denominator <= 0) continue;
      std::printf("%s: %.2fx\n", ratio.label.c_str(), *numerator / *denominator);
    }
  }

  // The benchmark's time per iteration in seconds: the median under repetitions.
  std::optional<double> seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    if (found == seconds_.end()) return std::nullopt;
    return found->second;
  }
  // The benchmark's counter: the median under repetitions.
  std::optional<double> counter(const std::string& name, const std::string& counter) const {
    const auto found = counters_.find(name);
    if (found == counters_.end()) return std::nullopt;
    const auto value = found->second.find(counter);
    if (value == found->second.end()) return std::nullopt;
    return value->second;
  }

 private:
  static bool is_median(const Run& run) {
    return run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
  }

  std::vector<Ratio> ratios_;
  Clock clock_;
  std::map<std::string, double> seconds_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

// The whole main of a benchmark program that reports ratios; `prepare` runs after the flags
// are read and before any benchmark.
inline int run_with_ratios(int argc, char** argv, std::vector<Ratio> ratios, Clock clock = Clock::Real,
                           const std::function<void()>& prepare = nullptr) {
  benchmark::Initialize(&argc, argv);
  if (prepare) prepare();
  RatioReporter reporter(std::move(ratios), clock);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace halvo::bench
