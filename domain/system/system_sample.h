#pragma once
// One sample of the local machine, as the background sampler publishes it, and the pure
// rules the System panel applies to it: the publication check and the heatmap layout.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "domain/state/geometry.h"
#include "foundation/result.h"

namespace halvo {

struct ProcessSample {
  std::uint32_t pid = 0;
  std::string name;
  std::optional<float> cpu_percent;
  std::uint64_t start_time = 0;       // as the sampler reports it
  std::uint64_t resident_memory = 0;  // bytes; 0 when not measured
  std::string executable_path;
  // A numeric user id or a Windows security identifier.
  std::optional<std::variant<std::uint32_t, std::string>> owner;
  std::optional<std::uint32_t> second_uid;  // stands in when the owner is absent
  std::optional<std::uint32_t> parent_pid;
  std::uint64_t virtual_memory = 0;  // bytes
};

struct SystemSample {
  static constexpr std::uint32_t kSupportedKind = 1;

  std::vector<ProcessSample> processes;
  std::optional<float> machine_cpu;  // percent
  std::uint64_t generation = 0;
  double sampled_at = 0;  // seconds since the Unix epoch
  std::uint64_t boot_time = 0;
  double collection_time_ms = 0;
  std::uint64_t logical_cpu_count = 0;
  std::uint64_t memory_total = 0;
  std::uint64_t memory_used = 0;
  std::uint64_t swap_used = 0;
  std::uint64_t process_total = 0;
  std::uint32_t kind = kSupportedKind;
  bool truncated = false;
};

namespace system {

inline constexpr std::size_t kMaxSampledProcesses = 10'000;

Status validate_sample(const SystemSample& sample);

struct HeatmapItem {
  double weight = 0;
  std::string label;
};

template <typename Item>
struct HeatmapCell {
  Item item;
  geometry::Rect rect;
};

// A two-way split treemap: each group is cut, across its longer side, where the running
// sum of weights comes closest to half the group's total. A group whose total is not a
// finite positive number gets no cells (a single item always gets the whole rectangle).
template <typename Item>
void layout_heatmap(std::span<const Item> items, geometry::Rect rect, std::vector<HeatmapCell<Item>>& output) {
  const std::size_t n = items.size();
  if (n == 0) return;
  if (n == 1) {
    output.push_back({items[0], rect});
    return;
  }
  double total = 0;
  for (const Item& item : items) total += item.weight;
  if (!std::isfinite(total) || !(total > 0)) return;

  std::size_t split = 1;
  double best = INFINITY;
  double running = 0;
  double split_sum = 0;
  for (std::size_t k = 1; k < n; ++k) {
    running += items[k - 1].weight;
    double distance = std::fabs(total / 2 - running);
    if (distance < best) {
      best = distance;
      split = k;
      split_sum = running;
    }
  }
  const double share = split_sum / total;
  geometry::Rect left = rect;
  geometry::Rect right = rect;
  if (rect.width >= rect.height) {
    left.width = share * rect.width;
    right.x = rect.x + left.width;
    right.width = rect.width - left.width;
  } else {
    left.height = share * rect.height;
    right.y = rect.y + left.height;
    right.height = rect.height - left.height;
  }
  layout_heatmap(items.subspan(0, split), left, output);
  layout_heatmap(items.subspan(split), right, output);
}

template <typename Item>
void split_treemap(std::span<const Item> items, geometry::Rect rect, std::vector<HeatmapCell<Item>>& output) {
  layout_heatmap(items, rect, output);
}

}  // namespace system
}  // namespace halvo
