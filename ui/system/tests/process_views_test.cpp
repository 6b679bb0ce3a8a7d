/*
 * Checks how process samples become heatmap tiles, table rows and display text. filter_processes
 * comes first and yields pointers to samples, which heatmap_tiles or sort_processes then work on,
 * while table_view takes a whole sample and returns rows, a match count and a footer. Assignments
 * come in as a separate map, used both for filtering and for the second line of a row.
 */
#include "ui/system/process_views.h"

#include <gtest/gtest.h>

#include "ui/system/tests/system_fixture.h"

namespace halvo::system {
namespace {
namespace process_views_test {

using test::process;
using test::sample;

// Memory grows with the index: worker0 has 4,096 bytes, worker1 has 8,192. The first entries are
// therefore the smallest and the last is the largest.
std::vector<ProcessSample> numbered(std::size_t count, std::uint64_t resident = 4'096) {
  std::vector<ProcessSample> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(process(static_cast<std::uint32_t>(100 + i), "worker" + std::to_string(i), resident * (i + 1)));
  return out;
}

// Eight is the most tiles made here. With nine processes, seven keep their own tile and the last
// tile stands for the remaining two.
TEST(ProcessViews, EightProcessesAreEightTilesAndNineFoldTheSmallestTwo) {
  for (auto [count, tiles, other_count] : {std::tuple{8u, 8u, 0u}, {9u, 8u, 2u}, {1u, 1u, 0u}}) {
    auto processes = numbered(count);
    processes.push_back(process(9, "idle", 0));  // no resident memory: listed, never a tile
    const auto kept = filter_processes(processes, "", {});
    const auto made = heatmap_tiles(kept);
    ASSERT_EQ(made.size(), tiles) << count;
    const bool folded = other_count > 0;
    // The folded tile has a null process, so code using a tile must check before following the
    // pointer.
    EXPECT_EQ(made.back().process == nullptr, folded) << count;
    if (folded) {
      EXPECT_EQ(made.back().label, "Other processes");
      EXPECT_EQ(made.back().count, other_count);
      // 4,096 + 8,192 = 12,288. The idle process is not counted in the fold either, or the count
      // would be 3.
      EXPECT_EQ(made.back().resident, 4'096u * (1 + 2));  // the two smallest
    }
    for (const auto& tile : made) EXPECT_NE(tile.label, "idle");
  }
}

// A zero size or a NaN height gives no cells. With a real size, the cell areas must add up to 600
// × 300 = 180,000.
TEST(ProcessViews, TilesFillTheMeasuredAreaOnlyOnceItHasASize) {
  const auto processes = numbered(3);
  const auto tiles = heatmap_tiles(filter_processes(processes, "", {}));
  EXPECT_TRUE(layout_tiles(tiles, 0, 0).empty());
  EXPECT_TRUE(layout_tiles(tiles, 400, std::nan("")).empty());
  const auto cells = layout_tiles(tiles, 600, 300);
  ASSERT_EQ(cells.size(), 3u);
  double area = 0;
  for (const auto& cell : cells) area += cell.rect.width * cell.rect.height;
  EXPECT_NEAR(area, 600.0 * 300.0, 1e-6);
}

// The 200-row cap applies after matching and sorting, so `matching` still reports 250 and the
// largest process is in the first row.
TEST(ProcessViews, TheTableShowsTwoHundredOfItsMatchesAndSaysHowManyMatched) {
  auto s = sample(numbered(250));
  auto view = table_view(s, "worker", {}, ProcessSort::Memory);
  EXPECT_EQ(view.rows.size(), 200u);
  EXPECT_EQ(view.matching, 250u);
  EXPECT_EQ(view.footer, "200 of 250 matches · individual processes · read-only");
  EXPECT_EQ(view.rows.front()->name, "worker249");  // largest first

  s.process_total = 12'000;
  s.truncated = true;
  // worker1, worker10 to worker19 and worker100 to worker199 make 1 + 10 + 100 = 111 matches. The
  // first 15 bytes are plain ASCII, so the cut cannot split a character.
  EXPECT_EQ(table_view(s, "worker1", {}, ProcessSort::Memory).footer.substr(0, 15), "111 of 111 matc");
  EXPECT_TRUE(table_view(s, "", {}, ProcessSort::Cpu).footer.ends_with(" · partial process table"));
}

TEST(ProcessViews, TheFilterMatchesAcrossNamePidPathAndAssignmentInAnyCase) {
  std::vector<ProcessSample> processes{
      process(1234, "éclair"),  process(42, "build1234"), process(7, "Демон"),
      process(8, "tool", 10, 1.0f, "/opt/x1234/tool"), process(9, "labelled"), process(10, "plain"),
  };
  // The "labelled" process is given no path of its own, so this key relies on the fixture's
  // default path for it.
  persistence::AssignmentMap map{{"1000:/usr/bin/labelled", {"Alice", "Ship-1234"}}};
  const auto names = [&](std::string_view filter) {
    std::vector<std::string> out;
    for (const auto* p : filter_processes(processes, filter, map)) out.push_back(p->name);
    return out;
  };
  using V = std::vector<std::string>;
  // Outer blanks are trimmed, or "build1234" would not match. The four hits come from the pid, the
  // name, the path and the project in turn, and keep the input order.
  EXPECT_EQ(names(" 1234 "), (V{"éclair", "build1234", "tool", "labelled"}));
  // Case folding has to cover accented and Cyrillic letters, not just ASCII.
  EXPECT_EQ(names("ÉCLAIR"), V{"éclair"});
  EXPECT_EQ(names("дЕМОН"), V{"Демон"});
  EXPECT_EQ(names("ALICE"), V{"labelled"});
  EXPECT_EQ(names("alice ship"), V{"labelled"});  // one blank joins owner and project
  EXPECT_EQ(names("r 1234"), V{"éclair"});        // the end of a name and the start of the pid
  // A filter of blanks alone trims to nothing and keeps every process.
  EXPECT_EQ(names("   ").size(), processes.size());
}

// The unmeasured process is first in the input, so it has to be moved behind both zeros. A missing
// reading is not treated as 0%.
TEST(ProcessViews, CpuOrderPutsUnmeasuredProcessesAfterZero) {
  std::vector<ProcessSample> processes{process(3, "none", 1, std::nullopt), process(2, "zero", 1, 0.0f),
                                       process(1, "busy", 1, 50.0f), process(4, "also-zero", 1, 0.0f)};
  auto kept = filter_processes(processes, "", {});
  sort_processes(kept, ProcessSort::Cpu);
  std::vector<std::string> order;
  for (const auto* p : kept) order.push_back(p->name);
  EXPECT_EQ(order, (std::vector<std::string>{"busy", "zero", "also-zero", "none"}));
}

// An entry with empty owner and project reads the same as no entry at all, and an empty project
// leaves no trailing separator.
TEST(ProcessViews, RowTextsNameTheAssignmentOrSayUnassigned) {
  persistence::AssignmentMap map{{"1000:/usr/bin/a", {"alice", ""}}, {"1000:/usr/bin/b", {"", ""}},
                                 {"1000:/usr/bin/c", {"alice", "build"}}};
  EXPECT_EQ(process_second_line(process(1, "a"), map), "PID 1 · Assigned: alice");
  EXPECT_EQ(process_second_line(process(2, "b"), map), "PID 2 · Unassigned");
  EXPECT_EQ(process_second_line(process(3, "c"), map), "PID 3 · Assigned: alice · build");
  EXPECT_EQ(process_second_line(process(4, "d"), map), "PID 4 · Unassigned");
  // One decimal is kept, and a missing reading shows a dash instead of a number.
  EXPECT_EQ(cpu_text(12.54f), "12.5%");
  EXPECT_EQ(cpu_text(std::nullopt), "—");
}

}  // namespace process_views_test
}  // namespace
}  // namespace halvo::system
