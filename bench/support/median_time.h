#pragma once
// The median wall time of a few runs of one step, for the peer comparisons that time whole
// operations rather than Google Benchmark loops.

#include <algorithm>
#include <chrono>
#include <vector>

namespace halvo::bench {

template <typename F>
double median_ms(int rounds, F&& run) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace halvo::bench
