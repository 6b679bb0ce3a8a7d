/*
 * Tests the publication check and the heatmap layout on small hand-made inputs. The check is
 * driven from one valid sample that a table of changes alters in a single respect, and its
 * refusals are told apart by message text. The layout tests compare exact rectangles, so their
 * weights and sizes are chosen to divide evenly.
 */
#include "domain/system/system_sample.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvo::system {
namespace {
namespace system_sample_test {

// The pids run from 1 so that none repeats, and process_total equals the list length, which agrees
// with the truncated flag being left false. A change to either would make the rows below fail for
// a second reason.
SystemSample valid_sample(std::size_t processes) {
  SystemSample sample;
  for (std::size_t i = 0; i < processes; ++i) sample.processes.push_back({static_cast<std::uint32_t>(i + 1)});
  sample.generation = 1;
  sample.sampled_at = 1.7e9;
  sample.logical_cpu_count = 4;
  sample.memory_total = 1 << 30;
  sample.process_total = processes;
  return sample;
}

std::string outcome(const SystemSample& sample) {
  Status status = validate_sample(sample);
  return status ? "ok" : status.error().message;
}

TEST(SystemSampleCheck, RefusesIncompleteOrInconsistentSamples) {
  const std::string incomplete = "Unsupported or incomplete system sample.";
  const std::string process = "Invalid process identity or CPU sample.";
  const std::string machine = "Invalid machine CPU sample.";
  struct Case {
    const char* name;
    void (*change)(SystemSample&);
    std::string expected;
  };
  // With four listed processes, a total of 3 is impossible and a total of 5 means that one was
  // left out, which is accepted only with truncated set.
  const Case cases[] = {
      {"valid", [](SystemSample&) {}, "ok"},
      {"kind", [](SystemSample& s) { s.kind = 2; }, incomplete},
      {"generation", [](SystemSample& s) { s.generation = 0; }, incomplete},
      {"cpus", [](SystemSample& s) { s.logical_cpu_count = 0; }, incomplete},
      {"sampled at", [](SystemSample& s) { s.sampled_at = NAN; }, incomplete},
      {"collection", [](SystemSample& s) { s.collection_time_ms = -1; }, incomplete},
      {"memory", [](SystemSample& s) { s.memory_total = 0; }, incomplete},
      {"total below listed", [](SystemSample& s) { s.process_total = 3; }, incomplete},
      {"truncated flag off", [](SystemSample& s) { s.process_total = 5; }, incomplete},
      {"truncated flag on", [](SystemSample& s) { s.process_total = 5, s.truncated = true; }, "ok"},
      {"duplicate pid", [](SystemSample& s) { s.processes[1].pid = s.processes[0].pid; }, process},
      {"cpu above 100", [](SystemSample& s) { s.processes[2].cpu_percent = 100.5f; }, process},
      {"cpu NaN", [](SystemSample& s) { s.processes[2].cpu_percent = NAN; }, process},
      {"cpu 100", [](SystemSample& s) { s.processes[2].cpu_percent = 100.0f; }, "ok"},
      {"machine negative", [](SystemSample& s) { s.machine_cpu = -0.1f; }, machine},
      {"machine 0", [](SystemSample& s) { s.machine_cpu = 0.0f; }, "ok"},
  };
  for (const Case& c : cases) {
    // A new sample is made for each row, so one change cannot leak into the next.
    SystemSample sample = valid_sample(4);
    c.change(sample);
    EXPECT_EQ(outcome(sample), c.expected) << c.name;
  }
  // process_total grows along with the list, so 10,001 entries are refused for their number and
  // not for a mismatched total.
  SystemSample too_many = valid_sample(kMaxSampledProcesses + 1);
  EXPECT_EQ(outcome(too_many), incomplete);
  EXPECT_EQ(outcome(valid_sample(kMaxSampledProcesses)), "ok");
}

// Labels are the input positions, taken from the vector's size before the push.
std::vector<HeatmapCell<HeatmapItem>> layout(std::vector<double> weights, geometry::Rect rect) {
  std::vector<HeatmapItem> items;
  for (double w : weights) items.push_back({w, std::to_string(items.size())});
  std::vector<HeatmapCell<HeatmapItem>> cells;
  layout_heatmap<HeatmapItem>(items, rect, cells);
  return cells;
}

TEST(SystemHeatmap, SplitsWhereTheRunningSumMeetsHalf) {
  // The total is 4 and the running sums are 1 and 2, so the first cut falls after two items and
  // gives them 50 of the 100 width. That half is 50 by 50, and a square is cut across its width,
  // giving 25 each.
  auto cells = layout({1, 1, 2}, {0, 0, 100, 50});
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].rect, (geometry::Rect{0, 0, 25, 50}));
  EXPECT_EQ(cells[1].rect, (geometry::Rect{25, 0, 25, 50}));
  EXPECT_EQ(cells[2].rect, (geometry::Rect{50, 0, 50, 50}));

  // Taller than wide: cut across the height; ties keep the smaller split index.
  auto tall = layout({1, 2, 1}, {0, 0, 10, 40});
  ASSERT_EQ(tall.size(), 3u);
  EXPECT_EQ(tall[0].rect, (geometry::Rect{0, 0, 10, 10}));
  EXPECT_EQ(tall[1].rect, (geometry::Rect{0, 10, 10, 20}));
  EXPECT_EQ(tall[2].rect, (geometry::Rect{0, 30, 10, 10}));
}

TEST(SystemHeatmap, ZeroWeightsGiveNoCellsUnlessAlone) {
  // The sums are 0 here and NaN on the next line, and both stop the layout before a division by
  // the total.
  EXPECT_TRUE(layout({0, 0, 0}, {0, 0, 10, 10}).empty());
  EXPECT_TRUE(layout({1, NAN}, {0, 0, 10, 10}).empty());
  // A single item is placed before its weight is looked at.
  EXPECT_EQ(layout({0}, {1, 2, 3, 4}).at(0).rect, (geometry::Rect{1, 2, 3, 4}));
  EXPECT_TRUE(layout({}, {0, 0, 10, 10}).empty());
}

}  // namespace system_sample_test
}  // namespace
}  // namespace halvo::system
