#pragma once
// What the System view draws from one sample, recomputed on every redraw: the processes that
// pass the filter (full Unicode lowercasing), the table's order and its first 200 rows with the
// footer, the heatmap's tiles (at most 8) and their rectangles, and the small texts the rows,
// tiles and inspector share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/system/system_sample.h"
#include "platform/persistence/snapshot_records.h"

namespace halvo::system {

inline constexpr std::size_t kMaxTableRows = 200;
inline constexpr std::size_t kMaxHeatmapTiles = 8;

enum class ProcessSort : std::uint8_t { Cpu, Memory };

// Full Unicode lowercasing; the text itself when it is not valid UTF-8.
std::string lowercase(std::string_view text);

// The saved assignment of a process, none when it has no key or no entry.
const persistence::Assignment* assignment_of(const ProcessSample& process, const persistence::AssignmentMap& map);

// The processes in sample order whose name, pid, executable, owner and project (joined by
// single spaces) contain the trimmed filter, both lowercased. An empty filter keeps all.
std::vector<const ProcessSample*> filter_processes(const std::vector<ProcessSample>& processes, std::string_view filter,
                                                   const persistence::AssignmentMap& map);

void sort_processes(std::vector<const ProcessSample*>& processes, ProcessSort sort);

struct TableView {
  std::vector<const ProcessSample*> rows;  // at most 200
  std::size_t matching = 0;
  std::string footer;
};
TableView table_view(const SystemSample& sample, std::string_view filter, const persistence::AssignmentMap& map,
                     ProcessSort sort);

// "12.5%", or "—" when not measured.
std::string cpu_text(std::optional<float> share);
// "PID 42 · Assigned: alice · build", or "PID 42 · Unassigned".
std::string process_second_line(const ProcessSample& process, const persistence::AssignmentMap& map);

struct HeatmapTile {
  double weight = 0;
  std::string label;
  const ProcessSample* process = nullptr;  // none for "Other processes"
  std::uint64_t resident = 0;
  std::size_t count = 1;
};
// The filtered processes with resident memory as tiles: every one when there are at most 8,
// else the 7 largest and one "Other processes" tile for the rest.
std::vector<HeatmapTile> heatmap_tiles(const std::vector<const ProcessSample*>& filtered);
// The tiles' rectangles in a width × height area; none when either is not positive and finite.
std::vector<HeatmapCell<HeatmapTile>> layout_tiles(const std::vector<HeatmapTile>& tiles, double width, double height);
// The tile's fill opacity over #53A8B6.
float tile_opacity(const HeatmapTile& tile);

}  // namespace halvo::system
