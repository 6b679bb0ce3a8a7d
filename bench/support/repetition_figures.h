#pragma once
// Figures a benchmark measures by itself (rates, percentiles, sizes) rather than through Google
// Benchmark's timing: each repetition records its own, and the ratios printed at the end stand
// on the median of the repetitions, as the ratio reporter's times do.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvo::bench {

class RepetitionFigures {
 public:
  // One repetition's value of `figure` for the benchmark or peer `key`.
  void record(const std::string& key, const std::string& figure, double value) {
    values_[key][figure].push_back(value);
  }
  // The median of the recorded values (the mean of the middle two of an even count, as Google
  // Benchmark's own median); none when the figure was never recorded.
  std::optional<double> median(const std::string& key, const std::string& figure) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    const auto values = found->second.find(figure);
    if (values == found->second.end() || values->second.empty()) return std::nullopt;
    std::vector<double> sorted = values->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }

 private:
  std::map<std::string, std::map<std::string, std::vector<double>>> values_;
};

}  // namespace halvo::bench
